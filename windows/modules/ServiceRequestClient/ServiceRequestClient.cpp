// The request pattern shared by the modules; see the header for the contract.
#include "ServiceRequestClient/ServiceRequestClient.h"

#include "foundation/Errors.h"
#include "foundation/Inspectable.h"

#include <string>
#include <vector>

namespace tervalo::modules {

using winrt::hstring;
using winrt::Microsoft::ReactNative::IReactPropertyBag;
using winrt::Microsoft::ReactNative::IReactPropertyName;
using winrt::Microsoft::ReactNative::ReactContext;
using winrt::Microsoft::ReactNative::ReactError;
using winrt::Microsoft::ReactNative::ReactPropertyBagHelper;
using winrt::Windows::ApplicationModel::AppService::AppServiceResponse;
using winrt::Windows::ApplicationModel::AppService::AppServiceResponseStatus;
using winrt::Windows::Foundation::AsyncStatus;
using winrt::Windows::Foundation::IAsyncOperation;

// Sends requests to the desktop service over a connection that the app publishes in the instance's
// property bag. A caller takes the connection from the bag or the cache, builds a ValueSet
// envelope and sends it with two handlers. The completed send becomes a good or bad reply for the
// first handler; whatever throws on the way goes to the second, where BodyError can shape it for
// the script. The cache pairs its connection with a flag that the connection's close handler sets,
// and its mutex guards the pair.
IReactPropertyName SharedConnectionPropertyName() {
    return ReactPropertyBagHelper::GetName(ReactPropertyBagHelper::GetNamespace("RegistryChannel"),
                                           "AppServiceConnection");
}

AppServiceConnection FindSharedConnection(const IReactPropertyBag& properties) {
    auto stored = properties.Get(SharedConnectionPropertyName()).try_as<AppServiceConnection>();
    return stored ? *stored : AppServiceConnection(nullptr);
}

// Checks under the lock, looks in the bag without it, then locks again to store. The state may
// have changed between the two locks, so the second one repeats the check.
void CachedConnection::CheckAndInitializeConnection(const ReactContext& context) {
    {
        std::scoped_lock lock(mutex_);
        if (connection_ && !closed_->load()) {
            return;
        }
    }
    AppServiceConnection found = FindSharedConnection(context.Properties());
    if (!found) {
        return;
    }
    // Each connection gets a flag of its own, so a late close event from an earlier connection
    // can't mark its successor as closed.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    {
        std::scoped_lock lock(mutex_);
        // Another call got there first, or the bag still holds the connection that closed.
        if ((connection_ && !closed_->load()) || found == connection_) {
            return;
        }
        // Connection and flag change under one lock, so no other call sees a new connection paired
        // with the old flag.
        connection_ = found;
        closed_ = closed;
    }
    // A service that ended leaves a closed connection behind; the next call looks for the new service's.
    found.ServiceClosed([closed](const AppServiceConnection&, const auto&) { closed->store(true); });
}

// Returns null until a lookup has succeeded, and may return a connection that has closed since the
// last check.
AppServiceConnection CachedConnection::get() const {
    std::scoped_lock lock(mutex_);
    return connection_;
}

ValueSet MakeServiceRequest(RequestServiceType type) {
    ValueSet request;
    // Boxed as a 32-bit integer because values are read back as exactly the kind they were boxed
    // as; NetworkServer travels as 4.
    request.Insert(u"REQUEST_SERVICE_TYPE", winrt::box_value(static_cast<std::int32_t>(type)));
    return request;
}

ValueSet MakeServiceRequest(RequestServiceType type, std::u16string_view methodName) {
    ValueSet request = MakeServiceRequest(type);
    request.Insert(u"METHOD_NAME", winrt::box_value(hstring(methodName)));
    return request;
}

template <typename T> T ReplyValue(const ValueSet& message, std::u16string_view key) {
    auto value = message.TryLookup(hstring(key)).try_as<T>();
    if (!value) {
        throw winrt::hresult_no_interface("the reply's \"" + winrt::to_string(key) +
                                          "\" is missing or of another kind");
    }
    return *value;
}

// The template's body is in this source file, so other files can link only against the kinds
// instantiated here. A new kind needs its own line.
template bool ReplyValue<bool>(const ValueSet&, std::u16string_view);
template std::int32_t ReplyValue<std::int32_t>(const ValueSet&, std::u16string_view);
template hstring ReplyValue<hstring>(const ValueSet&, std::u16string_view);
template winrt::com_array_hstring ReplyValue<winrt::com_array_hstring>(const ValueSet&, std::u16string_view);

bool ServiceReply::success() const {
    return ReplyValue<bool>(message, u"success");
}

void SendServiceRequest(const AppServiceConnection& connection, const ValueSet& request,
                        ServiceReplyHandler onReply, ServiceErrorHandler onError) {
    // Holds its own copy of onError, because both the completion handler and the outer catch may
    // need it.
    auto report = [onError](std::exception_ptr error) {
        try {
            onError(error);
        } catch (...) {
            // The error path itself failed (the promise's writer, say); nothing is left to tell.
        }
    };
    try {
        connection.SendMessageAsync(request).Completed(
            [onReply = std::move(onReply), report](const IAsyncOperation<AppServiceResponse>& sent,
                                                   AsyncStatus) {
                try {
                    // get() rethrows a failed operation's error, so the status argument can be
                    // ignored and the failure lands in the catch below.
                    AppServiceResponse response = sent.get();
                    ServiceReply reply;
                    // The null check comes before the message is dereferenced, so a success status
                    // without a message counts as a bad reply.
                    reply.good = response.Status() == AppServiceResponseStatus::Success &&
                                 response.Message() != nullptr;
                    if (reply.good) {
                        reply.message = *response.Message();
                    }
                    // Runs for bad replies too, so the handler must look at good before it reads
                    // the message. If it throws halfway, onError runs as well.
                    onReply(reply);
                } catch (...) {
                    report(std::current_exception());
                }
            });
    } catch (...) {
        // Reached when the send itself, or attaching the completion handler, throws on the calling
        // thread.
        report(std::current_exception());
    }
}

// Rethrows to recover the error's type, so the pointer must hold an exception; anything not
// derived from std::exception has no message to pass on.
ReactError BodyError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return ReactError{"-1", caught.what()};
    } catch (...) {
        return ReactError{"-1", "unknown error"};
    }
}

} // namespace tervalo::modules
