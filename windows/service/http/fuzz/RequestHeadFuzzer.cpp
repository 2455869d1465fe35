// Fuzz target for the transport's reading of request heads off a connection: any bytes. Checks that a
// request takes no more than what arrived, that what the library is handed is one plain head, and that
// a refusal is one of the statuses the transport gives.
#include "http/RequestHead.h"

#include <cstdint>
#include <string_view>

using namespace tervalo::service;

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    RequestLimits small;
    small.requestLine = 64;
    small.fieldLine = 64;
    small.headerSection = 256;
    small.fieldCount = 8;
    small.discardedBody = 128;
    for (const RequestLimits& limits : {RequestLimits{}, small}) {
        RequestHead head = readRequestHead(input, limits);
        switch (head.state) {
        case RequestHead::State::Complete:
            check(head.consumed <= size);
            check(head.head.size() >= 4 && head.head.substr(head.head.size() - 4) == "\r\n\r\n");
            check(head.head.find('\0') == std::string::npos);
            check(head.head.find("\r\n\r\n") == head.head.size() - 4);
            break;
        case RequestHead::State::Refused:
            check(head.status == 400 || head.status == 414 || head.status == 431 || head.status == 501);
            break;
        case RequestHead::State::Incomplete:
            // The transport never buffers more than this for one request.
            check(size < longestIncomplete(limits));
            break;
        }
    }
    return 0;
}
