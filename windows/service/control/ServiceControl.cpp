// The service state, its connection thread and the request dispatcher.
#include "control/ServiceControl.h"

#include "control/AppOperations.h"
#include "control/MessageValues.h"
#include "foundation/ThreadEntry.h"
#include "package/Package.h"
#include "win32/Win32.h"

#include <chrono>
#include <thread>

namespace tervalo::service {
namespace {

// Opens an App Service connection from a thread of its own and serves the requests that arrive on
// it until the service closes or a stop is requested. A request takes a deferral, has its integer
// type read and is posted to the lane for that type, where answer runs the matching branch and
// sends the filled ValueSet. Whoever ends a request must complete its deferral, on failure and
// shutdown too. Teardown relies on the tracker for event handlers and on the lanes for the work
// those handlers posted.
constexpr const char16_t* kAppServiceName = u"TervaloService";
constexpr auto kWaitStep = std::chrono::milliseconds(1000);
constexpr const char16_t* kSuccess = u"success";

// These numbers arrive in the message, so they must stay in step with the sender. Zero is left
// unused: a missing or non-integer type becomes 0 and falls through to the default cases.
enum RequestServiceType : std::int32_t {
    VideoInfo = 1,
    FileExists = 2,
    AppOperations = 3,
    NetworkServer = 4,
    CrashLog = 5,
};

} // namespace

ServiceControl::ServiceControl() = default;

ServiceControl::~ServiceControl() {
    // Handlers still running must finish before the parts they use go away, and so must the work they
    // handed to the lanes; waiting helper work is cut short so the process ends within a second.
    inFlight_->closeAndWait();
    // Comes before the lanes stop, because stop joins their threads and would otherwise sit out a
    // helper's full wait.
    videoCancel_.cancel();
    for (RequestLane* lane : {&videoLane_, &fileLane_, &appLane_, &networkLane_, &crashLogLane_}) {
        lane->stop();
    }
}

int ServiceControl::runConnectionThread() {
    // Whatever escapes the connection's work is logged; the documented exit code stays 0.
    std::thread connectionThread([this] { tervalo::RunGuarded("service connection", [this] { run(); }); });
    // Blocks the caller for the life of the connection, which also keeps this object alive while
    // the thread uses it.
    connectionThread.join();
    return 0;
}

void ServiceControl::run() {
    // Only the closed flag is cleared. A stop requested before the thread got here still ends the
    // wait loop at once.
    closed_ = false;
    try {
        auto package = winrt::Windows::ApplicationModel::Package::Current();
        hstring familyName = package.Id().FamilyName();
        AppServiceConnectionStatus status = connect(kAppServiceName, familyName).get();
        if (status == AppServiceConnectionStatus::Success) {
            // This thread only waits; requests are served on others. The flags are looked at
            // between sleeps, so a close arriving 200 ms into a 1000 ms step is noticed about 800
            // ms later.
            while (!closed_ && !stopRequested_) {
                std::this_thread::sleep_for(kWaitStep);
            }
        }
    } catch (const winrt::hresult_error& error) {
        OutputDebugStringW((error.message().str() + u"\n").c_str());
        closed_ = true;
    } catch (const winrt::Windows::Foundation::hresult_canceled&) {
        // A cancelled open ends the thread like an open that did not succeed.
    }
}

IAsyncOperation<AppServiceConnectionStatus> ServiceControl::connect(const hstring& appServiceName,
                                                                    const hstring& packageFamilyName) {
    connection_ = AppServiceConnection();
    // The event handlers hold their own share of the tracker. An event that arrives after teardown
    // can still ask it, gets an empty guard and never touches this object.
    auto tracker = inFlight_;
    // Both handlers are attached before OpenAsync, so a request or close that follows the opening
    // at once isn't missed.
    connection_.RequestReceived(
        [this, tracker](const AppServiceConnection& sender, const AppServiceRequestReceivedEventArgs& args) {
            // The guard covers the handler only until the work is posted. From then on the lane's
            // stop is what waits for it.
            if (auto guard = tracker->enter()) {
                onRequestReceived(sender, args);
            }
        });
    connection_.ServiceClosed(
        [this, tracker](const AppServiceConnection& sender, const AppServiceClosedEventArgs& args) {
            if (auto guard = tracker->enter()) {
                onServiceClosed(sender, args);
            }
        });
    connection_.AppServiceName(appServiceName);
    connection_.PackageFamilyName(packageFamilyName);
    return connection_.OpenAsync().then(
        [this](AppServiceConnectionStatus status) { return onConnectionOpened(status); });
}

AppServiceConnectionStatus ServiceControl::onConnectionOpened(AppServiceConnectionStatus status) {
    if (status == AppServiceConnectionStatus::Success) {
        OutputDebugStringW(u"Connected to AppService.\n");
    } else {
        // A refused open lets go of the connection; run sees the same status and ends without
        // waiting.
        connection_ = nullptr;
    }
    return status;
}

void ServiceControl::onServiceClosed(const AppServiceConnection&, const AppServiceClosedEventArgs&) {
    closed_ = true;
}

// Must agree with the switch in answer: a type listed only there would be answered by its branch
// on the event's own thread, and one listed only here would use a lane thread for an empty reply.
RequestLane* ServiceControl::laneFor(std::int32_t type) {
    switch (type) {
    case VideoInfo:
        return &videoLane_;
    case FileExists:
        return &fileLane_;
    case AppOperations:
        return &appLane_;
    case NetworkServer:
        return &networkLane_;
    case CrashLog:
        return &crashLogLane_;
    default:
        return nullptr;
    }
}

void ServiceControl::onRequestReceived(const AppServiceConnection&,
                                       const AppServiceRequestReceivedEventArgs& args) {
    // Taken before this handler returns, since the platform would otherwise treat the request as
    // finished while its work is still queued.
    auto deferral = args.GetDeferral();
    ValueSet message;
    std::int32_t type = 0;
    try {
        message = args.Request().Message();
        auto boxed = message.TryLookup(u"REQUEST_SERVICE_TYPE").try_as<std::int32_t>();
        type = boxed ? *boxed : 0;
    } catch (...) {
        // Answered like an unknown type: an empty reply.
    }
    RequestLane* lane = laneFor(type);
    if (lane == nullptr) {
        answer(args, deferral, message, type);
        return;
    }
    // Captures by value, because the work usually runs after this handler and its locals are gone.
    auto work = [this, args, deferral, message, type](bool run) {
        if (!run) {
            deferral.Complete(); // shutting down: the request ends without a reply
            return;
        }
        answer(args, deferral, message, type);
    };
    // A refused post never calls the work, so it is called here to complete the deferral. That
    // happens when the lane has stopped, or has no thread and can't start one. The lane was given
    // a copy, so this one is still usable.
    if (!lane->post(work)) {
        work(false);
    }
}

void ServiceControl::answer(const AppServiceRequestReceivedEventArgs& args,
                            const AppServiceDeferral& deferral, const ValueSet& message, std::int32_t type) {
    bool heldBack = false;
    std::function<void(bool delivered)> afterSending;
    ValueSet reply;
    auto request = args.Request();
    try {
        switch (type) {
        case VideoInfo:
            dispatchVideoInfo(message, reply);
            break;
        case FileExists:
            dispatchFileExists(message, reply);
            break;
        case AppOperations:
            dispatchAppOperations(message, reply, afterSending);
            break;
        case NetworkServer:
            dispatchNetworkServer(args, deferral, message, reply, heldBack);
            break;
        case CrashLog:
            dispatchCrashLog(message, reply);
            break;
        default:
            // An unknown, missing or non-integer type gets an empty reply.
            break;
        }
    } catch (...) {
        // Every branch catches its own failures; this only keeps errors from reaching the platform.
    }
    // sendDeferredStartReply now owns both the response and the deferral; going on would answer
    // twice.
    if (heldBack) {
        return;
    }
    try {
        request.SendResponseAsync(reply).Completed(
            [deferral, afterSending](const IAsyncOperation<AppServiceResponseStatus>& sent, auto) mutable {
                if (afterSending) {
                    // Runs before the deferral completes, and learns from the platform's status
                    // whether the reply really arrived.
                    afterSending(sent.get() == AppServiceResponseStatus::Success);
                    afterSending = nullptr;
                }
                deferral.Complete();
            });
    } catch (...) {
        // The send could not even be started, so the follow-up work is told that nothing was
        // delivered.
        if (afterSending) {
            afterSending(false);
        }
        deferral.Complete();
    }
}

void ServiceControl::dispatchFileExists(const ValueSet& message, ValueSet& reply) {
    try {
        std::u16string path = readPathText(message, u"filePath").str();
        // Success says that the check ran, not that the file is there: a path with no file gives
        // success true and exists false.
        reply.Insert(kSuccess, winrt::box_value(true));
        reply.Insert(u"exists", winrt::box_value(fileExists(path)));
    } catch (...) {
        reply.Insert(kSuccess, winrt::box_value(false));
    }
}

void ServiceControl::dispatchAppOperations(const ValueSet& message, ValueSet& reply,
                                           std::function<void(bool delivered)>& afterSending) {
    try {
        hstring method = readText(message, u"METHOD_NAME");
        if (method == hstring(u"getCurrentUserName")) {
            reply.Insert(u"userName", winrt::box_value(currentUserName()));
            reply.Insert(kSuccess, winrt::box_value(true));
            return;
        }
        if (method == hstring(u"openURL")) {
            std::u16string url = readPathText(message, u"url").str();
            openURL(url);
            reply.Insert(kSuccess, winrt::box_value(true));
            return;
        }
        // The methods above need no file; the rest all do. An unknown method thus gets success
        // false when its path doesn't exist, but an empty reply when it does.
        std::u16string path = readPathText(message, u"filePath").str();
        std::shared_ptr<void> claim;
        if (method == hstring(u"getCompatibleUpgradeJSONFileVideoPathList")) {
            // Claimed before the existence check, so that a request which waited for an earlier
            // delivery looks for the file after that delivery has dealt with it. Each early return
            // or exception drops the claim with this local.
            claim = upgradeListClaims_.claim(path, std::chrono::seconds(30));
        }
        if (!fileExists(path)) {
            reply.Insert(kSuccess, winrt::box_value(false));
            return;
        }
        if (method == hstring(u"ShowFileInFinder")) {
            reply.Insert(kSuccess, winrt::box_value(true));
            showFileInFinder(path);
        } else if (method == hstring(u"PreviewFile") || method == hstring(u"relaunchNewVersion")) {
            openFile(path);
            reply.Insert(kSuccess, winrt::box_value(true));
        } else if (method == hstring(u"getCompatibleUpgradeJSONFileVideoPathList")) {
            auto list = readUpgradeVideoPathList(path);
            reply.Insert(u"videoList", winrt::box_value(winrt::com_array_hstring(list)));
            reply.Insert(kSuccess, winrt::box_value(true));
            // The list exists only in this file: it goes once the reply carrying it has been sent, and a
            // request for it meanwhile waits on the claim and then finds it gone.
            afterSending = [path, claim](bool delivered) mutable {
                // A reply that wasn't delivered keeps the file, so the list can be asked for
                // again.
                if (delivered) {
                    (void)DeleteFileW(path.c_str());
                }
                // Gives up this copy's share. The claim ends with its last copy, and answer's
                // local function holds one until answer returns.
                claim.reset();
            };
        } else if (method == hstring(u"deleteFile")) {
            reply.Insert(kSuccess, winrt::box_value(deleteFile(path)));
        }
    } catch (...) {
        reply.Insert(kSuccess, winrt::box_value(false));
    }
}

} // namespace tervalo::service
