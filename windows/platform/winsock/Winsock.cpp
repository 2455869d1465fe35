// Windows Sockets 1.1 over POSIX sockets: handles are descriptors plus one, so that 0 never names a socket.
#include "winsock/Winsock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace winsock {

namespace {

// Guards startupCount, which all threads share. lastError is kept per thread and needs no lock.
std::mutex startupLock;
int startupCount = 0;

thread_local int lastError = 0;

bool started() {
    std::scoped_lock lock(startupLock);
    return startupCount > 0;
}

// Several errno values can share one Winsock error, and a value not listed becomes WSAEINVAL.
int wsaErrorFromErrno(int error) {
    switch (error) {
    case EINTR:
        return WSAEINTR;
    case EBADF:
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
        return WSAEWOULDBLOCK;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
    case EPROTOTYPE:
        return WSAESOCKTNOSUPPORT;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    default:
        return WSAEINVAL;
    }
}

// The descriptor behind a handle, or -1 with the error set. Checks the start-up first, as Winsock does.
int descriptorOf(SOCKET s) {
    if (!started()) {
        lastError = WSANOTINITIALISED;
        return -1;
    }
    // INVALID_SOCKET is all ones and is refused here too. The upper bound keeps s - 1 within an
    // int. Whether the descriptor is open, and a socket, is left to the system call that follows.
    if (s == 0 || s > static_cast<SOCKET>(INT_MAX)) {
        lastError = WSAENOTSOCK;
        return -1;
    }
    return static_cast<int>(s - 1);
}

int fail(int error) {
    lastError = error;
    return SOCKET_ERROR;
}

} // namespace

// Errors are returned directly and lastError stays as it was. The count rises only after both
// checks, so a failed start needs no WSACleanup.
int WSAStartup(WORD versionRequested, WSADATA* data) {
    if ((versionRequested & 0xFF) == 0) {
        return WSAVERNOTSUPPORTED;
    }
    if (data == nullptr) {
        return WSAEFAULT;
    }
    // The library offers 2.2; a request for an older version gets that version.
    WORD offered = MAKEWORD(2, 2);
    WORD requestedMajor = versionRequested & 0xFF;
    WORD requestedMinor = versionRequested >> 8;
    // The major version is the low byte: 0x0101 asks for 1.1 and gets it, while 0x0003 asks for
    // 3.0 and gets 2.2.
    bool older = requestedMajor < 2 || (requestedMajor == 2 && requestedMinor < 2);
    *data = WSADATA{};
    data->wVersion = older ? versionRequested : offered;
    data->wHighVersion = offered;
    std::snprintf(data->szDescription, sizeof data->szDescription, "%s", "WinSock 2.0");
    std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "%s", "Running");
    data->iMaxSockets = 0;
    data->iMaxUdpDg = 0;
    std::scoped_lock lock(startupLock);
    ++startupCount;
    return 0;
}

// Closes no sockets. When the count reaches 0, the calls that check started() fail until the next
// WSAStartup.
int WSACleanup() {
    std::scoped_lock lock(startupLock);
    if (startupCount == 0) {
        return fail(WSANOTINITIALISED);
    }
    --startupCount;
    return 0;
}

int WSAGetLastError() {
    return lastError;
}

void WSASetLastError(int error) {
    lastError = error;
}

SOCKET socket(int af, int type, int protocol) {
    if (!started()) {
        lastError = WSANOTINITIALISED;
        return INVALID_SOCKET;
    }
    // SOCK_CLOEXEC keeps the descriptor from passing to a program started with exec.
    int fd = ::socket(af, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        lastError = wsaErrorFromErrno(errno);
        return INVALID_SOCKET;
    }
    // Its handle would be INT_MAX + 1, which descriptorOf refuses, so the caller could never use
    // or close it.
    if (fd == INT_MAX) {
        ::close(fd);
        lastError = WSAEMFILE;
        return INVALID_SOCKET;
    }
    // Descriptor 0 becomes handle 1. The cast comes before the addition so that the sum is not
    // made in int.
    return static_cast<SOCKET>(fd) + 1;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    int fd = descriptorOf(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    // A negative length would turn into a huge one in the cast to socklen_t.
    if (optval == nullptr || optlen < 0) {
        return fail(WSAEFAULT);
    }
    if (::setsockopt(fd, level, optname, optval, static_cast<socklen_t>(optlen)) != 0) {
        return fail(wsaErrorFromErrno(errno));
    }
    return 0;
}

int sendto(SOCKET s, const char* buf, int len, int flags, const SOCKADDR* to, int tolen) {
    int fd = descriptorOf(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    // A null buf is accepted with len 0, which sends an empty datagram.
    if ((buf == nullptr && len > 0) || len < 0 || to == nullptr ||
        tolen < static_cast<int>(sizeof(SOCKADDR_IN))) {
        return fail(WSAEFAULT);
    }
    // MSG_NOSIGNAL makes a broken stream connection an error answer instead of a SIGPIPE, which
    // would end the process by default.
    ssize_t sent =
        ::sendto(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL, to, static_cast<socklen_t>(tolen));
    if (sent < 0) {
        return fail(wsaErrorFromErrno(errno));
    }
    return static_cast<int>(sent);
}

int closesocket(SOCKET s) {
    int fd = descriptorOf(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    // Only sockets are ours to close; any other descriptor is not a Winsock handle.
    int type = 0;
    socklen_t size = sizeof type;
    // The type itself is not used: the query fails with ENOTSOCK on a file or pipe, which is then
    // left open.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) {
        return fail(wsaErrorFromErrno(errno));
    }
    // On Linux the descriptor is already released when close reports EINTR, so this counts as
    // closed. A second close could hit a descriptor another thread has just opened.
    if (::close(fd) != 0 && errno != EINTR) {
        return fail(wsaErrorFromErrno(errno));
    }
    return 0;
}

} // namespace winsock
