// The service's one UDP socket: sends the app's message texts as datagrams to IPv4 addresses on one port,
// and lists the broadcast address of every local IPv4 address.
#pragma once

#include "network/UniqueSocket.h"
#include "winsock/Winsock.h"

#include <mutex>
#include <string>
#include <vector>

namespace tervalo::service {

// Thread-safe: one lock guards every member, so a send never uses a socket that a concurrent start or
// close is replacing. Nothing here throws.
class SocketUDP {
public:
    SocketUDP();
    // Closes the socket if any and takes back the socket library once.
    ~SocketUDP();
    SocketUDP(const SocketUDP&) = delete;
    SocketUDP& operator=(const SocketUDP&) = delete;

    // Starts the socket library (version 1.1), then replaces the socket by a new broadcast-enabled one
    // aimed at port. Answers running after the start. A port outside 1..65535 or a failed library start
    // answers false and leaves the previous socket as it was.
    [[nodiscard]] bool startBroadcastSocket(int port);
    // Closes the socket. False when there was none (running then keeps its value).
    [[nodiscard]] bool closeSocket();
    // One datagram of the message's bytes before its first zero byte to each dotted IPv4 address, in order.
    // Text that is not such an address gets no datagram. True when at least one datagram went out; false
    // without sending when not running or the list is empty.
    [[nodiscard]] bool sendBroadcast(const std::vector<std::string>& addresses, const std::string& message);
    // Every local IPv4 address OR the complement of its mask, dotted, in the kernel's order; empty when the
    // address table can't be read.
    std::vector<std::string> getBroadcastAddresses();

    bool running() const;
    // -1 before any start, 0 after a successful one, else the error the last library start answered.
    int wsaResult() const;

private:
    mutable std::mutex lock_;
    bool running_ = false;
    int wsaResult_ = -1;
    bool libraryStarted_ = false;
    winsock::WSADATA wsaData_;
    UniqueSocket udpSocket_;
    winsock::SOCKADDR_IN destination_{};
};

} // namespace tervalo::service
