// Port checks against sockets this test holds: listeners, connections and bound UDP sockets on the
// loopback addresses, and inside a fresh network namespace the ports nobody holds.
#include "network/PortChecks.h"

#include "network/IpHelperQuery.h"

#include "NetworkNamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using namespace tervalo::service;

namespace {

// A socket bound on address:port (0 for an ephemeral port), closed at the end of the test.
class Bound {
public:
    Bound(int type, const std::string& address, int port = 0) {
        bool v6 = address.find(':') != std::string::npos;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
            length = sizeof *a;
        }
        // The chain stops at the first failure. On success getsockname() has overwritten storage
        // with the real address, so a request for port 0 yields the port the kernel picked. After
        // a failed bind port_ is merely the requested number, which is why the tests check ok()
        // before they use port().
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
              ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) == 0;
        port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                   : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    ~Bound() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // The destructor closes fd_, so a copy would close the same descriptor twice.
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;
    bool ok() const { return ok_; }
    int fd() const { return fd_; }
    int port() const { return port_; }

    bool connectTo(int port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    int port_ = 0;
};

TEST(PortChecksTest, TcpPortOfAListenerIsInUse) {
    for (const char* address : {"127.0.0.1", "0.0.0.0", "::1"}) {
        Bound listener(SOCK_STREAM, address);
        // GTEST_SKIP returns from the whole test, not from this round. "::1" is last in the list,
        // so both IPv4 addresses have been checked by then.
        if (!listener.ok() && std::string(address) == "::1") {
            GTEST_SKIP() << "no IPv6 loopback address on this machine";
        }
        ASSERT_TRUE(listener.ok()) << address;
        ASSERT_EQ(::listen(listener.fd(), 4), 0);
        EXPECT_FALSE(isTcpPortFree(listener.port())) << address;
    }
}

TEST(PortChecksTest, TcpPortsOfBothEndsOfAConnectionAreInUse) {
    Bound listener(SOCK_STREAM, "127.0.0.1");
    ASSERT_TRUE(listener.ok());
    ASSERT_EQ(::listen(listener.fd(), 4), 0);
    Bound client(SOCK_STREAM, "127.0.0.1");
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.connectTo(listener.port()));
    // The kernel completes a loopback connection through the listen backlog, so connectTo()
    // returned before any accept and this call finds the connection waiting. That is why one
    // thread can play both ends.
    int accepted = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    // The client never listens. Its ephemeral port is busy only because of the established
    // connection.
    EXPECT_FALSE(isTcpPortFree(client.port()));
    EXPECT_FALSE(isTcpPortFree(listener.port()));
    ::close(accepted);
}

TEST(PortChecksTest, UdpPortBoundOnAnyLocalAddressIsInUse) {
    for (const char* address : {"127.0.0.1", "0.0.0.0", "::", "::1"}) {
        Bound socket(SOCK_DGRAM, address);
        // The IPv4 addresses come first in the list, so a machine without IPv6 still checks them
        // before the skip ends the test.
        if (!socket.ok() && std::string(address).find(':') != std::string::npos) {
            GTEST_SKIP() << "no IPv6 on this machine";
        }
        ASSERT_TRUE(socket.ok()) << address;
        EXPECT_FALSE(isUdpPortFree(socket.port())) << address;
    }
}

TEST(PortChecksTest, UdpPortIsFoundAmongManySockets) {
    // More sockets than a fixed buffer of 149 rows holds.
    std::vector<std::unique_ptr<Bound>> sockets;
    // Each socket asks for port 0 and stays open in the vector, so the ports are all different.
    // Bound can't be copied or moved, hence the unique_ptr.
    for (int i = 0; i < 300; ++i) {
        sockets.push_back(std::make_unique<Bound>(SOCK_DGRAM, "127.0.0.1"));
        ASSERT_TRUE(sockets.back()->ok());
    }
    for (const auto& s : {sockets.front().get(), sockets[150].get(), sockets.back().get()}) {
        EXPECT_FALSE(isUdpPortFree(s->port()));
    }
}

TEST(PortChecksTest, PortsOutsideTheRangeAreNeverFree) {
    // Cut down to 16 bits these would look like real numbers: -1 becomes 65535, while 65536 and 1
    // << 20 both become 0. The range has to be checked before any such cast.
    for (int port : {-1, 65536, 1 << 20}) {
        EXPECT_FALSE(isUdpPortFree(port)) << port;
        EXPECT_FALSE(isTcpPortFree(port)) << port;
    }
}

// A fresh namespace: only the sockets made here exist, so "free" is certain.
TEST(PortChecksNamespaceTest, OnlyTheLocalPortItselfCounts) {
    // Outside the child the test only launches itself again in the namespace and returns.
    // Everything below runs in the child alone.
    if (!netns::inChild()) {
        netns::runCurrentTestInNamespace();
        return;
    }
    std::string error = netns::setUpInterfaces({});
    if (!error.empty()) {
        GTEST_SKIP() << error;
    }
    EXPECT_TRUE(isTcpPortFree(80));
    EXPECT_TRUE(isUdpPortFree(80));

    // Fixed port numbers work here because no other program shares the namespace.
    Bound listener(SOCK_STREAM, "127.0.0.1", 8080);
    ASSERT_TRUE(listener.ok());
    ASSERT_EQ(::listen(listener.fd(), 4), 0);
    EXPECT_FALSE(isTcpPortFree(8080));
    // 80, 808 and 8 are pieces of "8080", 18080 contains it and 8081 is its neighbour, so a check
    // that matched part of a number would fail here.
    for (int port : {80, 808, 8, 18080, 8081}) {
        EXPECT_TRUE(isTcpPortFree(port)) << port;
    }
    // The listener's port does not make the UDP port busy.
    EXPECT_TRUE(isUdpPortFree(8080));

    // A connection closed by this side lingers (FIN_WAIT or TIME_WAIT): its port is still in use.
    int clientPort = 0;
    {
        // The listener never accepts this connection, so its end stays open in the backlog while
        // the inner block closes the client's end first. The port is copied out because the client
        // object is gone by the time of the check.
        Bound client(SOCK_STREAM, "127.0.0.1", 40123);
        ASSERT_TRUE(client.ok());
        ASSERT_TRUE(client.connectTo(8080));
        clientPort = client.port();
    }
    EXPECT_FALSE(isTcpPortFree(clientPort));

    // 535 is the beginning of 5353 and must stay free, and a UDP socket must not make the TCP port
    // of the same number busy.
    Bound udp(SOCK_DGRAM, "::", 5353);
    ASSERT_TRUE(udp.ok());
    EXPECT_FALSE(isUdpPortFree(5353));
    EXPECT_TRUE(isUdpPortFree(535));
    EXPECT_TRUE(isTcpPortFree(5353));
}

// Hides the kernel's socket tables from this process only, in a mount namespace of its own.
TEST(PortChecksNamespaceTest, UnreadableTablesThrowForTcpAndCountAsFreeForUdp) {
    if (!netns::inChild()) {
        netns::runCurrentTestInNamespace(true);
        return;
    }
    std::string error = netns::setUpInterfaces({});
    if (!error.empty()) {
        GTEST_SKIP() << error;
    }
    // The socket is bound before the tables are hidden and stays open, so the "free" answer at the
    // end can come only from the unreadable tables.
    Bound udp(SOCK_DGRAM, "127.0.0.1", 5353);
    ASSERT_TRUE(udp.ok());
    // The path names this process by number because mount runs as a program of its own, for which
    // /proc/self would mean mount itself.
    std::string net = "/proc/" + std::to_string(::getpid()) + "/net";
    netns::Outcome mount = netns::runProgram({"mount", "-t", "tmpfs", "none", net}, {}, 10000);
    if (!mount.started || mount.exitCode != 0) {
        GTEST_SKIP() << "cannot hide " << net << ": " << mount.output;
    }
    EXPECT_THROW((void)isTcpPortFree(8080), std::runtime_error);
    EXPECT_TRUE(isUdpPortFree(5353));
}

// A table that gains rows between every two calls, as on a busy machine, is still read whole.
TEST(IpHelperQueryTest, TableGrowingBetweenCallsIsReadWhole) {
    // The count only grows from here, so a complete read has at least 1000 rows.
    DWORD rows = 1000;
    auto growing = [&rows](MIB_TCPTABLE* table, ULONG* size) -> DWORD {
        // offsetof gives the size of the header before the first row. MIB_TCPTABLE already
        // declares one row, so sizeof would count that one twice.
        ULONG needed = static_cast<ULONG>(offsetof(MIB_TCPTABLE, table) + rows * sizeof(MIB_TCPROW));
        DWORD error = ERROR_INSUFFICIENT_BUFFER;
        if (table != nullptr && *size >= needed) {
            table->dwNumEntries = rows;
            error = NO_ERROR;
        }
        *size = needed;
        // The size just reported is out of date at once. The first call asks for room for 1000
        // rows, but the next needs 1020, so a caller that allocates exactly what it was told fails
        // every time. Only spare room beyond 20 rows gets through.
        rows += 20;
        return error;
    };
    auto read = queryIpHelperTable<MIB_TCPTABLE, MIB_TCPROW>(growing);
    EXPECT_EQ(read.error, static_cast<DWORD>(NO_ERROR));
    EXPECT_GE(read.rows.size(), 1000u);
}

} // namespace
