// An owned Winsock handle: closed when replaced or destroyed; 0 is "no socket".
#pragma once

#include "winsock/Winsock.h"

#include <utility>

namespace tervalo::service {

class UniqueSocket {
public:
    UniqueSocket() = default;
    explicit UniqueSocket(winsock::SOCKET socket) noexcept : socket_(socket) {}
    UniqueSocket(UniqueSocket&& other) noexcept : socket_(std::exchange(other.socket_, 0)) {}
    UniqueSocket& operator=(UniqueSocket&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.socket_, 0));
        }
        return *this;
    }
    ~UniqueSocket() { reset(); }
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;

    winsock::SOCKET get() const noexcept { return socket_; }
    bool empty() const noexcept { return socket_ == 0; }

    // Closes whatever is held, even no socket, and answers closesocket's result: SOCKET_ERROR when
    // there was none.
    [[nodiscard]] int close() noexcept { return winsock::closesocket(std::exchange(socket_, 0)); }

    void reset(winsock::SOCKET socket = 0) noexcept {
        winsock::SOCKET old = std::exchange(socket_, socket);
        if (old != 0 && old != winsock::INVALID_SOCKET) {
            (void)winsock::closesocket(old);
        }
    }

private:
    winsock::SOCKET socket_ = 0;
};

} // namespace tervalo::service
