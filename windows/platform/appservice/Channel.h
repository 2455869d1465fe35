// The transport under an App Service connection: one stream socket, a reader thread that decodes frames,
// a worker pool for incoming requests, and the table of sent requests awaiting their replies.
// A malformed frame closes the channel; closing fails every pending request with Failure.
#pragma once

#include "appservice/AppServiceConnection.h"
#include "foundation/UniqueFd.h"
#include "foundation/WorkerPool.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace tervalo::appservice {

using winrt::Windows::ApplicationModel::AppService::AppServiceResponse;
using winrt::Windows::ApplicationModel::AppService::AppServiceResponseStatus;
using winrt::Windows::Foundation::AsyncCompleter;
using winrt::Windows::Foundation::IAsyncOperation;
using winrt::Windows::Foundation::Collections::ValueSet;

class Channel;

// One incoming request: its message, whether it was answered, and the deferrals that keep it open.
struct RequestState {
    std::weak_ptr<Channel> channel;
    std::uint64_t id = 0;
    ValueSet message;

    std::mutex mutex;
    bool responded = false;
    int openDeferrals = 0;
    bool handlersReturned = false;
    bool finished = false;

    AppServiceResponseStatus respond(const std::optional<ValueSet>& reply, AppServiceResponseStatus status);
    void takeDeferral();
    void completeDeferral();
    void handlersDone();

private:
    void finishIfDone(std::unique_lock<std::mutex>& lock);
};

class Channel : public std::enable_shared_from_this<Channel> {
public:
    struct Callbacks {
        std::function<void(const std::shared_ptr<RequestState>&)> onRequest;
        std::function<void()> onClosed;
    };

    struct Private {};

    // Starts reading. The channel lives until the socket closes and its last owner lets go.
    static std::shared_ptr<Channel> start(UniqueFd socket, Callbacks callbacks, size_t workers);
    Channel(Private, UniqueFd socket, Callbacks callbacks, size_t workers);
    ~Channel();

    IAsyncOperation<AppServiceResponse> send(const ValueSet& message);
    [[nodiscard]] bool writeResponse(std::uint64_t id, AppServiceResponseStatus status,
                                     const std::optional<ValueSet>& message);
    // Closes from this side; the peer sees the socket close. The closed callback is not raised.
    void close();
    bool isClosed() const { return closed_.load(); }

private:
    void readLoop();
    [[nodiscard]] bool writeAll(const std::vector<std::uint8_t>& bytes);
    void failPending();

    UniqueFd socket_;
    Callbacks callbacks_;
    WorkerPool pool_;
    std::thread reader_;
    std::atomic<bool> closed_ = false;
    std::atomic<bool> closedLocally_ = false;

    std::mutex writeMutex_;

    std::mutex pendingMutex_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, AsyncCompleter<AppServiceResponse>> pending_;
};

} // namespace tervalo::appservice
