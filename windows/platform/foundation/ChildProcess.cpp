// Child processes: posix_spawn with owned, checked file actions, bounded waits, a graceful then forced end.
#include "foundation/ChildProcess.h"

#include "foundation/FdIo.h"
#include "foundation/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

// Starts programs with posix_spawn, waits for them within a time limit and ends them when asked.
// Spawn prepares descriptors, arguments and environment in the parent, then returns an object that
// owns the process id. Waiting and ending go through waitLocked, which reaps the child once and
// records its status; the query methods only read that record. RunToEnd combines these steps to
// collect a program's output under one deadline.
extern char** environ;

namespace tervalo {
namespace {

// Above any descriptor the child is given, so that the child's dup2 calls cannot overwrite one another.
constexpr int kStagingFloor = 64;

// Takes the error number as an argument because the posix_spawn functions return it instead of
// setting errno.
[[noreturn]] void fail(const std::string& what, int error) {
    throw std::system_error(error, std::generic_category(), what);
}

// Owns the list of descriptor steps that the child carries out, in the order added, before the
// program starts. It keeps a reference to the program name for error messages, so that string must
// outlive it.
class SpawnActions {
public:
    explicit SpawnActions(const std::string& program) : program_(program) {
        check(posix_spawn_file_actions_init(&actions_));
    }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    void dup2(int from, int to) { check(posix_spawn_file_actions_adddup2(&actions_, from, to)); }
    void open(int fd, const std::string& path, int flags) {
        // The mode 0600 matters only when the flags include O_CREAT and the file is new.
        check(posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0600));
    }
    void closeFrom(int fd) { check(posix_spawn_file_actions_addclosefrom_np(&actions_, fd)); }
    void stream(int fd, const StandardStream& stream) {
        switch (stream.kind) {
        case StandardStream::Kind::Inherit:
            break;
        case StandardStream::Kind::Null:
            open(fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            break;
        case StandardStream::Kind::File:
            open(fd, stream.path, stream.flags);
            break;
        }
    }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    void check(int rc) {
        if (rc != 0) {
            fail("can't prepare the start of " + program_, rc);
        }
    }
    const std::string& program_;
    posix_spawn_file_actions_t actions_{};
};

std::string_view nameOf(std::string_view entry) {
    // Without an '=' find gives npos, and the whole entry counts as the name.
    return entry.substr(0, entry.find('='));
}

} // namespace

std::vector<std::string>
ChildEnvironment(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    // Changes apply in order, so the last one for a name wins. With A=1 inherited, {A, "2"} leaves
    // only A=2, and {A, nullopt} removes A.
    for (const auto& change : changes) {
        const std::string& name = change.first;
        std::erase_if(environment, [&name](const std::string& entry) { return nameOf(entry) == name; });
        if (change.second) {
            environment.push_back(name + "=" + *change.second);
        }
    }
    return environment;
}

std::unique_ptr<ChildProcess> ChildProcess::Spawn(const std::string& program,
                                                  const std::vector<std::string>& arguments,
                                                  const std::vector<std::pair<int, int>>& descriptors) {
    SpawnOptions options;
    options.arguments = arguments;
    options.descriptors = descriptors;
    return Spawn(program, options);
}

std::unique_ptr<ChildProcess> ChildProcess::Spawn(const std::string& program, const SpawnOptions& options) {
    // Keeps the copies open until posix_spawn has returned, since the child duplicates from them;
    // the parent's copies close on return or on a throw.
    std::vector<UniqueFd> staged;
    SpawnActions actions(program);
    int highest = STDERR_FILENO;
    bool given[3] = {false, false, false};
    for (const auto& [parentFd, childFd] : options.descriptors) {
        // Copying to 64 or above first makes swaps work. For the pairs 3 to 4 and 4 to 3, direct
        // dup2 calls would overwrite 4 before it was read.
        int copy = ::fcntl(parentFd, F_DUPFD_CLOEXEC, kStagingFloor);
        if (copy < 0) {
            fail("can't hand a descriptor to " + program, errno);
        }
        staged.emplace_back(copy);
        // dup2 onto the child's number clears close-on-exec there.
        actions.dup2(copy, childFd);
        highest = std::max(highest, childFd);
        if (childFd >= 0 && childFd <= STDERR_FILENO) {
            given[childFd] = true;
        }
    }
    const StandardStream* streams[3] = {&options.input, &options.output, &options.error};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // A descriptor passed explicitly for 0, 1 or 2 takes precedence over the stream option for
        // that number.
        if (!given[fd]) {
            actions.stream(fd, *streams[fd]);
        }
    }
    // Descriptors that others opened without close-on-exec must not leak into the child either.
    actions.closeFrom(highest + 1);

    std::vector<std::string> argvStorage{program};
    argvStorage.insert(argvStorage.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once argvStorage is complete, because growing it could move the
    // strings.
    for (auto& argument : argvStorage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    std::vector<char*> envp;
    char** childEnv = environ;
    // Without changes the child gets the parent's environment directly. Otherwise envp points into
    // the strings of environment, and both have to live until the spawn call returns.
    if (!options.environment.empty()) {
        environment = ChildEnvironment(options.environment);
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        childEnv = envp.data();
    }

    pid_t pid = 0;
    // A name without a slash is searched for in PATH; one with a slash is used as a path.
    int rc = program.find('/') == std::string::npos
                 ? ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), childEnv)
                 : ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), childEnv);
    if (rc != 0) {
        fail("can't start " + program, rc);
    }
    // A wait sleeps in poll on the process descriptor until the exit instead of checking every few
    // milliseconds.
    int exitFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, exitFd));
}

ChildProcess::~ChildProcess() {
    // Destruction can block: with 2000 ms of grace, a child that ignores SIGTERM gets SIGKILL
    // after about four seconds.
    if (!keepRunning_) {
        Terminate(std::chrono::milliseconds(2000));
    }
}

// The caller must hold mutex_. A timeout of zero still checks once, and after the child is reaped
// each call returns the stored status without touching the process id, which the system may have
// reused.
std::optional<int> ChildProcess::waitLocked(std::chrono::milliseconds timeout) {
    if (status_) {
        return status_;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int waitStatus = 0;
        rusage usage{};
        pid_t done = ::wait4(pid_, &waitStatus, WNOHANG, &usage);
        if (done == pid_) {
            waitStatus_ = waitStatus;
            peakMemoryKiB_ = usage.ru_maxrss;
            // An exit with 3 gives 3, while death by SIGKILL (9) gives 137, as in a shell.
            status_ = WIFEXITED(waitStatus)     ? WEXITSTATUS(waitStatus)
                      : WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus)
                                                : -1;
            exitFd_.reset();
            return status_;
        }
        if (done < 0 && errno != EINTR) {
            // Reaped elsewhere (someone waited for any child): the status is lost, the process is gone.
            status_ = -1;
            exitFd_.reset();
            return status_;
        }
        auto now = std::chrono::steady_clock::now();
        // Checked after wait4, so an exit just before the deadline is still reported.
        if (now >= deadline) {
            return std::nullopt;
        }
        if (exitFd_) {
            // Rounded up, because 0.4 ms cut down to 0 would make poll return at once and the loop
            // spin. The cap of 60000 keeps the value within int, and the loop polls again for
            // longer waits.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            pollfd entry{exitFd_.get(), POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
    // The lock is held for the whole wait, so other calls on this object, Kill included, wait
    // until it ends.
    std::scoped_lock lock(mutex_);
    return waitLocked(timeout);
}

int ChildProcess::Terminate(std::chrono::milliseconds grace) {
    std::scoped_lock lock(mutex_);
    // The grace period is spent twice: once for the child to finish unprompted and once more after
    // SIGTERM.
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

int ChildProcess::Kill() {
    std::scoped_lock lock(mutex_);
    // Reaps a child that has already ended, so a signal is sent only while the id still belongs to
    // it.
    if (auto status = waitLocked(std::chrono::milliseconds(0))) {
        return *status;
    }
    ::kill(pid_, SIGKILL);
    return waitLocked(std::chrono::hours(1)).value_or(-1);
}

std::optional<int> ChildProcess::ExitStatus() const {
    std::scoped_lock lock(mutex_);
    // Doesn't look at the process: the result stays empty until a wait has reaped the child.
    return status_;
}

std::optional<long> ChildProcess::PeakMemoryKiB() const {
    std::scoped_lock lock(mutex_);
    return peakMemoryKiB_;
}

std::string ChildProcess::ExitDescription() const {
    std::scoped_lock lock(mutex_);
    // The raw status is missing before the reap and also when the child was reaped elsewhere.
    if (!waitStatus_) {
        return "ended";
    }
    if (WIFEXITED(*waitStatus_)) {
        return "exited with status " + std::to_string(WEXITSTATUS(*waitStatus_));
    }
    if (WIFSIGNALED(*waitStatus_)) {
        return "killed by signal " + std::to_string(WTERMSIG(*waitStatus_));
    }
    return "ended";
}

std::optional<int> ChildProcess::TerminatingSignal() const {
    std::scoped_lock lock(mutex_);
    // Uses the raw status because the stored code is ambiguous: 137 may be SIGKILL or a plain exit
    // with 137.
    if (!waitStatus_ || !WIFSIGNALED(*waitStatus_)) {
        return std::nullopt;
    }
    return WTERMSIG(*waitStatus_);
}

ProgramRun RunToEnd(const std::string& program, SpawnOptions options, std::chrono::milliseconds timeout,
                    bool captureErrors) {
    ProgramRun run;
    int ends[2];
    // Close-on-exec keeps programs started meanwhile on other threads from holding the write end,
    // which would delay the end of the stream.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        run.error = std::strerror(errno);
        return run;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    options.descriptors.emplace_back(writeEnd.get(), STDOUT_FILENO);
    if (captureErrors) {
        // Both streams share one pipe, so errors are mixed into run.output in the order written.
        options.descriptors.emplace_back(writeEnd.get(), STDERR_FILENO);
    }
    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::Spawn(program, options);
    } catch (const std::system_error& error) {
        run.error = error.what();
        return run;
    }
    // Only the child holds the write end now: its end of output is the end of the stream.
    static_cast<void>(writeEnd.close());
    // One deadline covers reading and exiting: with a 10 s timeout and output that ends after 7 s,
    // about 3 s remain for the exit.
    auto deadline = IoClock::now() + timeout;
    char buffer[65536];
    for (;;) {
        IoResult ready = WaitReady(readEnd.get(), POLLIN, deadline);
        if (ready.status == IoResult::Status::TimedOut) {
            run.timedOut = true;
            break;
        }
        ssize_t got = ready ? ::read(readEnd.get(), buffer, sizeof buffer) : -1;
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    // Output read before the timeout stays in run.output.
    if (run.timedOut) {
        run.status = child->Kill();
    } else {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - IoClock::now());
        run.status = child->WaitFor(std::max(left, std::chrono::milliseconds(0)));
        // The program closed its output but kept running past the deadline, which counts as a
        // timeout too.
        if (!run.status) {
            run.timedOut = true;
            run.status = child->Kill();
        }
    }
    return run;
}

} // namespace tervalo
