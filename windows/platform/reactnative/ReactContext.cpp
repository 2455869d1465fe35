// The module context: property bag, module thread and event emission to the instance's observers.
#include "reactnative/ReactContext.h"

#include "win32/Win32.h"

#include <exception>

namespace winrt::Microsoft::ReactNative {

// Adding copies the current list, extends the copy and swaps it in under the lock, so a list that
// Emit has already picked up does not change while it is being walked. Tokens come from a counter
// that starts at 0, so the first two observers get 1 and 2, and removing one does not free its
// number for reuse.
event_token ReactContextState::AddObserver(JSEventObserver observer) {
    std::scoped_lock lock(mutex_);
    auto observers = std::make_shared<Observers>(*observers_);
    event_token token{++lastToken_};
    observers->emplace_back(token, std::move(observer));
    observers_ = std::move(observers);
    return token;
}

void ReactContextState::RemoveObserver(event_token token) {
    // Declared before the lock so that it is destroyed after the lock is released. If this is the
    // last hold on the old list, the observers' captured objects then die outside mutex_, and a
    // destructor that calls back into this state does not deadlock. An unknown token leaves an
    // equal list in place.
    std::shared_ptr<const Observers> previous;
    std::scoped_lock lock(mutex_);
    auto observers = std::make_shared<Observers>(*observers_);
    std::erase_if(*observers, [&](const auto& entry) { return entry.first == token; });
    previous = std::exchange(observers_, std::move(observers));
}

void ReactContextState::Close() {
    std::shared_ptr<const Observers> previous;
    std::scoped_lock lock(mutex_);
    // The flag is not reset, so an observer added after this point is stored but receives nothing.
    closed_ = true;
    previous = std::exchange(observers_, std::make_shared<Observers>());
}

void ReactContextState::Emit(const JSEvent& event) const {
    std::shared_ptr<const Observers> observers;
    {
        std::scoped_lock lock(mutex_);
        if (closed_) {
            return;
        }
        // Holding the list by shared_ptr lets observers run without the lock, so they may add or
        // remove observers or emit again. An observer removed while this walk is under way can
        // still receive this event.
        observers = observers_;
    }
    for (const auto& [token, observer] : *observers) {
        // An observer's failure must not reach the module that emitted the event.
        try {
            observer(event);
        } catch (const std::exception& error) {
            OutputDebugStringA(
                ("event observer failed on " + event.EventName + ": " + error.what() + "\n").c_str());
        } catch (...) {
            OutputDebugStringA(("event observer failed on " + event.EventName + "\n").c_str());
        }
    }
}

IReactPropertyBag ReactContext::Properties() const {
    return state_ ? state_->Properties() : IReactPropertyBag();
}

IReactDispatcher ReactContext::JSDispatcher() const {
    return state_ ? state_->Dispatcher() : IReactDispatcher();
}

void ReactContext::EmitJSEvent(std::string_view eventEmitterName, std::string_view eventName) const {
    if (state_) {
        state_->Emit(JSEvent{std::string(eventEmitterName), std::string(eventName), std::nullopt});
    }
}

void ReactContext::EmitJSEvent(std::string_view eventEmitterName, std::string_view eventName,
                               JSValue argument) const {
    if (state_) {
        state_->Emit(JSEvent{std::string(eventEmitterName), std::string(eventName), std::move(argument)});
    }
}

void ReactContext::EmitJSEvent(std::string_view eventEmitterName, std::string_view eventName,
                               const std::function<void(const IJSValueWriter&)>& argumentWriter) const {
    if (!state_) {
        return;
    }
    // The writer runs before Emit looks at closed_, so its side effects happen even when the event
    // is then dropped. With an empty argumentWriter the event still carries whatever the unused
    // writer yields, unlike the overload without an argument, which sends nullopt.
    IJSValueWriter writer;
    if (argumentWriter) {
        argumentWriter(writer);
    }
    state_->Emit(JSEvent{std::string(eventEmitterName), std::string(eventName), writer.TakeValue()});
}

} // namespace winrt::Microsoft::ReactNative
