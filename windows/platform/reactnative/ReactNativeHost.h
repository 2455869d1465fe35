// The host the application object owns: it builds the instance from its settings and, when a bundle is set,
// runs the script over the bridge. Loading again replaces the instance; unloading ends script and modules.
#pragma once

#include "foundation/Async.h"
#include "reactnative/ReactInstance.h"
#include "reactnative/ReactInstanceSettings.h"
#include "reactnative/ScriptBridge.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace winrt::Microsoft::ReactNative {

class ReactNativeHost {
public:
    ReactNativeHost();
    // Unloads.
    ~ReactNativeHost();
    ReactNativeHost(const ReactNativeHost&) = delete;
    ReactNativeHost& operator=(const ReactNativeHost&) = delete;

    ReactInstanceSettings InstanceSettings() const;
    void InstanceSettings(ReactInstanceSettings settings);
    std::vector<std::shared_ptr<IReactPackageProvider>>& PackageProviders() const;

    // Unloads the current instance, then builds a new one and starts its script on a loader thread of the
    // host, so the caller (the UI thread) is free while modules initialize. The action completes once the
    // script runs, or with an error (hresult_error) when it can't be started; the new instance is then
    // unloaded again and Instance stays null.
    Windows::Foundation::IAsyncAction LoadInstance();
    Windows::Foundation::IAsyncAction ReloadInstance() { return LoadInstance(); }
    // Waits for a load in progress, then ends the script and unloads the instance. Completes at once.
    Windows::Foundation::IAsyncAction UnloadInstance();

    // The loaded instance, or null (also while loading).
    std::shared_ptr<ReactInstance> Instance() const;
    bool IsScriptRunning() const;
    // The script's exit status once it has ended; nothing while it runs or when there is none.
    std::optional<int> WaitForScriptExit(std::chrono::milliseconds timeout) const;
    // Called on the bridge's thread when the script ends by itself.
    void ScriptExited(std::function<void(const ScriptExit& exit)> handler);

private:
    struct State {
        mutable std::mutex mutex;
        ReactInstanceSettings settings;
        std::shared_ptr<ReactInstance> instance;
        std::shared_ptr<ScriptBridge> bridge;
        std::function<void(const ScriptExit&)> scriptExited;
        std::jthread loader;
    };
    static void load(const std::shared_ptr<State>& state, const ReactInstanceSettings& settings,
                     Windows::Foundation::AsyncCompleter<Windows::Foundation::Unit> completer);

    std::shared_ptr<State> state_;
};

} // namespace winrt::Microsoft::ReactNative
