// Child processes: posix_spawn with a descriptor map, bounded waits, a graceful then forced end.
#include "reactnative/ChildProcess.h"

#include "foundation/Errors.h"
#include "foundation/UniqueFd.h"
#include "win32/Win32.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Programs are started through posix_spawn with chosen descriptors and this process's environment,
// and each ChildProcess then owns one process id. Spawn prepares the descriptors and arguments and
// returns the owner; WaitFor, Terminate and the destructor reach waitLocked, which polls waitpid
// and records the result in status_. mutex_ covers both waiting and signalling, so a signal is not
// sent to an id that this object has already reaped.
extern char** environ;

namespace tervalo::reactnative {
namespace {

// Above any descriptor the child is given, so that the child's dup2 calls cannot overwrite one another.
constexpr int kStagingFloor = 64;

// Follows the shell convention: exit code 3 gives 3, and an end by SIGKILL (9) gives 137.
int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    if (WIFSIGNALED(waitStatus)) {
        return 128 + WTERMSIG(waitStatus);
    }
    return -1;
}

// Ties the file actions to a scope, so they are freed when fail throws halfway through Spawn.
// Copying is deleted because two destructors would destroy the same actions.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

[[noreturn]] void fail(const std::string& what, int error) {
    throw winrt::hresult_error(HRESULT_FROM_WIN32(Win32ErrorFromErrno(error)),
                               what + ": " + std::strerror(error));
}

} // namespace

std::unique_ptr<ChildProcess> ChildProcess::Spawn(const std::string& program,
                                                  const std::vector<std::string>& arguments,
                                                  const std::vector<std::pair<int, int>>& descriptors) {
    // Keeps the copies open until the spawn call has run, since the child's dup2 actions refer to
    // them by number.
    std::vector<UniqueFd> staged;
    SpawnActions actions;
    // Starting at 2 keeps the standard streams out of the closing step below; with a highest child
    // number of 4, closing starts at 5.
    int highest = STDERR_FILENO;
    for (const auto& [parentFd, childFd] : descriptors) {
        // With the pairs 3 to 4 and 4 to 3, a direct dup2 of 3 onto 4 would destroy the second
        // pair's source. Copies numbered 64 or higher keep both.
        int copy = ::fcntl(parentFd, F_DUPFD_CLOEXEC, kStagingFloor);
        if (copy < 0) {
            fail("can't hand a descriptor to " + program, errno);
        }
        staged.emplace_back(copy);
        // dup2 onto the child's number clears close-on-exec there.
        posix_spawn_file_actions_adddup2(actions.get(), copy, childFd);
        highest = std::max(highest, childFd);
    }
    // File actions run in the order they were added, so this open has the last word on descriptor
    // 0.
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Descriptors that others opened without close-on-exec must not leak into the child either.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), highest + 1);

    std::vector<std::string> argv_storage;
    argv_storage.push_back(program);
    argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into argv_storage, which must be complete by now: growing it later could
    // move the strings.
    for (auto& argument : argv_storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    // A bare name is searched for in PATH; a name with a slash is used as a path.
    int rc = program.find('/') == std::string::npos
                 ? ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ)
                 : ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (rc != 0) {
        // posix_spawn returns its error number instead of setting errno, so rc is passed on.
        fail("can't start " + program, rc);
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
    // Can block for about four seconds when the process ignores SIGTERM: two before that signal
    // and two after it, then SIGKILL.
    Terminate(std::chrono::milliseconds(2000));
}

// The caller must hold mutex_. The deadline is tested after waitpid, so a zero timeout still polls
// once.
std::optional<int> ChildProcess::waitLocked(std::chrono::milliseconds timeout) {
    // After reaping, the system may give the id to another process, so waitpid must not be called
    // for it again.
    if (status_) {
        return status_;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int waitStatus = 0;
        pid_t done = ::waitpid(pid_, &waitStatus, WNOHANG);
        if (done == pid_) {
            status_ = statusOf(waitStatus);
            return status_;
        }
        if (done < 0 && errno != EINTR) {
            // Reaped elsewhere (someone waited for any child): the status is lost, the process is gone.
            status_ = -1;
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The lock is held for the whole wait, so other calls on this object block until it ends.
std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
    std::scoped_lock lock(mutex_);
    return waitLocked(timeout);
}

// grace is used twice: first for the process to end by itself, then again after SIGTERM.
int ChildProcess::Terminate(std::chrono::milliseconds grace) {
    std::scoped_lock lock(mutex_);
    if (auto status = waitLocked(grace)) {
        return *status;
    }
    // Not yet reaped, so the id is still ours.
    ::kill(pid_, SIGTERM);
    if (auto status = waitLocked(grace)) {
        return *status;
    }
    ::kill(pid_, SIGKILL);
    return waitLocked(std::chrono::hours(1)).value_or(-1);
}

// Does not poll: a process that has exited still gives nullopt until a wait has recorded its
// status.
std::optional<int> ChildProcess::ExitStatus() const {
    std::scoped_lock lock(mutex_);
    return status_;
}

} // namespace tervalo::reactnative
