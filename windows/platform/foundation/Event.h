// Platform events: handlers added and revoked by token, called outside the event's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace winrt {

struct event_token {
    std::int64_t value = 0;
    friend bool operator==(event_token, event_token) = default;
};

template <typename Delegate> class event {
public:
    event_token add(Delegate handler) {
        std::scoped_lock lock(mutex_);
        // Incremented before use, so the first token is 1 and a default event_token, whose value
        // is 0, matches no handler.
        event_token token{++lastToken_};
        handlers_.emplace_back(token, std::move(handler));
        return token;
    }
    void remove(event_token token) {
        std::scoped_lock lock(mutex_);
        std::erase_if(handlers_, [&](const auto& entry) { return entry.first == token; });
    }
    bool empty() const {
        std::scoped_lock lock(mutex_);
        return handlers_.empty();
    }
    template <typename... Args> void operator()(Args&&... args) const {
        std::vector<std::pair<event_token, Delegate>> handlers;
        {
            std::scoped_lock lock(mutex_);
            // Copied under the lock and called without it, so a handler may add or remove handlers
            // without deadlock. A handler removed during a round still runs in that round, and one
            // added waits for the next.
            handlers = handlers_;
        }
        for (auto& entry : handlers) {
            // Passed as lvalues, not forwarded: a moved-from argument would reach the later
            // handlers empty.
            entry.second(args...);
        }
    }

private:
    mutable std::mutex mutex_;
    std::int64_t lastToken_ = 0;
    std::vector<std::pair<event_token, Delegate>> handlers_;
};

} // namespace winrt
