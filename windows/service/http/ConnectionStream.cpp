// Socket I/O of one connection: non-blocking sends with MSG_MORE, a push per reply, sliced polls.
#include "http/ConnectionStream.h"

#include "http/FileSend.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

namespace {

// How often a wait looks at whether the server is stopping.
constexpr std::chrono::milliseconds waitSlice{50};
// The start of a reply that goes out write by write, for a quick first byte; the rest is corked.
constexpr std::size_t uncorkedBytes = 64 * 1024;

void addressOf(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

} // namespace

ConnectionStream::ConnectionStream(socket_t socket, const std::atomic<socket_t>& listening,
                                   std::chrono::milliseconds readTimeout,
                                   std::chrono::milliseconds writeTimeout)
    : socket_(socket), listening_(listening), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {
    // Every write goes out at once (no wait for acknowledgements) until a reply grows long; from
    // then on the socket is corked and sends full segments only, until the reply is complete.
    setOption(TCP_NODELAY, 1);
    // Every send waits in poll, never in the kernel, so that a stop is seen within a slice.
    int flags = ::fcntl(socket_, F_GETFL);
    if (flags >= 0) {
        ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK);
    }
}

void ConnectionStream::setOption(int option, int value) {
    ::setsockopt(socket_, IPPROTO_TCP, option, &value, sizeof value);
}

bool ConnectionStream::waitFor(short events, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (listening_.load() == INVALID_SOCKET) {
            return false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() < 0) {
            return false;
        }
        pollfd descriptor{socket_, events, 0};
        int ready = ::poll(&descriptor, 1, static_cast<int>(std::min(left, waitSlice).count()));
        if (ready > 0) {
            return (descriptor.revents & (events | POLLHUP | POLLERR)) != 0;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

bool ConnectionStream::is_readable() const {
    return readOffset_ < readSize_ || waitFor(POLLIN, readTimeout_);
}

// A write waits itself when the socket is full, so there is nothing to wait for here.
bool ConnectionStream::is_writable() const {
    return !failed_;
}

ssize_t ConnectionStream::read(char* data, size_t size) {
    if (readOffset_ >= readSize_) {
        ssize_t got;
        for (;;) {
            if (!waitFor(POLLIN, readTimeout_)) {
                return -1;
            }
            got = ::recv(socket_, readBuffer_.data(), readBuffer_.size(), 0);
            if (got >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                break;
            }
        }
        if (got <= 0) {
            return got;
        }
        readOffset_ = 0;
        readSize_ = static_cast<std::size_t>(got);
    }
    std::size_t count = std::min(size, readSize_ - readOffset_);
    std::memcpy(data, readBuffer_.data() + readOffset_, count);
    readOffset_ += count;
    return static_cast<ssize_t>(count);
}

void ConnectionStream::corkLongReply() {
    if (!corked_ && replyBytes_ >= uncorkedBytes) {
        setOption(TCP_CORK, 1);
        corked_ = true;
    }
}

ssize_t ConnectionStream::sendFromFile(const FileStretch& stretch, const char* data, size_t size) {
    std::uint64_t fileOffset = stretch.fileOffset + static_cast<std::uint64_t>(data - stretch.buffer);
    auto position = static_cast<off_t>(fileOffset);
    for (;;) {
        ssize_t sent = ::sendfile(socket_, stretch.file->descriptor(), &position, size);
        if (sent > 0) {
            replyBytes_ += static_cast<std::size_t>(sent);
            return sent;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(POLLOUT, writeTimeout_)) {
                failed_ = true;
                return -1;
            }
            continue;
        }
        // The file ended early (it shrank) or can't be sent this way: its bytes go through the buffer,
        // zero where they can't be read, so the reply keeps the length it announced.
        break;
    }
    stretch.file->readAt(fileOffset, stretch.buffer + (data - stretch.buffer), size);
    return -2;
}

ssize_t ConnectionStream::write(const char* data, size_t size) {
    if (failed_) {
        return -1;
    }
    corkLongReply();
    if (const FileStretch* stretch = OfferedStretch::covering(data, size)) {
        ssize_t sent = sendFromFile(*stretch, data, size);
        if (sent != -2) {
            return sent;
        }
    }
    for (;;) {
        ssize_t sent = ::send(socket_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            replyBytes_ += static_cast<std::size_t>(sent);
            return sent;
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(POLLOUT, writeTimeout_)) {
            failed_ = true;
            return -1;
        }
    }
}

void ConnectionStream::flush() {
    if (corked_) {
        setOption(TCP_CORK, 0); // pushes the partial segment held back
        corked_ = false;
    }
    replyBytes_ = 0;
}

bool ConnectionStream::waitForRequest(std::chrono::milliseconds timeout) const {
    return readOffset_ < readSize_ || waitFor(POLLIN, timeout);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        addressOf(address, ip, port);
    }
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        addressOf(address, ip, port);
    }
}
