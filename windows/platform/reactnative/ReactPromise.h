// The promise a module method settles: once, from any thread, by Resolve with a value of its result type or
// by Reject with a code and message. Later settlements are ignored; a promise never settled stays pending.
#pragma once

#include "reactnative/IJSValueWriter.h"
#include "reactnative/JSValueConverter.h"
#include "reactnative/ReactError.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <variant>

namespace winrt::Microsoft::ReactNative {

// Called with the writer holding the result (resolve), or an object with "code" and "message" (reject).
using MethodResultCallback = std::function<void(const IJSValueWriter& outputWriter)>;

template <typename T> class ReactPromise {
public:
    using ResultType = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    ReactPromise(IJSValueWriter writer, MethodResultCallback resolve, MethodResultCallback reject)
        : state_(std::make_shared<State>(std::move(writer), std::move(resolve), std::move(reject))) {}

    void Resolve(const ResultType& value) const noexcept requires(!std::is_void_v<T>) {
        if (!claim()) {
            return;
        }
        JSValue result;
        try {
            result = ToJSValue(value);
        } catch (const std::exception& error) {
            settleRejected(
                ReactError{ReactErrorCode::Unspecified,
                           std::string("the result could not be sent to the script: ") + error.what()});
            return;
        }
        settleResolved(std::move(result));
    }
    void Resolve() const noexcept requires std::is_void_v<T> {
        if (claim()) {
            settleResolved(JSValue());
        }
    }

    void Reject(const ReactError& error) const noexcept {
        if (claim()) {
            settleRejected(error);
        }
    }
    // A rejection without a code of the module's own: the code is "EUNSPECIFIED".
    void Reject(std::string_view message) const noexcept {
        Reject(ReactError{ReactErrorCode::Unspecified, std::string(message)});
    }

    bool IsSettled() const noexcept { return state_->settled.load(); }

private:
    struct State {
        State(IJSValueWriter w, MethodResultCallback res, MethodResultCallback rej)
            : writer(std::move(w)), resolve(std::move(res)), reject(std::move(rej)) {}
        IJSValueWriter writer;
        MethodResultCallback resolve;
        MethodResultCallback reject;
        std::atomic<bool> settled{false};
    };

    bool claim() const noexcept { return !state_->settled.exchange(true); }

    // Only the thread that claimed the promise gets here; it hands the callbacks' captures back at once.
    void settleResolved(JSValue value) const noexcept {
        MethodResultCallback resolve = std::move(state_->resolve);
        state_->reject = nullptr;
        state_->writer.WriteValue(std::move(value));
        if (resolve) {
            resolve(state_->writer);
        }
    }
    void settleRejected(const ReactError& error) const noexcept {
        MethodResultCallback reject = std::move(state_->reject);
        state_->resolve = nullptr;
        state_->writer.WriteValue(JSValueObject{{"code", error.Code}, {"message", error.Message}});
        if (reject) {
            reject(state_->writer);
        }
    }

    std::shared_ptr<State> state_;
};

// The name under which the host interface lists it.
template <typename T> using IReactPromise = ReactPromise<T>;

} // namespace winrt::Microsoft::ReactNative
