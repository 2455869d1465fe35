// A child program of the package that talks over a private socket: started without a shell, always
// reaped, killed when its owner lets go of it.
#pragma once

#include "foundation/ChildProcess.h"
#include "foundation/UniqueFd.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <sys/types.h>

namespace tervalo::service {

class HelperProcess {
    struct Token {
        explicit Token() = default;
    };

public:
    using Clock = std::chrono::steady_clock;

    // Starts program with the arguments {program, argument}; the child's descriptor 3 is its end of a
    // stream socket and no other descriptor of this process reaches it. Null on failure, with a reason.
    static std::unique_ptr<HelperProcess> start(const std::string& program, const std::string& argument,
                                                std::string& error);
    HelperProcess(Token, std::unique_ptr<ChildProcess> child, UniqueFd socket, std::string program) noexcept;
    // Kills the child if it still runs and waits for it.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Sends all bytes or fails (the child went away, the deadline passed, or cancelFd became readable).
    [[nodiscard]] bool send(std::span<const std::uint8_t> bytes, Clock::time_point deadline,
                            int cancelFd = -1);
    // Receives exactly bytes.size() bytes or fails (end of stream, error, the deadline passed, or cancelFd
    // became readable).
    [[nodiscard]] bool receive(std::span<std::uint8_t> bytes, Clock::time_point deadline, int cancelFd = -1);
    // True while the child has neither written anything nor closed its end, as a waiting child does.
    [[nodiscard]] bool isWaiting() const;
    // Ends the child now and says how it ended ("exited with status 3", "killed by signal 11").
    std::string stop();

    pid_t pid() const noexcept { return child_->Id(); }
    const std::string& program() const noexcept { return program_; }

private:
    std::unique_ptr<ChildProcess> child_;
    UniqueFd socket_;
    std::string program_;
};

} // namespace tervalo::service
