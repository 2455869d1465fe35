// A child process the host started, with some of its descriptors handed over. It is ended and reaped by
// Terminate or on destruction; only this process is ever signalled, by its own id, before it is reaped.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tervalo::reactnative {

class ChildProcess {
public:
    // program is looked up on the PATH when it holds no "/". Each (parentFd, childFd) pair makes parentFd the
    // child's childFd; standard input reads /dev/null, standard output and error are shared; every other
    // descriptor is closed in the child. Fails with hresult_error when the program can't be started.
    static std::unique_ptr<ChildProcess> Spawn(const std::string& program,
                                               const std::vector<std::string>& arguments,
                                               const std::vector<std::pair<int, int>>& descriptors);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Id() const noexcept { return pid_; }
    // Reaps the child if it has exited within the time given; its status (exit code, or 128 + signal).
    std::optional<int> WaitFor(std::chrono::milliseconds timeout);
    // Lets the child end on its own for up to grace, then sends SIGTERM and waits up to grace again, then
    // SIGKILL; reaps it and returns its status. Later calls return the same status.
    int Terminate(std::chrono::milliseconds grace);
    std::optional<int> ExitStatus() const;

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    // Caller holds mutex_.
    std::optional<int> waitLocked(std::chrono::milliseconds timeout);

    pid_t pid_;
    mutable std::mutex mutex_;
    std::optional<int> status_;
};

} // namespace tervalo::reactnative
