// The one owned child process: started without a shell, with a chosen environment, descriptors and
// standard streams; waited for with a deadline, ended gracefully then forcibly, always reaped. Only this
// process is ever signalled, by its own id, and only before it is reaped.
#pragma once

#include "foundation/UniqueFd.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tervalo {

// Where one of the child's standard streams goes.
struct StandardStream {
    enum class Kind { Inherit, Null, File };
    Kind kind = Kind::Inherit;
    std::string path;
    int flags = 0;

    static StandardStream Inherit() { return {}; }
    static StandardStream Null() { return {Kind::Null, {}, 0}; }
    // Opened in the child with flags (O_CREAT makes it 0600).
    static StandardStream File(std::string path, int flags) { return {Kind::File, std::move(path), flags}; }
};

struct SpawnOptions {
    std::vector<std::string> arguments; // after the program's own name
    // Applied in order to a copy of this process's environment: a value sets the variable, none unsets it.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // Each (parentFd, childFd) pair makes parentFd the child's childFd; a pair naming 0, 1 or 2 wins over
    // the stream settings below. Every other descriptor is closed in the child.
    std::vector<std::pair<int, int>> descriptors;
    StandardStream input = StandardStream::Null();
    StandardStream output = StandardStream::Inherit();
    StandardStream error = StandardStream::Inherit();
};

// The environment as "NAME=value" entries: this process's own, with the changes applied.
std::vector<std::string>
ChildEnvironment(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

class ChildProcess {
public:
    // program is looked up on the PATH when it holds no "/". Throws std::system_error when the program
    // can't be started or a descriptor can't be handed over.
    static std::unique_ptr<ChildProcess> Spawn(const std::string& program, const SpawnOptions& options);
    static std::unique_ptr<ChildProcess> Spawn(const std::string& program,
                                               const std::vector<std::string>& arguments,
                                               const std::vector<std::pair<int, int>>& descriptors);
    // Terminate(2 s) unless the child was let go with KeepRunningAfterOwner.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Id() const noexcept { return pid_; }
    // Reaps the child if it has exited within the time given; its status (exit code, or 128 + signal).
    std::optional<int> WaitFor(std::chrono::milliseconds timeout);
    // Lets the child end on its own for up to grace, then sends SIGTERM and waits up to grace again, then
    // SIGKILL; reaps it and returns its status. Later calls return the same status.
    int Terminate(std::chrono::milliseconds grace);
    // SIGKILL unless it has already exited; reaps it and returns its status.
    int Kill();
    std::optional<int> ExitStatus() const;
    // How it ended, once reaped: "exited with status 3", "killed by signal 11", or "ended" when someone
    // else reaped it.
    std::string ExitDescription() const;
    // The signal that ended it, once reaped by us; none when it exited by itself or is not yet reaped.
    std::optional<int> TerminatingSignal() const;
    // The child's peak resident memory in KiB, once reaped by us.
    std::optional<long> PeakMemoryKiB() const;
    // The owner's end no longer ends the child (a service that outlives the app that started it).
    void KeepRunningAfterOwner() noexcept { keepRunning_ = true; }

private:
    ChildProcess(pid_t pid, int exitFd) : pid_(pid), exitFd_(exitFd) {}
    // Caller holds mutex_.
    std::optional<int> waitLocked(std::chrono::milliseconds timeout);

    pid_t pid_;
    UniqueFd exitFd_; // readable once the child has exited; empty where the kernel has no process descriptors
    mutable std::mutex mutex_;
    std::optional<int> status_;
    std::optional<int> waitStatus_; // as waitpid gave it, none when reaped elsewhere
    std::optional<long> peakMemoryKiB_;
    bool keepRunning_ = false;
};

// A program run to its end, for tools and tests that want its output.
struct ProgramRun {
    std::optional<int> status; // none when it could not be started
    std::string output;        // standard output, and standard error when asked for
    bool timedOut = false;     // killed at the deadline
    std::string error;         // why it could not be started
};
// Runs program with options, its standard output (and error, with captureErrors) read into output; killed
// when it outlives timeout.
ProgramRun RunToEnd(const std::string& program, SpawnOptions options, std::chrono::milliseconds timeout,
                    bool captureErrors = false);

} // namespace tervalo
