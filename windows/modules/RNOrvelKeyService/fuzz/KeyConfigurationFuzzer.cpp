// Fuzzes the reading of the key settings file: any text is either refused with a reason or handed over
// as script values.
#include "RNOrvelKeyService/KeyConfiguration.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    try {
        Json::Value configuration =
            winrt::RNOrvelKeyService::ParseKeyConfiguration({reinterpret_cast<const char*>(data), size});
        using winrt::Microsoft::ReactNative::JSValueType;
        if (winrt::RNOrvelKeyService::ToJSValue(configuration).Type() != JSValueType::Object) {
            std::abort();
        }
    } catch (const std::runtime_error& error) {
        if (std::string_view(error.what()).empty()) {
            std::abort();
        }
    }
    return 0;
}
