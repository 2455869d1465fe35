// The one owner of a file descriptor: closed on destruction, or closed early by close() where its
// error matters (a write-back a full disk refuses).
#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace tervalo {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes now; 0, or the errno of the failed close (the descriptor is gone either way). Closing an
    // empty owner is EBADF.
    [[nodiscard]] int close() noexcept {
        int fd = std::exchange(fd_, -1);
        if (fd < 0) {
            return EBADF;
        }
        return ::close(fd) == 0 ? 0 : errno;
    }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

} // namespace tervalo
