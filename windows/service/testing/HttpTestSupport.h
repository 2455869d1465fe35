// HTTP test support for the video server's tests and the service-level ones: video list files as the app
// writes them, sparse files, an in-process server on 127.0.0.1 and raw HTTP exchanges.
#pragma once

#include "http/TCPServer.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tervalo::service::testing {

// The shared support (temporary folders, files, programs, ports) is part of the service's.
using namespace tervalo::testing;

// Bytes whose value tells their position, so that a misplaced range shows.
std::string patternBytes(std::size_t size, std::uint64_t start = 0);

// A file of `size` bytes that takes no disk space but for the marks written at given offsets.
void makeSparseFile(const fs::path& path, std::uint64_t size,
                    const std::vector<std::pair<std::uint64_t, std::string>>& marks = {});

// One item of a video list; the keys the server does not read get plain values.
struct ListItem {
    std::string posterpath;
    std::string posterpathreal;
    std::string videopath;
    std::string videopathreal;
};

std::string jsonString(const std::string& text);

// The video list text in the app's layout: CR LF line ends, two-space indent, every value a string.
std::string videoListText(const std::vector<ListItem>& items);

fs::path writeVideoList(const fs::path& path, const std::vector<ListItem>& items);

// Starts a server and waits for its start report. Answers the report, or no value when none came.
std::optional<bool> startAndWait(TCPServer& server, int port, const std::string& address = "127.0.0.1",
                                 std::chrono::seconds patience = std::chrono::seconds(20));

// A TCPServer listening on 127.0.0.1 at a free port, with the given list loaded. Stops and joins on
// destruction. The port is chosen again when another program took it meanwhile.
class RunningServer {
public:
    explicit RunningServer(const fs::path& listFile = {}, std::vector<std::string> formats = {"srt", "ass"}) {
        if (!listFile.empty()) {
            EXPECT_TRUE(server_.loadVideoListInfo(listFile.string()));
        }
        server_.setSubtitleFormats(std::move(formats));
        for (int attempt = 0; attempt < 10 && port_ < 0; ++attempt) {
            int port = freeLoopbackPort();
            if (startAndWait(server_, port) == true) {
                port_ = port;
            }
        }
        EXPECT_GT(port_, 0) << "no loopback port could be bound";
    }
    TCPServer& server() { return server_; }
    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    TCPServer server_;
    int port_ = -1;
};

// A parsed HTTP reply read off a raw socket.
struct RawReply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string raw;

    std::optional<std::string> header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (strcasecmp(key.c_str(), name.c_str()) == 0) {
                return value;
            }
        }
        return std::nullopt;
    }
    std::size_t headerCount(const std::string& name) const {
        std::size_t count = 0;
        for (const auto& [key, value] : headers) {
            count += strcasecmp(key.c_str(), name.c_str()) == 0 ? 1 : 0;
        }
        return count;
    }
};

// One client connection to 127.0.0.1:port that reads replies one by one (a body by its Content-Length,
// or up to the close when it has none).
class RawConnection {
public:
    explicit RawConnection(int port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{10, 0};
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(socket_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool send(const std::string& request) {
        return connected_ && ::send(socket_, request.data(), request.size(), MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(request.size());
    }
    // The next reply; status 0 when none came. A reply to HEAD has no body whatever its Content-Length.
    RawReply read(bool headRequest = false);
    // Reads and drops up to `count` body bytes, telling progress after each read; answers how many came.
    template <typename Progress> std::uint64_t drain(std::uint64_t count, Progress progress) {
        std::uint64_t total = std::min<std::uint64_t>(pending_.size(), count);
        pending_.erase(0, static_cast<std::size_t>(total));
        char buffer[65536];
        while (total < count) {
            ssize_t got =
                ::recv(socket_, buffer,
                       static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, count - total)), 0);
            if (got <= 0) {
                break;
            }
            total += static_cast<std::uint64_t>(got);
            progress(total);
        }
        return total;
    }
    // Whether the server has closed the connection (nothing more arrives).
    bool closedByServer() { return pending_.empty() && !fill(); }

private:
    bool fill();

    int socket_;
    bool connected_ = false;
    std::string pending_;
};

// Sends request text as it stands on a new connection and reads one reply.
RawReply rawExchange(int port, const std::string& request, bool headRequest = false);

RawReply rawGet(int port, const std::string& path, const std::vector<std::string>& headers = {});

} // namespace tervalo::service::testing
