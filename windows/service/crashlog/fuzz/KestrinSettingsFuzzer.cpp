// Fuzzes the settings reader: whatever the file holds, the answer is settings or an error, never a crash.
#include "crashlog/KestrinSettings.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

using namespace tervalo::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    try {
        KestrinSettings settings =
            parseKestrinSettings(std::string_view(reinterpret_cast<const char*>(data), size));
        if (settings.overseasHost.rfind("https://", 0) != 0 ||
            settings.mainlandHost.rfind("https://", 0) != 0) {
            __builtin_trap();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
