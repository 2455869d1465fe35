// Edge of the transport: one-shot epoll readiness, a per-connection owner lock, deadlines checked by a
// timer thread, closes that let the client read the last reply before the connection goes.
#include "http/ConnectionLoop.h"

#include "foundation/ThreadEntry.h"
#include "http/ConnectionStream.h"
#include "http/FileSend.h"
#include "http/OutgoingReply.h"
#include "http/RecentFile.h"

#include "foundation/UniqueFd.h"
#include "win32/Win32.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace tervalo::service {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t wakeId = 0;
constexpr std::chrono::milliseconds timerStep{200};
constexpr std::size_t kReadStep = 16 * 1024;
constexpr char continueReply[] = "HTTP/1.1 100 Continue\r\n\r\n";

// Whether the library's reply ends the connection: it says so, or answers a request it could not parse.
bool replyCloses(const OutgoingReply& reply) {
    const std::string& text = reply.firstText();
    std::size_t headEnd = text.find("\r\n\r\n");
    std::string_view head(text.data(), headEnd == std::string::npos ? text.size() : headEnd + 2);
    if (head.size() < 12 || head.substr(0, 5) != "HTTP/") {
        return true;
    }
    int status = std::atoi(std::string(head.substr(9, 3)).c_str());
    if (status == 400 || status == 413 || status == 414 || status == 431) {
        return true;
    }
    return head.find("\r\nConnection: close\r\n") != std::string_view::npos;
}

} // namespace

struct ConnectionLoop::Connection {
    enum class Phase { Reading, Sending, Lingering, Closed };

    // Held by the one thread that works on the connection, for as long as it does (reading, serving a
    // request, sending); the timer only tries it, so a connection at work is never timed out.
    std::mutex mutex;
    std::uint64_t id = 0;
    int set = -1; // the epoll set it waits in, one thread's
    tervalo::UniqueFd socket;
    ConnectionEnds ends;
    Phase phase = Phase::Reading;
    Clock::time_point since;  // Reading: idle or head started since; Sending: last progress; Lingering: start
    bool headStarted = false; // Reading: some bytes of the next head have arrived
    bool continueSent = false;
    bool peerClosed = false;
    std::size_t served = 0;
    std::string input;
    OutgoingReply reply;
    bool closeAfterReply = false;
    RecentFile recentFile; // the file of its last reply, for the next request
};

ConnectionLoop::ConnectionLoop(ConnectionSettings settings, Serve serve)
    : settings_(std::move(settings)), serve_(std::move(serve)) {
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) {
        throw std::system_error(errno, std::generic_category(), "connection loop");
    }
    // One set per thread, as nginx has one per worker: a connection's events wake the thread that
    // served it last, not whichever has slept longest.
    for (std::size_t i = 0; i < std::max<std::size_t>(settings_.threads, 1); ++i) {
        tervalo::UniqueFd set(::epoll_create1(EPOLL_CLOEXEC));
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = wakeId;
        if (!set || ::epoll_ctl(set.get(), EPOLL_CTL_ADD, wake_.get(), &event) != 0) {
            throw std::system_error(errno, std::generic_category(), "connection loop");
        }
        sets_.push_back(std::move(set));
    }
    try {
        for (const auto& set : sets_) {
            threads_.emplace_back([this, set = set.get()] {
                tervalo::RunGuarded("HTTP connection loop", [this, set] { runEvents(set); });
            });
        }
        timer_ =
            std::thread([this] { tervalo::RunGuarded("HTTP connection timer", [this] { runTimer(); }); });
    } catch (...) {
        stopThreads();
        throw;
    }
}

void ConnectionLoop::stopThreads() {
    {
        std::scoped_lock lock(timerMutex_);
        stopping_ = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    timerWake_.notify_all();
    for (auto& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    if (timer_.joinable()) {
        timer_.join();
    }
    threads_.clear();
}

ConnectionLoop::~ConnectionLoop() {
    stopThreads();
    // No thread works on a connection any more.
    for (auto& connection : snapshot()) {
        close(*connection);
    }
}

void ConnectionLoop::adopt(int socket) {
    auto connection = std::make_shared<Connection>();
    connection->socket.reset(socket);
    if (stopping_) {
        return;
    }
    // A blocking socket would hold a worker in send past a stop: such a connection is not served at all.
    int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
        OutputDebugStringA(("HTTP server: refused a connection that can't be made non-blocking: " +
                            std::string(std::strerror(errno)) + "\n")
                               .c_str());
        return;
    }
    // Replies are sent whole, in as few calls as the socket allows: nothing waits for acknowledgements.
    int yes = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    connection->since = Clock::now();
    connection->ends = ConnectionEnds::of(socket);
    connection->set = sets_[nextSet_++ % sets_.size()].get();
    {
        std::scoped_lock lock(registryMutex_);
        connection->id = nextId_++;
        connections_.emplace(connection->id, connection);
    }
    // Registered disarmed: the request has often arrived with the connection, and is served here at
    // once rather than after waking another thread for it.
    epoll_event event{};
    event.events = EPOLLONESHOT;
    event.data.u64 = connection->id;
    {
        std::scoped_lock lock(connection->mutex);
        if (::epoll_ctl(connection->set, EPOLL_CTL_ADD, socket, &event) != 0) {
            close(*connection);
            return;
        }
    }
    handle(connection, EPOLLIN);
}

void ConnectionLoop::retire() {
    {
        std::scoped_lock lock(timerMutex_);
        retireBy_ = Clock::now() + settings_.retireGrace;
        retiring_ = true;
    }
    // Taking each connection's lock waits for a request being served; a connection woken after this
    // sees retiring_ and serves nothing new.
    for (auto& connection : snapshot()) {
        std::scoped_lock lock(connection->mutex);
        if (connection->phase == Connection::Phase::Reading) {
            closeGently(*connection);
        }
    }
}

std::size_t ConnectionLoop::connectionCount() const {
    std::scoped_lock lock(registryMutex_);
    return connections_.size();
}

std::shared_ptr<ConnectionLoop::Connection> ConnectionLoop::find(std::uint64_t id) const {
    std::scoped_lock lock(registryMutex_);
    auto found = connections_.find(id);
    return found == connections_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<ConnectionLoop::Connection>> ConnectionLoop::snapshot() const {
    std::scoped_lock lock(registryMutex_);
    std::vector<std::shared_ptr<Connection>> all;
    all.reserve(connections_.size());
    for (const auto& [id, connection] : connections_) {
        all.push_back(connection);
    }
    return all;
}

void ConnectionLoop::runEvents(int set) {
    while (!stopping_) {
        epoll_event event{};
        int ready = ::epoll_wait(set, &event, 1, -1);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (ready <= 0 || event.data.u64 == wakeId) {
            continue;
        }
        if (auto connection = find(event.data.u64)) {
            handle(connection, event.events);
        }
    }
}

void ConnectionLoop::runTimer() {
    std::unique_lock wait(timerMutex_);
    while (!stopping_) {
        if (timerWake_.wait_for(wait, timerStep, [this] { return stopping_.load(); })) {
            return;
        }
        auto now = Clock::now();
        bool retired = retiring_ && now >= retireBy_;
        for (auto& connection : snapshot()) {
            std::unique_lock lock(connection->mutex, std::try_to_lock);
            if (!lock.owns_lock()) {
                continue;
            }
            if (retired) {
                close(*connection);
                continue;
            }
            std::chrono::milliseconds allowed{};
            switch (connection->phase) {
            case Connection::Phase::Reading:
                allowed = connection->headStarted ? settings_.headDeadline : settings_.keepAlive;
                break;
            case Connection::Phase::Sending:
                allowed = settings_.sendStall;
                break;
            case Connection::Phase::Lingering:
                allowed = settings_.linger;
                break;
            case Connection::Phase::Closed:
                continue;
            }
            if (now - connection->since > allowed) {
                close(*connection);
            }
        }
    }
}

void ConnectionLoop::handle(const std::shared_ptr<Connection>& connection, std::uint32_t events) {
    std::scoped_lock lock(connection->mutex);
    try {
        switch (connection->phase) {
        case Connection::Phase::Reading:
            if (retiring_) {
                closeGently(*connection);
                break;
            }
            readInput(*connection);
            if (connection->phase == Connection::Phase::Reading) {
                serveBuffered(*connection);
            }
            break;
        case Connection::Phase::Sending:
            if ((events & (EPOLLERR | EPOLLHUP)) != 0 && (events & EPOLLOUT) == 0) {
                close(*connection);
                break;
            }
            sendReply(*connection);
            if (connection->phase == Connection::Phase::Reading) {
                serveBuffered(*connection);
            }
            break;
        case Connection::Phase::Lingering:
            drain(*connection);
            break;
        case Connection::Phase::Closed:
            break;
        }
    } catch (...) {
        // Out of memory while serving, say: this connection ends, the server goes on.
        close(*connection);
    }
}

void ConnectionLoop::readInput(Connection& connection) {
    // A head can't be longer than its limits (plus a small body to skip): more is never buffered.
    std::size_t most = longestIncomplete(settings_.limits);
    char buffer[kReadStep];
    while (connection.input.size() < most) {
        ssize_t got = ::recv(connection.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            connection.input.append(buffer, static_cast<std::size_t>(got));
            if (static_cast<std::size_t>(got) < sizeof buffer) {
                return; // the socket is drained for now; more wakes the connection again
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (got < 0) {
            close(connection);
            return;
        }
        // The client will send no more; a request it sent whole before is still answered.
        connection.peerClosed = true;
        return;
    }
}

void ConnectionLoop::serveBuffered(Connection& connection) {
    while (!stopping_) {
        RequestHead request = readRequestHead(connection.input, settings_.limits);
        if (request.state == RequestHead::State::Incomplete) {
            if (connection.peerClosed || connection.input.size() >= longestIncomplete(settings_.limits)) {
                close(connection);
                return;
            }
            if (request.started && !connection.headStarted) {
                connection.headStarted = true;
                connection.since = Clock::now();
            }
            if (request.waitsForContinue && !connection.continueSent) {
                connection.continueSent = true;
                ::send(connection.socket.get(), continueReply, sizeof continueReply - 1,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            arm(connection, EPOLLIN | EPOLLRDHUP);
            return;
        }
        connection.headStarted = false;
        connection.continueSent = false;
        if (request.state == RequestHead::State::Refused) {
            std::string reply = refusalReply(request.status);
            connection.reply.addText(reply.data(), reply.size());
            connection.closeAfterReply = true;
            connection.input.clear();
        } else {
            bool last = ++connection.served >= settings_.requestsPerConnection;
            bool connectionClosed = false;
            bool ok = false;
            {
                FileSendScope fileSend;
                RecentFileScope recent(connection.recentFile);
                ConnectionStream stream(connection.ends, request, connection.reply);
                ok = serve_(stream, last, connectionClosed);
            }
            connection.closeAfterReply =
                !ok || last || connectionClosed || request.closeAfterReply || replyCloses(connection.reply);
            if (connection.closeAfterReply) {
                connection.input.clear();
            } else {
                connection.input.erase(0, request.consumed);
            }
        }
        connection.phase = Connection::Phase::Sending;
        connection.since = Clock::now();
        sendReply(connection);
        if (connection.phase != Connection::Phase::Reading) {
            return;
        }
    }
}

void ConnectionLoop::sendReply(Connection& connection) {
    std::uint64_t sent = 0;
    OutgoingReply::Progress progress = connection.reply.send(connection.socket.get(), sent);
    if (sent > 0) {
        connection.since = Clock::now();
    }
    if (progress == OutgoingReply::Progress::Failed || stopping_) {
        close(connection);
        return;
    }
    if (progress == OutgoingReply::Progress::Blocked) {
        arm(connection, EPOLLOUT);
        return;
    }
    finishReply(connection);
}

// A reply has gone out whole: the connection closes, or waits for (or goes on with) the next request.
void ConnectionLoop::finishReply(Connection& connection) {
    connection.since = Clock::now();
    if (connection.closeAfterReply || connection.peerClosed || retiring_) {
        closeGently(connection);
        return;
    }
    connection.phase = Connection::Phase::Reading;
    connection.headStarted = !connection.input.empty();
    if (connection.input.empty() && connection.input.capacity() > kReadStep) {
        connection.input.shrink_to_fit(); // a long head once: not held by an idle connection
    }
}

void ConnectionLoop::closeGently(Connection& connection) {
    // Closing with bytes unread would reset the connection, and the client could lose the reply:
    // end our side, then read what the client still sends until it closes too.
    connection.since = Clock::now();
    ::shutdown(connection.socket.get(), SHUT_WR);
    connection.phase = Connection::Phase::Lingering;
    drain(connection);
}

void ConnectionLoop::drain(Connection& connection) {
    char buffer[kReadStep];
    for (;;) {
        ssize_t got = ::recv(connection.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0 || (got < 0 && errno == EINTR)) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            arm(connection, EPOLLIN | EPOLLRDHUP);
            return;
        }
        close(connection);
        return;
    }
}

void ConnectionLoop::arm(Connection& connection, std::uint32_t events) {
    epoll_event event{};
    event.events = events | EPOLLONESHOT;
    event.data.u64 = connection.id;
    if (::epoll_ctl(connection.set, EPOLL_CTL_MOD, connection.socket.get(), &event) != 0) {
        close(connection);
    }
}

void ConnectionLoop::close(Connection& connection) {
    if (connection.phase == Connection::Phase::Closed) {
        return;
    }
    connection.phase = Connection::Phase::Closed;
    ::epoll_ctl(connection.set, EPOLL_CTL_DEL, connection.socket.get(), nullptr);
    connection.socket.reset();
    connection.reply.clear();
    connection.recentFile.clear();
    connection.input.clear();
    connection.input.shrink_to_fit();
    std::scoped_lock lock(registryMutex_);
    connections_.erase(connection.id);
}

} // namespace tervalo::service
