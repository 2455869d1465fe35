// One accepted connection of the video server, as the HTTP library's stream: reads buffered; the start
// of a reply sent at once, the rest of a long reply in full segments rather than one packet per chunk,
// pushed once the reply is complete; file stretches sent from the file itself. The socket is non-blocking
// and waits are sliced, so that a stop of the server ends them promptly.
#pragma once

#include <httplib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>

class ConnectionStream : public httplib::Stream {
public:
    // The stream does not own the socket. `listening` is the server's listening socket: once it is
    // taken away by a stop, every wait of this stream ends and answers failure.
    ConnectionStream(socket_t socket, const std::atomic<socket_t>& listening,
                     std::chrono::milliseconds readTimeout, std::chrono::milliseconds writeTimeout);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* data, size_t size) override;
    ssize_t write(const char* data, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return socket_; }

    // Waits up to `timeout` for the next request; false on timeout, a closed connection or a stop.
    [[nodiscard]] bool waitForRequest(std::chrono::milliseconds timeout) const;
    // Ends a reply: sends what the kernel still holds back of it.
    void flush();

private:
    // Waits for the socket to be ready for `events` (POLLIN/POLLOUT) within `timeout`.
    [[nodiscard]] bool waitFor(short events, std::chrono::milliseconds timeout) const;
    void setOption(int option, int value);
    void corkLongReply();
    // Sends size bytes at `within` of an offered file stretch whose bytes stand for data.
    ssize_t sendFromFile(const struct FileStretch& stretch, const char* data, size_t size);

    socket_t socket_;
    const std::atomic<socket_t>& listening_;
    std::chrono::milliseconds readTimeout_;
    std::chrono::milliseconds writeTimeout_;
    bool failed_ = false;
    bool corked_ = false;
    std::size_t replyBytes_ = 0; // written since the last flush
    std::array<char, 4096> readBuffer_{};
    std::size_t readOffset_ = 0;
    std::size_t readSize_ = 0;
};
