// Fuzzes the frame decoder: untrusted bytes from the other side of a connection.
#include "appservice/WireFormat.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace tervalo::appservice;
    try {
        Frame frame = decodePayload(std::span<const std::uint8_t>(data, size));
        // Whatever decodes must encode back to the same bytes.
        auto again = encodeFrame(frame);
        if (again.size() != size + 4 || !std::equal(again.begin() + 4, again.end(), data)) {
            __builtin_trap();
        }
    } catch (const WireError&) {
    }
    if (size >= 4) {
        try {
            (void)decodeLength(std::span<const std::uint8_t, 4>(data, 4));
        } catch (const WireError&) {
        }
    }
    return 0;
}
