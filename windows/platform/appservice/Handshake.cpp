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

// The kernel supplies these credentials, so the answer doesn't depend on anything the peer sends.
// A failed query counts as another user.
bool peerIsThisUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::geteuid();
}

bool peerProgramIsIn(int fd, const std::string& folder) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // An empty folder would be a prefix of any path, so it is refused. The pid is 0 when the peer
    // isn't visible in this process's pid namespace.
    if (folder.empty() || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.pid <= 0) {
        return false;
    }
    char program[PATH_MAX];
    std::string link = "/proc/" + std::to_string(credentials.pid) + "/exe";
    ssize_t length = ::readlink(link.c_str(), program, sizeof program);
    // readlink adds no terminator and cuts silently, so a completely filled buffer may hold a
    // shortened path and is refused.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof program) {
        return false;
    }
    std::string path(program, static_cast<size_t>(length));
    // A program deleted since it started reads as "<path> (deleted)": no longer the package's.
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/' && path.find(" (deleted)") == std::string::npos;
}

bool sendAll(int fd, const std::vector<std::uint8_t>& bytes, IoClock::time_point deadline) {
    return static_cast<bool>(WriteAll(fd, bytes.data(), bytes.size(), deadline));
}

bool recvAll(int fd, std::uint8_t* data, size_t size, IoClock::time_point deadline) {
    return static_cast<bool>(ReadAll(fd, data, size, deadline));
}

// Both reads share one deadline, so a slow prefix leaves less time for the payload. Timeout,
// closed socket and malformed frame all give nullopt.
std::optional<Frame> readHandshakeFrame(int fd, IoClock::time_point deadline) {
    std::array<std::uint8_t, 4> prefix{};
    if (!recvAll(fd, prefix.data(), prefix.size(), deadline)) {
        return std::nullopt;
    }
    try {
        std::uint32_t length = decodeLength(prefix);
        // Checked before the buffer is allocated: 4096 passes, 4097 is refused.
        if (length > kMaxHandshakeFrame) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> payload(length);
        if (!recvAll(fd, payload.data(), length, deadline)) {
            return std::nullopt;
        }
        return decodePayload(payload);
    } catch (const WireError&) {
        return std::nullopt;
    }
}

} // namespace tervalo::appservice
