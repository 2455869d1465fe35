// Port checks over the IP Helper UDP and TCP tables, IPv4 and IPv6 alike.
#include "network/PortChecks.h"

#include "network/IpHelperQuery.h"
#include "win32/Win32.h"
#include "winsock/IpHelper.h"
#include "winsock/Winsock.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tervalo::service {

namespace {

// Runs before any table is read, because hasLocalPort() narrows the port to 16 bits: 65616 would
// otherwise match port 80. Port 0 passes.
bool validPort(int port) {
    return port >= 0 && port <= 65535;
}

// The low 16 bits of a row's port field hold the port in network byte order.
bool hasLocalPort(DWORD portField, int port) {
    // On a little-endian machine port 80 is stored as 0x5000, which ntohs turns into 0x0050. The
    // mask drops the upper half of the field, which is not part of the port.
    return ntohs(static_cast<std::uint16_t>(portField & 0xFFFF)) == static_cast<std::uint16_t>(port);
}

// A template because the four row types are unrelated structs that share only the field name.
template <class Row> bool anyRowHasPort(const std::vector<Row>& rows, int port) {
    return std::any_of(rows.begin(), rows.end(),
                       [port](const Row& row) { return hasLocalPort(row.dwLocalPort, port); });
}

[[noreturn]] void throwTableError(const char* table, DWORD error) {
    throw std::runtime_error(std::string("Failed to read the ") + table + " table (error " +
                             std::to_string(error) + ")");
}

} // namespace

bool isUdpPortFree(int port) {
    if (!validPort(port)) {
        return false;
    }
    auto v4 = queryIpHelperTable<MIB_UDPTABLE, MIB_UDPROW>(
        [](MIB_UDPTABLE* t, ULONG* size) { return GetUdpTable(t, size, TRUE); });
    if (v4.error != NO_ERROR) {
        OutputDebugStringA(("GetUdpTable failed: " + std::to_string(v4.error) + "\n").c_str());
        // Ends the check here; the IPv6 table is not consulted.
        return true;
    }
    if (anyRowHasPort(v4.rows, port)) {
        return false;
    }
    auto v6 = queryIpHelperTable<MIB_UDP6TABLE, MIB_UDP6ROW>(
        [](MIB_UDP6TABLE* t, ULONG* size) { return GetUdp6Table(t, size, TRUE); });
    if (v6.error != NO_ERROR) {
        // A machine without IPv6 is a normal case and is not logged; the answer is the same as for
        // other errors.
        if (v6.error != ERROR_NOT_SUPPORTED) {
            OutputDebugStringA(("GetUdp6Table failed: " + std::to_string(v6.error) + "\n").c_str());
        }
        return true;
    }
    return !anyRowHasPort(v6.rows, port);
}

// Unlike the UDP check, an unreadable table gives no answer at all but an exception. A match in
// the IPv4 table answers first, so IPv6 errors matter only when IPv4 had none.
bool isTcpPortFree(int port) {
    if (!validPort(port)) {
        return false;
    }
    auto v4 = queryIpHelperTable<MIB_TCPTABLE, MIB_TCPROW>(
        [](MIB_TCPTABLE* t, ULONG* size) { return GetTcpTable(t, size, TRUE); });
    if (v4.error != NO_ERROR) {
        throwTableError("TCP", v4.error);
    }
    if (anyRowHasPort(v4.rows, port)) {
        return false;
    }
    auto v6 = queryIpHelperTable<MIB_TCP6TABLE, MIB_TCP6ROW>(
        [](MIB_TCP6TABLE* t, ULONG* size) { return GetTcp6Table(t, size, TRUE); });
    // No IPv6 in the kernel means no IPv6 sockets.
    if (v6.error == ERROR_NOT_SUPPORTED) {
        // Must come before the general error test below, which would throw. IPv4 has already been
        // searched without a match, so the port is free.
        return true;
    }
    if (v6.error != NO_ERROR) {
        throwTableError("TCP6", v6.error);
    }
    return !anyRowHasPort(v6.rows, port);
}

} // namespace tervalo::service
