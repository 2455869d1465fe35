// The video server's connections between requests: parked in epoll sets, so that an idle, half-sent
// or slowly read connection holds no thread. A thread takes a connection only while bytes can move: to
// read what arrived, to serve a request whose head is whole, or to send more of a reply. Each thread
// waits on its own epoll set; a connection stays with one thread.
#pragma once

#include "http/ConnectionStream.h"
#include "http/RequestHead.h"

#include "foundation/UniqueFd.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tervalo::service {

struct ConnectionSettings {
    std::size_t threads = 1;
    std::size_t requestsPerConnection = 5;
    std::chrono::milliseconds keepAlive{5000};    // idle between requests
    std::chrono::milliseconds headDeadline{5000}; // from a head's first byte to its end
    std::chrono::milliseconds sendStall{60000};   // a reply that makes no progress for this long
    std::chrono::milliseconds linger{2000};       // reading what a closing client still sends
    std::chrono::milliseconds retireGrace{10000}; // after retire: replies under way may go on this long
    RequestLimits limits;
};

class ConnectionLoop {
public:
    // Serves one request head read from the stream (the HTTP library's request processing): answers
    // false when the connection can't go on; sets connectionClosed when the request asked to close.
    using Serve = std::function<bool(ConnectionStream& stream, bool lastRequest, bool& connectionClosed)>;

    // Starts the threads. Throws std::system_error when a thread or the epoll set can't be made.
    ConnectionLoop(ConnectionSettings settings, Serve serve);
    // Closes every connection, ending replies that are under way, and joins the threads.
    ~ConnectionLoop();
    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

    // Takes over an accepted socket (ownership included). Call from one thread at a time.
    void adopt(int socket);
    // Serves no further request, so that the listening can end without cutting replies: connections
    // between requests close cleanly now (what the client sent is read and dropped, so it sees a close,
    // not a reset), replies under way go on to their end and then close, and what is still open after
    // retireGrace is closed. Returns once no request is being served; call after the last adopt.
    void retire();
    // How many connections are open now.
    [[nodiscard]] std::size_t connectionCount() const;

private:
    struct Connection;

    void stopThreads();
    void runEvents(int set);
    void runTimer();
    void handle(const std::shared_ptr<Connection>& connection, std::uint32_t events);
    void readInput(Connection& connection);
    void serveBuffered(Connection& connection);
    void sendReply(Connection& connection);
    void finishReply(Connection& connection);
    void closeGently(Connection& connection);
    void drain(Connection& connection);
    void arm(Connection& connection, std::uint32_t events);
    void close(Connection& connection);
    [[nodiscard]] std::shared_ptr<Connection> find(std::uint64_t id) const;
    [[nodiscard]] std::vector<std::shared_ptr<Connection>> snapshot() const;

    ConnectionSettings settings_;
    Serve serve_;
    tervalo::UniqueFd wake_; // an eventfd that stays readable once the loop stops, so every thread sees it
    std::vector<tervalo::UniqueFd> sets_; // one epoll set per thread
    std::size_t nextSet_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> retiring_{false};

    mutable std::mutex registryMutex_; // guards the fields below
    std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections_;
    std::uint64_t nextId_ = 1;

    std::mutex timerMutex_; // guards retireBy_
    std::condition_variable timerWake_;
    std::chrono::steady_clock::time_point retireBy_;

    std::vector<std::thread> threads_;
    std::thread timer_;
};

} // namespace tervalo::service
