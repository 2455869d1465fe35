// Whole-buffer reads and writes on a descriptor (socket, pipe or file) with a deadline and an optional
// cancel descriptor; interrupted calls and short transfers are handled here, once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tervalo {

using IoClock = std::chrono::steady_clock;
inline constexpr IoClock::time_point kNoDeadline = IoClock::time_point::max();

struct IoResult {
    enum class Status {
        Done,
        EndOfStream, // the peer closed before everything was read
        TimedOut,
        Cancelled, // cancelFd became readable
        Failed,    // error holds errno
    };
    Status status = Status::Done;
    std::size_t transferred = 0;
    int error = 0;

    explicit operator bool() const noexcept { return status == Status::Done; }
};

// Writes all size bytes unless the deadline passes, cancelFd (-1: none) becomes readable or the descriptor
// fails. A socket never raises SIGPIPE. On a blocking non-socket descriptor the deadline is only checked
// between writes.
[[nodiscard]] IoResult WriteAll(int fd, const void* data, std::size_t size,
                                IoClock::time_point deadline = kNoDeadline, int cancelFd = -1);
// Reads exactly size bytes, on the same terms.
[[nodiscard]] IoResult ReadAll(int fd, void* data, std::size_t size,
                               IoClock::time_point deadline = kNoDeadline, int cancelFd = -1);
// Positioned whole-buffer transfers on a file, which leave its offset alone: all size bytes from offset
// unless the file ends first (EndOfStream, transferred says how many came) or fails.
[[nodiscard]] IoResult ReadAllAt(int fd, void* data, std::size_t size, std::uint64_t offset);
[[nodiscard]] IoResult WriteAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset);
// Waits until fd is ready for events (POLLIN, POLLOUT); false on time-out, error or cancellation.
[[nodiscard]] IoResult WaitReady(int fd, short events, IoClock::time_point deadline, int cancelFd = -1);

} // namespace tervalo
