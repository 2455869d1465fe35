// The kinds of notification the app host posts to its native modules.
#pragma once

#include <cstdint>

namespace winrt::NotificationCenterService {

enum class NotificationKind : std::int32_t {
    // The window was enlarged; the payload is a script object with "width" and "height".
    EnterFullScreen = 0,
    // The window returned to its default size; no payload.
    ExistFullScreen = 1,
    // The desktop service's App Service connection has been stored; no payload.
    AppServiceLoaded = 2,
};

} // namespace winrt::NotificationCenterService
