// The context a module receives in its initializers and keeps: the instance's property bag, its module
// thread, and script events. Safe to use from any thread; after the instance is unloaded it emits nothing.
#pragma once

#include "foundation/Event.h"
#include "reactnative/IJSValueWriter.h"
#include "reactnative/JSValue.h"
#include "reactnative/ReactDispatcher.h"
#include "reactnative/ReactPropertyBag.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winrt::Microsoft::ReactNative {

// A script event as it leaves the host: the emitter (a script module such as "RCTDeviceEventEmitter"),
// the event's name and its argument, when it has one.
struct JSEvent {
    std::string EmitterName;
    std::string EventName;
    std::optional<JSValue> Argument;
};

using JSEventObserver = std::function<void(const JSEvent&)>;

// What a context shares with its instance. Observers run on the emitting thread, outside the lock, in the
// order the events were emitted on that thread.
class ReactContextState {
public:
    ReactContextState(IReactPropertyBag properties, IReactDispatcher dispatcher)
        : properties_(std::move(properties)), dispatcher_(std::move(dispatcher)) {}

    const IReactPropertyBag& Properties() const noexcept { return properties_; }
    const IReactDispatcher& Dispatcher() const noexcept { return dispatcher_; }

    event_token AddObserver(JSEventObserver observer);
    void RemoveObserver(event_token token);
    // The instance is gone: no event goes out from now on.
    void Close();
    void Emit(const JSEvent& event) const;

private:
    using Observers = std::vector<std::pair<event_token, JSEventObserver>>;

    IReactPropertyBag properties_;
    IReactDispatcher dispatcher_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Observers> observers_ = std::make_shared<Observers>();
    std::int64_t lastToken_ = 0;
    bool closed_ = false;
};

class ReactContext {
public:
    // A null context: no properties of an instance, and its events go nowhere.
    ReactContext() = default;
    explicit ReactContext(std::shared_ptr<ReactContextState> state) : state_(std::move(state)) {}

    explicit operator bool() const noexcept { return state_ != nullptr; }

    // The instance's property bag (the one its settings hold); a null context gives a new empty bag.
    IReactPropertyBag Properties() const;
    IReactDispatcher JSDispatcher() const;

    void EmitJSEvent(std::string_view eventEmitterName, std::string_view eventName) const;
    void EmitJSEvent(std::string_view eventEmitterName, std::string_view eventName, JSValue argument) const;
    // The writer form: argumentWriter writes the event's one argument.
    void EmitJSEvent(std::string_view eventEmitterName, std::string_view eventName,
                     const std::function<void(const IJSValueWriter&)>& argumentWriter) const;

    friend bool operator==(const ReactContext& a, const ReactContext& b) noexcept {
        return a.state_ == b.state_;
    }

private:
    std::shared_ptr<ReactContextState> state_;
};

} // namespace winrt::Microsoft::ReactNative
