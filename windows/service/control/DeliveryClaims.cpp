// One held set of keys under a lock, with a wake-up for the requests waiting on them.
#include "control/DeliveryClaims.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace tervalo::service {

struct DeliveryClaims::State {
    std::mutex mutex;
    std::condition_variable released;
    std::multiset<std::u16string> held;
};

DeliveryClaims::DeliveryClaims() : state_(std::make_shared<State>()) {}

std::shared_ptr<void> DeliveryClaims::claim(const std::u16string& key, std::chrono::milliseconds patience) {
    std::unique_lock lock(state_->mutex);
    state_->released.wait_for(lock, patience, [&] { return !state_->held.contains(key); });
    auto held = state_->held.insert(key);
    return std::shared_ptr<void>(nullptr, [state = state_, held](void*) {
        {
            std::scoped_lock release(state->mutex);
            state->held.erase(held);
        }
        state->released.notify_all();
    });
}

} // namespace tervalo::service
