// Fuzzes the reader of the kernel's socket tables with arbitrary text, in both address widths.
#include "winsock/ProcNetTable.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool ipv6 : {false, true}) {
        auto rows = winsock::parseProcNetTable(text, ipv6);
        // A table never has more rows than lines.
        if (rows && rows->size() > size) {
            __builtin_trap();
        }
    }
    return 0;
}
