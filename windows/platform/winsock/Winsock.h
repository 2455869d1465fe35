// Stand-in for Windows Sockets 1.1 over POSIX sockets, with Winsock's meaning: a start-up count, handles
// that are never 0, errors through WSAGetLastError. The calls whose names POSIX also uses live in `winsock`.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

// AF_INET, SOCK_DGRAM, SOL_SOCKET, SO_BROADCAST, sockaddr_in, htons, ntohs, htonl, ntohl, inet_addr,
// inet_ntoa and inet_pton are the platform's own and mean what they mean in Winsock; the calls below take
// them unchanged.
namespace winsock {

using WORD = std::uint16_t;
using SOCKET = std::uintptr_t;
using SOCKADDR = sockaddr;
using SOCKADDR_IN = sockaddr_in;

inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
inline constexpr int SOCKET_ERROR = -1;

inline constexpr int WSADESCRIPTION_LEN = 256;
inline constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
    WORD wVersion = 0;
    WORD wHighVersion = 0;
    char szDescription[WSADESCRIPTION_LEN + 1] = {};
    char szSystemStatus[WSASYS_STATUS_LEN + 1] = {};
    unsigned short iMaxSockets = 0;
    unsigned short iMaxUdpDg = 0;
    char* lpVendorInfo = nullptr;
};

constexpr WORD MAKEWORD(unsigned low, unsigned high) {
    return static_cast<WORD>((low & 0xFF) | ((high & 0xFF) << 8));
}

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;

// Starts the library for this process and fills data. Answers 0, or the error itself (not through
// WSAGetLastError): WSAVERNOTSUPPORTED for a major version of 0, WSAEFAULT for no data. Every start counts.
[[nodiscard]] int WSAStartup(WORD versionRequested, WSADATA* data);
// Takes back one start. SOCKET_ERROR with WSANOTINITIALISED when none is left.
int WSACleanup();
// The error of this thread's last failed call.
[[nodiscard]] int WSAGetLastError();
void WSASetLastError(int error);

// A new socket, or INVALID_SOCKET. Every call below fails with WSANOTINITIALISED while the library is not
// started, and with WSAENOTSOCK for a handle that names no socket (0 included).
[[nodiscard]] SOCKET socket(int af, int type, int protocol);
[[nodiscard]] int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
// Sends len bytes as one datagram; answers the count sent or SOCKET_ERROR.
[[nodiscard]] int sendto(SOCKET s, const char* buf, int len, int flags, const SOCKADDR* to, int tolen);
[[nodiscard]] int closesocket(SOCKET s);

} // namespace winsock
