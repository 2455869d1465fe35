// The registry of running downloads: one cancellation handle per key, removed (and cancelled) as soon as
// the key's task ends, however it ends. One lock, held only to touch the entries.
#pragma once

#include "foundation/Async.h"
#include "threading/CancellationToken.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace winrt::RNFS {

template <typename TKey> class TaskCancellationManager {
public:
    using Task = Windows::Foundation::IAsyncAction;
    using TaskFactory = std::function<Task(System::Threading::CancellationToken)>;

    TaskCancellationManager() : TaskCancellationManager(std::equal_to<TKey>()) {}
    // Throws System::ArgumentNullException ("keyComparer") for an empty equality.
    explicit TaskCancellationManager(std::function<bool(const TKey&, const TKey&)> keyComparer)
        : state_(std::make_shared<State>()) {
        if (!keyComparer) {
            throw System::ArgumentNullException("keyComparer");
        }
        state_->equal = std::move(keyComparer);
    }

    // Registers key and starts the factory's task with the key's token. A key already present throws
    // System::ArgumentException and starts nothing. Returns the task that ends after the job's task and the
    // removal of its entry.
    Task AddAndStart(const TKey& key, const TaskFactory& factory) {
        auto handle = std::make_shared<System::Threading::CancellationTokenSource>();
        {
            std::scoped_lock lock(state_->_gate);
            if (state_->find(key) != state_->_tokens.end()) {
                throw System::ArgumentException("An item with the same key has already been added.", "key");
            }
            state_->_tokens.emplace_back(key, handle);
        }
        Task task;
        try {
            task = factory(handle->Token());
        } catch (...) {
            // A factory that fails before it has a task would otherwise hold the key for good.
            state_->remove(key, handle);
            throw;
        }
        auto [continuation, done] = Task::create();
        std::weak_ptr<State> weak = state_;
        task.Completed([weak, key, handle, done](const Task&, Windows::Foundation::AsyncStatus) mutable {
            if (auto state = weak.lock()) {
                state->remove(key, handle);
            }
            handle->Cancel();
            done.set_value({});
        });
        return continuation;
    }

    // Cancels the key's token; the entry stays until its task ends.
    void Cancel(const TKey& key) {
        std::shared_ptr<System::Threading::CancellationTokenSource> handle;
        {
            std::scoped_lock lock(state_->_gate);
            auto found = state_->find(key);
            if (found == state_->_tokens.end()) {
                return;
            }
            handle = found->second;
        }
        // Cancelling runs the token's callbacks, which must not run under the lock.
        handle->Cancel();
    }

    size_t PendingOperationCount() const {
        std::scoped_lock lock(state_->_gate);
        return state_->_tokens.size();
    }

private:
    struct State {
        std::mutex _gate;
        std::function<bool(const TKey&, const TKey&)> equal;
        std::vector<std::pair<TKey, std::shared_ptr<System::Threading::CancellationTokenSource>>> _tokens;

        auto find(const TKey& key) {
            return std::find_if(_tokens.begin(), _tokens.end(),
                                [&](const auto& entry) { return equal(entry.first, key); });
        }
        void remove(const TKey& key,
                    const std::shared_ptr<System::Threading::CancellationTokenSource>& handle) {
            std::scoped_lock lock(_gate);
            auto found = find(key);
            if (found != _tokens.end() && found->second == handle) {
                _tokens.erase(found);
            }
        }
    };
    // Shared with the continuations, which may run after the registry is gone.
    std::shared_ptr<State> state_;
};

} // namespace winrt::RNFS
