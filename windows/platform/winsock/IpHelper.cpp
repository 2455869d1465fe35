// IP Helper tables from the kernel: getifaddrs for addresses, /proc/net for the UDP and TCP sockets.
#include "winsock/IpHelper.h"

#include "winsock/ProcNetTable.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// Copies rows behind the count; the caller's buffer, not the one-row array of the declaration, holds them.
template <class Table, class Row> DWORD fillTable(Table* table, ULONG* size, const std::vector<Row>& rows) {
    // The size is both input and output, so even a call that only asks for the size must pass it.
    if (size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // Room for one row is asked for even when there are none, matching the one-row array in the
    // declaration. With a 4-byte count and 8-byte rows, three rows need 28 bytes and an empty
    // table 12.
    std::size_t needed = offsetof(Table, table) + std::max<std::size_t>(rows.size(), 1) * sizeof(Row);
    // Must come before the cast below, which would otherwise cut the size down to a small, wrong
    // number.
    if (needed > std::numeric_limits<ULONG>::max()) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // Callers usually call twice: first to learn the size, then with a buffer that large. Each
    // call reads the system afresh, so the table may have grown in between and the second call can
    // end here again.
    if (table == nullptr || *size < needed) {
        *size = static_cast<ULONG>(needed);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    table->dwNumEntries = static_cast<DWORD>(rows.size());
    auto* out = reinterpret_cast<std::byte*>(table) + offsetof(Table, table);
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (!rows.empty()) {
        std::memcpy(out, rows.data(), rows.size() * sizeof(Row));
    }
    return NO_ERROR;
}

// Puts the port in network byte order in the low 16 bits and leaves the high 16 zero. On a
// little-endian machine port 80 (0x0050) becomes 0x5000.
DWORD portField(std::uint16_t hostOrderPort) {
    return htons(hostOrderPort);
}

IN6_ADDR in6From(const std::array<std::uint32_t, 4>& words) {
    IN6_ADDR address;
    static_assert(sizeof address == sizeof words);
    // Copies the memory without swapping bytes, so the words must already hold the address in
    // network order.
    std::memcpy(&address, words.data(), sizeof address);
    return address;
}

// The rows of one /proc/net table, or the Win32 error of reading it.
DWORD readSockets(const char* path, bool ipv6, std::vector<winsock::ProcNetSocket>& rows) {
    int error = 0;
    auto text = winsock::readProcFile(path, error);
    if (!text) {
        // No tcp6/udp6 file: the kernel has no IPv6, as when Windows has no IPv6 stack installed.
        if (ipv6 && error == ENOENT) {
            return ERROR_NOT_SUPPORTED;
        }
        return Win32ErrorFromErrno(error);
    }
    // The caller's rows are replaced only after the whole text has parsed; on an error they stay
    // as they were.
    auto parsed = winsock::parseProcNetTable(*text, ipv6);
    if (!parsed) {
        return ERROR_INVALID_DATA;
    }
    rows = std::move(*parsed);
    return NO_ERROR;
}

// Linux and Win32 number the TCP states differently, so a cast won't do: 1 is established in Linux
// but closed in Win32.
MIB_TCP_STATE tcpState(std::uint8_t kernelState) {
    switch (kernelState) {
    case 1:
        return MIB_TCP_STATE_ESTAB;
    case 2:
        return MIB_TCP_STATE_SYN_SENT;
    case 3:
    case 12: // a request socket not yet accepted
        return MIB_TCP_STATE_SYN_RCVD;
    case 4:
        return MIB_TCP_STATE_FIN_WAIT1;
    case 5:
        return MIB_TCP_STATE_FIN_WAIT2;
    case 6:
        return MIB_TCP_STATE_TIME_WAIT;
    case 8:
        return MIB_TCP_STATE_CLOSE_WAIT;
    case 9:
        return MIB_TCP_STATE_LAST_ACK;
    case 10:
        return MIB_TCP_STATE_LISTEN;
    case 11:
        return MIB_TCP_STATE_CLOSING;
    // Takes the kernel's own closed state, 7, and any number not listed above.
    default:
        return MIB_TCP_STATE_CLOSED;
    }
}

std::uint32_t hostOrder(DWORD networkOrder) {
    return ntohl(networkOrder);
}

// Arrays compare byte by byte from the front, and an IPv6 address stores its most significant byte
// first, so this gives numeric order with no swapping.
auto addressKey(const IN6_ADDR& address) {
    std::array<unsigned char, 16> bytes;
    std::memcpy(bytes.data(), &address, bytes.size());
    return bytes;
}

} // namespace

DWORD GetIpAddrTable(MIB_IPADDRTABLE* ipAddrTable, ULONG* size, BOOL order) {
    if (size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    ifaddrs* first = nullptr;
    if (::getifaddrs(&first) != 0) {
        return Win32ErrorFromErrno(errno);
    }
    // Frees the list on every way out, including an exception while rows grow.
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(first, &::freeifaddrs);
    std::vector<MIB_IPADDRROW> rows;
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        // An interface can be listed without an address, so the null test must come before the
        // family is read. An interface with several IPv4 addresses gives one row for each.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        MIB_IPADDRROW row{};
        row.dwAddr = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        // Without a netmask the address stands alone: all ones is 255.255.255.255.
        row.dwMask = entry->ifa_netmask != nullptr
                         ? reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr
                         : 0xFFFFFFFFu;
        // Gives 0 if the interface has gone since the list was taken; the row is kept all the
        // same.
        row.dwIndex = ::if_nametoindex(entry->ifa_name);
        row.dwBCastAddr = 1; // IP Helper reports the value of the host part's bits, always 1
        row.dwReasmSize = 65535;
        row.wType = MIB_IPADDR_PRIMARY;
        rows.push_back(row);
    }
    // Unless order is asked for, rows stay in the order the system listed them.
    if (order) {
        std::stable_sort(rows.begin(), rows.end(), [](const MIB_IPADDRROW& a, const MIB_IPADDRROW& b) {
            return hostOrder(a.dwAddr) < hostOrder(b.dwAddr);
        });
    }
    return fillTable(ipAddrTable, size, rows);
}

DWORD GetUdpTable(MIB_UDPTABLE* udpTable, ULONG* size, BOOL order) {
    if (size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<winsock::ProcNetSocket> sockets;
    // A read error returns before size is touched, so the caller's value is not a needed size
    // then.
    if (DWORD error = readSockets("/proc/net/udp", false, sockets); error != NO_ERROR) {
        return error;
    }
    std::vector<MIB_UDPROW> rows;
    rows.reserve(sockets.size());
    for (const auto& s : sockets) {
        // An IPv4 address sits in the first word alone and is passed on unswapped.
        rows.push_back(MIB_UDPROW{s.localAddress[0], portField(s.localPort)});
    }
    if (order) {
        std::stable_sort(rows.begin(), rows.end(), [](const MIB_UDPROW& a, const MIB_UDPROW& b) {
            // Sorts by address, then port. Ports are turned back to host order first: on a
            // little-endian machine port 256 is stored as 0x0001 and would otherwise sort ahead of
            // port 80, stored as 0x5000.
            return std::tuple(hostOrder(a.dwLocalAddr), ntohs(static_cast<std::uint16_t>(a.dwLocalPort))) <
                   std::tuple(hostOrder(b.dwLocalAddr), ntohs(static_cast<std::uint16_t>(b.dwLocalPort)));
        });
    }
    return fillTable(udpTable, size, rows);
}

ULONG GetUdp6Table(MIB_UDP6TABLE* udp6Table, ULONG* size, BOOL order) {
    if (size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<winsock::ProcNetSocket> sockets;
    // The true flag selects the IPv6 layout and also turns a missing file into
    // ERROR_NOT_SUPPORTED.
    if (DWORD error = readSockets("/proc/net/udp6", true, sockets); error != NO_ERROR) {
        return error;
    }
    std::vector<MIB_UDP6ROW> rows;
    rows.reserve(sockets.size());
    for (const auto& s : sockets) {
        // The 0 is the scope id, the same for every row, so the sort below leaves it out.
        rows.push_back(MIB_UDP6ROW{in6From(s.localAddress), 0, portField(s.localPort)});
    }
    if (order) {
        std::stable_sort(rows.begin(), rows.end(), [](const MIB_UDP6ROW& a, const MIB_UDP6ROW& b) {
            return std::tuple(addressKey(a.dwLocalAddr), ntohs(static_cast<std::uint16_t>(a.dwLocalPort))) <
                   std::tuple(addressKey(b.dwLocalAddr), ntohs(static_cast<std::uint16_t>(b.dwLocalPort)));
        });
    }
    return fillTable(udp6Table, size, rows);
}

DWORD GetTcpTable(MIB_TCPTABLE* tcpTable, ULONG* size, BOOL order) {
    if (size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<winsock::ProcNetSocket> sockets;
    if (DWORD error = readSockets("/proc/net/tcp", false, sockets); error != NO_ERROR) {
        return error;
    }
    std::vector<MIB_TCPROW> rows;
    rows.reserve(sockets.size());
    for (const auto& s : sockets) {
        // Fields are filled by position, so their order here must follow the declaration of
        // MIB_TCPROW.
        rows.push_back(MIB_TCPROW{tcpState(s.state), s.localAddress[0], portField(s.localPort),
                                  s.remoteAddress[0], portField(s.remotePort)});
    }
    if (order) {
        // The remote end takes part because many connections can share one local address and port,
        // as those accepted by one server do.
        auto key = [](const MIB_TCPROW& r) {
            return std::tuple(hostOrder(r.dwLocalAddr), ntohs(static_cast<std::uint16_t>(r.dwLocalPort)),
                              hostOrder(r.dwRemoteAddr), ntohs(static_cast<std::uint16_t>(r.dwRemotePort)));
        };
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const MIB_TCPROW& a, const MIB_TCPROW& b) { return key(a) < key(b); });
    }
    return fillTable(tcpTable, size, rows);
}

ULONG GetTcp6Table(MIB_TCP6TABLE* tcpTable, ULONG* size, BOOL order) {
    if (size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<winsock::ProcNetSocket> sockets;
    if (DWORD error = readSockets("/proc/net/tcp6", true, sockets); error != NO_ERROR) {
        return error;
    }
    std::vector<MIB_TCP6ROW> rows;
    rows.reserve(sockets.size());
    for (const auto& s : sockets) {
        // Each 0 is the scope id of the address before it.
        rows.push_back(MIB_TCP6ROW{tcpState(s.state), in6From(s.localAddress), 0, portField(s.localPort),
                                   in6From(s.remoteAddress), 0, portField(s.remotePort)});
    }
    if (order) {
        // Same order of fields as for IPv4, local end before remote, with addresses compared as
        // bytes.
        auto key = [](const MIB_TCP6ROW& r) {
            return std::tuple(addressKey(r.LocalAddr), ntohs(static_cast<std::uint16_t>(r.dwLocalPort)),
                              addressKey(r.RemoteAddr), ntohs(static_cast<std::uint16_t>(r.dwRemotePort)));
        };
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const MIB_TCP6ROW& a, const MIB_TCP6ROW& b) { return key(a) < key(b); });
    }
    return fillTable(tcpTable, size, rows);
}
