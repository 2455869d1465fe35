// Parses the kernel's socket tables. A row reads "sl: local remote st ...", addresses and ports in hex.
#include "winsock/ProcNetTable.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace winsock {

namespace {

// Writes value only when c is a hex digit, so a caller must look at the answer before using it.
bool hexValue(char c, std::uint32_t& value) {
    if (c >= '0' && c <= '9') {
        value = static_cast<std::uint32_t>(c - '0');
        return true;
    }
    if (c >= 'A' && c <= 'F') {
        value = static_cast<std::uint32_t>(c - 'A' + 10);
        return true;
    }
    if (c >= 'a' && c <= 'f') {
        value = static_cast<std::uint32_t>(c - 'a' + 10);
        return true;
    }
    return false;
}

// Exactly digits hex digits, no more, no fewer.
bool parseHex(std::string_view text, std::size_t digits, std::uint32_t& value) {
    // The limit of 8 digits keeps the shifts below within 32 bits.
    if (text.size() != digits || digits == 0 || digits > 8) {
        return false;
    }
    value = 0;
    for (char c : text) {
        std::uint32_t digit = 0;
        if (!hexValue(c, digit)) {
            return false;
        }
        // "1F90" grows as 1, 0x1F, 0x1F9, 0x1F90, which is 8080.
        value = (value << 4) | digit;
    }
    return true;
}

// "0100007F:1F90": the kernel prints each 32-bit word of the address as a native-order number, so the
// parsed words are the stored bytes again on this machine.
bool parseEndpoint(std::string_view text, bool ipv6, std::array<std::uint32_t, 4>& address,
                   std::uint16_t& port) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    std::string_view hexAddress = text.substr(0, colon);
    std::size_t words = ipv6 ? 4 : 1;
    // Fixing the length first keeps every slice below inside the text, and refuses a table of the
    // other address width.
    if (hexAddress.size() != words * 8) {
        return false;
    }
    // An IPv4 address fills word 0 only; this leaves the other three at zero.
    address = {};
    for (std::size_t i = 0; i < words; ++i) {
        if (!parseHex(hexAddress.substr(i * 8, 8), 8, address[i])) {
            return false;
        }
    }
    std::uint32_t value = 0;
    // The port is printed as a plain number, so no byte swap is due. A colon at the very end
    // leaves an empty text, which parseHex refuses.
    if (!parseHex(text.substr(colon + 1), 4, value)) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Cuts the next field off the front of line. A line that has run out gives an empty field, which
// the parsers refuse, so parseRow needs no check of its own for missing columns.
std::string_view nextField(std::string_view& line) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    std::size_t end = line.find_first_of(" \t");
    std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

// Each nextField call moves line forward, so the calls must stay in column order. Columns after
// the state are ignored, and row may be half filled when the answer is false.
bool parseRow(std::string_view line, bool ipv6, ProcNetSocket& row) {
    std::string_view slot = nextField(line);
    if (slot.size() < 2 || slot.back() != ':') {
        return false;
    }
    if (!parseEndpoint(nextField(line), ipv6, row.localAddress, row.localPort) ||
        !parseEndpoint(nextField(line), ipv6, row.remoteAddress, row.remotePort)) {
        return false;
    }
    std::uint32_t state = 0;
    if (!parseHex(nextField(line), 2, state)) {
        return false;
    }
    row.state = static_cast<std::uint8_t>(state);
    return true;
}

} // namespace

std::optional<std::vector<ProcNetSocket>> parseProcNetTable(std::string_view text, bool ipv6) {
    std::vector<ProcNetSocket> rows;
    bool heading = true;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline; then all that is left is taken and the loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (heading) {
            heading = false;
            continue;
        }
        if (line.find_first_not_of(" \t") == std::string_view::npos) {
            continue;
        }
        ProcNetSocket row;
        if (!parseRow(line, ipv6, row)) {
            // One bad row discards the rows already read.
            return std::nullopt;
        }
        rows.push_back(row);
    }
    return rows;
}

std::optional<std::string> readProcFile(const std::string& path, int& error) {
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
    if (!file) {
        error = errno;
        return std::nullopt;
    }
    // /proc files report no size: read until the end.
    std::string content;
    char buffer[16384];
    while (true) {
        std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        content.append(buffer, n);
        // fread comes back short only at the end or on an error; ferror below tells the two apart.
        if (n < sizeof buffer) {
            break;
        }
    }
    if (std::ferror(file.get()) != 0) {
        error = errno != 0 ? errno : EIO;
        return std::nullopt;
    }
    return content;
}

} // namespace winsock
