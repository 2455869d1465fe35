// The React Native host: instance and bridge lifetime, in that order of start and reverse order of end.
#include "reactnative/ReactNativeHost.h"

#include "foundation/ThreadEntry.h"

#include <exception>
#include <utility>

namespace winrt::Microsoft::ReactNative {
namespace {

// Runs the life cycle of one React instance and its optional script bridge. LoadInstance first
// unloads, then starts a loader thread that runs load, which builds the instance, starts the
// bridge on it and publishes both in State. UnloadInstance joins that thread, takes both out of
// State and passes them here, where either may be null. State's mutex guards the fields and is not
// recursive, so slow calls and callbacks run outside it.
void tearDown(std::shared_ptr<ScriptBridge> bridge, std::shared_ptr<ReactInstance> instance) {
    // The script goes first, so that it makes no calls into modules being released.
    if (bridge) {
        bridge->Stop();
    }
    if (instance) {
        instance->Unload();
    }
}

} // namespace

ReactNativeHost::ReactNativeHost() : state_(std::make_shared<State>()) {}

ReactNativeHost::~ReactNativeHost() {
    static_cast<void>(UnloadInstance());
}

ReactInstanceSettings ReactNativeHost::InstanceSettings() const {
    std::scoped_lock lock(state_->mutex);
    return state_->settings;
}

void ReactNativeHost::InstanceSettings(ReactInstanceSettings settings) {
    std::scoped_lock lock(state_->mutex);
    // Takes effect at the next load; a load already started keeps the settings handle it captured.
    state_->settings = std::move(settings);
}

std::vector<std::shared_ptr<IReactPackageProvider>>& ReactNativeHost::PackageProviders() const {
    std::scoped_lock lock(state_->mutex);
    // The lock covers only the lookup. The reference belongs to the settings held now, so fetch it
    // again after replacing them.
    return state_->settings.PackageProviders();
}

void ReactNativeHost::load(const std::shared_ptr<State>& state, const ReactInstanceSettings& settings,
                           Windows::Foundation::AsyncCompleter<Windows::Foundation::Unit> completer) {
    std::shared_ptr<ReactInstance> instance;
    std::shared_ptr<ScriptBridge> bridge;
    try {
        instance = ReactInstance::Create(settings);
        // Without a bundle name the bridge stays null and the load still succeeds.
        if (!settings.JavaScriptBundleFile().empty()) {
            ScriptBridgeOptions options = ScriptBridgeOptions::FromSettings(settings);
            // Weak, because State owns the bridge and the bridge keeps this callback: a strong
            // pointer would form a cycle that keeps both alive.
            options.OnExit = [weak = std::weak_ptr<State>(state)](const ScriptExit& exit) {
                auto alive = weak.lock();
                if (!alive) {
                    return;
                }
                std::function<void(const ScriptExit&)> handler;
                {
                    std::scoped_lock lock(alive->mutex);
                    // Copied so that it runs without the mutex; the handler can then call host
                    // methods that lock it.
                    handler = alive->scriptExited;
                }
                if (handler) {
                    handler(exit);
                }
            };
            bridge = ScriptBridge::Start(instance, std::move(options));
        }
    } catch (...) {
        // Either pointer may still be null, depending on which step threw. Cleanup comes before
        // the error is reported, so whoever sees the failure finds nothing half-started.
        tearDown(std::move(bridge), std::move(instance));
        completer.set_exception(std::current_exception());
        return;
    }
    {
        // Published before the action completes, so code continuing from the action already finds
        // the instance.
        std::scoped_lock lock(state->mutex);
        state->instance = std::move(instance);
        state->bridge = std::move(bridge);
    }
    completer.set_value({});
}

Windows::Foundation::IAsyncAction ReactNativeHost::LoadInstance() {
    // Must come before the lock below, which UnloadInstance takes itself. It also leaves the
    // loader member empty for the new thread.
    static_cast<void>(UnloadInstance());
    auto [action, completer] = Windows::Foundation::IAsyncAction::create();
    std::scoped_lock lock(state_->mutex);
    state_->loader = std::jthread([state = state_, settings = state_->settings, completer = completer] {
        tervalo::RunGuarded("instance loader", [&] { load(state, settings, completer); });
    });
    return action;
}

Windows::Foundation::IAsyncAction ReactNativeHost::UnloadInstance() {
    std::jthread loader;
    {
        std::scoped_lock lock(state_->mutex);
        // Moved out so the join happens without the mutex: load needs it to publish, and joining
        // under it would deadlock. A thread can't join itself, so this must not run on the loader
        // thread.
        loader = std::move(state_->loader);
    }
    if (loader.joinable()) {
        loader.join();
    }
    std::shared_ptr<ReactInstance> instance;
    std::shared_ptr<ScriptBridge> bridge;
    {
        // Read only after the join, so that what a just-finished load published is unloaded too.
        // Moving leaves null behind, which makes a second unload harmless.
        std::scoped_lock lock(state_->mutex);
        instance = std::move(state_->instance);
        bridge = std::move(state_->bridge);
    }
    tearDown(std::move(bridge), std::move(instance));
    return Windows::Foundation::IAsyncAction::from_value({});
}

std::shared_ptr<ReactInstance> ReactNativeHost::Instance() const {
    std::scoped_lock lock(state_->mutex);
    return state_->instance;
}

bool ReactNativeHost::IsScriptRunning() const {
    std::scoped_lock lock(state_->mutex);
    // The bridge stays here after its script ends by itself, so a non-null pointer alone doesn't
    // mean running.
    return state_->bridge && state_->bridge->IsRunning();
}

std::optional<int> ReactNativeHost::WaitForScriptExit(std::chrono::milliseconds timeout) const {
    std::shared_ptr<ScriptBridge> bridge;
    {
        std::scoped_lock lock(state_->mutex);
        // The copy keeps the bridge alive during the wait, while an unload can still take the
        // mutex and stop it.
        bridge = state_->bridge;
    }
    return bridge ? bridge->WaitForExit(timeout) : std::nullopt;
}

void ReactNativeHost::ScriptExited(std::function<void(const ScriptExit& exit)> handler) {
    std::scoped_lock lock(state_->mutex);
    // Looked up when the script ends, so it also applies to one already running; an empty function
    // turns the notice off.
    state_->scriptExited = std::move(handler);
}

} // namespace winrt::Microsoft::ReactNative
