// One React instance, in process: the modules of its package providers, built and initialized on its module
// thread, callable by name with script values. The script bridge drives it; so do the modules' own tests.
// Failures of a module (its builder routine, an initializer, a constant provider) are logged and recorded in
// LoadErrors; they never end the app. Every call is settled exactly once, whatever the module does.
#pragma once

#include "foundation/Async.h"
#include "foundation/Event.h"
#include "reactnative/IReactModuleBuilder.h"
#include "reactnative/IReactPackageProvider.h"
#include "reactnative/ReactContext.h"
#include "reactnative/ReactError.h"
#include "reactnative/ReactInstanceSettings.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace winrt::Microsoft::ReactNative {

enum class CallOutcome {
    Resolved, // a promise method resolved (Value)
    Rejected, // rejected by the method, or refused by the host (Error)
    Returned, // a method returning nothing has returned, or a synchronous method gave Value
};

struct MethodCallResult {
    CallOutcome Outcome = CallOutcome::Returned;
    JSValue Value;
    ReactError Error;
};

// Called once per call, on the thread that settles it.
using MethodCallCallback = std::function<void(MethodCallResult result)>;

// The in-process view of one call.
class PendingCall {
public:
    PendingCall();
    // The result once the call is settled; nothing when it is not settled within the time given.
    std::optional<MethodCallResult> Wait(std::chrono::milliseconds timeout) const;
    bool IsSettled() const;
    // The callback that settles this call.
    MethodCallCallback Settler() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable settled;
        std::optional<MethodCallResult> result;
    };
    std::shared_ptr<State> state_;
};

class ReactInstance : public std::enable_shared_from_this<ReactInstance> {
public:
    // Asks each package provider in list order for its modules, then on the module thread creates each
    // module (its builder routine) in registration order, then runs each module's initializers in the order
    // registered. A module name given twice keeps its first registration. The operation completes on the
    // module thread once the initializers have run.
    static Windows::Foundation::IAsyncOperation<std::shared_ptr<ReactInstance>>
    CreateAsync(const ReactInstanceSettings& settings);
    // The same, waiting for the load: not on a thread that a module's initializer waits for.
    static std::shared_ptr<ReactInstance> Create(const ReactInstanceSettings& settings);
    // Unloads (see Unload).
    ~ReactInstance();
    ReactInstance(const ReactInstance&) = delete;
    ReactInstance& operator=(const ReactInstance&) = delete;

    const ReactInstanceSettings& Settings() const noexcept { return settings_; }
    ReactContext Context() const { return ReactContext(context_); }
    IReactDispatcher JSDispatcher() const { return dispatcher_; }

    // Module names in registration order (kept after Unload).
    std::vector<std::string> ModuleNames() const;
    // A module's registrations in the order made; null for an unknown module.
    const std::vector<ModuleMember>* Members(std::string_view module) const;
    std::vector<std::string> LoadErrors() const;

    // The module's constants, gathered once on the module thread on first request. Unknown module:
    // ReactCallError (EINVALIDCALL).
    JSValueObject Constants(std::string_view module);

    // Queues a call of a promise method or a method returning nothing on the module thread. onSettled
    // receives Resolved or Rejected for a promise method; Returned once a method returning nothing has
    // returned; Rejected for a bad call or a body that threw (its message names "Module.method").
    void CallMethod(std::string_view module, std::string_view method, JSValueArray arguments,
                    MethodCallCallback onSettled);
    PendingCall CallMethod(std::string_view module, std::string_view method, JSValueArray arguments);

    // Runs a synchronous method on the module thread (at once when already on it). onDone receives Returned
    // with the value, or Rejected.
    void CallSyncMethod(std::string_view module, std::string_view method, JSValueArray arguments,
                        MethodCallCallback onDone);
    // Blocks until the value comes; a failure throws ReactCallError.
    JSValue CallSyncMethod(std::string_view module, std::string_view method, JSValueArray arguments);

    // Script events of this instance's modules, on the emitting thread.
    event_token AddEventObserver(JSEventObserver observer);
    void RemoveEventObserver(event_token token);

    // Stops events, lets queued calls run out on the module thread and joins it, then releases the modules in
    // reverse creation order. Later calls are rejected with EUNLOADED. Idempotent.
    void Unload();
    bool IsUnloaded() const;

private:
    struct ModuleInfo {
        std::string Name;
        std::vector<ModuleMember> Members;
    };
    struct Module {
        std::string Name;
        Windows::Foundation::IInspectable Object;
        ReactModuleDefinition Definition;
        std::unordered_map<std::string, size_t> MethodIndex;
        std::optional<JSValueObject> Constants; // module thread only
    };

    explicit ReactInstance(ReactInstanceSettings settings);
    void load();
    void recordLoadError(const std::string& error);
    Module* findModule(std::string_view name) const;
    void runMethod(const std::string& module, const std::string& method, JSValueArray arguments,
                   MethodCallCallback onSettled);
    MethodCallResult runSyncMethod(const std::string& module, const std::string& method,
                                   JSValueArray arguments);
    JSValueObject gatherConstants(Module& module);

    ReactInstanceSettings settings_;
    IReactDispatcher dispatcher_;
    std::shared_ptr<ReactContextState> context_;
    // Written once by load() before Create returns, then only read.
    std::vector<ModuleInfo> catalog_;
    // Used on the module thread only (and by Unload once that thread has stopped).
    std::vector<std::unique_ptr<Module>> modules_;
    std::unordered_map<std::string, Module*> moduleIndex_;

    mutable std::mutex mutex_; // loadErrors_, unloaded_
    std::vector<std::string> loadErrors_;
    bool unloaded_ = false;
    std::mutex unloadMutex_; // serialises Unload
};

} // namespace winrt::Microsoft::ReactNative
