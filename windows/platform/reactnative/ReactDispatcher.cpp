// The module thread: a one-thread worker pool that knows its thread.
#include "reactnative/ReactDispatcher.h"

#include "foundation/WorkerPool.h"
#include "win32/Win32.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>

namespace winrt::Microsoft::ReactNative {

struct IReactDispatcher::Core {
    tervalo::WorkerPool pool{1};
    std::atomic<std::thread::id> thread{};
};

IReactDispatcher IReactDispatcher::Create() {
    auto core = std::make_shared<Core>();
    auto started = std::make_shared<std::promise<void>>();
    auto ready = started->get_future();
    // The pool has one thread; its first job records which one it is.
    bool posted = core->pool.post([raw = core.get(), started] {
        raw->thread.store(std::this_thread::get_id());
        started->set_value();
    });
    if (posted) {
        ready.wait();
    }
    return IReactDispatcher(std::move(core));
}

bool IReactDispatcher::HasThreadAccess() const noexcept {
    return core_ && core_->thread.load() == std::this_thread::get_id();
}

bool IReactDispatcher::Post(std::function<void()> work) const {
    if (!core_ || !work) {
        return false;
    }
    // Work that throws must not end the thread (and with it the app): the failure is logged.
    return core_->pool.post([work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& error) {
            OutputDebugStringA((std::string("module thread: a task failed: ") + error.what() + "\n").c_str());
        } catch (...) {
            OutputDebugStringA("module thread: a task failed\n");
        }
    });
}

void IReactDispatcher::Stop() const {
    if (core_) {
        core_->pool.shutdown();
    }
}

} // namespace winrt::Microsoft::ReactNative
