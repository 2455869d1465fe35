// The one request pattern of the modules that need the desktop service: find the shared connection, send a
// request, and hand the reply over as a bad reply or a good one with its "success" flag.
#pragma once

#include "appservice/AppServiceConnection.h"
#include "reactnative/ReactContext.h"
#include "reactnative/ReactError.h"
#include "reactnative/ReactPromise.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace tervalo::modules {

using winrt::Windows::ApplicationModel::AppService::AppServiceConnection;
using winrt::Windows::Foundation::Collections::ValueSet;

enum class RequestServiceType : std::int32_t {
    VideoInfo = 1,
    FileExists = 2,
    AppOperations = 3,
    NetworkServer = 4,
    CrashLog = 5,
};

// Where the app publishes the service's connection: ("RegistryChannel", "AppServiceConnection").
winrt::Microsoft::ReactNative::IReactPropertyName SharedConnectionPropertyName();

// The per-call lookup: the connection in the bag, or null when there is none or the entry holds another kind.
AppServiceConnection FindSharedConnection(const winrt::Microsoft::ReactNative::IReactPropertyBag& properties);

// The cached lookup: looks again only while it holds nothing, or holds a connection that has closed (the
// service ended); an open connection once found is kept, even when the bag later holds another. Safe from
// any thread.
class CachedConnection {
public:
    void CheckAndInitializeConnection(const winrt::Microsoft::ReactNative::ReactContext& context);
    AppServiceConnection get() const;

private:
    mutable std::mutex mutex_;
    AppServiceConnection connection_{nullptr};
    std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
};

// A new request: "REQUEST_SERVICE_TYPE", then for a method of types 3 to 5 "METHOD_NAME".
ValueSet MakeServiceRequest(RequestServiceType type);
ValueSet MakeServiceRequest(RequestServiceType type, std::u16string_view methodName);

// A reply is good only when its status is Success and it carries a message.
struct ServiceReply {
    bool good = false;
    ValueSet message;

    // The boxed boolean under "success"; a missing key or another kind raises hresult_no_interface.
    bool success() const;
};

using ServiceReplyHandler = std::function<void(const ServiceReply& reply)>;
using ServiceErrorHandler = std::function<void(const std::exception_ptr& error)>;

// Sends from the calling thread without blocking it; onReply runs on the thread on which the reply
// completes. An error raised by the send or inside onReply never escapes: it goes to onError.
void SendServiceRequest(const AppServiceConnection& connection, const ValueSet& request,
                        ServiceReplyHandler onReply, ServiceErrorHandler onError);

// How an error raised inside a method body reaches the script: code "-1" and the error's own message.
winrt::Microsoft::ReactNative::ReactError BodyError(const std::exception_ptr& error);

template <typename T>
ServiceErrorHandler RejectOnBodyError(winrt::Microsoft::ReactNative::ReactPromise<T> promise) {
    return [promise](const std::exception_ptr& error) { promise.Reject(BodyError(error)); };
}

// Reads a reply value as exactly the kind it was boxed as; a missing key or another kind raises
// hresult_no_interface naming the key, which the caller's body-error path turns into a rejection.
template <typename T> T ReplyValue(const ValueSet& message, std::u16string_view key);

} // namespace tervalo::modules
