// A fixed pool of worker threads.
#include "foundation/WorkerPool.h"

#include "foundation/ThreadEntry.h"

namespace tervalo {

void joinOrDetach(std::thread& thread) {
    if (!thread.joinable()) {
        return;
    }
    // A thread that joins itself would wait for its own end; std::thread reports that as an error,
    // so it is detached instead.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
        return;
    }
    thread.join();
}

WorkerPool::WorkerPool(size_t threads) : state_(std::make_shared<State>()) {
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) {
        // Captures a copy of the shared state and not this, so a detached worker can finish after
        // the pool object is gone.
        threads_.emplace_back([state = state_] { workerLoop(state); });
    }
}

WorkerPool::~WorkerPool() {
    shutdown();
}

bool WorkerPool::post(std::function<void()> work) {
    {
        std::scoped_lock lock(state_->mutex);
        if (state_->stopping) {
            return false;
        }
        state_->queue.push_back(std::move(work));
    }
    state_->wake.notify_one();
    return true;
}

void WorkerPool::shutdown() {
    {
        std::scoped_lock lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    // Lets one caller at a time join and clear; a later shutdown finds no threads left and
    // returns.
    std::scoped_lock lock(joinMutex_);
    for (auto& thread : threads_) {
        joinOrDetach(thread);
    }
    threads_.clear();
}

void WorkerPool::workerLoop(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
            // An empty queue after the wait means stopping is set, so work queued before the stop
            // is still run.
            if (state->queue.empty()) {
                return;
            }
            work = std::move(state->queue.front());
            state->queue.pop_front();
        }
        // Run with the lock released, so other workers can take items and the work itself may
        // post.
        RunGuarded("worker pool", work);
    }
}

} // namespace tervalo
