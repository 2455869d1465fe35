// Start and stop of the video server: one listening task and one start reporter per start, both
// owned and joined, sharing the start's once-only report.
#include "http/TCPServer.h"

#include "foundation/ThreadEntry.h"
#include "http/ConnectionLoop.h"
#include "http/RouteTable.h"
#include "http/VideoListStore.h"
#include "win32/Win32.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// ListeningServer reaches into cpp-httplib 0.11.4: it overrides process_and_close_socket, calls
// process_request (whose request set-up runs after the library's own Range parsing), swaps svr_sock_ and
// sets new_task_queue. Another version may rename or rework any of
// them, so the build takes this version only (here and in CMakeLists.txt).
#ifndef CPPHTTPLIB_VERSION
#error "cpp-httplib 0.11.4 is required: ListeningServer overrides its internals"
#endif

namespace tervalo::service {

static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "cpp-httplib 0.11.4 is required: ListeningServer overrides its internals");

// The library's server with the listening socket closable by us, so that a stop can answer whether
// its close succeeded, and with connections of our own transport: the library's loop holds a worker
// for each connection, idle or not, for as long as it lives. The library's accept loop hands each
// socket to the connection loop of the current start; the library parses and routes each request.
class ListeningServer : public httplib::Server {
public:
    ListeningServer() {
        new_task_queue = [this] { return std::make_unique<HandOff>(*this).release(); };
    }

    // Takes the listening socket away as one step and closes it. Shutting it down first wakes an
    // accept that is blocked on it (closing alone does not on Linux). The library stops writing a
    // reply's body once the socket is gone, and the reply would go out shorter than its head says: the
    // requests being turned into replies end first, and later ones are not served.
    [[nodiscard]] bool closeListeningSocket() {
        closing_ = true;
        for (int serving = serving_.load(); serving != 0; serving = serving_.load()) {
            serving_.wait(serving);
        }
        socket_t socket = svr_sock_.exchange(INVALID_SOCKET);
        if (socket == INVALID_SOCKET) {
            return false;
        }
        ::shutdown(socket, SHUT_RDWR);
        return ::close(socket) == 0;
    }
    // The library listens with a backlog of 5: a burst of devices connecting at once (or clients
    // reconnecting after the keep-alive timeout) would find it full and wait for SYN retries.
    void widenBacklog() {
        socket_t socket = svr_sock_.load();
        if (socket != INVALID_SOCKET) {
            ::listen(socket, SOMAXCONN);
        }
    }
    // A new start serves requests again. Call once bound, before a stop can close the socket.
    void openForRequests() { closing_ = false; }
    // After the accept loop has ended on an accept error the library has closed the socket itself but
    // left its number behind; forget it so that no later stop closes a descriptor reused meanwhile.
    void forgetListeningSocket() { svr_sock_.exchange(INVALID_SOCKET); }
    // Ends what the last stop left running. Call only while no listening task runs.
    void endRetiredConnections() { retired_.reset(); }

private:
    // The library's task queue of one accept loop (the library owns and deletes it): accepted sockets
    // go straight to the connection loop. When the accept loop ends, its connection loop is retired
    // rather than ended, so that a restart cuts no reply short and need not wait for slow readers; the
    // one retired by the stop before goes now, which bounds what stops leave running.
    class HandOff : public httplib::TaskQueue {
    public:
        explicit HandOff(ListeningServer& server) : server_(server) {}
        void enqueue(std::function<void()> task) override { task(); }
        void shutdown() override {
            if (server_.loop_) {
                server_.loop_->retire();
            }
            server_.retired_ = std::move(server_.loop_);
        }

    private:
        ListeningServer& server_;
    };

    // Runs on the listening task, as do the hand-off's calls: loop_ needs no lock.
    bool process_and_close_socket(socket_t socket) override {
        if (!loop_) {
            ConnectionSettings settings;
            settings.threads = CPPHTTPLIB_THREAD_POOL_COUNT;
            settings.requestsPerConnection = keep_alive_max_count_;
            settings.keepAlive = std::chrono::seconds(keep_alive_timeout_sec_);
            settings.headDeadline = toMilliseconds(read_timeout_sec_, read_timeout_usec_);
            try {
                loop_ = std::make_unique<ConnectionLoop>(settings, [this](ConnectionStream& stream, bool last,
                                                                          bool& connectionClosed) {
                    Serving serving(*this);
                    // While closing nothing is written: the transport closes the connection cleanly.
                    // The head the library read held no Range field, so it parsed none with its
                    // regular expressions; given back here, the pre-routing handler parses them.
                    return !closing_ && process_request(stream, last, connectionClosed,
                                                        [&stream](httplib::Request& request) {
                                                            for (const auto& value : stream.rangeFields()) {
                                                                request.headers.emplace("Range", value);
                                                            }
                                                        });
                });
            } catch (const std::system_error&) {
                ::close(socket);
                return false;
            }
        }
        loop_->adopt(socket);
        return true;
    }

    // Counts a request being served, for a stop to wait for.
    class Serving {
    public:
        explicit Serving(ListeningServer& server) : server_(server) { ++server_.serving_; }
        ~Serving() {
            if (--server_.serving_ == 0 && server_.closing_) {
                server_.serving_.notify_all();
            }
        }
        Serving(const Serving&) = delete;
        Serving& operator=(const Serving&) = delete;

    private:
        ListeningServer& server_;
    };

    static std::chrono::milliseconds toMilliseconds(time_t whole, time_t micro) {
        return std::chrono::milliseconds(whole * 1000 + micro / 1000);
    }

    std::unique_ptr<ConnectionLoop> loop_;
    std::unique_ptr<ConnectionLoop> retired_; // serves no request, only ends replies under way
    std::atomic<int> serving_{0};
    std::atomic<bool> closing_{false};
};

// One start: whether its binding is decided, whether its accept loop has ended, and its report,
// shared by the listening task, the reporter and the stops.
struct TCPServer::Start {
    explicit Start(std::function<void(bool)> callback) : onStarted(std::move(callback)) {}

    // Calls onStarted with ok unless this start has been reported: exactly one caller wins.
    void report(bool ok) {
        std::function<void(bool)> callback;
        {
            std::scoped_lock lock(mutex);
            if (startReported) {
                return;
            }
            startReported = true;
            callback = std::move(onStarted);
        }
        changed.notify_all();
        try {
            if (callback) {
                callback(ok);
            }
        } catch (const std::exception& e) {
            OutputDebugStringA((std::string("TCPServer: start report failed: ") + e.what() + "\n").c_str());
        } catch (...) {
            OutputDebugStringA("TCPServer: start report failed\n");
        }
    }
    // Waits until the start is reported or the time is up; answers whether it was reported.
    bool waitForReport(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return startReported; });
    }
    void bindDecided(bool result) {
        {
            std::scoped_lock lock(mutex);
            bindKnown = true;
            bound = result;
        }
        changed.notify_all();
    }
    void listeningEnded(ListeningServer& server) {
        std::scoped_lock lock(mutex);
        ended = true;
        server.forgetListeningSocket();
    }
    // Closes the listening socket once binding is decided, unless there is none or the loop has ended.
    bool closeListening(ListeningServer& server) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return bindKnown; });
        if (!bound || ended) {
            return false;
        }
        return server.closeListeningSocket();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool startReported = false;
    std::function<void(bool)> onStarted;
    bool bindKnown = false;
    bool bound = false;
    bool ended = false;
};

namespace {

constexpr std::chrono::milliseconds reportDelay{500};

// Windows gives a listening port to one socket only; the library's default would share it with any
// other socket of the same user (SO_REUSEPORT). Rebinding over connections in TIME_WAIT stays allowed.
void exclusivePortOptions(socket_t socket) {
    int yes = 1;
    if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
        // The bind that follows may then fail while old connections linger; this says why.
        OutputDebugStringA(
            ("HTTP server: SO_REUSEADDR refused: " + std::string(std::strerror(errno)) + "\n").c_str());
    }
}

// Every open connection costs a descriptor: under the usual soft limit of 1024 a few hundred idle
// connections of browsers and players would get new devices refused. Take what the hard limit allows,
// as nginx does with worker_rlimit_nofile; nothing here waits on descriptors with select.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

TCPServer::TCPServer()
    : store_(std::make_shared<VideoListStore>()), routes_(routeTable()),
      server_(std::make_shared<ListeningServer>()) {
    registerHandlers();
}

TCPServer::~TCPServer() {
    std::scoped_lock lock(controlMutex_);
    (void)stopLocked();
    waitForListeningTask();
    server_->endRetiredConnections();
}

void TCPServer::registerHandlers() {
    server_->set_socket_options(exclusivePortOptions);
    raiseDescriptorLimit();
    installHandlers(*server_, routes_, store_);
}

bool TCPServer::loadVideoListInfo(const std::string& path) {
    return store_->load(path);
}

void TCPServer::setSubtitleFormats(std::vector<std::string> formats) {
    store_->setSubtitleFormats(std::move(formats));
}

bool TCPServer::isRunning() const {
    return server_->is_running();
}

void TCPServer::startWithIPAddress(int port, std::function<void(bool)> onStarted,
                                   const std::string& ipAddress) {
    std::scoped_lock lock(controlMutex_);
    (void)stopLocked();
    waitForListeningTask();

    auto start = std::make_shared<Start>(std::move(onStarted));
    reporter_ = std::thread([server = server_, start] {
        tervalo::RunGuarded("HTTP start reporter", [&] {
            if (!start->waitForReport(reportDelay)) {
                start->report(server->is_running());
            }
        });
    });
    current_ = start;
    try {
        listeningTask_ = std::thread([server = server_, start, ipAddress, port] {
            bool decided = false;
            tervalo::RunGuarded("HTTP listener", [&] {
                // Numeric addresses only: a name would be looked up in DNS, which can hold the start for
                // seconds and sends the name off this machine.
                bool bound =
                    port >= 1 && port <= 65535 && server->bind_to_port(ipAddress, port, AI_NUMERICHOST);
                if (bound) {
                    server->widenBacklog();
                    server->openForRequests();
                }
                decided = true;
                start->bindDecided(bound);
                bool ok = bound && server->listen_after_bind();
                if (bound) {
                    start->listeningEnded(*server);
                }
                start->report(ok);
            });
            if (!decided) {
                // The reporter then tells the server is not running; a stop must not wait for a bind.
                start->bindDecided(false);
            }
        });
    } catch (const std::system_error&) {
        // The reporter has the callback now and reports the server not running.
        start->bindDecided(false);
    }
}

bool TCPServer::stop() {
    std::scoped_lock lock(controlMutex_);
    return stopLocked();
}

bool TCPServer::stopLocked() {
    return current_ && current_->closeListening(*server_);
}

void TCPServer::waitForListeningTask() {
    if (listeningTask_.joinable()) {
        listeningTask_.join();
    }
    if (reporter_.joinable()) {
        reporter_.join();
    }
    current_.reset();
}

} // namespace tervalo::service
