// Stand-in for the IP Helper tables: the IPv4 address table from getifaddrs, the UDP and TCP socket tables
// from the kernel (/proc/net/udp, udp6, tcp, tcp6). Each call answers ERROR_INSUFFICIENT_BUFFER with the
// size it needs when the buffer is too small, as IP Helper does; the table may grow between two calls.
#pragma once

#include "win32/Win32.h"

#include <netinet/in.h>

#include <cstdint>

using ULONG = std::uint32_t;
using IF_INDEX = ULONG;
using IN6_ADDR = in6_addr;

inline constexpr int ANY_SIZE = 1;
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;

inline constexpr unsigned short MIB_IPADDR_PRIMARY = 0x0001;

// Addresses and masks are in network byte order, as the kernel keeps them.
struct MIB_IPADDRROW {
    DWORD dwAddr;
    IF_INDEX dwIndex;
    DWORD dwMask;
    DWORD dwBCastAddr;
    DWORD dwReasmSize;
    unsigned short unused1;
    unsigned short wType;
};

struct MIB_IPADDRTABLE {
    DWORD dwNumEntries;
    MIB_IPADDRROW table[ANY_SIZE];
};

// Ports are in network byte order in the low 16 bits.
struct MIB_UDPROW {
    DWORD dwLocalAddr;
    DWORD dwLocalPort;
};

struct MIB_UDPTABLE {
    DWORD dwNumEntries;
    MIB_UDPROW table[ANY_SIZE];
};

struct MIB_UDP6ROW {
    IN6_ADDR dwLocalAddr;
    DWORD dwLocalScopeId;
    DWORD dwLocalPort;
};

struct MIB_UDP6TABLE {
    DWORD dwNumEntries;
    MIB_UDP6ROW table[ANY_SIZE];
};

enum MIB_TCP_STATE : DWORD {
    MIB_TCP_STATE_CLOSED = 1,
    MIB_TCP_STATE_LISTEN = 2,
    MIB_TCP_STATE_SYN_SENT = 3,
    MIB_TCP_STATE_SYN_RCVD = 4,
    MIB_TCP_STATE_ESTAB = 5,
    MIB_TCP_STATE_FIN_WAIT1 = 6,
    MIB_TCP_STATE_FIN_WAIT2 = 7,
    MIB_TCP_STATE_CLOSE_WAIT = 8,
    MIB_TCP_STATE_CLOSING = 9,
    MIB_TCP_STATE_LAST_ACK = 10,
    MIB_TCP_STATE_TIME_WAIT = 11,
    MIB_TCP_STATE_DELETE_TCB = 12,
};

struct MIB_TCPROW {
    DWORD dwState;
    DWORD dwLocalAddr;
    DWORD dwLocalPort;
    DWORD dwRemoteAddr;
    DWORD dwRemotePort;
};

struct MIB_TCPTABLE {
    DWORD dwNumEntries;
    MIB_TCPROW table[ANY_SIZE];
};

struct MIB_TCP6ROW {
    MIB_TCP_STATE State;
    IN6_ADDR LocalAddr;
    DWORD dwLocalScopeId;
    DWORD dwLocalPort;
    IN6_ADDR RemoteAddr;
    DWORD dwRemoteScopeId;
    DWORD dwRemotePort;
};

struct MIB_TCP6TABLE {
    DWORD dwNumEntries;
    MIB_TCP6ROW table[ANY_SIZE];
};

// Every IPv4 address of every interface, loopback included, in the kernel's order (or by address when
// order is TRUE). Answers NO_ERROR, ERROR_INSUFFICIENT_BUFFER with *size set, ERROR_INVALID_PARAMETER for
// no size, or the error of reading the interfaces.
[[nodiscard]] DWORD GetIpAddrTable(MIB_IPADDRTABLE* ipAddrTable, ULONG* size, BOOL order);

// The UDP sockets of this network namespace (by local address and port when order is TRUE). The IPv6
// calls answer ERROR_NOT_SUPPORTED when the kernel has no IPv6; a table the kernel prints in a form this
// reader does not know gives ERROR_INVALID_DATA.
[[nodiscard]] DWORD GetUdpTable(MIB_UDPTABLE* udpTable, ULONG* size, BOOL order);
[[nodiscard]] ULONG GetUdp6Table(MIB_UDP6TABLE* udp6Table, ULONG* size, BOOL order);

// The TCP sockets of this network namespace in every state the kernel lists (listening, connected,
// closing, time-wait), by local and then remote address and port when order is TRUE.
[[nodiscard]] DWORD GetTcpTable(MIB_TCPTABLE* tcpTable, ULONG* size, BOOL order);
[[nodiscard]] ULONG GetTcp6Table(MIB_TCP6TABLE* tcpTable, ULONG* size, BOOL order);
