// Asynchronous operations as the platform hands them out: awaited with get(), or continued with
// Completed()/then(). A producer settles an operation once through its AsyncCompleter.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace winrt::Windows::Foundation {

// Links a producer and its consumers through one shared, mutex-guarded state. create() makes the
// state and hands out both ends: the completer moves it once from Started to a final status, and
// the operation waits for that or registers a continuation. Settling wakes blocked get() calls
// first and then runs the stored continuations on the producer's thread. then() builds on
// Completed() and get() to settle a second operation from the outcome of the first.
enum class AsyncStatus { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

// The result of an action that has no value.
struct Unit {};

template <typename T> class IAsyncOperation;

namespace detail {
// The mutex guards every other field. A value is present only with status Completed and an error
// only with status Error, because settle() writes each pair under one lock.
template <typename T> struct AsyncState {
    std::mutex mutex;
    std::condition_variable settled;
    AsyncStatus status = AsyncStatus::Started;
    std::optional<T> value;
    std::exception_ptr error;
    std::vector<std::function<void()>> continuations;
};
} // namespace detail

// Copies share the state, so the first one to settle wins. A producer has to settle on every path,
// since get() waits without a timeout.
template <typename T> class AsyncCompleter {
public:
    explicit AsyncCompleter(std::shared_ptr<detail::AsyncState<T>> state) : state_(std::move(state)) {}

    // Each answers false when the operation was already settled.
    bool set_value(T value) {
        return settle([&](detail::AsyncState<T>& s) {
            s.value = std::move(value);
            s.status = AsyncStatus::Completed;
        });
    }
    bool set_exception(std::exception_ptr error) {
        return settle([&](detail::AsyncState<T>& s) {
            s.error = std::move(error);
            s.status = AsyncStatus::Error;
        });
    }
    // Only marks the operation and does not stop the producer's work; a set_value that comes later
    // answers false.
    bool cancel() {
        return settle([](detail::AsyncState<T>& s) { s.status = AsyncStatus::Canceled; });
    }

private:
    template <typename F> bool settle(F&& apply) {
        std::vector<std::function<void()>> continuations;
        {
            std::scoped_lock lock(state_->mutex);
            if (state_->status != AsyncStatus::Started) {
                return false;
            }
            apply(*state_);
            // Taking the list out also ends the cycle in which the state holds a continuation that
            // holds the state.
            continuations.swap(state_->continuations);
        }
        state_->settled.notify_all();
        // Runs after the lock is released, because continuations call Status() and get(), which
        // take the same non-recursive mutex.
        for (auto& continuation : continuations) {
            continuation();
        }
        return true;
    }
    std::shared_ptr<detail::AsyncState<T>> state_;
};

struct hresult_canceled : std::runtime_error {
    hresult_canceled() : std::runtime_error("The operation was canceled.") {}
};

template <typename T> class IAsyncOperation {
public:
    using result_type = T;

    static std::pair<IAsyncOperation, AsyncCompleter<T>> create() {
        auto state = std::make_shared<detail::AsyncState<T>>();
        return {IAsyncOperation(state), AsyncCompleter<T>(state)};
    }
    static IAsyncOperation from_value(T value) {
        auto [operation, completer] = create();
        completer.set_value(std::move(value));
        return operation;
    }

    // Has no state yet; assign a created operation before calling any other member.
    IAsyncOperation() = default;

    AsyncStatus Status() const {
        std::scoped_lock lock(state_->mutex);
        return state_->status;
    }

    // Blocks until settled; rethrows the operation's error, throws hresult_canceled when cancelled.
    T get() const {
        std::unique_lock lock(state_->mutex);
        state_->settled.wait(lock, [&] { return state_->status != AsyncStatus::Started; });
        if (state_->status == AsyncStatus::Error) {
            std::rethrow_exception(state_->error);
        }
        if (state_->status == AsyncStatus::Canceled) {
            throw hresult_canceled();
        }
        // Returns a copy, so get() can be called repeatedly and by several continuations.
        return *state_->value;
    }

    // Runs handler once settled, on the settling thread (or at once when already settled).
    void Completed(std::function<void(const IAsyncOperation&, AsyncStatus)> handler) const {
        IAsyncOperation self = *this;
        auto run = [self, handler = std::move(handler)] { handler(self, self.Status()); };
        {
            std::scoped_lock lock(state_->mutex);
            // The check and the push share one lock with settle(), so a handler is either in the
            // list that settle() takes or sees the final status here. It can't be missed or run
            // twice.
            if (state_->status == AsyncStatus::Started) {
                state_->continuations.push_back(std::move(run));
                return;
            }
        }
        run();
    }

    // A continuation that takes this operation's value; errors and cancellation pass through.
    template <typename F> auto then(F continuation) const {
        using R = std::invoke_result_t<F, T>;
        auto created = IAsyncOperation<R>::create();
        IAsyncOperation<R> next = created.first;
        AsyncCompleter<R> completer = created.second;
        // std::function needs a copyable target, so the continuation passed to then() must be
        // copyable too.
        Completed([completer, continuation = std::move(continuation)](const IAsyncOperation& done,
                                                                      AsyncStatus) mutable {
            try {
                // get() doesn't block here, as this operation is already settled. It throws for an
                // error or a cancellation, which skips the continuation and lands in the matching
                // catch; an exception from the continuation itself takes the same route.
                completer.set_value(continuation(done.get()));
            } catch (const hresult_canceled&) {
                completer.cancel();
            } catch (...) {
                completer.set_exception(std::current_exception());
            }
        });
        return next;
    }

private:
    explicit IAsyncOperation(std::shared_ptr<detail::AsyncState<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::AsyncState<T>> state_;
};

using IAsyncAction = IAsyncOperation<Unit>;

} // namespace winrt::Windows::Foundation
