// A reply held back until the HTTP server's start is known; sent once, with the start's outcome.
#pragma once

#include "appservice/AppServiceConnection.h"

namespace tervalo::service {

struct StartReplyContext {
    winrt::Windows::ApplicationModel::AppService::AppServiceRequestReceivedEventArgs args;
    winrt::hstring successKey;
    winrt::Windows::Foundation::Collections::ValueSet reply;
    winrt::Windows::ApplicationModel::AppService::AppServiceDeferral deferral;
};

// Sets the "success" key to result, sends the reply and completes the deferral once the send is done.
void sendDeferredStartReply(const StartReplyContext& context, bool result);

} // namespace tervalo::service
