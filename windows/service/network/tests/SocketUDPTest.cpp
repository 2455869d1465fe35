// The UDP broadcast socket: datagram bytes at a loopback receiver, restarts and closes, and inside a
// fresh network namespace the broadcast address list and broadcasts.
#include "network/SocketUDP.h"

#include "NetworkNamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tervalo::service;

namespace {

struct Datagram {
    std::string bytes;
    // Stays empty when no IP_PKTINFO message came with the datagram.
    std::string destination; // the address the datagram was sent to
};

// A UDP receiver that also learns each datagram's destination address.
class Receiver {
public:
    explicit Receiver(const char* address, int port = 0) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address, &local.sin_addr);
        socklen_t length = sizeof local;
        // The port is read back from the kernel because port 0 asks it to choose one. The tests
        // hand port() to startBroadcastSocket(), so it has to be the real number.
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
              ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0;
        port_ = ntohs(local.sin_port);
    }
    ~Receiver() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    bool ok() const { return ok_; }
    int port() const { return port_; }

    // The next datagram, or nothing after timeoutMs.
    std::optional<Datagram> next(int timeoutMs = 5000) {
        pollfd waiter{fd_, POLLIN, 0};
        // poll() gives 0 on a timeout and -1 on an error. Both count as no datagram, and recvmsg()
        // is not reached, so it can't block the test.
        if (::poll(&waiter, 1, timeoutMs) != 1) {
            return std::nullopt;
        }
        // The largest UDP payload over IPv4 is 65507 bytes, so no datagram is cut off.
        char data[70000];
        char control[256];
        iovec part{data, sizeof data};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        // Capacity on the way in, bytes used on the way out. The CMSG macros below rely on the
        // updated value.
        message.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd_, &message, 0);
        // Only a negative result is a failure. Zero is a valid empty datagram and is returned as
        // one with empty bytes, which callers can tell from no datagram at all.
        if (n < 0) {
            return std::nullopt;
        }
        Datagram datagram{std::string(data, static_cast<size_t>(n)), {}};
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                // CMSG_DATA need not be aligned for in_pktinfo, so the bytes are copied instead of
                // read through a cast pointer.
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                char text[INET_ADDRSTRLEN];
                // ipi_addr is the destination in the packet's header, so a broadcast shows its
                // broadcast address and not the address of the receiving interface.
                datagram.destination = ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
            }
        }
        return datagram;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    int port_ = 0;
};

// The count includes "." and ".." and the descriptor opendir() itself holds. These are the same at
// every call, so only the difference between two counts means something.
std::size_t openDescriptors() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

const std::vector<std::string> loopback{"127.0.0.1"};

TEST(SocketUDPTest, StartAndCloseReportTheirState) {
    SocketUDP udp;
    EXPECT_FALSE(udp.running());
    EXPECT_EQ(udp.wsaResult(), -1);
    // Closing a socket that was never started answers false and leaves the result at -1.
    EXPECT_FALSE(udp.closeSocket());
    EXPECT_EQ(udp.wsaResult(), -1);

    Receiver receiver("127.0.0.1");
    ASSERT_TRUE(receiver.ok());
    EXPECT_TRUE(udp.startBroadcastSocket(receiver.port()));
    EXPECT_TRUE(udp.running());
    EXPECT_EQ(udp.wsaResult(), 0);

    EXPECT_TRUE(udp.closeSocket());
    EXPECT_FALSE(udp.running());
    EXPECT_FALSE(udp.closeSocket());
    // The result stays 0 after a close, so it tells how the start went and not whether the socket
    // still runs; running() tells that.
    EXPECT_EQ(udp.wsaResult(), 0);
    EXPECT_FALSE(udp.sendBroadcast(loopback, "after close"));
}

TEST(SocketUDPTest, DatagramsCarryTheMessageBytesBeforeTheFirstZero) {
    Receiver receiver("127.0.0.1");
    ASSERT_TRUE(receiver.ok());
    SocketUDP udp;
    ASSERT_TRUE(udp.startBroadcastSocket(receiver.port()));
    struct Case {
        std::string message;
        std::string sent;
    };
    // The explicit lengths 7 and 5 keep the zero byte and the text after it in the string; built
    // from the literal alone it would end at the zero. The last two cases expect an empty datagram
    // to arrive, not silence.
    const Case cases[] = {
        {"{\"ip\":\"192.168.1.20\",\"port\":8080}", "{\"ip\":\"192.168.1.20\",\"port\":8080}"},
        {"vid\xc3\xa9o \xe2\x9c\x93", "vid\xc3\xa9o \xe2\x9c\x93"},
        {std::string("abc\0def", 7), "abc"},
        {std::string("\0tail", 5), ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(udp.sendBroadcast(loopback, c.message));
        auto datagram = receiver.next();
        ASSERT_TRUE(datagram) << c.sent;
        EXPECT_EQ(datagram->bytes, c.sent);
        EXPECT_EQ(datagram->destination, "127.0.0.1");
    }
}

TEST(SocketUDPTest, EachAddressOfTheListGetsOneDatagramInOrder) {
    Receiver first("127.0.0.1");
    ASSERT_TRUE(first.ok());
    // The sender has one port for the whole list, so the second receiver takes the same port on
    // another loopback address.
    Receiver second("127.0.0.2", first.port());
    if (!second.ok()) {
        GTEST_SKIP() << "127.0.0.2 can't be bound on this machine";
    }
    SocketUDP udp;
    ASSERT_TRUE(udp.startBroadcastSocket(first.port()));
    ASSERT_TRUE(udp.sendBroadcast({"127.0.0.2", "127.0.0.1", "127.0.0.2"}, "hello"));
    for (Receiver* r : {&second, &first, &second}) {
        auto datagram = r->next();
        ASSERT_TRUE(datagram);
        EXPECT_EQ(datagram->bytes, "hello");
    }
}

TEST(SocketUDPTest, SecondStartMovesDatagramsToTheNewPort) {
    Receiver a("127.0.0.1");
    Receiver b("127.0.0.1");
    ASSERT_TRUE(a.ok() && b.ok());
    SocketUDP udp;
    ASSERT_TRUE(udp.startBroadcastSocket(a.port()));
    ASSERT_TRUE(udp.sendBroadcast(loopback, "one"));
    // No closeSocket() in between: a start on a running socket replaces it.
    ASSERT_TRUE(udp.startBroadcastSocket(b.port()));
    ASSERT_TRUE(udp.sendBroadcast(loopback, "two"));
    ASSERT_TRUE(udp.startBroadcastSocket(a.port()));
    ASSERT_TRUE(udp.sendBroadcast(loopback, "three"));
    // Loopback keeps the order: had "two" gone to a, it would come before "three".
    EXPECT_EQ(a.next()->bytes, "one");
    EXPECT_EQ(a.next()->bytes, "three");
    EXPECT_EQ(b.next()->bytes, "two");
}

TEST(SocketUDPTest, RestartsCloseThePreviousSocket) {
    Receiver receiver("127.0.0.1");
    ASSERT_TRUE(receiver.ok());
    SocketUDP udp;
    ASSERT_TRUE(udp.startBroadcastSocket(receiver.port()));
    // Taken after the first start, so the count already includes one running socket. Fifty
    // restarts that each left a socket open would end 50 higher.
    std::size_t before = openDescriptors();
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(udp.startBroadcastSocket(receiver.port()));
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(SocketUDPTest, SendsAreRefusedWithoutARunningSocketOrAddresses) {
    Receiver receiver("127.0.0.1");
    ASSERT_TRUE(receiver.ok());
    SocketUDP udp;
    EXPECT_FALSE(udp.sendBroadcast(loopback, "before start"));
    ASSERT_TRUE(udp.startBroadcastSocket(receiver.port()));
    EXPECT_FALSE(udp.sendBroadcast({}, "no addresses"));
    // Larger than any UDP datagram: refused by the system, reported as not sent.
    EXPECT_FALSE(udp.sendBroadcast(loopback, std::string(70000, 'x')));
    // The marker is the first datagram read, which shows that none of the refused sends reached
    // the receiver.
    ASSERT_TRUE(udp.sendBroadcast(loopback, "marker"));
    EXPECT_EQ(receiver.next()->bytes, "marker");
}

TEST(SocketUDPTest, PortsOutsideTheRangeAreRefusedAndKeepTheRunningSocket) {
    Receiver receiver("127.0.0.1");
    ASSERT_TRUE(receiver.ok());
    SocketUDP udp;
    for (int port : {0, -1, 65536, 70000}) {
        EXPECT_FALSE(udp.startBroadcastSocket(port)) << port;
        // A refused port leaves the result at its initial -1, just as if no start had been tried.
        EXPECT_EQ(udp.wsaResult(), -1);
    }
    ASSERT_TRUE(udp.startBroadcastSocket(receiver.port()));
    // 70000 would otherwise become port 4464.
    EXPECT_FALSE(udp.startBroadcastSocket(70000));
    EXPECT_TRUE(udp.running());
    ASSERT_TRUE(udp.sendBroadcast(loopback, "still here"));
    EXPECT_EQ(receiver.next()->bytes, "still here");
}

TEST(SocketUDPTest, ConcurrentStartsClosesAndSendsStayConsistent) {
    Receiver receiver("127.0.0.1");
    ASSERT_TRUE(receiver.ok());
    SocketUDP udp;
    {
        // std::jthread joins in its destructor, so the closing brace waits for all four threads
        // before the final start and send.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&udp, &receiver, t] {
                for (int i = 0; i < 100; ++i) {
                    // The thread number shifts the cycle, so the operations overlap: at i = 0
                    // threads 0 and 3 start, thread 1 closes and thread 2 sends. The answers are
                    // dropped because they depend on the interleaving; what counts is that the
                    // socket still works afterwards.
                    switch ((t + i) % 3) {
                    case 0:
                        (void)udp.startBroadcastSocket(receiver.port());
                        break;
                    case 1:
                        (void)udp.closeSocket();
                        break;
                    default:
                        (void)udp.sendBroadcast(loopback, "x");
                        break;
                    }
                    (void)udp.running();
                }
            });
        }
    }
    ASSERT_TRUE(udp.startBroadcastSocket(receiver.port()));
    ASSERT_TRUE(udp.sendBroadcast(loopback, "end"));
    // Whatever came before, the last datagram is the one sent last.
    std::string last;
    // The threads try 133 sends in all (33 + 33 + 34 + 33), so 400 reads are more than enough to
    // reach "end".
    for (int i = 0; i < 400; ++i) {
        // The first read may wait five seconds. Later ones wait 200 ms, since by then everything
        // has been sent.
        auto datagram = receiver.next(i == 0 ? 5000 : 200);
        if (!datagram) {
            break;
        }
        last = datagram->bytes;
        if (last == "end") {
            break;
        }
    }
    EXPECT_EQ(last, "end");
}

// The namespace holds lo and tv0 with two addresses; 10.200.0.0/16 is unreachable.
TEST(SocketUDPNamespaceTest, BroadcastAddressesAndBroadcasts) {
    // The parent process only starts the child run; the body below needs the namespace's own
    // interfaces and routes.
    if (!netns::inChild()) {
        netns::runCurrentTestInNamespace();
        return;
    }
    std::string error =
        netns::setUpInterfaces({"192.168.1.20/24", "10.9.8.7/20"}, {{"add", "unreachable", "10.200.0.0/16"}});
    if (!error.empty()) {
        GTEST_SKIP() << error;
    }
    SocketUDP udp;
    EXPECT_EQ(udp.getBroadcastAddresses(),
              (std::vector<std::string>{"127.255.255.255", "192.168.1.255", "10.9.15.255"}));

    // Bound to every address, because a socket bound to one interface address would not get the
    // broadcasts.
    Receiver receiver("0.0.0.0");
    ASSERT_TRUE(receiver.ok());
    ASSERT_TRUE(udp.startBroadcastSocket(receiver.port()));
    // Text that is not an address goes to 255.255.255.255; an unreachable address fails alone.
    EXPECT_TRUE(
        udp.sendBroadcast({"192.168.1.255", "not an address", "10.200.0.1", "255.255.255.255"}, "announce"));
    EXPECT_FALSE(udp.sendBroadcast({"10.200.0.1"}, "nothing"));
    ASSERT_TRUE(udp.sendBroadcast(loopback, "marker"));

    std::vector<std::string> destinations;
    // Four datagrams are expected. The higher limit lets unexpected extra ones show up in the
    // comparison, and the marker ends the loop.
    for (int i = 0; i < 8; ++i) {
        auto datagram = receiver.next();
        ASSERT_TRUE(datagram);
        destinations.push_back(datagram->destination + " " + datagram->bytes);
        if (datagram->bytes == "marker") {
            break;
        }
    }
    EXPECT_EQ(destinations, (std::vector<std::string>{"192.168.1.255 announce", "255.255.255.255 announce",
                                                      "255.255.255.255 announce", "127.0.0.1 marker"}));
}

} // namespace
