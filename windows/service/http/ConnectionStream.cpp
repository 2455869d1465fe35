// Reads from the taken head, writes into the outgoing reply.
#include "http/ConnectionStream.h"

#include "http/FileSend.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tervalo::service {

namespace {

// For a family other than IPv4 or IPv6, ip becomes empty and port keeps the caller's value.
void addressOf(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        // Ports are stored in network byte order: without the swap, 8080 would read as 36895 on a
        // little-endian machine.
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

} // namespace

// A failed lookup isn't reported: that end keeps its empty address and port 0.
ConnectionEnds ConnectionEnds::of(socket_t socket) {
    ConnectionEnds ends;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        addressOf(address, ends.remoteIp, ends.remotePort);
    }
    // The first call may have shortened length to the peer address's size, so it is set back to
    // the full buffer.
    address = {};
    length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        addressOf(address, ends.localIp, ends.localPort);
    }
    return ends;
}

// Keeps references only, so ends, request and reply must outlive the stream.
ConnectionStream::ConnectionStream(const ConnectionEnds& ends, const RequestHead& request,
                                   OutgoingReply& reply)
    : ends_(ends), head_(request.head), rangeFields_(request.rangeFields), reply_(reply) {}

bool ConnectionStream::is_readable() const {
    return readOffset_ < head_.size();
}

// Writes only add to the reply in memory; sendReply deals with a full socket later.
bool ConnectionStream::is_writable() const {
    return true;
}

// Past the head the request has ended: the transport has skipped any body.
ssize_t ConnectionStream::read(char* data, size_t size) {
    // readOffset_ never passes the head's size, so the subtraction can't wrap. A 100-byte head
    // read 64 bytes at a time gives 64, 36, then 0.
    std::size_t count = std::min(size, head_.size() - readOffset_);
    std::memcpy(data, head_.data() + readOffset_, count);
    readOffset_ += count;
    return static_cast<ssize_t>(count);
}

ssize_t ConnectionStream::write(const char* data, size_t size) {
    // The pointer's distance into the offered buffer gives the file position: 200 bytes into a
    // stretch at 1000 is 1200.
    if (const FileStretch* stretch = OfferedStretch::covering(data, size)) {
        reply_.addFile(stretch->file,
                       stretch->fileOffset + static_cast<std::uint64_t>(data - stretch->buffer), size);
    } else {
        reply_.addText(data, size);
    }
    return static_cast<ssize_t>(size);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    ip = ends_.remoteIp;
    port = ends_.remotePort;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    ip = ends_.localIp;
    port = ends_.localPort;
}

} // namespace tervalo::service
