// The instance's module thread (the script's thread of a React Native host): one thread that runs posted
// work in posting order. Handles are cheap copies; the instance that made the thread stops and joins it.
#pragma once

#include <functional>
#include <memory>

namespace tervalo {
class WorkerPool;
}

namespace winrt::Microsoft::ReactNative {

class IReactDispatcher {
public:
    IReactDispatcher() = default;

    // Starts a new thread.
    static IReactDispatcher Create();

    explicit operator bool() const noexcept { return core_ != nullptr; }
    bool HasThreadAccess() const noexcept;
    // False once the dispatcher has been stopped (or for a null handle); the work is then not run.
    [[nodiscard]] bool Post(std::function<void()> work) const;
    // Stops taking work, lets queued work run out and joins the thread (unless called on it).
    void Stop() const;

private:
    struct Core;
    explicit IReactDispatcher(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
};

} // namespace winrt::Microsoft::ReactNative
