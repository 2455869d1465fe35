// The desktop window manager's window attributes. There is no compositor here: a call is checked and
// recorded, so the app's requests can be read back.
#pragma once

#include "foundation/Errors.h"

#include <cstdint>
#include <vector>

namespace winrt {

enum DWMWINDOWATTRIBUTE : std::int32_t {
    DWMWA_NCRENDERING_ENABLED = 1,
    DWMWA_USE_IMMERSIVE_DARK_MODE = 20,
    DWMWA_WINDOW_CORNER_PREFERENCE = 33,
    DWMWA_BORDER_COLOR = 34,
};

enum DWM_WINDOW_CORNER_PREFERENCE : std::int32_t {
    DWMWCP_DEFAULT = 0,
    DWMWCP_DONOTROUND = 1,
    DWMWCP_ROUND = 2,
    DWMWCP_ROUNDSMALL = 3,
};

using HWND = std::intptr_t;

// E_HANDLE for a null window, E_INVALIDARG for a null value or a size other than 4; S_OK otherwise.
hresult DwmSetWindowAttribute(HWND hwnd, std::uint32_t dwAttribute, const void* pvAttribute,
                              std::uint32_t cbAttribute);

struct DwmAttributeCall {
    HWND Window;
    std::uint32_t Attribute;
    std::int32_t Value;
    std::uint32_t Size;
};
// The calls that succeeded, in order.
std::vector<DwmAttributeCall> DwmRecordedCalls();

} // namespace winrt
