// Spawning, talking to and reaping a helper program over a socket pair.
#include "video/HelperProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tervalo::video {
namespace {

constexpr int kChildSocket = 3;

class SpawnActions {
public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }
    void reset(int fd) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    int release() noexcept {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

int millisecondsUntil(HelperProcess::Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - HelperProcess::Clock::now());
    if (left.count() <= 0) {
        return 0;
    }
    return left.count() > 60000 ? 60000 : static_cast<int>(left.count());
}

// Waits until the socket is ready for events or the deadline passes; false on time-out, error or
// cancellation (cancelFd readable; -1 is never).
bool waitFor(int socket, short events, HelperProcess::Clock::time_point deadline, int cancelFd) {
    for (;;) {
        pollfd entries[2] = {{socket, events, 0}, {cancelFd, POLLIN, 0}};
        int timeout = millisecondsUntil(deadline);
        int ready = ::poll(entries, 2, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || entries[1].revents != 0) {
            return false;
        }
        if (ready > 0) {
            return true;
        }
        if (timeout == 0) {
            return false;
        }
    }
}

std::string describe(int status) {
    if (WIFEXITED(status)) {
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "ended";
}

} // namespace

std::unique_ptr<HelperProcess> HelperProcess::start(const std::string& program, const std::string& argument,
                                                    std::string& error) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = std::string("socketpair: ") + std::strerror(errno);
        return nullptr;
    }
    Descriptor parentEnd(ends[0]);
    Descriptor childEnd(ends[1]);
    // dup2 onto itself would keep close-on-exec set, so the child's end must not already be 3.
    if (childEnd.get() == kChildSocket) {
        childEnd.reset(::fcntl(kChildSocket, F_DUPFD_CLOEXEC, kChildSocket + 1));
        if (childEnd.get() < 0) {
            error = std::string("fcntl: ") + std::strerror(errno);
            return nullptr;
        }
    }

    SpawnActions actions;
    if (!actions.ok() || posix_spawn_file_actions_adddup2(actions.get(), childEnd.get(), kChildSocket) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(actions.get(), kChildSocket + 1) != 0) {
        error = "posix_spawn_file_actions";
        return nullptr;
    }
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()),
                               nullptr};
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (spawned != 0) {
        error = "cannot start " + program + ": " + std::strerror(spawned);
        return nullptr;
    }
    return std::make_unique<HelperProcess>(Token{}, pid, parentEnd.release(), program);
}

HelperProcess::HelperProcess(Token, pid_t pid, int socket, std::string program) noexcept
    : pid_(pid), socket_(socket), program_(std::move(program)) {}

HelperProcess::~HelperProcess() {
    stop();
    ::close(socket_);
}

bool HelperProcess::send(std::span<const std::uint8_t> bytes, Clock::time_point deadline, int cancelFd) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t sent = ::send(socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            waitFor(socket_, POLLOUT, deadline, cancelFd)) {
            continue;
        }
        return false;
    }
    return true;
}

bool HelperProcess::receive(std::span<std::uint8_t> bytes, Clock::time_point deadline, int cancelFd) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (!waitFor(socket_, POLLIN, deadline, cancelFd)) {
            return false;
        }
        ssize_t got = ::recv(socket_, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        return false; // end of stream or an error
    }
    return true;
}

bool HelperProcess::isWaiting() const {
    if (reaped_) {
        return false;
    }
    pollfd entry{socket_, POLLIN, 0};
    int ready = ::poll(&entry, 1, 0);
    return ready == 0;
}

std::string HelperProcess::stop() {
    if (reaped_) {
        return "ended";
    }
    reaped_ = true;
    int status = 0;
    pid_t ended = 0;
    do {
        ended = ::waitpid(pid_, &status, WNOHANG);
    } while (ended < 0 && errno == EINTR);
    if (ended == 0) {
        ::kill(pid_, SIGKILL);
        do {
            ended = ::waitpid(pid_, &status, 0);
        } while (ended < 0 && errno == EINTR);
    }
    if (ended != pid_) {
        return "ended"; // reaped elsewhere
    }
    return describe(status);
}

} // namespace tervalo::video
