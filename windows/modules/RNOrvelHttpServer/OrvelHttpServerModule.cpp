// The script module "OrvelHttpServer".
#include "RNOrvelHttpServer/OrvelHttpServerModule.h"

#include "RNOrvelHttpServer/VideoListFile.h"
#include "foundation/Inspectable.h"
#include "storage/ApplicationData.h"
#include "win32/Win32.h"

namespace winrt::RNOrvelHttpServer {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::ReactContext;
using Microsoft::ReactNative::ReactError;
using Microsoft::ReactNative::ReactPromise;
using tervalo::modules::BodyError;
using tervalo::modules::RejectOnBodyError;
using tervalo::modules::ReplyValue;
using tervalo::modules::ServiceReply;
using Windows::ApplicationModel::AppService::AppServiceConnection;
using Windows::Foundation::Collections::ValueSet;

namespace {

// Must stay the folder part of kVideoListInfoRelativePath: Initialize makes this folder, and the
// list file is later written into the folder named by that path.
constexpr char16_t kVideoFolder[] = u"\\defaultUser\\Video";
// Starts with a backslash because Initialize appends it straight to the local folder's path, with
// no separator of its own.
constexpr char16_t kVideoListInfoRelativePath[] = u"\\defaultUser\\Video\\VideoListInfo.json";

// Turns the script's UTF-8 strings into the platform string array that box_value can put into a
// request. Order and duplicates are kept, and an empty vector gives an empty array.
winrt::com_array_hstring platformStrings(const std::vector<std::string>& texts) {
    winrt::com_array_hstring strings;
    for (const auto& text : texts) {
        strings.push_back(to_hstring(text));
    }
    return strings;
}

} // namespace

void OrvelHttpServerModule::Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                                     const std::shared_ptr<OrvelHttpServerModule>& module) {
    using M = OrvelHttpServerModule;
    // The quoted names are what the script calls. They are separate from the C++ names, so
    // renaming a member here leaves the script's side unchanged, while changing a literal breaks
    // its callers.
    builder.AddMethod("getSocketUDPIsRunning", module, &M::getSocketUDPIsRunning);
    builder.AddMethod("getSocketUDPBroadcastAddresses", module, &M::getSocketUDPBroadcastAddresses);
    builder.AddMethod("getSocketUDPNum", module, &M::getSocketUDPNum);
    builder.AddMethod("startUDPBroadcastSocket", module, &M::startUDPBroadcastSocket);
    builder.AddMethod("closeSocketUDP", module, &M::closeSocketUDP);
    builder.AddMethod("sendBroadcast", module, &M::sendBroadcast);
    builder.AddMethod("checkUDPPortAvailable", module, &M::checkUDPPortAvailable);
    builder.AddMethod("getTcpServerIsRunning", module, &M::getTcpServerIsRunning);
    builder.AddMethod("checkTCPPortAvailable", module, &M::checkTCPPortAvailable);
    builder.AddMethod("loadTCPServerVideoListInfo", module, &M::loadTCPServerVideoListInfo);
    builder.AddMethod("loadTCPServerSubtitleFileFormats", module, &M::loadTCPServerSubtitleFileFormats);
    builder.AddMethod("startTCPServerWithIPAddress", module, &M::startTCPServerWithIPAddress);
    builder.AddMethod("closeTCPServer", module, &M::closeTCPServer);
    // Initialize fills context_ and the two list file paths, which the methods registered above
    // read when they are called.
    builder.AddInitializer(module, &M::Initialize);
}

ReactError OrvelHttpServerModule::getConnetionNullError() {
    return ReactError{"", "AppServiceConnection is null"};
}

void OrvelHttpServerModule::Initialize(const ReactContext& context) {
    context_ = context;
    // The outcome isn't checked here. connectionFor makes the same call before every request, so a
    // connection missing at this point doesn't disable the module.
    _connection.CheckAndInitializeConnection(context_);
    _videoListInfoRelativePath = kVideoListInfoRelativePath;
    try {
        auto local = Windows::Storage::ApplicationData::Current().LocalFolder();
        // Set before the folder is made, so a failure of CreateFolderAsync still leaves a usable
        // path; ReplaceFileText makes the folder itself if it is missing. If the local folder
        // can't be obtained, the path stays empty and loadTCPServerVideoListInfo refuses to run.
        _videoListInfoFilePath = hstring(local.Path().str() + kVideoListInfoRelativePath);
        // OpenIfExists makes a second start of the app succeed with the folder already there. The
        // get() waits for the result, so a failure is thrown inside this try block.
        local.CreateFolderAsync(kVideoFolder, Windows::Storage::CreationCollisionOption::OpenIfExists).get();
    } catch (const std::exception& error) {
        ::OutputDebugStringA(
            (std::string("OrvelHttpServer: the video list folder could not be made: ") + error.what())
                .c_str());
    }
}

template <typename T>
AppServiceConnection OrvelHttpServerModule::connectionFor(const ReactPromise<T>& promise) {
    // Runs for every request and not just at start, so each call gets its own chance of finding a
    // connection.
    _connection.CheckAndInitializeConnection(context_);
    AppServiceConnection connection = _connection.get();
    if (!connection) {
        // The promise is settled here. A caller that gets null must return without settling it
        // again.
        promise.Reject(getConnetionNullError());
    }
    return connection;
}

template <typename T>
void OrvelHttpServerModule::send(const ReactPromise<T>& promise, std::u16string_view method, Filler fill,
                                 tervalo::modules::ServiceReplyHandler onReply,
                                 tervalo::modules::ServiceErrorHandler onError) {
    // The try block spans the connection, the filling and the sending, so whatever throws on the
    // way settles the promise through onError instead of escaping into the host.
    try {
        AppServiceConnection connection = connectionFor(promise);
        // connectionFor has already rejected the promise, so neither onReply nor onError may run
        // after this.
        if (!connection) {
            return;
        }
        ValueSet request =
            tervalo::modules::MakeServiceRequest(tervalo::modules::RequestServiceType::NetworkServer, method);
        // Methods without arguments pass nullptr, which makes an empty std::function; calling that
        // would throw std::bad_function_call.
        if (fill) {
            // Runs before send returns, which is why fillers may capture the method's parameters
            // by reference. The reply and error handlers are handed on and can outlive the call,
            // so they capture by value.
            fill(request);
        }
        // onError stays ours: it may still be needed below.
        tervalo::modules::SendServiceRequest(connection, request, std::move(onReply), onError);
    } catch (...) {
        // Passes on the exception itself, not just a text, so that each method's handler can
        // choose its own code and message. An exception thrown by a filler arrives here too, and
        // then nothing has been sent.
        onError(std::current_exception());
    }
}

void OrvelHttpServerModule::getSocketUDPIsRunning(ReactPromise<bool> promise) {
    send(
        promise, u"getSocketUDPIsRunning", nullptr,
        [promise](const ServiceReply& reply) {
            // The && chain reads the value only from a reply that is good and successful. A failed
            // reply resolves to false, so the script can't tell it from a socket that isn't
            // running.
            promise.Resolve(reply.good && reply.success() &&
                            ReplyValue<bool>(reply.message, u"socketUDPRunning"));
        },
        RejectOnBodyError(promise));
}

void OrvelHttpServerModule::getSocketUDPBroadcastAddresses(ReactPromise<std::vector<std::string>> promise) {
    // Built once and copied into both handlers, so the script gets the same code and message
    // whether the reply was bad or the request never got through.
    const ReactError failed{"-1", "getSocketUDPBroadcastAddressest failed"};
    send(
        promise, u"getSocketUDPBroadcastAddresses", nullptr,
        [promise, failed](const ServiceReply& reply) {
            if (!reply.good || !reply.success()) {
                promise.Reject(failed);
                return;
            }
            std::vector<std::string> addresses;
            // Converts each platform string back to UTF-8. A successful reply with no addresses
            // resolves to an empty array and is not an error.
            for (const auto& address :
                 ReplyValue<winrt::com_array_hstring>(reply.message, u"broadcastAddresses")) {
                addresses.push_back(to_string(address));
            }
            promise.Resolve(addresses);
        },
        // Every error on the way is this method's own failure.
        [promise, failed](const std::exception_ptr&) { promise.Reject(failed); });
}

void OrvelHttpServerModule::getSocketUDPNum(ReactPromise<std::int32_t> promise) {
    send(
        promise, u"getSocketUDPNum", nullptr,
        [promise](const ServiceReply& reply) {
            // A failed reply resolves to -1 instead of rejecting, so the script has to compare the
            // number before using it. Only exceptions and a missing connection reject.
            promise.Resolve(reply.good && reply.success()
                                ? ReplyValue<std::int32_t>(reply.message, u"socketUDPNum")
                                : -1);
        },
        RejectOnBodyError(promise));
}

void OrvelHttpServerModule::startUDPBroadcastSocket(std::int32_t port, ReactPromise<std::int32_t> promise) {
    send(
        promise, u"startUDPBroadcastSocket",
        [port](const ValueSet& request) { request.Insert(u"port", box_value(port)); },
        [promise](const ServiceReply& reply) {
            if (!reply.good || !reply.success()) {
                // The code is a literal that matches the enum member StartUDPSocketFailed. Nothing
                // ties the two together, so a renamed member has to be changed here as well.
                promise.Reject(ReactError{"StartUDPSocketFailed", "start UDP socket failed"});
                return;
            }
            // The script hands this number back to closeSocketUDP, which sends it under the same
            // key.
            promise.Resolve(ReplyValue<std::int32_t>(reply.message, u"socketUDPNum"));
        },
        RejectOnBodyError(promise));
}

void OrvelHttpServerModule::closeSocketUDP(std::int32_t socketUDPNum, ReactPromise<bool> promise) {
    send(
        promise, u"closeSocketUDP",
        [socketUDPNum](const ValueSet& request) { request.Insert(u"socketUDPNum", box_value(socketUDPNum)); },
        [promise](const ServiceReply& reply) { promise.Resolve(reply.good && reply.success()); },
        RejectOnBodyError(promise));
}

void OrvelHttpServerModule::sendBroadcast(std::vector<std::string> broadcastAddresses, std::string message,
                                          ReactPromise<bool> promise) {
    // The message is captured twice: by reference for the filler, which runs at once, and by value
    // for the reply handler, which quotes it in its error text.
    send(
        promise, u"sendBroadcast",
        [&](const ValueSet& request) {
            request.Insert(u"broadcastAddresses", box_value(platformStrings(broadcastAddresses)));
            request.Insert(u"message", box_value(to_hstring(message)));
        },
        [promise, message](const ServiceReply& reply) {
            // There are three outcomes: a reply that isn't good rejects, a good one without
            // success resolves to false, and a good one with success resolves to true.
            if (!reply.good) {
                promise.Reject(
                    ReactError{"UDPSocketSendMsgFailed", "sendBroadcast content: " + message + " failed"});
                return;
            }
            promise.Resolve(reply.success());
        },
        RejectOnBodyError(promise));
}

void OrvelHttpServerModule::checkUDPPortAvailable(std::int32_t port, ReactPromise<bool> promise) {
    send(
        promise, u"checkUDPPortAvailable",
        [port](const ValueSet& request) { request.Insert(u"port", box_value(port)); },
        [promise](const ServiceReply& reply) {
            // Unlike checkTCPPortAvailable, a reply that isn't good rejects here, so false comes
            // only from an answer the service really gave.
            if (!reply.good) {
                promise.Reject(ReactError{"", "checkUDPPortAvailable failed"});
                return;
            }
            promise.Resolve(reply.success());
        },
        RejectOnBodyError(promise));
}

void OrvelHttpServerModule::getTcpServerIsRunning(ReactPromise<bool> promise) {
    send(
        promise, u"getTcpServerIsRunning", nullptr,
        [promise](const ServiceReply& reply) {
            // Works as getSocketUDPIsRunning does: a failed reply also counts as not running.
            promise.Resolve(reply.good && reply.success() &&
                            ReplyValue<bool>(reply.message, u"tcpServerIsRunning"));
        },
        RejectOnBodyError(promise));
}

void OrvelHttpServerModule::checkTCPPortAvailable(std::int32_t port, ReactPromise<bool> promise) {
    // The reply handler never rejects. False therefore covers both a port reported as unavailable
    // and a reply that isn't good; only RejectOnBodyError and a missing connection reject.
    send(
        promise, u"checkTCPPortAvailable",
        [port](const ValueSet& request) { request.Insert(u"port", box_value(port)); },
        [promise](const ServiceReply& reply) { promise.Resolve(reply.good && reply.success()); },
        RejectOnBodyError(promise));
}

void OrvelHttpServerModule::loadTCPServerVideoListInfo(JSValue videoListInfo, ReactPromise<void> promise) {
    const std::string failed = "loadTCPServerVideoListInfo failed";
    // Shared by the reply and error handlers so that both texts begin alike. An empty reason gives
    // "loadTCPServerVideoListInfo failed", and the reason "disk full" gives
    // "loadTCPServerVideoListInfo failed: disk full".
    auto reject = [promise, failed](const std::string& reason) {
        promise.Reject(ReactError{"", reason.empty() ? failed : failed + ": " + reason});
    };
    send(
        promise, u"loadTCPServerVideoListInfo",
        [&](const ValueSet& request) {
            // The list is checked before the disk is touched, so an incomplete one leaves the file
            // of the previous call as it was.
            VideoListBuild build = BuildVideoListInfo(videoListInfo);
            if (!build.list) {
                // Leaves the filler through send's catch block, which calls the error handler
                // below; the request is dropped unsent.
                throw std::invalid_argument("the list has no \"" + build.missing + "\"");
            }
            // Empty when Initialize failed before it could read the local folder's path.
            if (_videoListInfoFilePath.empty()) {
                throw std::runtime_error("the app's local folder is unknown");
            }
            // The file has to be complete before the request goes out, because the request carries
            // only its path. ReplaceFileText throws on failure, so the service isn't told about a
            // list that wasn't written.
            ReplaceFileText(Windows::Storage::ApplicationData::Current().LocalFolder(),
                            _videoListInfoRelativePath, VideoListInfoText(*build.list));
            request.Insert(u"videoListInfoFilePath", box_value(_videoListInfoFilePath));
        },
        [promise, reject](const ServiceReply& reply) {
            if (!reply.good || !reply.success()) {
                // The reply gives no reason to quote, so the script gets the bare message.
                reject("");
                return;
            }
            promise.Resolve();
        },
        [reject](const std::exception_ptr& error) { reject(BodyError(error).Message); });
}

void OrvelHttpServerModule::loadTCPServerSubtitleFileFormats(std::vector<std::string> formats,
                                                             ReactPromise<void> promise) {
    send(
        promise, u"loadTCPServerSubtitleFileFormats",
        [&](const ValueSet& request) { request.Insert(u"formats", box_value(platformStrings(formats))); },
        [promise](const ServiceReply& reply) {
            // The promise has no value to carry a false, so a good reply without success has to
            // reject as well.
            if (!reply.good || !reply.success()) {
                promise.Reject(ReactError{"", "loadTCPServerSubtitleFileFormats failed"});
                return;
            }
            promise.Resolve();
        },
        RejectOnBodyError(promise));
}

void OrvelHttpServerModule::startTCPServerWithIPAddress(std::string ipAddress, std::int32_t port,
                                                        ReactPromise<bool> promise) {
    send(
        promise, u"startTCPServerWithIPAddress",
        [&](const ValueSet& request) {
            request.Insert(u"ipAddress", box_value(to_hstring(ipAddress)));
            request.Insert(u"port", box_value(port));
        },
        [promise](const ServiceReply& reply) {
            // Rejects only when the reply isn't good. A service that answers without success gives
            // false, so the script must check the value as well as catch the rejection.
            if (!reply.good) {
                promise.Reject(ReactError{"StartTCPServerFailed", "Start TCP Server Faild"});
                return;
            }
            promise.Resolve(reply.success());
        },
        RejectOnBodyError(promise));
}

void OrvelHttpServerModule::closeTCPServer(ReactPromise<bool> promise) {
    send(
        promise, u"closeTCPServer", nullptr,
        [promise](const ServiceReply& reply) {
            // The same split as in startTCPServerWithIPAddress: a bad reply rejects, and a server
            // that wasn't closed resolves to false.
            if (!reply.good) {
                promise.Reject(ReactError{"", "closeTCPServer TCP Server Faild"});
                return;
            }
            promise.Resolve(reply.success());
        },
        RejectOnBodyError(promise));
}

} // namespace winrt::RNOrvelHttpServer
