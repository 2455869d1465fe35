// Fuzzes the decoder of the script's bridge lines, and checks that whatever JSON it accepts is written
// back as JSON that reads the same.
#include "reactnative/BridgeMessages.h"
#include "reactnative/JSValueJson.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace winrt::Microsoft::ReactNative;
    std::string_view line(reinterpret_cast<const char*>(data), size);
    ScriptMessageDecodeResult decoded = DecodeScriptMessage(line);
    if (!decoded.Call && decoded.Error.Message.empty()) {
        std::abort();
    }
    JSValueParseResult parsed = ParseJSValue(line);
    if (parsed.value) {
        std::string written = ToJsonText(*parsed.value);
        JSValueParseResult reread = ParseJSValue(written);
        if (!reread.value || ToJsonText(*reread.value) != written) {
            std::abort();
        }
    }
    return 0;
}
