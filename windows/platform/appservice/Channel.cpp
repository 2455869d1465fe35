// The transport under an App Service connection.
#include "appservice/Channel.h"

#include "appservice/Handshake.h"
#include "appservice/WireFormat.h"
#include "foundation/ThreadEntry.h"
#include "win32/Win32.h"

#include <array>
#include <cerrno>
#include <sys/socket.h>

namespace tervalo::appservice {
namespace {

// Moves requests and responses over one socket in both directions. A sent request gets an id and a
// place in the pending table before its frame is written; the reader thread matches the response
// by that id and completes the operation. An incoming request becomes a RequestState that runs on
// the worker pool and is answered once, by the app or with Failure when the handlers and deferrals
// are done. Whoever removes an entry from the pending table completes it, so reply, failed write
// and close never complete the same operation twice.
AppServiceResponse failed(AppServiceResponseStatus status) {
    return AppServiceResponse(status, nullptr);
}

} // namespace

// --- RequestState -------------------------------------------------------------------------------

AppServiceResponseStatus RequestState::respond(const std::optional<ValueSet>& reply,
                                               AppServiceResponseStatus status) {
    {
        std::scoped_lock lock(mutex);
        if (responded) {
            return AppServiceResponseStatus::Failure;
        }
        // Claimed before anything is written, so of two racing answers one is sent and the other
        // gets Failure. The claim stays even if the write then fails.
        responded = true;
    }
    // The state holds the channel weakly, so a request the app keeps does not keep the connection
    // alive; once the channel is gone there is nowhere to answer.
    auto owner = channel.lock();
    if (!owner) {
        return AppServiceResponseStatus::Failure;
    }
    try {
        if (!owner->writeResponse(id, status, reply)) {
            return AppServiceResponseStatus::Failure;
        }
    } catch (const WireError&) {
        // The reply can't travel; tell the sender so it does not wait for it.
        (void)owner->writeResponse(id, AppServiceResponseStatus::MessageSizeTooLarge, std::nullopt);
        return AppServiceResponseStatus::MessageSizeTooLarge;
    }
    return status;
}

void RequestState::takeDeferral() {
    std::scoped_lock lock(mutex);
    ++openDeferrals;
}

void RequestState::completeDeferral() {
    std::unique_lock lock(mutex);
    if (openDeferrals > 0) {
        --openDeferrals;
    }
    finishIfDone(lock);
}

void RequestState::handlersDone() {
    std::unique_lock lock(mutex);
    handlersReturned = true;
    finishIfDone(lock);
}

// Ends the request once the handlers have returned and no deferral is open. A handler that takes
// one deferral and returns leaves the count at 1, so handlersDone does nothing here; the later
// completeDeferral brings it to 0 and finishes. Without handlersReturned, a deferral completed
// inside a running handler would end the request too early.
void RequestState::finishIfDone(std::unique_lock<std::mutex>& lock) {
    if (finished || !handlersReturned || openDeferrals > 0) {
        return;
    }
    finished = true;
    bool answered = responded;
    // respond locks the same non-recursive mutex, so it must be released first. An answer that
    // slips in between is harmless: respond checks the flag again.
    lock.unlock();
    if (!answered) {
        respond(std::nullopt, AppServiceResponseStatus::Failure);
    }
}

// --- Channel ------------------------------------------------------------------------------------

Channel::Channel(Private, UniqueFd socket, Callbacks callbacks, size_t workers)
    : socket_(std::move(socket)), callbacks_(std::move(callbacks)), pool_(workers) {}

std::shared_ptr<Channel> Channel::start(UniqueFd socket, Callbacks callbacks, size_t workers) {
    auto channel = std::make_shared<Channel>(Private{}, std::move(socket), std::move(callbacks), workers);
    // The thread owns a strong reference, so the destructor can't run while readLoop is using the
    // members. The local pointer in turn keeps the channel alive until reader_ has been assigned.
    channel->reader_ = std::thread([self = channel]() mutable {
        tervalo::RunGuarded("App Service channel reader", [&self] { self->readLoop(); });
        // Dropping the last reference may destroy the channel here; nothing may follow.
        self.reset();
    });
    return channel;
}

Channel::~Channel() {
    close();
    // The destructor may be running on the reader thread itself, when that thread dropped the last
    // reference, and a thread can't join itself.
    joinOrDetach(reader_);
    pool_.shutdown();
}

// The socket is shut down but its descriptor stays open until destruction: this wakes a blocked
// reader without letting the number be reused under it. Calling it again is harmless.
// closedLocally_ is set first so that a reader which is just ending sees it and skips onClosed.
void Channel::close() {
    closedLocally_ = true;
    if (!closed_.exchange(true)) {
        ::shutdown(socket_.get(), SHUT_RDWR);
    }
    failPending();
}

void Channel::failPending() {
    std::map<std::uint64_t, AsyncCompleter<AppServiceResponse>> pending;
    {
        std::scoped_lock lock(pendingMutex_);
        // Taking the whole table under the lock makes this call the sole owner of the entries, and
        // the completers then run without the mutex held.
        pending.swap(pending_);
    }
    for (auto& [id, completer] : pending) {
        completer.set_value(failed(AppServiceResponseStatus::Failure));
    }
}

bool Channel::writeAll(const std::vector<std::uint8_t>& bytes) {
    // One writer at a time, or the bytes of two frames would mix on the stream.
    std::scoped_lock lock(writeMutex_);
    if (closed_) {
        return false;
    }
    // A failed send may have left part of a frame behind, after which the peer can't find the next
    // one. Shutting down ends the reader, which marks the channel closed and fails the other
    // requests.
    if (!sendAll(socket_.get(), bytes)) {
        ::shutdown(socket_.get(), SHUT_RDWR);
        return false;
    }
    return true;
}

IAsyncOperation<AppServiceResponse> Channel::send(const ValueSet& message) {
    auto [operation, completer] = IAsyncOperation<AppServiceResponse>::create();
    std::vector<std::uint8_t> frame;
    std::uint64_t id = 0;
    {
        std::scoped_lock lock(pendingMutex_);
        id = nextId_++;
    }
    try {
        frame = encodeFrame(RequestFrame{id, message});
    } catch (const WireError&) {
        completer.set_value(failed(AppServiceResponseStatus::MessageSizeTooLarge));
        return operation;
    }
    {
        std::scoped_lock lock(pendingMutex_);
        // Checked under the same lock as the insert. Closing sets closed_ before failPending takes
        // this lock, so a request either sees the flag here or is in the table in time to be
        // failed; none is left waiting.
        if (closed_) {
            completer.set_value(failed(AppServiceResponseStatus::Failure));
            return operation;
        }
        // Registered before the write, since the reply can arrive before writeAll returns.
        pending_.emplace(id, completer);
    }
    if (!writeAll(frame)) {
        std::optional<AsyncCompleter<AppServiceResponse>> owned;
        {
            std::scoped_lock lock(pendingMutex_);
            auto it = pending_.find(id);
            // The entry may already be gone if a close failed it meanwhile; then it has been
            // completed and must be left alone.
            if (it != pending_.end()) {
                owned = it->second;
                pending_.erase(it);
            }
        }
        if (owned) {
            owned->set_value(failed(AppServiceResponseStatus::Failure));
        }
    }
    return operation;
}

bool Channel::writeResponse(std::uint64_t id, AppServiceResponseStatus status,
                            const std::optional<ValueSet>& message) {
    // Encoding happens before the write lock is taken, and its WireError goes to the caller;
    // respond relies on that to send a reply without a message instead.
    return writeAll(encodeFrame(ResponseFrame{id, static_cast<std::uint8_t>(status), message}));
}

void Channel::readLoop() {
    std::vector<std::uint8_t> payload;
    for (;;) {
        std::array<std::uint8_t, 4> prefix{};
        if (!recvAll(socket_.get(), prefix.data(), prefix.size())) {
            break;
        }
        try {
            std::uint32_t length = decodeLength(prefix);
            payload.resize(length);
            if (!recvAll(socket_.get(), payload.data(), length)) {
                break;
            }
            Frame frame = decodePayload(payload);
            if (auto* request = std::get_if<RequestFrame>(&frame)) {
                auto state = std::make_shared<RequestState>();
                state->channel = weak_from_this();
                state->id = request->id;
                state->message = request->message;
                // Handlers run off the reader thread, so one that sends a request on this
                // connection and waits for the reply doesn't block the thread that must read it.
                // The job copies the callback and holds no strong reference to the channel.
                pool_.post([state, onRequest = callbacks_.onRequest] {
                    // A handler's failure must not take the connection down; it is logged.
                    tervalo::RunGuarded("App Service request handler", [&] {
                        if (onRequest) {
                            onRequest(state);
                        }
                    });
                    // Runs after a failed handler too, so the sender still gets a response.
                    state->handlersDone();
                });
            } else if (auto* response = std::get_if<ResponseFrame>(&frame)) {
                std::optional<AsyncCompleter<AppServiceResponse>> completer;
                {
                    std::scoped_lock lock(pendingMutex_);
                    auto it = pending_.find(response->id);
                    // A response whose id is not pending is dropped without closing the
                    // connection.
                    if (it != pending_.end()) {
                        completer = it->second;
                        pending_.erase(it);
                    }
                }
                if (completer) {
                    auto message =
                        response->message ? std::make_shared<ValueSet>(*response->message) : nullptr;
                    completer->set_value(
                        AppServiceResponse(static_cast<AppServiceResponseStatus>(response->status), message));
                }
            } else {
                throw WireError("handshake frame on an open connection");
            }
        } catch (const WireError& error) {
            OutputDebugStringA(
                ("App Service connection closed: " + std::string(error.what()) + "\n").c_str());
            break;
        }
    }
    bool wasOpen = !closed_.exchange(true);
    ::shutdown(socket_.get(), SHUT_RDWR);
    failPending();
    // onClosed is raised only when the reader was the first to mark the channel closed and close()
    // has not been called here.
    if (wasOpen && !closedLocally_ && callbacks_.onClosed) {
        callbacks_.onClosed();
    }
}

} // namespace tervalo::appservice
