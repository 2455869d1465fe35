// The full-trust launcher: posix_spawn of the declared program, identity passed in its environment.
#include "package/FullTrustProcessLauncher.h"

#include "foundation/Errors.h"
#include "package/Package.h"
#include "win32/Win32.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace winrt::Windows::ApplicationModel {
namespace {

std::mutex launchedMutex;
std::vector<pid_t> launched;

// The environment of the caller with the package root set (replaced if present).
std::vector<std::string> childEnvironment(const std::string& root) {
    std::vector<std::string> environment;
    std::string prefix = std::string(tervalo::package::kPackageRootVariable) + "=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back(prefix + root);
    return environment;
}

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
    std::vector<std::string> environment = childEnvironment(root);
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv{program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // A full-trust process has no console: what it or its helpers print must not land in the app's own
    // output, which may be another program's data stream. It goes to the debug log, or nowhere.
    const char* debugLog = std::getenv("TERVALO_DEBUG_LOG");
    bool toLog = debugLog != nullptr && *debugLog != '\0';
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, toLog ? debugLog : "/dev/null",
                                     toLog ? O_WRONLY | O_CREAT | O_APPEND : O_WRONLY, 0600);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw hresult_error(HRESULT_FROM_WIN32(Win32ErrorFromErrno(rc)),
                            "Can't start " + program + ": " + std::strerror(rc));
    }
    {
        std::scoped_lock lock(launchedMutex);
        launched.push_back(pid);
    }
    return Windows::Foundation::IAsyncAction::from_value({});
}

std::vector<pid_t> FullTrustProcessLauncher::LaunchedProcesses() {
    std::scoped_lock lock(launchedMutex);
    return launched;
}

bool FullTrustProcessLauncher::WaitForLaunchedProcesses(std::chrono::milliseconds timeout,
                                                        std::vector<std::pair<pid_t, int>>* exited) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::scoped_lock lock(launchedMutex);
            std::erase_if(launched, [exited](pid_t pid) {
                int status = 0;
                pid_t done = ::waitpid(pid, &status, WNOHANG);
                if (done == pid && exited != nullptr) {
                    exited->emplace_back(pid,
                                         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
                }
                return done == pid || (done < 0 && errno == ECHILD);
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
