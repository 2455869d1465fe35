// Counts the handlers running on the service state so that teardown can wait for them, and turns
// away handlers that arrive once teardown has begun. Shared by the handlers, so it outlives the state.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tervalo::service {

class RequestTracker : public std::enable_shared_from_this<RequestTracker> {
public:
    // Held while a handler runs; empty when teardown has begun and the handler must not run.
    class Guard {
    public:
        Guard() = default;
        explicit Guard(std::shared_ptr<RequestTracker> tracker) : tracker_(std::move(tracker)) {}
        Guard(Guard&&) = default;
        Guard& operator=(Guard&&) = default;
        ~Guard() {
            if (tracker_) {
                tracker_->leave();
            }
        }
        explicit operator bool() const { return tracker_ != nullptr; }

    private:
        std::shared_ptr<RequestTracker> tracker_;
    };

    Guard enter() {
        std::scoped_lock lock(mutex_);
        if (closing_) {
            return Guard();
        }
        ++running_;
        return Guard(shared_from_this());
    }
    // Turns away new handlers and waits for the running ones.
    void closeAndWait() {
        std::unique_lock lock(mutex_);
        closing_ = true;
        idle_.wait(lock, [&] { return running_ == 0; });
    }

private:
    void leave() {
        std::scoped_lock lock(mutex_);
        if (--running_ == 0) {
            idle_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
    bool closing_ = false;
};

} // namespace tervalo::service
