// The script module "OrvelApplicationService".
#include "RNOrvelApplicationService/OrvelApplicationServiceModule.h"

#include "NotificationCenterService/NotificationCenter.h"
#include "package/FullTrustProcessLauncher.h"
#include "storage/ApplicationData.h"
#include "win32/Win32.h"
#include "xaml/ApiInformation.h"
#include "xaml/CoreApplication.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace winrt::RNOrvelApplicationService {
namespace {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueObject;
using Microsoft::ReactNative::ReactContext;
using Microsoft::ReactNative::ReactError;
using Microsoft::ReactNative::ReactPromise;
using NotificationCenterService::NotificationCenter;
using NotificationCenterService::NotificationKind;
using tervalo::modules::MakeServiceRequest;
using tervalo::modules::RejectOnBodyError;
using tervalo::modules::ReplyValue;
using tervalo::modules::RequestServiceType;
using tervalo::modules::SendServiceRequest;
using tervalo::modules::ServiceReply;

constexpr const char* kEventEmitter = "RCTDeviceEventEmitter";

// Shared by the requests that concern a file; the path travels under "filePath" as a wide string.
// openURL builds its own request because it sends "url" instead.
Windows::Foundation::Collections::ValueSet fileRequest(std::u16string_view methodName,
                                                       const std::string& filePath) {
    auto request = MakeServiceRequest(RequestServiceType::AppOperations, methodName);
    request.Insert(u"filePath", box_value(to_hstring(filePath)));
    return request;
}

// The user's profile folder, as Windows names it; empty when unknown.
std::string homeFolder() {
    char buffer[4096];
    // On success the result is the length without the terminator. For a value that does not fit it
    // is the size needed: 5000 characters give 5001, which is not below 4096, so the folder counts
    // as unknown. Zero means the variable is missing or empty.
    DWORD length = GetEnvironmentVariableA("USERPROFILE", buffer, sizeof buffer);
    return length > 0 && length < sizeof buffer ? std::string(buffer, length) : std::string();
}

} // namespace

void OrvelApplicationServiceModule::Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                                             const std::shared_ptr<OrvelApplicationServiceModule>& module) {
    using M = OrvelApplicationServiceModule;
    builder.AddMethod("closeWindow", module, &M::CloseWindow);
    builder.AddMethod("minimizeWindow", module, &M::MinimizeWindow);
    builder.AddMethod("showFileInFinder", module, &M::ShowFileInFinder);
    builder.AddMethod("previewFile", module, &M::PreviewFile);
    builder.AddSyncMethod("existFile", module, &M::ExistFile);
    builder.AddMethod("relaunchNewVersion", module, &M::relaunchNewVersion);
    builder.AddMethod("getCurrentUserName", module, &M::getCurrentUserName);
    builder.AddMethod("getCompatibleUpgradeJSONFileVideoPathList", module,
                      &M::getCompatibleUpgradeJSONFileVideoPathList);
    builder.AddMethod("launchAppService", module, &M::launchAppService);
    builder.AddMethod("openURL", module, &M::openURL);

    // The event initializers hold the module weakly: they do not extend its life, and one that
    // runs after the module has gone does nothing.
    std::weak_ptr<M> weak = module;
    builder.AddInitializer([weak](const ReactContext& context) {
        if (auto self = weak.lock()) {
            // Keeps its own copy of the context, so the later notification callback can emit
            // without being given one. Until this is assigned, the callback skips the event.
            self->EnterFullScreen = [context](const JSValue& size) {
                context.EmitJSEvent(kEventEmitter, "ApplicationEnterFullScreen", size);
            };
        }
    });
    builder.AddInitializer([weak](const ReactContext& context) {
        if (auto self = weak.lock()) {
            self->ExistFullScreen = [context] {
                context.EmitJSEvent(kEventEmitter, "ApplicationExistFullScreen");
            };
        }
    });
    builder.AddInitializer([weak](const ReactContext& context) {
        if (auto self = weak.lock()) {
            self->AppServiceLoaded = [context] {
                context.EmitJSEvent(kEventEmitter, "ApplicationAppServiceLoaded");
            };
        }
    });
    // Added after the three event initializers: when they run in that order, the emitters are set
    // before Initialize makes the module visible to posts.
    builder.AddInitializer(module, &M::Initialize);
}

void OrvelApplicationServiceModule::Initialize(const ReactContext& reactContext) {
    // Stored first because CheckAndInitializeConnection reads context_.
    context_ = reactContext;
    CheckAndInitializeConnection();
    auto center = NotificationCenter::Instance();
    // Works only while a shared_ptr owns the module, which Register's parameter ensures. The
    // centre keeps this reference weakly, so registering does not keep the module alive.
    auto self = shared_from_this();
    for (auto kind : {NotificationKind::EnterFullScreen, NotificationKind::ExistFullScreen,
                      NotificationKind::AppServiceLoaded}) {
        // False means the module was already listed for the kind, which needs no action; the
        // result is named only because RegistObserver is nodiscard.
        [[maybe_unused]] bool added = center->RegistObserver(kind, self);
    }
}

// The methods that send a service request call this before reading _connection, so the check is
// repeated at each request and not just at initialisation.
void OrvelApplicationServiceModule::CheckAndInitializeConnection() {
    _connection.CheckAndInitializeConnection(context_);
}

void OrvelApplicationServiceModule::CloseWindow(ReactPromise<void> promise) {
    promise.Resolve();
}

void OrvelApplicationServiceModule::MinimizeWindow(ReactPromise<void> promise) {
    promise.Resolve();
}

// The error is built before the outcome is known, since sendShellRequest serves both callers and
// cannot tell which code or wording applies. The code matches a member name of
// OrvelApplicationServiceError.
void OrvelApplicationServiceModule::ShowFileInFinder(std::string filePath, ReactPromise<void> promise) {
    sendShellRequest(u"ShowFileInFinder", filePath,
                     ReactError{"ShowFileInFinderFailed", "show file: " + filePath + "in Finder falied"},
                     promise);
}

void OrvelApplicationServiceModule::PreviewFile(std::string filePath, ReactPromise<void> promise) {
    sendShellRequest(u"PreviewFile", filePath,
                     ReactError{"PreviewFileFailed", "preview file: " + filePath + "in Finder falied"},
                     promise);
}

// Showing and previewing a file share their outcomes: nothing to do without a connection, the failure
// for a bad reply or "success" false.
void OrvelApplicationServiceModule::sendShellRequest(std::u16string_view methodName,
                                                     const std::string& filePath, ReactError failure,
                                                     const ReactPromise<void>& promise) {
    CheckAndInitializeConnection();
    auto connection = _connection.get();
    // A missing connection is not reported as a failure: the promise resolves as if the request
    // had succeeded.
    if (!connection) {
        promise.Resolve();
        return;
    }
    SendServiceRequest(
        connection, fileRequest(methodName, filePath),
        [promise, failure = std::move(failure)](const ServiceReply& reply) {
            // Both must hold: good concerns the reply itself, success() the flag the service put
            // in it. The flag is read only from a good reply.
            if (reply.good && reply.success()) {
                promise.Resolve();
                return;
            }
            promise.Reject(failure);
        },
        RejectOnBodyError(promise));
}

bool OrvelApplicationServiceModule::ExistFile(std::string) {
    return false;
}

// Tells three outcomes apart: no connection resolves false, a bad reply rejects, and a good reply
// resolves with its flag. A service that answers "no" therefore gives false here, where showing or
// previewing a file would reject.
void OrvelApplicationServiceModule::relaunchNewVersion(std::string filePath, ReactPromise<bool> promise) {
    CheckAndInitializeConnection();
    auto connection = _connection.get();
    if (!connection) {
        promise.Resolve(false);
        return;
    }
    SendServiceRequest(
        connection, fileRequest(u"relaunchNewVersion", filePath),
        [promise, filePath](const ServiceReply& reply) {
            if (!reply.good) {
                promise.Reject(
                    ReactError{"ReLaunchFailed", "relaunchNewVersion file: " + filePath + " failed"});
                return;
            }
            bool success = reply.success();
            // Settled before the exit below, because once the app is leaving there may be no
            // chance to answer the script.
            promise.Resolve(success);
            // The app leaves only when the service confirmed the relaunch; otherwise it keeps
            // running.
            if (success) {
                Windows::ApplicationModel::Core::CoreApplication::Exit();
            }
        },
        RejectOnBodyError(promise));
}

// Takes the name from the path by position if it has enough backslash-separated parts, and
// otherwise from the home folder, provided the path lies within it.
std::optional<std::string> OrvelApplicationServiceModule::CurrentUserName(const std::string& localFolderPath,
                                                                          const std::string& home) {
    std::vector<std::string> parts;
    // Splits on backslashes and keeps empty parts. The last part has no separator after it and
    // ends the loop, so even an empty path yields one part.
    for (size_t start = 0;;) {
        size_t end = localFolderPath.find('\\', start);
        parts.push_back(
            localFolderPath.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // For C:\Users\guest\AppData the parts are "C:", "Users", "guest" and "AppData", so index 2 is
    // the profile folder. Fewer than three parts, as in a path written with forward slashes, go on
    // to the comparison with home.
    if (parts.size() >= 3) {
        return parts[2];
    }
    if (home.empty()) {
        return std::nullopt;
    }
    // Here the profile folder is the home folder, at whatever depth it lies.
    std::filesystem::path homePath = std::filesystem::path(home).lexically_normal();
    // Both paths are normalised so that dots and doubled separators do not spoil the comparison.
    // This works on the text alone and does not touch the disk.
    std::filesystem::path local = std::filesystem::path(localFolderPath).lexically_normal();
    // With home /home/guest, /home/guest/app/state gives app/state and is accepted, while
    // /srv/data gives ../../srv/data and is refused for its leading "..". The result is empty when
    // no relative path exists, for instance between an absolute and a relative one.
    std::filesystem::path below = local.lexically_relative(homePath);
    if (below.empty() || *below.begin() == "..") {
        return std::nullopt;
    }
    // A trailing separator survives normalisation and leaves the filename empty: for /home/guest/
    // the name comes from the parent path, /home/guest, and is again "guest".
    std::string name =
        homePath.has_filename() ? homePath.filename().string() : homePath.parent_path().filename().string();
    // Reached when home is the root, which has no folder name.
    if (name.empty()) {
        return std::nullopt;
    }
    return name;
}

void OrvelApplicationServiceModule::getCurrentUserName(ReactPromise<std::string> promise) {
    std::string localFolder;
    try {
        localFolder = to_string(Windows::Storage::ApplicationData::Current().LocalFolder().Path().str());
    } catch (const std::exception&) {
        // Without a local folder there is no profile folder to name.
    }
    // An empty path skips the lookup, so a missing local folder and an unrecognised one end in the
    // same rejection.
    auto name = localFolder.empty() ? std::nullopt : CurrentUserName(localFolder, homeFolder());
    if (!name) {
        promise.Reject(ReactError{"-1", "getCurrentUserName failed"});
        return;
    }
    promise.Resolve(*name);
}

void OrvelApplicationServiceModule::getCompatibleUpgradeJSONFileVideoPathList(
    std::string filePath, ReactPromise<std::vector<std::string>> promise) {
    CheckAndInitializeConnection();
    auto connection = _connection.get();
    if (!connection) {
        // Without a connection the script gets an empty list, not an error.
        promise.Resolve({});
        return;
    }
    SendServiceRequest(
        connection, fileRequest(u"getCompatibleUpgradeJSONFileVideoPathList", filePath),
        [promise, filePath](const ServiceReply& reply) {
            // Success false rejects here, unlike in relaunchNewVersion and openURL, where false is
            // itself an answer: a list has no value that could say "failed".
            if (!reply.good || !reply.success()) {
                promise.Reject(ReactError{
                    "-1", "getCompatibleUpgradeJSONFileVideoPathList file: " + filePath + " failed"});
                return;
            }
            std::vector<std::string> videoList;
            for (const auto& path : ReplyValue<com_array_hstring>(reply.message, u"videoList")) {
                videoList.push_back(to_string(path.str()));
            }
            promise.Resolve(videoList);
        },
        RejectOnBodyError(promise));
}

// Every failure resolves false and none rejects. True says only that the launch went through; the
// stored connection is announced separately by the ApplicationAppServiceLoaded event.
void OrvelApplicationServiceModule::launchAppService(ReactPromise<bool> promise) {
    // The launcher belongs to this contract, so its presence is tested before the launcher is
    // called.
    if (!Windows::Foundation::Metadata::ApiInformation::IsApiContractPresent(
            u"Windows.ApplicationModel.FullTrustAppContract", 1, 0)) {
        promise.Resolve(false);
        return;
    }
    // Two layers of handling are needed: this one covers an exception while the launch is being
    // started, the inner one a launch that fails later, when this frame may already have been
    // left.
    try {
        Windows::ApplicationModel::FullTrustProcessLauncher::LaunchFullTrustProcessForCurrentAppAsync()
            .Completed(
                [promise](const Windows::Foundation::IAsyncAction& launch, Windows::Foundation::AsyncStatus) {
                    try {
                        // The operation has ended by now, so get() does not wait; it rethrows a
                        // failed launch's error, which is why the status argument goes unused.
                        launch.get();
                        promise.Resolve(true);
                    } catch (...) {
                        promise.Resolve(false);
                    }
                });
    } catch (...) {
        promise.Resolve(false);
    }
}

void OrvelApplicationServiceModule::openURL(std::string url, ReactPromise<bool> promise) {
    CheckAndInitializeConnection();
    auto connection = _connection.get();
    if (!connection) {
        promise.Resolve(false);
        return;
    }
    auto request = MakeServiceRequest(RequestServiceType::AppOperations, u"openURL");
    request.Insert(u"url", box_value(to_hstring(url)));
    SendServiceRequest(
        connection, request,
        [promise, url](const ServiceReply& reply) {
            // Only a bad reply rejects; a good reply whose flag is false means the URL was not
            // opened and resolves false.
            if (!reply.good) {
                promise.Reject(ReactError{"-1", "openURL urlStr: " + url + " failed"});
                return;
            }
            promise.Resolve(reply.success());
        },
        RejectOnBodyError(promise));
}

bool OrvelApplicationServiceModule::ApplicationEnterFullScreenModeCallBack(
    const Windows::Foundation::IInspectable& payload) {
    // Gives nothing for a null payload or one of another type; the event is then still sent, with
    // a default JSValue in place of the size.
    auto size = payload.try_as<JSValueObject>();
    if (EnterFullScreen) {
        EnterFullScreen(size ? JSValue(*size) : JSValue());
    }
    return true;
}

bool OrvelApplicationServiceModule::ApplicationExistFullScreenModeCallBack(
    const Windows::Foundation::IInspectable&) {
    if (ExistFullScreen) {
        ExistFullScreen();
    }
    return true;
}

bool OrvelApplicationServiceModule::ApplicationAppServiceLoadedCallBack(
    const Windows::Foundation::IInspectable&) {
    // A post may arrive before the initializer has set the emitter; the event is then dropped, not
    // queued.
    if (AppServiceLoaded) {
        AppServiceLoaded();
    }
    return true;
}

} // namespace winrt::RNOrvelApplicationService
