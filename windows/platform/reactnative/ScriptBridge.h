// Runs the script bundle in a Node.js child process and connects it to an instance's modules over
// newline-delimited JSON (the format is docs/script-bridge.md). Calls from the script run on the instance's
// module thread; settlements and events from any thread reach the script in the order they were made. Bad
// input from the script is answered with an error and never ends the app. When either side ends, the
// other is ended cleanly.
#pragma once

#include "foundation/Event.h"
#include "foundation/UniqueFd.h"
#include "reactnative/ReactInstance.h"
#include "reactnative/ReactInstanceSettings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace tervalo {
class ChildProcess;
}

namespace winrt::Microsoft::ReactNative {

// How the script's process ended.
struct ScriptExit {
    // Its exit code, or 128 + the signal that ended it; -1 when that is unknown.
    int Status = 0;
    // The signal that ended it; 0 when it exited by itself.
    int Signal = 0;

    // "exited with status 3", "was killed by signal 9 (SIGKILL)".
    std::string Description() const;
};

struct ScriptBridgeOptions {
    std::string RuntimePath = "node";
    std::string PreludePath;
    std::string BundlePath;
    // How long each side gets to end by itself before it is made to.
    std::chrono::milliseconds ExitGrace{2000};
    // On an orderly stop, how long lines already queued for the script get to reach it before its channels
    // close; a script that no longer reads holds the stop no longer than this.
    std::chrono::milliseconds FlushGrace{500};
    // Called once, on the bridge's reader thread, when the script's process ended by itself (not when the
    // host stopped it). It may stop or destroy the bridge.
    std::function<void(const ScriptExit& exit)> OnExit;

    // Resolves the bundle, the prelude and the runtime from the settings. Fails with hresult_error
    // (ERROR_FILE_NOT_FOUND) when the bundle or the prelude is missing, naming the paths looked at.
    static ScriptBridgeOptions FromSettings(const ReactInstanceSettings& settings);
};

class ScriptBridge {
public:
    // Describes the instance's modules to the script and starts it. Fails with hresult_error when the
    // runtime can't be started.
    static std::unique_ptr<ScriptBridge> Start(std::shared_ptr<ReactInstance> instance,
                                               ScriptBridgeOptions options);
    ~ScriptBridge();
    ScriptBridge(const ScriptBridge&) = delete;
    ScriptBridge& operator=(const ScriptBridge&) = delete;

    // Ends the script: what is already queued for it gets FlushGrace to be sent, in order, then its
    // channels close and it gets ExitGrace before it is terminated; joins the bridge's threads. Idempotent.
    void Stop();
    bool IsRunning() const;
    // The script's exit status once its process has ended and been reaped.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout) const;
    pid_t ProcessId() const noexcept;

    class Outbox;
    class SyncChannel;

private:
    ScriptBridge(std::shared_ptr<ReactInstance> instance, ScriptBridgeOptions options);
    void readCalls();
    void handleLine(std::string_view line);
    void scriptEnded();

    std::shared_ptr<ReactInstance> instance_;
    ScriptBridgeOptions options_;
    std::unique_ptr<tervalo::ChildProcess> child_;
    tervalo::UniqueFd calls_;
    std::shared_ptr<Outbox> outbox_;
    std::shared_ptr<SyncChannel> sync_;
    event_token observer_{};
    std::jthread writer_;
    std::jthread reader_;

    std::atomic<bool> stopping_{false};
    std::mutex stopMutex_;
    mutable std::mutex stateMutex_;
    mutable std::condition_variable ended_;
    std::optional<int> exitStatus_;
};

} // namespace winrt::Microsoft::ReactNative
