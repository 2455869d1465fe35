// Reader of the kernel's socket tables as /proc/net/tcp, tcp6, udp and udp6 print them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winsock {

struct ProcNetSocket {
    // Addresses as the kernel stores them (network byte order); an IPv4 address uses word 0 only.
    std::array<std::uint32_t, 4> localAddress{};
    std::uint16_t localPort = 0; // host byte order
    std::array<std::uint32_t, 4> remoteAddress{};
    std::uint16_t remotePort = 0; // host byte order
    std::uint8_t state = 0;       // the kernel's TCP state number (UDP sockets use the same numbers)
};

// Parses one table; ipv6 says whether addresses have 32 hex digits or 8. The first line is the heading.
// Answers nothing when a line is not in the kernel's form, so that a changed format is an error, never
// an empty table.
std::optional<std::vector<ProcNetSocket>> parseProcNetTable(std::string_view text, bool ipv6);

// The whole of a /proc file. Nothing when it can't be opened or read; error holds the errno value.
std::optional<std::string> readProcFile(const std::string& path, int& error);

} // namespace winsock
