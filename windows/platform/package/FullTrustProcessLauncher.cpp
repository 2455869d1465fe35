// The full-trust launcher: the declared program started as an owned child, identity passed in its
// environment.
#include "package/FullTrustProcessLauncher.h"

#include "foundation/ChildProcess.h"
#include "foundation/Errors.h"
#include "package/Package.h"
#include "win32/Win32.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace winrt::Windows::ApplicationModel {
namespace {

std::mutex launchedMutex;
// Never destroyed: a launched process outlives the app that started it, and only an explicit wait reaps it.
auto& launched = *new std::vector<std::unique_ptr<tervalo::ChildProcess>>();

} // namespace

Windows::Foundation::IAsyncAction FullTrustProcessLauncher::LaunchFullTrustProcessForCurrentAppAsync() {
    Package package = Package::Current();
    const auto& manifest = package.Manifest();
    if (manifest.fullTrustExecutable.empty()) {
        throw hresult_error(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                            "The package declares no full-trust process");
    }
    std::string root = to_string(package.InstalledLocation().Path());
    std::string program = root + "/" + manifest.fullTrustExecutable;
    tervalo::SpawnOptions options;
    options.environment = {{tervalo::package::kPackageRootVariable, root}};
    // A full-trust process has no console: what it or its helpers print must not land in the app's own
    // output, which may be another program's data stream. It goes to the debug log, or nowhere.
    const char* debugLog = std::getenv("TERVALO_DEBUG_LOG");
    bool toLog = debugLog != nullptr && *debugLog != '\0';
    options.output = toLog ? tervalo::StandardStream::File(debugLog, O_WRONLY | O_CREAT | O_APPEND)
                           : tervalo::StandardStream::Null();
    std::unique_ptr<tervalo::ChildProcess> child;
    try {
        child = tervalo::ChildProcess::Spawn(program, options);
    } catch (const std::system_error& error) {
        throw hresult_error(HRESULT_FROM_WIN32(Win32ErrorFromErrno(error.code().value())),
                            "Can't start " + program + ": " + error.code().message());
    }
    child->KeepRunningAfterOwner();
    {
        std::scoped_lock lock(launchedMutex);
        launched.push_back(std::move(child));
    }
    return Windows::Foundation::IAsyncAction::from_value({});
}

std::vector<pid_t> FullTrustProcessLauncher::LaunchedProcesses() {
    std::scoped_lock lock(launchedMutex);
    std::vector<pid_t> ids;
    for (const auto& child : launched) {
        ids.push_back(child->Id());
    }
    return ids;
}

bool FullTrustProcessLauncher::WaitForLaunchedProcesses(std::chrono::milliseconds timeout,
                                                        std::vector<std::pair<pid_t, int>>* exited) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::scoped_lock lock(launchedMutex);
            std::erase_if(launched, [exited](const std::unique_ptr<tervalo::ChildProcess>& child) {
                auto status = child->WaitFor(std::chrono::milliseconds(0));
                if (status && exited != nullptr) {
                    exited->emplace_back(child->Id(), *status);
                }
                return status.has_value();
            });
            if (launched.empty()) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace winrt::Windows::ApplicationModel
