// Cancellation sources, tokens and registrations.
#include "threading/CancellationToken.h"

#include <vector>

namespace System::Threading {

// A source and its tokens share one state through shared pointers, while a registration holds it
// weakly together with its callback's id. Register adds a callback to the state's map, Dispose
// takes it out, and Cancel sets the flag and empties the map. The state's mutex guards all of
// these, but callbacks run after it is released, so they may use the same token or registration
// again without deadlock.
CancellationTokenRegistration&
CancellationTokenRegistration::operator=(CancellationTokenRegistration&& other) noexcept {
    if (this != &other) {
        // The callback held so far has to be removed first, or its id would be lost and it would
        // stay registered.
        Dispose();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void CancellationTokenRegistration::Dispose() noexcept {
    if (auto state = state_.lock(); state && id_ != 0) {
        std::function<void()> removed;
        {
            std::scoped_lock lock(state->mutex);
            auto found = state->callbacks.find(id_);
            // Cancel may already have taken the whole map, and then there is nothing to erase.
            if (found != state->callbacks.end()) {
                removed = std::move(found->second);
                state->callbacks.erase(found);
            }
        }
        // removed dies here, outside the lock: its captures may own more than the registration knows.
    }
    state_.reset();
    id_ = 0;
}

bool CancellationToken::IsCancellationRequested() const {
    if (!state_) {
        return false;
    }
    std::scoped_lock lock(state_->mutex);
    return state_->cancelled;
}

void CancellationToken::ThrowIfCancellationRequested() const {
    if (IsCancellationRequested()) {
        throw OperationCanceledException();
    }
}

CancellationTokenRegistration CancellationToken::Register(std::function<void()> callback) const {
    if (!state_) {
        return {};
    }
    std::uint64_t id = 0;
    {
        std::scoped_lock lock(state_->mutex);
        // Ids start at 1, so an id still 0 below means the token was cancelled. In that case
        // callback has not been moved from and can still be called.
        if (!state_->cancelled) {
            id = state_->nextId++;
            state_->callbacks.emplace(id, std::move(callback));
        }
    }
    if (id == 0) {
        callback();
        return {};
    }
    return CancellationTokenRegistration(state_, id);
}

bool CancellationTokenSource::IsCancellationRequested() const {
    std::scoped_lock lock(state_->mutex);
    return state_->cancelled;
}

void CancellationTokenSource::Cancel() {
    std::map<std::uint64_t, std::function<void()>> callbacks;
    {
        std::scoped_lock lock(state_->mutex);
        if (state_->cancelled) {
            return;
        }
        state_->cancelled = true;
        // Flag and map change under one lock: a concurrent Register either lands in the map taken
        // here or sees the flag and runs its callback itself.
        callbacks.swap(state_->callbacks);
    }
    // The map is ordered by id, so callbacks run in the order they were registered.
    for (auto& [id, callback] : callbacks) {
        callback();
    }
}

} // namespace System::Threading
