// Starts the package's declared full-trust process from the package folder, with the package identity.
#pragma once

#include "foundation/Async.h"

#include <chrono>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace winrt::Windows::ApplicationModel {

class FullTrustProcessLauncher {
public:
    // Fails (hresult_error) when the caller has no package identity, the manifest declares no full-trust
    // process, or the program can't be started. The process reads nothing, and its standard output goes
    // to the file named by TERVALO_DEBUG_LOG (appended) or to /dev/null, never to the caller's.
    static Windows::Foundation::IAsyncAction LaunchFullTrustProcessForCurrentAppAsync();

    // Process ids started so far and still not reaped.
    static std::vector<pid_t> LaunchedProcesses();
    // Waits until every launched process has exited (reaping them); false on time-out. When exited is given,
    // each process reaped is added to it with its status (the exit code, or 128 + signal).
    static bool WaitForLaunchedProcesses(std::chrono::milliseconds timeout,
                                         std::vector<std::pair<pid_t, int>>* exited = nullptr);
};

} // namespace winrt::Windows::ApplicationModel
