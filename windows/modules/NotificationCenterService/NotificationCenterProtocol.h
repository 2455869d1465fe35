// The observer interface of the notification centre: one operation per notification kind, each given the
// notification's payload (any object, or none). The centre ignores the results.
#pragma once

#include "foundation/Inspectable.h"

namespace winrt::NotificationCenterService {

class NotificationCenterProtocol {
public:
    virtual ~NotificationCenterProtocol() = default;
    // Kind 0, EnterFullScreen.
    virtual bool ApplicationEnterFullScreenModeCallBack(const Windows::Foundation::IInspectable& payload) = 0;
    // Kind 1, ExistFullScreen.
    virtual bool ApplicationExistFullScreenModeCallBack(const Windows::Foundation::IInspectable& payload) = 0;
    // Kind 2, AppServiceLoaded.
    virtual bool ApplicationAppServiceLoadedCallBack(const Windows::Foundation::IInspectable& payload) = 0;
};

} // namespace winrt::NotificationCenterService
