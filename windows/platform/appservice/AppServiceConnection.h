// The App Service connection: the service side opens it by App Service name and package family name,
// the app side receives it through a background activation. Either side sends requests with
// SendMessageAsync and answers the other's through RequestReceived, a deferral and SendResponseAsync.
// Requests run on the connection's thread pool and may overlap. A reply that never comes (the peer went
// away) completes with a status other than Success. Handles are references: copies share one connection.
#pragma once

#include "appservice/ValueSet.h"
#include "foundation/Async.h"
#include "foundation/Event.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace tervalo::appservice {
class Channel;
struct RequestState;
} // namespace tervalo::appservice

namespace winrt::Windows::ApplicationModel::AppService {

using Windows::Foundation::IAsyncOperation;
using Windows::Foundation::Collections::ValueSet;

enum class AppServiceConnectionStatus : std::int32_t {
    Success = 0,
    AppNotInstalled = 1,
    AppUnavailable = 2,
    AppServiceUnavailable = 3,
    Unknown = 4,
    RemoteSystemUnavailable = 5,
    RemoteSystemNotSupportedByApp = 6,
    NotAuthorized = 7,
    AuthenticationError = 8,
    NetworkNotAvailable = 9,
    DisabledByPolicy = 10,
    WebServiceUnavailable = 11,
};

enum class AppServiceResponseStatus : std::int32_t {
    Success = 0,
    Failure = 1,
    ResourceLimitsExceeded = 2,
    Unknown = 3,
    RemoteSystemUnavailable = 4,
    MessageSizeTooLarge = 5,
    AppUnavailable = 6,
    AuthenticationError = 7,
    NetworkNotAvailable = 8,
    DisabledByPolicy = 9,
    WebServiceUnavailable = 10,
};

enum class AppServiceClosedStatus : std::int32_t {
    Completed = 0,
    Canceled = 1,
    ResourceLimitsExceeded = 2,
    Unknown = 3
};

const char* to_string(AppServiceConnectionStatus status);
const char* to_string(AppServiceResponseStatus status);

class AppServiceResponse {
public:
    AppServiceResponse() = default;
    AppServiceResponse(AppServiceResponseStatus status, std::shared_ptr<ValueSet> message)
        : status_(status), message_(std::move(message)) {}
    AppServiceResponseStatus Status() const { return status_; }
    // Null when the reply carried no message.
    const ValueSet* Message() const { return message_.get(); }

private:
    AppServiceResponseStatus status_ = AppServiceResponseStatus::Unknown;
    std::shared_ptr<ValueSet> message_;
};

class AppServiceDeferral {
public:
    AppServiceDeferral() = default;
    explicit AppServiceDeferral(std::shared_ptr<tervalo::appservice::RequestState> state)
        : state_(std::move(state)) {}
    // Ends the request. A request completed without a reply is answered with Failure, so the sender never
    // hangs.
    void Complete() const;

private:
    std::shared_ptr<tervalo::appservice::RequestState> state_;
};

class AppServiceRequest {
public:
    AppServiceRequest() = default;
    explicit AppServiceRequest(std::shared_ptr<tervalo::appservice::RequestState> state)
        : state_(std::move(state)) {}
    ValueSet Message() const;
    // Sends the reply; a second reply to one request answers Failure and is not sent.
    IAsyncOperation<AppServiceResponseStatus> SendResponseAsync(const ValueSet& message) const;

private:
    std::shared_ptr<tervalo::appservice::RequestState> state_;
};

class AppServiceRequestReceivedEventArgs {
public:
    explicit AppServiceRequestReceivedEventArgs(std::shared_ptr<tervalo::appservice::RequestState> state)
        : state_(std::move(state)) {}
    AppServiceRequest Request() const { return AppServiceRequest(state_); }
    AppServiceDeferral GetDeferral() const;

private:
    std::shared_ptr<tervalo::appservice::RequestState> state_;
};

class AppServiceClosedEventArgs {
public:
    explicit AppServiceClosedEventArgs(AppServiceClosedStatus status) : status_(status) {}
    AppServiceClosedStatus Status() const { return status_; }

private:
    AppServiceClosedStatus status_;
};

class AppServiceConnection {
public:
    using RequestReceivedHandler =
        std::function<void(const AppServiceConnection&, const AppServiceRequestReceivedEventArgs&)>;
    using ServiceClosedHandler =
        std::function<void(const AppServiceConnection&, const AppServiceClosedEventArgs&)>;

    // A new, unopened connection (the platform's activation of the connection class).
    AppServiceConnection();
    AppServiceConnection(std::nullptr_t) {}
    explicit operator bool() const noexcept { return impl_ != nullptr; }
    friend bool operator==(const AppServiceConnection& a, const AppServiceConnection& b) noexcept {
        return a.impl_ == b.impl_;
    }

    hstring AppServiceName() const;
    void AppServiceName(const hstring& name) const;
    hstring PackageFamilyName() const;
    void PackageFamilyName(const hstring& name) const;

    // Connects to the endpoint that the named package serves for the App Service. Fails with
    // hresult_illegal_method_call when the names are unset or the connection was opened before.
    IAsyncOperation<AppServiceConnectionStatus> OpenAsync() const;
    // Completes with Failure when the connection is not open or closes before the reply comes.
    IAsyncOperation<AppServiceResponse> SendMessageAsync(const ValueSet& message) const;
    // Closes the connection; the peer sees it closed. Handlers in flight finish.
    void Close() const;

    event_token RequestReceived(RequestReceivedHandler handler) const;
    void RequestReceived(event_token token) const;
    event_token ServiceClosed(ServiceClosedHandler handler) const;
    void ServiceClosed(event_token token) const;

    // The app side's connection over a socket that the endpoint accepted and checked.
    static AppServiceConnection FromAcceptedSocket(int fd, const hstring& appServiceName,
                                                   const hstring& packageFamilyName);

private:
    struct Impl;
    explicit AppServiceConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    static void attach(const std::shared_ptr<Impl>& impl, int fd);
    std::shared_ptr<Impl> impl_;
};

} // namespace winrt::Windows::ApplicationModel::AppService
