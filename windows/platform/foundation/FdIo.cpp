// Whole-buffer I/O: poll for readiness, then transfer without blocking, until done or told to stop.
#include "foundation/FdIo.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tervalo {
namespace {

int millisecondsUntil(IoClock::time_point deadline) {
    if (deadline == kNoDeadline) {
        return 60000;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - IoClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// The positioned loop of both directions: transfer(done) moves what it can at offset + done.
template <typename Transfer> IoResult transferAt(std::size_t size, bool reading, Transfer transfer) {
    IoResult result;
    while (result.transferred < size) {
        ssize_t n = transfer(result.transferred);
        if (n > 0) {
            result.transferred += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 && reading) {
            result.status = IoResult::Status::EndOfStream;
            return result;
        }
        // A write that takes nothing would otherwise be retried for ever.
        return {IoResult::Status::Failed, result.transferred, n < 0 ? errno : EIO};
    }
    return result;
}

} // namespace

IoResult WaitReady(int fd, short events, IoClock::time_point deadline, int cancelFd) {
    for (;;) {
        pollfd entries[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
        int timeout = millisecondsUntil(deadline);
        int ready = ::poll(entries, 2, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return {IoResult::Status::Failed, 0, errno};
        }
        if (entries[1].revents != 0) {
            return {IoResult::Status::Cancelled, 0, 0};
        }
        if (ready > 0) {
            // An error or hang-up is left for the transfer itself to report.
            return {};
        }
        if (timeout == 0 || IoClock::now() >= deadline) {
            return {IoResult::Status::TimedOut, 0, 0};
        }
    }
}

IoResult WriteAll(int fd, const void* data, std::size_t size, IoClock::time_point deadline, int cancelFd) {
    const auto* bytes = static_cast<const char*>(data);
    IoResult result;
    bool socket = true;
    while (result.transferred < size) {
        if (cancelFd >= 0 || result.transferred > 0) {
            // A cancellable write checks before every transfer; any other only after a short one, when the
            // socket is likely full, so that a ready socket costs no poll.
            IoResult ready = WaitReady(fd, POLLOUT, deadline, cancelFd);
            if (!ready) {
                ready.transferred = result.transferred;
                return ready;
            }
        }
        std::size_t left = size - result.transferred;
        ssize_t n = socket ? ::send(fd, bytes + result.transferred, left, MSG_NOSIGNAL | MSG_DONTWAIT)
                           : ::write(fd, bytes + result.transferred, left);
        if (n > 0) {
            result.transferred += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == ENOTSOCK && socket) {
            socket = false;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && wouldBlock(errno)) {
            IoResult ready = WaitReady(fd, POLLOUT, deadline, cancelFd);
            if (!ready) {
                ready.transferred = result.transferred;
                return ready;
            }
            continue;
        }
        return {IoResult::Status::Failed, result.transferred, n < 0 ? errno : EIO};
    }
    return result;
}

IoResult ReadAll(int fd, void* data, std::size_t size, IoClock::time_point deadline, int cancelFd) {
    auto* bytes = static_cast<char*>(data);
    IoResult result;
    bool socket = true;
    // A socket is read at once and waited for only when it has nothing; a pipe or file, whose read would
    // block past the deadline, and every transfer that can be cancelled wait first.
    bool waitFirst = cancelFd >= 0;
    while (result.transferred < size) {
        if (waitFirst || !socket) {
            IoResult ready = WaitReady(fd, POLLIN, deadline, cancelFd);
            if (!ready) {
                ready.transferred = result.transferred;
                return ready;
            }
        }
        std::size_t left = size - result.transferred;
        ssize_t n = socket ? ::recv(fd, bytes + result.transferred, left, MSG_DONTWAIT)
                           : ::read(fd, bytes + result.transferred, left);
        if (n > 0) {
            result.transferred += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            result.status = IoResult::Status::EndOfStream;
            return result;
        }
        if (errno == ENOTSOCK && socket) {
            socket = false;
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (wouldBlock(errno)) {
            IoResult ready = WaitReady(fd, POLLIN, deadline, cancelFd);
            if (!ready) {
                ready.transferred = result.transferred;
                return ready;
            }
            continue;
        }
        return {IoResult::Status::Failed, result.transferred, errno};
    }
    return result;
}

IoResult ReadAllAt(int fd, void* data, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<char*>(data);
    return transferAt(size, true, [&](std::size_t done) {
        return ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    });
}

IoResult WriteAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    const auto* bytes = static_cast<const char*>(data);
    return transferAt(size, false, [&](std::size_t done) {
        return ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    });
}

} // namespace tervalo
