// App Service connections over the channel: opening, requests, replies and closing.
#include "appservice/AppServiceConnection.h"

#include "appservice/Channel.h"
#include "appservice/EndpointFolder.h"
#include "appservice/Handshake.h"
#include "appservice/WireFormat.h"
#include "foundation/Errors.h"
#include "win32/Win32.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace winrt::Windows::ApplicationModel::AppService {

using tervalo::UniqueFd;
using tervalo::appservice::Channel;
using tervalo::appservice::peerIsThisUser;
using tervalo::appservice::readHandshakeFrame;
using tervalo::appservice::RequestState;
using tervalo::appservice::sendAll;

namespace {

// Worker threads per connection for incoming requests; requests beyond that wait their turn.
constexpr size_t kRequestWorkers = 16;
// The opening side's limit for the whole handshake: OpenAsync turns it into one deadline that
// sending the hello and reading the reply share.
constexpr int kHandshakeTimeoutSeconds = 10;

hresult errnoResult(int error) {
    return HRESULT_FROM_WIN32(Win32ErrorFromErrno(error));
}

} // namespace

const char* to_string(AppServiceConnectionStatus status) {
    switch (status) {
    case AppServiceConnectionStatus::Success:
        return "Success";
    case AppServiceConnectionStatus::AppNotInstalled:
        return "AppNotInstalled";
    case AppServiceConnectionStatus::AppUnavailable:
        return "AppUnavailable";
    case AppServiceConnectionStatus::AppServiceUnavailable:
        return "AppServiceUnavailable";
    case AppServiceConnectionStatus::Unknown:
        return "Unknown";
    case AppServiceConnectionStatus::RemoteSystemUnavailable:
        return "RemoteSystemUnavailable";
    case AppServiceConnectionStatus::RemoteSystemNotSupportedByApp:
        return "RemoteSystemNotSupportedByApp";
    case AppServiceConnectionStatus::NotAuthorized:
        return "NotAuthorized";
    case AppServiceConnectionStatus::AuthenticationError:
        return "AuthenticationError";
    case AppServiceConnectionStatus::NetworkNotAvailable:
        return "NetworkNotAvailable";
    case AppServiceConnectionStatus::DisabledByPolicy:
        return "DisabledByPolicy";
    case AppServiceConnectionStatus::WebServiceUnavailable:
        return "WebServiceUnavailable";
    }
    // Reached by a value outside the enumeration. OpenAsync casts the status number of the peer's
    // reply without a range check, so a reply of 42 prints as "Unknown".
    return "Unknown";
}

const char* to_string(AppServiceResponseStatus status) {
    switch (status) {
    case AppServiceResponseStatus::Success:
        return "Success";
    case AppServiceResponseStatus::Failure:
        return "Failure";
    case AppServiceResponseStatus::ResourceLimitsExceeded:
        return "ResourceLimitsExceeded";
    case AppServiceResponseStatus::Unknown:
        return "Unknown";
    case AppServiceResponseStatus::RemoteSystemUnavailable:
        return "RemoteSystemUnavailable";
    case AppServiceResponseStatus::MessageSizeTooLarge:
        return "MessageSizeTooLarge";
    case AppServiceResponseStatus::AppUnavailable:
        return "AppUnavailable";
    case AppServiceResponseStatus::AuthenticationError:
        return "AuthenticationError";
    case AppServiceResponseStatus::NetworkNotAvailable:
        return "NetworkNotAvailable";
    case AppServiceResponseStatus::DisabledByPolicy:
        return "DisabledByPolicy";
    case AppServiceResponseStatus::WebServiceUnavailable:
        return "WebServiceUnavailable";
    }
    return "Unknown";
}

// --- Requests, deferrals ------------------------------------------------------------------------

void AppServiceDeferral::Complete() const {
    // A default-constructed deferral has no request behind it, and completing it does nothing.
    if (state_) {
        state_->completeDeferral();
    }
}

ValueSet AppServiceRequest::Message() const {
    return state_->message;
}

IAsyncOperation<AppServiceResponseStatus>
AppServiceRequest::SendResponseAsync(const ValueSet& message) const {
    // The reply is handed over before this returns, so the operation wraps a finished result. The
    // Success passed in goes with the reply; the status the caller gets is what respond() made of
    // it.
    return IAsyncOperation<AppServiceResponseStatus>::from_value(
        state_->respond(message, AppServiceResponseStatus::Success));
}

AppServiceDeferral AppServiceRequestReceivedEventArgs::GetDeferral() const {
    // The deferral is counted on the shared request state before the object that completes it
    // exists, so its Complete() has a deferral to end.
    state_->takeDeferral();
    return AppServiceDeferral(state_);
}

// --- Connection ---------------------------------------------------------------------------------

struct AppServiceConnection::Impl {
    // Guards the names, openStarted and channel. The two events are added to, removed from and
    // raised without it.
    std::mutex mutex;
    hstring appServiceName;
    hstring packageFamilyName;
    // Set by the first OpenAsync that passes its checks, or from the start for an accepted socket.
    // Nothing resets it, so after a failed open or a Close a new attempt needs a new connection
    // object.
    bool openStarted = false;
    // Null until attach() stores it. Close() leaves it in place, so later sends go to the closed
    // channel rather than take the "not open" path.
    std::shared_ptr<Channel> channel;
    event<RequestReceivedHandler> requestReceived;
    event<ServiceClosedHandler> serviceClosed;

    // Runs when the last handle goes, which closes the connection even if nobody called Close().
    // It needs no lock, as no other handle is left to use the channel.
    ~Impl() {
        if (channel) {
            channel->close();
        }
    }
};

AppServiceConnection::AppServiceConnection() : impl_(std::make_shared<Impl>()) {}

hstring AppServiceConnection::AppServiceName() const {
    std::scoped_lock lock(impl_->mutex);
    return impl_->appServiceName;
}
void AppServiceConnection::AppServiceName(const hstring& name) const {
    std::scoped_lock lock(impl_->mutex);
    // The setter is const because it changes the shared Impl, so every copy of the handle sees the
    // new name. An OpenAsync already past its locked block keeps the names it copied.
    impl_->appServiceName = name;
}
hstring AppServiceConnection::PackageFamilyName() const {
    std::scoped_lock lock(impl_->mutex);
    return impl_->packageFamilyName;
}
void AppServiceConnection::PackageFamilyName(const hstring& name) const {
    std::scoped_lock lock(impl_->mutex);
    impl_->packageFamilyName = name;
}

// On the side that opens the connection, add handlers before OpenAsync: the channel starts inside
// that call, so requests can arrive before it returns.
event_token AppServiceConnection::RequestReceived(RequestReceivedHandler handler) const {
    return impl_->requestReceived.add(std::move(handler));
}
void AppServiceConnection::RequestReceived(event_token token) const {
    impl_->requestReceived.remove(token);
}
event_token AppServiceConnection::ServiceClosed(ServiceClosedHandler handler) const {
    return impl_->serviceClosed.add(std::move(handler));
}
void AppServiceConnection::ServiceClosed(event_token token) const {
    impl_->serviceClosed.remove(token);
}

// Takes over the descriptor and starts the channel on it. Both ways of getting a connection,
// OpenAsync and FromAcceptedSocket, end here.
void AppServiceConnection::attach(const std::shared_ptr<Impl>& impl, int fd) {
    // Impl owns the channel and the channel owns these callbacks. A strong pointer in them would
    // close the circle, and ~Impl would not run when the last handle went.
    std::weak_ptr<Impl> weak = impl;
    Channel::Callbacks callbacks;
    callbacks.onRequest = [weak](const std::shared_ptr<RequestState>& state) {
        if (auto owner = weak.lock()) {
            owner->requestReceived(AppServiceConnection(owner), AppServiceRequestReceivedEventArgs(state));
        }
    };
    callbacks.onClosed = [weak] {
        if (auto owner = weak.lock()) {
            // The handler gets a new handle to the same Impl. It compares equal to the handles the
            // app holds, which is how the endpoint finds the task that belongs to a closed
            // connection.
            owner->serviceClosed(AppServiceConnection(owner),
                                 AppServiceClosedEventArgs(AppServiceClosedStatus::Completed));
        }
    };
    auto channel = Channel::start(UniqueFd(fd), std::move(callbacks), kRequestWorkers);
    std::scoped_lock lock(impl->mutex);
    impl->channel = std::move(channel);
}

AppServiceConnection AppServiceConnection::FromAcceptedSocket(int fd, const hstring& appServiceName,
                                                              const hstring& packageFamilyName) {
    auto impl = std::make_shared<Impl>();
    impl->appServiceName = appServiceName;
    impl->packageFamilyName = packageFamilyName;
    // The socket is already connected, so OpenAsync on this connection must throw instead of
    // attaching a second channel.
    impl->openStarted = true;
    attach(impl, fd);
    return AppServiceConnection(impl);
}

// The whole open runs in the calling thread, and the operation returned is already complete.
// Refusals and an absent app come back as a status; misuse, an over-long path and a failed
// socket() are thrown.
IAsyncOperation<AppServiceConnectionStatus> AppServiceConnection::OpenAsync() const {
    hstring name;
    hstring family;
    {
        std::scoped_lock lock(impl_->mutex);
        if (impl_->openStarted || impl_->appServiceName.empty() || impl_->packageFamilyName.empty()) {
            throw hresult_illegal_method_call("OpenAsync needs AppServiceName and PackageFamilyName, once");
        }
        // Tested and set under one lock, so of two simultaneous calls only one goes on and the
        // other throws.
        impl_->openStarted = true;
        name = impl_->appServiceName;
        family = impl_->packageFamilyName;
    }
    auto result = [](AppServiceConnectionStatus status) {
        return IAsyncOperation<AppServiceConnectionStatus>::from_value(status);
    };

    std::string folder = tervalo::appservice::endpointFolder(to_string(family));
    // Existence is tested before privacy so that a missing folder reads as AppUnavailable and not
    // as NotAuthorized.
    if (::access(folder.c_str(), F_OK) != 0) {
        return result(AppServiceConnectionStatus::AppUnavailable);
    }
    if (!tervalo::appservice::isPrivateEndpointFolder(folder)) {
        return result(AppServiceConnectionStatus::NotAuthorized);
    }
    std::string path = tervalo::appservice::endpointSocketPath(to_string(family));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero. On Linux sun_path holds 108 bytes, so a path
    // of 107 characters fits and one of 108 throws.
    if (path.size() >= sizeof address.sun_path) {
        throw hresult_error(HRESULT_FROM_WIN32(ERROR_INVALID_NAME), "App Service path too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        throw hresult_error(errnoResult(errno), "Can't make a socket for the App Service connection");
    }
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return result(AppServiceConnectionStatus::AppUnavailable);
    }
    // The endpoint checks its peer too, but this side must do so before the hello tells the other
    // end the package and service names.
    if (!peerIsThisUser(socket.get())) {
        return result(AppServiceConnectionStatus::NotAuthorized);
    }
    auto deadline = tervalo::IoClock::now() + std::chrono::seconds(kHandshakeTimeoutSeconds);
    if (!sendAll(socket.get(),
                 tervalo::appservice::encodeFrame(
                     tervalo::appservice::HelloFrame{tervalo::appservice::kProtocolVersion, family, name}),
                 deadline)) {
        return result(AppServiceConnectionStatus::AppUnavailable);
    }
    auto reply = readHandshakeFrame(socket.get(), deadline);
    // Null both when no frame came in time and when the frame is of another kind; either way the
    // status is Unknown.
    auto* hello = reply ? std::get_if<tervalo::appservice::HelloReplyFrame>(&*reply) : nullptr;
    if (hello == nullptr) {
        return result(AppServiceConnectionStatus::Unknown);
    }
    auto status = static_cast<AppServiceConnectionStatus>(hello->status);
    if (status != AppServiceConnectionStatus::Success) {
        return result(status);
    }
    // release() gives the descriptor to attach(), so the local UniqueFd no longer closes it. On
    // the earlier returns it does. The channel is stored before Success is reported, so the caller
    // can send at once.
    attach(impl_, socket.release());
    return result(AppServiceConnectionStatus::Success);
}

IAsyncOperation<AppServiceResponse> AppServiceConnection::SendMessageAsync(const ValueSet& message) const {
    std::shared_ptr<Channel> channel;
    {
        std::scoped_lock lock(impl_->mutex);
        // The copy keeps the channel alive through the send, and the lock is let go first so that
        // sending doesn't hold up other users of the connection.
        channel = impl_->channel;
    }
    if (!channel) {
        return IAsyncOperation<AppServiceResponse>::from_value(
            AppServiceResponse(AppServiceResponseStatus::Failure, nullptr));
    }
    return channel->send(message);
}

void AppServiceConnection::Close() const {
    std::shared_ptr<Channel> channel;
    {
        std::scoped_lock lock(impl_->mutex);
        channel = impl_->channel;
    }
    // Closing a connection that was not opened does nothing. As in SendMessageAsync, the channel
    // is used outside the lock.
    if (channel) {
        channel->close();
    }
}

} // namespace winrt::Windows::ApplicationModel::AppService
