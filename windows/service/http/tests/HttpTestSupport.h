// Fixtures shared by the video server's tests, and usable by service-level tests: temporary folders,
// video list files as the app writes them, sparse files, free loopback ports, an in-process server
// on 127.0.0.1, raw HTTP exchanges and child programs (curl, ffmpeg, ffprobe).
#pragma once

#include "foundation/ChildProcess.h"
#include "http/TCPServer.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace httptest {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed with everything in it on destruction.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tervalo-http-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
        EXPECT_FALSE(path_.empty());
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes whose value tells their position, so that a misplaced range shows.
inline std::string patternBytes(std::size_t size, std::uint64_t start = 0) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        std::uint64_t position = start + i;
        bytes[i] = static_cast<char>((position * 131 + (position >> 13)) & 0xFF);
    }
    return bytes;
}

// A file of `size` bytes that takes no disk space but for the marks written at given offsets.
inline void makeSparseFile(const fs::path& path, std::uint64_t size,
                           const std::vector<std::pair<std::uint64_t, std::string>>& marks = {}) {
    fs::create_directories(path.parent_path());
    { std::ofstream(path, std::ios::binary | std::ios::trunc); }
    fs::resize_file(path, size);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& [offset, bytes] : marks) {
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

// One item of a video list; the keys the server does not read get plain values.
struct ListItem {
    std::string posterpath;
    std::string posterpathreal;
    std::string videopath;
    std::string videopathreal;
};

inline std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The video list text in the app's layout: CR LF line ends, two-space indent, every value a string.
inline std::string videoListText(const std::vector<ListItem>& items) {
    std::string text =
        "{\r\n  \"number\": " + jsonString(std::to_string(items.size())) + ",\r\n  \"items\": [";
    if (items.empty()) {
        return text + "]\r\n}";
    }
    text += "\r\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ListItem& item = items[i];
        const std::vector<std::pair<std::string, std::string>> members = {
            {"index", std::to_string(i)},
            {"length", "60"},
            {"poster", "poster"},
            {"posterpath", item.posterpath},
            {"posterpathreal", item.posterpathreal},
            {"size", "1000"},
            {"video", "video"},
            {"videopath", item.videopath},
            {"videopathreal", item.videopathreal},
        };
        text += "    {\r\n";
        for (std::size_t m = 0; m < members.size(); ++m) {
            text += "      " + jsonString(members[m].first) + ": " + jsonString(members[m].second) +
                    (m + 1 < members.size() ? ",\r\n" : "\r\n");
        }
        text += std::string("    }") + (i + 1 < items.size() ? ",\r\n" : "\r\n");
    }
    return text + "  ]\r\n}";
}

inline fs::path writeVideoList(const fs::path& path, const std::vector<ListItem>& items) {
    writeFile(path, videoListText(items));
    return path;
}

// A TCP port of 127.0.0.1 that was free a moment ago (bound with port 0, then released).
inline int freeLoopbackPort() {
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (probe >= 0) {
        ::close(probe);
    }
    return port;
}

// Starts a server and waits for its start report. Answers the report, or no value when none came.
inline std::optional<bool> startAndWait(TCPServer& server, int port, const std::string& address = "127.0.0.1",
                                        std::chrono::seconds patience = std::chrono::seconds(20)) {
    auto report = std::make_shared<std::promise<bool>>();
    auto reported = report->get_future();
    server.startWithIPAddress(
        port, [report](bool ok) { report->set_value(ok); }, address);
    if (reported.wait_for(patience) != std::future_status::ready) {
        return std::nullopt;
    }
    return reported.get();
}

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
    RawReply read(bool headRequest = false) {
        RawReply reply;
        std::size_t headerEnd;
        while ((headerEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) {
                return reply;
            }
        }
        std::string head = pending_.substr(0, headerEnd);
        std::size_t lineEnd = head.find("\r\n");
        std::string statusLine = head.substr(0, lineEnd);
        reply.status = statusLine.size() > 12 ? std::atoi(statusLine.c_str() + 9) : 0;
        std::size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (position < head.size()) {
            std::size_t next = head.find("\r\n", position);
            std::string line =
                head.substr(position, next == std::string::npos ? std::string::npos : next - position);
            std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::size_t valueStart = line.find_first_not_of(' ', colon + 1);
                reply.headers.emplace_back(line.substr(0, colon),
                                           valueStart == std::string::npos ? "" : line.substr(valueStart));
            }
            position = next == std::string::npos ? head.size() : next + 2;
        }
        pending_.erase(0, headerEnd + 4);
        std::optional<std::uint64_t> length;
        if (auto value = reply.header("Content-Length")) {
            length = std::stoull(*value);
        }
        if (headRequest) {
            length = 0;
        }
        while (!length || pending_.size() < *length) {
            if (!fill()) {
                break;
            }
        }
        std::size_t take = length ? std::min<std::size_t>(*length, pending_.size()) : pending_.size();
        reply.body = pending_.substr(0, take);
        pending_.erase(0, take);
        reply.raw = head + "\r\n\r\n" + reply.body;
        return reply;
    }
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
    bool fill() {
        char buffer[65536];
        ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return false;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int socket_;
    bool connected_ = false;
    std::string pending_;
};

// Sends request text as it stands on a new connection and reads one reply.
inline RawReply rawExchange(int port, const std::string& request, bool headRequest = false) {
    RawConnection connection(port);
    if (!connection.send(request)) {
        return {};
    }
    return connection.read(headRequest);
}

inline RawReply rawGet(int port, const std::string& path, const std::vector<std::string>& headers = {}) {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& header : headers) {
        request += header + "\r\n";
    }
    return rawExchange(port, request + "\r\n");
}

// Runs a program found on PATH with the given arguments, no shell. Answers its exit code (-1 when it
// could not be started) and what it wrote to standard output; standard error goes to /dev/null.
struct ProgramResult {
    int exitCode = -1;
    std::string output;
};

inline ProgramResult runProgram(const std::vector<std::string>& arguments) {
    tervalo::SpawnOptions options;
    options.arguments.assign(arguments.begin() + 1, arguments.end());
    options.error = tervalo::StandardStream::Null();
    // A client run of a test takes seconds; ten minutes means it hangs.
    auto run = tervalo::RunToEnd(arguments[0], options, std::chrono::minutes(10));
    ProgramResult result;
    result.exitCode = run.status && !run.timedOut ? *run.status : -1;
    result.output = std::move(run.output);
    return result;
}

} // namespace httptest
