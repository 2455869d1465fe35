// Fuzzes the decoders of the thumbnail helper's frames: whatever arrives, they decode or refuse it.
#include "video/ThumbnailerProtocol.h"

#include <cstddef>
#include <cstdint>

// Gives one input to the reply decoder and, if it can hold a header, to the request decoders.
// Anything accepted must encode and decode again, or the trap ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervalo::service;
    std::span<const std::uint8_t> bytes(data, size);
    if (auto reply = decodeReply(bytes)) {
        auto again = encodeReply(*reply);
        if (!decodeReply(again)) {
            __builtin_trap();
        }
    }
    if (size >= kRequestHeaderSize) {
        std::span<const std::uint8_t, kRequestHeaderSize> header(data, kRequestHeaderSize);
        (void)requestPayloadSize(header);
        // The payload is tried whatever size the header announced, so inputs reach this decoder
        // without a matching header.
        if (auto request = decodeRequestPayload(bytes.subspan(kRequestHeaderSize))) {
            auto frame = encodeRequest(*request);
            if (!frame || !decodeRequestPayload(std::span(*frame).subspan(kRequestHeaderSize))) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
