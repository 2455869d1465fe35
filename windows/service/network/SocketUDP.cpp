// The UDP broadcast socket over Winsock 1.1, and the broadcast addresses from the IP address table.
#include "network/SocketUDP.h"

#include "network/IpHelperQuery.h"
#include "win32/Win32.h"
#include "winsock/IpHelper.h"

#include <climits>
#include <string_view>

namespace tervalo::service {

namespace {

void debugLine(const std::string& text) {
    OutputDebugStringA((text + "\n").c_str());
}

} // namespace

SocketUDP::SocketUDP() = default;

SocketUDP::~SocketUDP() {
    std::scoped_lock lock(lock_);
    running_ = false;
    wsaResult_ = -1;
    // The socket is closed while the library is still started; WSACleanup comes after it.
    udpSocket_.reset();
    if (libraryStarted_) {
        (void)winsock::WSACleanup();
    }
}

bool SocketUDP::startBroadcastSocket(int port) {
    std::scoped_lock lock(lock_);
    if (port < 1 || port > 65535) {
        debugLine("UDP broadcast socket: refused port " + std::to_string(port));
        return false;
    }
    // The library starts before the old socket goes, so a failed start leaves a working socket running.
    wsaResult_ = winsock::WSAStartup(winsock::MAKEWORD(1, 1), &wsaData_);
    if (wsaResult_ != 0) {
        return false;
    }
    libraryStarted_ = true;
    // The new socket is created before reset() closes the old one. If creation fails, the invalid
    // handle makes setsockopt fail too, so running_ becomes false and sendBroadcast() refuses to
    // use it.
    udpSocket_.reset(winsock::socket(AF_INET, SOCK_DGRAM, 0));
    int broadcast = 1;
    // Without this option the system refuses datagrams to a broadcast address.
    int option = winsock::setsockopt(udpSocket_.get(), SOL_SOCKET, SO_BROADCAST,
                                     reinterpret_cast<const char*>(&broadcast), sizeof broadcast);
    // Only family and port are set here; sendBroadcast() fills in the address for each datagram.
    destination_ = {};
    destination_.sin_family = AF_INET;
    destination_.sin_port = htons(static_cast<std::uint16_t>(port));
    running_ = option == 0;
    return running_;
}

bool SocketUDP::closeSocket() {
    std::scoped_lock lock(lock_);
    // close() gives up the handle whatever the result, so a second call finds no socket and
    // answers false.
    if (udpSocket_.close() != 0) {
        return false;
    }
    running_ = false;
    return true;
}

bool SocketUDP::sendBroadcast(const std::vector<std::string>& addresses, const std::string& message) {
    std::scoped_lock lock(lock_);
    // Both tests are needed: a socket whose broadcast option failed is held but not running, and a
    // close that failed leaves running_ true with no socket.
    if (udpSocket_.empty() || !running_ || addresses.empty()) {
        return false;
    }
    // Without a zero byte find() gives npos and the whole message counts; "ab\0cd" gives 2. An
    // empty message has length 0 and still goes out as an empty datagram.
    std::size_t length = std::string_view(message).substr(0, message.find('\0')).size();
    // sendto takes the length as an int, so a larger one can't be passed on.
    if (length > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    bool anySent = false;
    for (const std::string& address : addresses) {
        // Text that is not an address yields 255.255.255.255, where the datagram then goes.
        destination_.sin_addr.s_addr = ::inet_addr(address.c_str());
        int sent =
            winsock::sendto(udpSocket_.get(), message.data(), static_cast<int>(length), 0,
                            reinterpret_cast<const winsock::SOCKADDR*>(&destination_), sizeof destination_);
        if (sent == winsock::SOCKET_ERROR) {
            debugLine("UDP broadcast to " + address +
                      " failed: " + std::to_string(winsock::WSAGetLastError()));
            // One failing address does not stop the rest.
            continue;
        }
        anySent = true;
    }
    return anySent;
}

// Takes no lock, as it touches no member; it can run while a send is in progress.
std::vector<std::string> SocketUDP::getBroadcastAddresses() {
    auto table = queryIpHelperTable<MIB_IPADDRTABLE, MIB_IPADDRROW>(
        [](MIB_IPADDRTABLE* t, ULONG* size) { return GetIpAddrTable(t, size, FALSE); });
    if (table.error != NO_ERROR) {
        debugLine("GetIpAddrTable failed: " + std::to_string(table.error));
        return {};
    }
    std::vector<std::string> addresses;
    addresses.reserve(table.rows.size());
    for (const MIB_IPADDRROW& row : table.rows) {
        in_addr broadcast{};
        broadcast.s_addr = row.dwAddr | ~row.dwMask;
        // inet_ntoa reuses its buffer, so the text is copied into a string before the next row
        // overwrites it.
        addresses.emplace_back(::inet_ntoa(broadcast));
    }
    return addresses;
}

// Waits for a start, send or close in progress, so it never reports a half-finished change.
bool SocketUDP::running() const {
    std::scoped_lock lock(lock_);
    return running_;
}

int SocketUDP::wsaResult() const {
    std::scoped_lock lock(lock_);
    return wsaResult_;
}

} // namespace tervalo::service
