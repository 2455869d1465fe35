// One request of a connection as the HTTP library's stream: it reads the request head that the transport
// has taken off the connection, and its writes make up the reply that the transport then sends as the
// socket takes it. File stretches offered by a content provider are kept as stretches, not read.
#pragma once

#include "http/OutgoingReply.h"
#include "http/RequestHead.h"

#include <httplib.h>

#include <cstddef>
#include <string>

namespace tervalo::service {

// The two ends of a connection, looked up once when it is accepted.
struct ConnectionEnds {
    std::string remoteIp;
    int remotePort = 0;
    std::string localIp;
    int localPort = 0;
    [[nodiscard]] static ConnectionEnds of(socket_t socket);
};

class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(const ConnectionEnds& ends, const RequestHead& request, OutgoingReply& reply);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* data, size_t size) override;
    ssize_t write(const char* data, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    // No descriptor: the library's limit on descriptor numbers (for select) does not apply here.
    socket_t socket() const override { return INVALID_SOCKET; }

    // The request's Range field values, which the head the library reads leaves out.
    [[nodiscard]] const std::vector<std::string>& rangeFields() const { return rangeFields_; }

private:
    const ConnectionEnds& ends_;
    const std::string& head_;
    const std::vector<std::string>& rangeFields_;
    std::size_t readOffset_ = 0;
    OutgoingReply& reply_;
};

} // namespace tervalo::service
