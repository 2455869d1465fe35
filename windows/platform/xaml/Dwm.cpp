// Window attribute requests, recorded.
#include "xaml/Dwm.h"

#include <cstring>
#include <mutex>

namespace winrt {
namespace {

// Checks window attribute requests and keeps the accepted ones in a list shared by all threads
// under callsMutex; a rejected call leaves no record. The window, the pointer and the size are
// checked, but not the attribute number.
constexpr hresult E_HANDLE = static_cast<hresult>(0x80070006);
std::mutex callsMutex;
std::vector<DwmAttributeCall> calls;

} // namespace

hresult DwmSetWindowAttribute(HWND hwnd, std::uint32_t dwAttribute, const void* pvAttribute,
                              std::uint32_t cbAttribute) {
    if (hwnd == 0) {
        return E_HANDLE;
    }
    if (pvAttribute == nullptr || cbAttribute != sizeof(std::int32_t)) {
        return E_INVALIDARG;
    }
    std::int32_t value = 0;
    // Copied as bytes, because a void pointer promises neither type nor alignment.
    std::memcpy(&value, pvAttribute, sizeof value);
    std::scoped_lock lock(callsMutex);
    calls.push_back({hwnd, dwAttribute, value, cbAttribute});
    return 0;
}

std::vector<DwmAttributeCall> DwmRecordedCalls() {
    std::scoped_lock lock(callsMutex);
    return calls;
}

} // namespace winrt
