// The in-process instance: module creation and initialization, calls on the module thread, settlement once.
#include "reactnative/ReactInstance.h"

#include "foundation/Errors.h"
#include "win32/Win32.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <future>

namespace winrt::Microsoft::ReactNative {
namespace {

// One call's settlement: whichever of the method, its promise or the host's failure path comes first wins.
class CallSettlement {
public:
    explicit CallSettlement(MethodCallCallback callback) : callback_(std::move(callback)) {}
    // exchange returns the earlier value, so of several racing threads one reads false and goes on
    // to the callback; the others read true and drop their results.
    void Settle(MethodCallResult result) {
        if (settled_.exchange(true)) {
            return;
        }
        // Moving the callback into a local releases what it captured when this call ends, even if
        // a module keeps its resolve or reject function, and with it this settlement, for much
        // longer.
        MethodCallCallback callback = std::move(callback_);
        if (callback) {
            callback(std::move(result));
        }
    }

private:
    // Atomic because a module may settle its promise from a thread of its own while the module
    // thread is settling the same call.
    std::atomic<bool> settled_{false};
    MethodCallCallback callback_;
};

MethodCallResult rejection(const char* code, std::string message) {
    MethodCallResult result;
    result.Outcome = CallOutcome::Rejected;
    result.Error = ReactError{code, std::move(message)};
    return result;
}

// The failure in flight, as the script should see it; call only from a catch block.
ReactError currentFailure(const std::string& qualified) {
    // Rethrowing lets one function sort the failure for both kinds of method call. Handlers are
    // tried from top to bottom, so the specific types stand before std::exception, which would
    // otherwise take those that derive from it and lose their code or number.
    try {
        throw;
    } catch (const JSArgumentError& error) {
        return {ReactErrorCode::InvalidArgument, qualified + ": " + error.what()};
    } catch (const hresult_error& error) {
        char code[16];
        // The cast to unsigned prints a negative code as its eight hex digits: -2147467259 becomes
        // 0x80004005. That is ten characters and a terminator, which fits the 16 bytes.
        std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(error.code()));
        return {ReactErrorCode::Unspecified, qualified + " failed: " + error.what() + " (" + code + ")"};
    } catch (const std::exception& error) {
        return {ReactErrorCode::Unspecified, qualified + " failed: " + error.what()};
    } catch (...) {
        return {ReactErrorCode::Unspecified, qualified + " failed"};
    }
}

// Text of the exception in flight for the load log; like currentFailure it rethrows, so it needs
// an active catch block, and without one the bare throw ends the process.
std::string failureText() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown error";
    }
}

ReactError fromRejection(const JSValue& value) {
    return ReactError{value["code"].AsString(), value["message"].AsString()};
}

} // namespace

PendingCall::PendingCall() : state_(std::make_shared<State>()) {}

std::optional<MethodCallResult> PendingCall::Wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // The predicate is tested before sleeping and after each wakeup, so a call that is already
    // settled returns at once and a spurious wakeup does not end the wait early. The result is
    // copied out, so later waits see it too; on timeout the optional is empty.
    state_->settled.wait_for(lock, timeout, [&] { return state_->result.has_value(); });
    return state_->result;
}

bool PendingCall::IsSettled() const {
    std::scoped_lock lock(state_->mutex);
    return state_->result.has_value();
}

MethodCallCallback PendingCall::Settler() const {
    // The callback shares the state instead of pointing at the PendingCall, so a call may settle
    // after its PendingCall has been dropped. It overwrites the result without checking for an
    // earlier one; CallSettlement, which wraps it in CallMethod, is what limits it to one use.
    return [state = state_](MethodCallResult result) {
        {
            std::scoped_lock lock(state->mutex);
            state->result = std::move(result);
        }
        // Notified after the inner scope has released the mutex, so a woken waiter does not run
        // straight into a lock still held here.
        state->settled.notify_all();
    };
}

// Members are initialized in their declared order, settings_, dispatcher_, context_, and the
// context is built from the first two. Reordering the declarations in the class would make it read
// members that do not exist yet.
ReactInstance::ReactInstance(ReactInstanceSettings settings)
    : settings_(std::move(settings)), dispatcher_(IReactDispatcher::Create()),
      context_(std::make_shared<ReactContextState>(settings_.Properties(), dispatcher_)) {}

Windows::Foundation::IAsyncOperation<std::shared_ptr<ReactInstance>>
ReactInstance::CreateAsync(const ReactInstanceSettings& settings) {
    // The constructor is private, so make_shared cannot reach it. The instance must be owned by a
    // shared_ptr because queued calls use shared_from_this to keep it alive.
    std::shared_ptr<ReactInstance> instance(new ReactInstance(settings));
    auto [operation, completer] =
        Windows::Foundation::IAsyncOperation<std::shared_ptr<ReactInstance>>::create();
    // The job owns a reference to the instance, which keeps it alive through load() even if the
    // caller drops the operation. Completing after load() means that whoever gets the instance
    // from the operation sees the finished catalog.
    bool posted = instance->dispatcher_.Post([instance, completer = completer]() mutable {
        instance->load();
        completer.set_value(std::move(instance));
    });
    if (!posted) {
        completer.set_exception(
            std::make_exception_ptr(hresult_illegal_method_call("the module thread did not start")));
    }
    return operation;
}

std::shared_ptr<ReactInstance> ReactInstance::Create(const ReactInstanceSettings& settings) {
    return CreateAsync(settings).get();
}

ReactInstance::~ReactInstance() {
    Unload();
}

void ReactInstance::recordLoadError(const std::string& error) {
    OutputDebugStringA(("React instance: " + error + "\n").c_str());
    // load() and gatherConstants write here on the module thread while LoadErrors may be reading
    // on another, hence the lock. It covers the list and not the debug output.
    std::scoped_lock lock(mutex_);
    loadErrors_.push_back(error);
}

// Runs once, as the job posted by CreateAsync. A provider, builder routine or initializer that
// throws is recorded and the loop goes on to the next, so one bad module does not keep the rest
// from loading.
void ReactInstance::load() {
    // 1. Every provider in list order fills the package builder.
    IReactPackageBuilder packages;
    for (const auto& provider : settings_.PackageProviders()) {
        if (!provider) {
            recordLoadError("an empty package provider was skipped");
            continue;
        }
        try {
            provider->CreatePackage(packages);
        } catch (...) {
            recordLoadError("a package provider failed: " + failureText());
        }
    }
    // 2. Each module's builder routine, in registration order.
    for (const auto& entry : packages.Modules()) {
        if (entry.Name.empty() || !entry.Provider) {
            recordLoadError("a module without a name or builder routine was skipped");
            continue;
        }
        // The index holds modules that were created successfully. If the first "A" throws in its
        // builder routine, a second "A" is therefore not a duplicate and gets its turn; if the
        // first "A" succeeded, the second is recorded and skipped.
        if (moduleIndex_.contains(entry.Name)) {
            recordLoadError("the module \"" + entry.Name +
                            "\" is registered twice; the first registration is kept");
            continue;
        }
        auto module = std::make_unique<Module>();
        module->Name = entry.Name;
        try {
            IReactModuleBuilder builder(entry.Name);
            module->Object = entry.Provider(builder);
            module->Definition = builder.TakeDefinition();
        } catch (...) {
            recordLoadError("the module \"" + entry.Name + "\" could not be created: " + failureText());
            continue;
        }
        for (size_t i = 0; i < module->Definition.Methods.size(); ++i) {
            // emplace leaves an existing key alone, so a repeated method name keeps its first
            // position: for "add", "mul", "add" the index holds add at 0 and mul at 1, and the
            // third entry cannot be reached by name.
            module->MethodIndex.emplace(module->Definition.Methods[i].Name, i);
        }
        // The catalog takes copies of the name and members, so ModuleNames and Members still
        // answer after Unload has released the modules. The index takes a raw pointer, which stays
        // valid as modules_ grows because the vector moves the unique_ptr and not the Module. The
        // move into modules_ has to come last, since it empties the local pointer.
        catalog_.push_back({module->Name, module->Definition.Members});
        moduleIndex_.emplace(module->Name, module.get());
        modules_.push_back(std::move(module));
    }
    // 3. Initializers, module by module, in the order each registered them.
    ReactContext context(context_);
    // A separate pass after creation, so when the first initializer runs, the objects of the later
    // modules exist as well.
    for (const auto& module : modules_) {
        for (const auto& initializer : module->Definition.Initializers) {
            try {
                initializer(context);
            } catch (...) {
                recordLoadError("an initializer of \"" + module->Name + "\" failed: " + failureText());
            }
        }
    }
}

std::vector<std::string> ReactInstance::ModuleNames() const {
    std::vector<std::string> names;
    names.reserve(catalog_.size());
    for (const auto& info : catalog_) {
        names.push_back(info.Name);
    }
    return names;
}

const std::vector<ModuleMember>* ReactInstance::Members(std::string_view module) const {
    for (const auto& info : catalog_) {
        if (info.Name == module) {
            // The pointer leads into catalog_, which does not change after load() and is not
            // cleared by Unload, so it is good for as long as the instance lives.
            return &info.Members;
        }
    }
    return nullptr;
}

std::vector<std::string> ReactInstance::LoadErrors() const {
    std::scoped_lock lock(mutex_);
    return loadErrors_;
}

bool ReactInstance::IsUnloaded() const {
    std::scoped_lock lock(mutex_);
    return unloaded_;
}

// The pointer is valid until Unload destroys the module, which is why the callers look the name up
// on the module thread and do not keep the result.
ReactInstance::Module* ReactInstance::findModule(std::string_view name) const {
    auto found = moduleIndex_.find(std::string(name));
    return found == moduleIndex_.end() ? nullptr : found->second;
}

// Merges what the module's constant providers write, in the order of the list, and caches the
// result in the module. The cache has no lock, as Constants brings every request to the module
// thread.
JSValueObject ReactInstance::gatherConstants(Module& module) {
    if (module.Constants) {
        return *module.Constants;
    }
    // What a provider wrote before it failed is kept; the failure is logged.
    JSValueObject constants;
    for (const auto& provider : module.Definition.ConstantProviders) {
        IJSValueWriter writer;
        try {
            provider(writer);
        } catch (...) {
            recordLoadError("a constant provider of \"" + module.Name + "\" failed: " + failureText());
        }
        JSValue written = writer.TakeValue();
        // A provider that wrote something other than an object adds nothing. For a key written
        // twice the later provider wins: {a: 1, b: 2} followed by {b: 3} gives a = 1 and b = 3.
        if (const JSValueObject* object = written.TryGetObject()) {
            for (const auto& [key, value] : *object) {
                constants.insert_or_assign(key, value);
            }
        }
    }
    // Stored even when a provider failed, so a failing provider is not run again and its error is
    // recorded once.
    module.Constants = constants;
    return constants;
}

JSValueObject ReactInstance::Constants(std::string_view module) {
    std::string name(module);
    auto gather = [this, name]() -> JSValueObject {
        Module* found = findModule(name);
        if (found == nullptr) {
            throw ReactCallError({ReactErrorCode::InvalidCall, "unknown module \"" + name + "\""});
        }
        return gatherConstants(*found);
    };
    // On the module thread the work must run in place: posting it and then waiting would block the
    // one thread that could run it.
    if (dispatcher_.HasThreadAccess()) {
        return gather();
    }
    // A packaged_task cannot be copied while the std::function taken by Post must be, so the task
    // is shared. It also carries an exception across threads: the ReactCallError for an unknown
    // module is rethrown by result.get() on the caller's thread.
    auto task = std::make_shared<std::packaged_task<JSValueObject()>>(gather);
    auto result = task->get_future();
    if (!dispatcher_.Post([self = shared_from_this(), task] { (*task)(); })) {
        throw ReactCallError({ReactErrorCode::Unloaded, "the instance is unloaded"});
    }
    return result.get();
}

void ReactInstance::CallMethod(std::string_view module, std::string_view method, JSValueArray arguments,
                               MethodCallCallback onSettled) {
    // Created before posting because two paths need the callback: the queued job and the refusal
    // below. A refused job is not run, so the caller hears from one of them.
    auto settlement = std::make_shared<CallSettlement>(std::move(onSettled));
    // The names are copied because the views may refer to text that is gone by the time the job
    // runs, and self keeps the instance alive until then. The refusal below can still use the
    // views, as the captures copied from them and did not move them.
    bool posted = dispatcher_.Post([self = shared_from_this(), module = std::string(module),
                                    method = std::string(method), arguments = std::move(arguments),
                                    settlement]() mutable {
        self->runMethod(module, method, std::move(arguments),
                        [settlement](MethodCallResult result) { settlement->Settle(std::move(result)); });
    });
    if (!posted) {
        settlement->Settle(
            rejection(ReactErrorCode::Unloaded,
                      std::string(module) + "." + std::string(method) + ": the instance is unloaded"));
    }
}

PendingCall ReactInstance::CallMethod(std::string_view module, std::string_view method,
                                      JSValueArray arguments) {
    PendingCall call;
    CallMethod(module, method, std::move(arguments), call.Settler());
    return call;
}

// The module thread's half of CallMethod. It finds the module, then the method, then checks its
// kind, and settles with EINVALIDCALL at the first check that fails, before any module code runs.
void ReactInstance::runMethod(const std::string& module, const std::string& method, JSValueArray arguments,
                              MethodCallCallback onSettled) {
    // Shared by the resolve and reject callbacks, the catch block and the return of a void method,
    // so whichever comes first decides the outcome.
    auto settlement = std::make_shared<CallSettlement>(std::move(onSettled));
    std::string qualified = module + "." + method;
    Module* found = findModule(module);
    if (found == nullptr) {
        settlement->Settle(rejection(ReactErrorCode::InvalidCall, "unknown module \"" + module + "\""));
        return;
    }
    auto index = found->MethodIndex.find(method);
    if (index == found->MethodIndex.end()) {
        settlement->Settle(rejection(ReactErrorCode::InvalidCall,
                                     "the module \"" + module + "\" has no method \"" + method + "\""));
        return;
    }
    const auto& entry = found->Definition.Methods[index->second];
    if (entry.Kind == ModuleMemberKind::SyncMethod) {
        settlement->Settle(rejection(ReactErrorCode::InvalidCall, qualified + " is synchronous"));
        return;
    }
    // The callbacks own the settlement and refer to nothing on this stack, so a promise method may
    // keep them and answer after runMethod has returned.
    MethodResultCallback resolve = [settlement](const IJSValueWriter& writer) {
        settlement->Settle({CallOutcome::Resolved, writer.TakeValue(), {}});
    };
    MethodResultCallback reject = [settlement](const IJSValueWriter& writer) {
        settlement->Settle({CallOutcome::Rejected, JSValue(), fromRejection(writer.TakeValue())});
    };
    IJSValueReader reader(std::move(arguments));
    IJSValueWriter writer;
    try {
        entry.Delegate(reader, writer, resolve, reject);
    } catch (...) {
        // A method that resolved its promise and then threw keeps its resolved result: the
        // exception is logged, but Settle finds the call already settled and drops the rejection.
        MethodCallResult failure;
        failure.Outcome = CallOutcome::Rejected;
        failure.Error = currentFailure(qualified);
        OutputDebugStringA((failure.Error.Message + "\n").c_str());
        settlement->Settle(std::move(failure));
        return;
    }
    // A void method has no promise to wait for, so its return settles the call. For other return
    // types nothing is settled here, and the call stays open until resolve or reject is called.
    if (entry.ReturnType == MethodReturnType::Void) {
        settlement->Settle({CallOutcome::Returned, JSValue(), {}});
    }
}

// The synchronous counterpart of runMethod, with the same lookups and the kind check reversed. It
// hands back the result instead of settling, so both paths of CallSyncMethod can use it; failures
// come back as a Rejected result and not as an exception.
MethodCallResult ReactInstance::runSyncMethod(const std::string& module, const std::string& method,
                                              JSValueArray arguments) {
    std::string qualified = module + "." + method;
    Module* found = findModule(module);
    if (found == nullptr) {
        return rejection(ReactErrorCode::InvalidCall, "unknown module \"" + module + "\"");
    }
    auto index = found->MethodIndex.find(method);
    if (index == found->MethodIndex.end()) {
        return rejection(ReactErrorCode::InvalidCall,
                         "the module \"" + module + "\" has no method \"" + method + "\"");
    }
    const auto& entry = found->Definition.Methods[index->second];
    if (entry.Kind != ModuleMemberKind::SyncMethod) {
        return rejection(ReactErrorCode::InvalidCall, qualified + " is not synchronous");
    }
    IJSValueReader reader(std::move(arguments));
    IJSValueWriter writer;
    try {
        entry.SyncDelegate(reader, writer);
    } catch (...) {
        MethodCallResult failure;
        failure.Outcome = CallOutcome::Rejected;
        failure.Error = currentFailure(qualified);
        OutputDebugStringA((failure.Error.Message + "\n").c_str());
        return failure;
    }
    return {CallOutcome::Returned, writer.TakeValue(), {}};
}

void ReactInstance::CallSyncMethod(std::string_view module, std::string_view method, JSValueArray arguments,
                                   MethodCallCallback onDone) {
    // Running in place puts this call ahead of work already queued. It also keeps the blocking
    // overload usable from a module's own code, which would otherwise wait for a job that its own
    // thread has to run.
    if (dispatcher_.HasThreadAccess()) {
        onDone(runSyncMethod(std::string(module), std::string(method), std::move(arguments)));
        return;
    }
    auto settlement = std::make_shared<CallSettlement>(std::move(onDone));
    bool posted = dispatcher_.Post([self = shared_from_this(), module = std::string(module),
                                    method = std::string(method), arguments = std::move(arguments),
                                    settlement]() mutable {
        settlement->Settle(self->runSyncMethod(module, method, std::move(arguments)));
    });
    if (!posted) {
        settlement->Settle(
            rejection(ReactErrorCode::Unloaded,
                      std::string(module) + "." + std::string(method) + ": the instance is unloaded"));
    }
}

JSValue ReactInstance::CallSyncMethod(std::string_view module, std::string_view method,
                                      JSValueArray arguments) {
    // Shared because the callback is stored in a std::function, which needs a copyable target, and
    // a promise is not copyable. If the instance is unloaded, the callback fires inside
    // CallSyncMethod, so the wait below ends at once with the EUNLOADED rejection.
    auto done = std::make_shared<std::promise<MethodCallResult>>();
    auto result = done->get_future();
    CallSyncMethod(module, method, std::move(arguments),
                   [done](MethodCallResult value) { done->set_value(std::move(value)); });
    MethodCallResult value = result.get();
    if (value.Outcome == CallOutcome::Rejected) {
        throw ReactCallError(std::move(value.Error));
    }
    return std::move(value.Value);
}

event_token ReactInstance::AddEventObserver(JSEventObserver observer) {
    return context_->AddObserver(std::move(observer));
}

void ReactInstance::RemoveEventObserver(event_token token) {
    context_->RemoveObserver(token);
}

void ReactInstance::Unload() {
    // Held throughout, so a second thread calling Unload waits here, then finds unloaded_ set and
    // returns. When it returns, the modules have already been released.
    std::scoped_lock serial(unloadMutex_);
    {
        // mutex_ is held just long enough to set the flag. Work running out during Stop can take
        // it through recordLoadError or IsUnloaded, and holding it across the join would deadlock.
        std::scoped_lock lock(mutex_);
        if (unloaded_) {
            return;
        }
        unloaded_ = true;
    }
    // Closed before the thread is stopped, so calls that are still queued run to their end but
    // their events no longer reach observers.
    context_->Close();
    dispatcher_.Stop();
    // The module thread has ended: nothing else touches the modules now. Later modules may depend on
    // earlier ones, so they go first.
    while (!modules_.empty()) {
        // Popping one at a time fixes the order, which the vector's clear() does not promise:
        // modules created as A, B, C are released as C, B, A.
        modules_.pop_back();
    }
    // The index holds raw pointers to the modules just destroyed, so it must be emptied with them.
    // catalog_ is left in place for ModuleNames and Members.
    moduleIndex_.clear();
}

} // namespace winrt::Microsoft::ReactNative
