// A lane of request work that grows a thread whenever all of its threads are busy.
#include "control/RequestLane.h"

#include "foundation/ThreadEntry.h"

#include <system_error>

namespace tervalo::service {

RequestLane::RequestLane(std::size_t ceiling) : ceiling_(ceiling > 0 ? ceiling : 1) {}

RequestLane::~RequestLane() {
    stop();
}

bool RequestLane::post(Work work) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        return false;
    }
    queue_.push_back(std::move(work));
    if (idle_ >= queue_.size() || threads_.size() >= ceiling_) {
        lock.unlock();
        wake_.notify_one();
        return true;
    }
    try {
        threads_.emplace_back([this] { tervalo::RunGuarded("request lane", [this] { loop(); }); });
    } catch (const std::system_error&) {
        // No thread to be had: the work waits for one of the lane's own, if it has any.
        if (threads_.empty()) {
            queue_.pop_back();
            return false;
        }
    }
    return true;
}

void RequestLane::stop() {
    std::deque<Work> dropped;
    std::vector<std::thread> threads;
    {
        std::scoped_lock lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& work : dropped) {
        work(false);
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

void RequestLane::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) {
            return;
        }
        Work work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            work(true);
        } catch (...) {
            // Work answers its own failures; nothing may end the lane's thread.
        }
        lock.lock();
    }
}

} // namespace tervalo::service
