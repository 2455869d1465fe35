// The script module "OrvelKestrin".
#include "RNOrvelKestrin/OrvelKestrinModule.h"

#include "diagnostics/ProcessDiagnosticInfo.h"
#include "foundation/Inspectable.h"
#include "storage/ApplicationData.h"
#include "win32/Win32.h"

namespace winrt::RNOrvelKestrin {

using Microsoft::ReactNative::ReactContext;
using Microsoft::ReactNative::ReactError;
using Microsoft::ReactNative::ReactPromise;
using tervalo::modules::RequestServiceType;
using tervalo::modules::ServiceReply;

namespace {
// Passes two script calls, one that starts the crash library and one that writes a log line, to
// the desktop service as CrashLog requests, and settles a promise from each reply. Initialize
// comes first: it stores the context and the root path that initKestrine later sends. Both calls
// then take the same path: check the cached connection, reject if there is none, fill a request,
// send it, and settle the promise in the reply callback. An exception inside either try block
// becomes a rejection.
constexpr char16_t kKestrinFolder[] = u"\\defaultUser\\Kestrin";
} // namespace

void OrvelKestrinModule::Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                                  const std::shared_ptr<OrvelKestrinModule>& module) {
    builder.AddMethod("initKestrine", module, &OrvelKestrinModule::initKestrine);
    builder.AddMethod("writeTreLog", module, &OrvelKestrinModule::writeTreLog);
    builder.AddInitializer(module, &OrvelKestrinModule::Initialize);
}

void OrvelKestrinModule::Initialize(const ReactContext& context) {
    context_ = context;
    _connection.CheckAndInitializeConnection(context_);
    try {
        auto local = Windows::Storage::ApplicationData::Current().LocalFolder();
        // The path is stored before the folder is made, so initKestrine has it to send even if the
        // creation below throws. The constant's leading backslash joins the parts: a local folder
        // of C:\L gives C:\L\defaultUser\Kestrin.
        _kestrinDirect = hstring(local.Path().str() + kKestrinFolder);
        // OpenIfExists lets a later start find the folder already there without failing, and get()
        // waits, so an error surfaces inside this try.
        local.CreateFolderAsync(kKestrinFolder, Windows::Storage::CreationCollisionOption::OpenIfExists)
            .get();
    } catch (const std::exception& error) {
        ::OutputDebugStringA(
            (std::string("OrvelKestrin: the crash library's folder could not be made: ") + error.what())
                .c_str());
    }
}

void OrvelKestrinModule::initKestrine(std::int32_t appId, bool isOverseas, std::string deviceId,
                                      std::string userId, std::string appVersion, std::string osVersion,
                                      std::string instanceName, ReactPromise<bool> promise) {
    const ReactError failed{"-1", "initKestrine failed"};
    try {
        // Checked on each call as well as in Initialize, so a connection that arrives after
        // start-up can still be used.
        _connection.CheckAndInitializeConnection(context_);
        auto connection = _connection.get();
        if (!connection) {
            promise.Reject(failed);
            return;
        }
        // Read here, in the app, because the service is a separate process and would find its own
        // id instead.
        auto processId =
            Windows::System::Diagnostics::ProcessDiagnosticInfo::GetForCurrentProcess().ProcessId();
        auto request = tervalo::modules::MakeServiceRequest(RequestServiceType::CrashLog, u"initKestrine");
        request.Insert(u"appId", box_value(appId));
        request.Insert(u"isOverseas", box_value(isOverseas));
        request.Insert(u"deviceID", box_value(to_hstring(deviceId)));
        request.Insert(u"uuid", box_value(to_hstring(userId)));
        request.Insert(u"appVersion", box_value(to_hstring(appVersion)));
        request.Insert(u"osVersion", box_value(to_hstring(osVersion)));
        request.Insert(u"instanceName", box_value(to_hstring(instanceName)));
        request.Insert(u"rootDirect", box_value(_kestrinDirect));
        // Sent as text, unlike the numeric appId: process 4321 goes out as the string "4321".
        request.Insert(u"processId", box_value(to_hstring(std::to_string(processId))));
        tervalo::modules::SendServiceRequest(
            connection, request,
            [promise, failed](const ServiceReply& reply) {
                if (!reply.good) {
                    promise.Reject(failed);
                    return;
                }
                // A "success" of false still resolves, with the value false; writeTreLog rejects
                // in that case.
                promise.Resolve(reply.success());
            },
            tervalo::modules::RejectOnBodyError(promise));
    } catch (...) {
        promise.Reject(tervalo::modules::BodyError(std::current_exception()));
    }
}

void OrvelKestrinModule::writeTreLog(std::int32_t logLevel, std::string tag, std::string message,
                                     ReactPromise<void> promise) {
    // Built before the try so that the early rejection and the reply callback share it; the
    // callback keeps its own copy because it may run after this method has returned. Level 3, tag
    // "Player" and message "no video" give "writeTreLog logLevel: 3, tag: Player, message: no
    // video failed".
    const ReactError failed{"-1", "writeTreLog logLevel: " + std::to_string(logLevel) + ", tag: " + tag +
                                      ", message: " + message + " failed"};
    try {
        _connection.CheckAndInitializeConnection(context_);
        auto connection = _connection.get();
        if (!connection) {
            promise.Reject(failed);
            return;
        }
        auto request = tervalo::modules::MakeServiceRequest(RequestServiceType::CrashLog, u"writeTreLog");
        request.Insert(u"logLevel", box_value(logLevel));
        request.Insert(u"tag", box_value(to_hstring(tag)));
        request.Insert(u"message", box_value(to_hstring(message)));
        tervalo::modules::SendServiceRequest(
            connection, request,
            [promise, failed](const ServiceReply& reply) {
                // The promise carries no value, so a false "success" can only be reported as a
                // rejection.
                if (!reply.good || !reply.success()) {
                    promise.Reject(failed);
                    return;
                }
                promise.Resolve();
            },
            tervalo::modules::RejectOnBodyError(promise));
    } catch (...) {
        promise.Reject(tervalo::modules::BodyError(std::current_exception()));
    }
}

} // namespace winrt::RNOrvelKestrin
