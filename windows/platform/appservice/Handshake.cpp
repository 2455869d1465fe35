// The socket steps around opening a connection.
#include "appservice/Handshake.h"

#include <array>
#include <cerrno>
#include <climits>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace tervalo::appservice {
namespace {

// Handshake frames are small; a large one is not a handshake.
constexpr std::uint32_t kMaxHandshakeFrame = 4096;

} // namespace

bool peerIsThisUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::geteuid();
}

bool peerProgramIsIn(int fd, const std::string& folder) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (folder.empty() || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.pid <= 0) {
        return false;
    }
    char program[PATH_MAX];
    std::string link = "/proc/" + std::to_string(credentials.pid) + "/exe";
    ssize_t length = ::readlink(link.c_str(), program, sizeof program);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof program) {
        return false;
    }
    std::string path(program, static_cast<size_t>(length));
    // A program deleted since it started reads as "<path> (deleted)": no longer the package's.
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/' && path.find(" (deleted)") == std::string::npos;
}

void setSocketTimeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool sendAll(int fd, const std::vector<std::uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool recvAll(int fd, std::uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::recv(fd, data + done, size - done, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<Frame> readHandshakeFrame(int fd) {
    std::array<std::uint8_t, 4> prefix{};
    if (!recvAll(fd, prefix.data(), prefix.size())) {
        return std::nullopt;
    }
    try {
        std::uint32_t length = decodeLength(prefix);
        if (length > kMaxHandshakeFrame) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> payload(length);
        if (!recvAll(fd, payload.data(), length)) {
            return std::nullopt;
        }
        return decodePayload(payload);
    } catch (const WireError&) {
        return std::nullopt;
    }
}

} // namespace tervalo::appservice
