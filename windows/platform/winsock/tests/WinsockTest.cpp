// Winsock stand-in: the start-up count, handle validity and datagrams on the loopback address.
#include "winsock/Winsock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

namespace {

// One start for the life of a test, taken back at its end.
class WinsockTest : public ::testing::Test {
protected:
    // MAKEWORD puts the major version in the low byte, so (1, 1) is 0x0101. The fatal ASSERT keeps
    // the test body from running without a started library.
    void SetUp() override { ASSERT_EQ(winsock::WSAStartup(winsock::MAKEWORD(1, 1), &data_), 0); }
    void TearDown() override { EXPECT_EQ(winsock::WSACleanup(), 0); }
    winsock::WSADATA data_;
};

TEST(WinsockStartupTest, StartsAreCountedAndCallsNeedOne) {
    winsock::WSADATA data;
    // Neither refused start may raise the count: version 0.0 is turned down, and so is a null data
    // pointer. Both give the error as the return value, so it is compared directly and not through
    // WSAGetLastError.
    EXPECT_EQ(winsock::WSAStartup(0x0000, &data), winsock::WSAVERNOTSUPPORTED);
    EXPECT_EQ(winsock::WSAStartup(0x0101, nullptr), winsock::WSAEFAULT);

    // Still at zero starts, so the socket call fails, and a cleanup with nothing to take back
    // fails with the same error.
    EXPECT_EQ(winsock::socket(AF_INET, SOCK_DGRAM, 0), winsock::INVALID_SOCKET);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSANOTINITIALISED);
    EXPECT_EQ(winsock::WSACleanup(), winsock::SOCKET_ERROR);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSANOTINITIALISED);

    // The version asked for comes back in wVersion, while wHighVersion tells the highest one on
    // offer: asking for 1.1 gives 0x0101 and 0x0202.
    ASSERT_EQ(winsock::WSAStartup(0x0101, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(data.wHighVersion, 0x0202);
    ASSERT_EQ(winsock::WSAStartup(0x0202, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0202);

    // Two starts need two cleanups before the library is closed again.
    EXPECT_EQ(winsock::WSACleanup(), 0);
    // One start is left of the two, so sockets can still be made.
    winsock::SOCKET s = winsock::socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_NE(s, winsock::INVALID_SOCKET);
    EXPECT_EQ(winsock::closesocket(s), 0);
    EXPECT_EQ(winsock::WSACleanup(), 0);
    EXPECT_EQ(winsock::socket(AF_INET, SOCK_DGRAM, 0), winsock::INVALID_SOCKET);
}

TEST_F(WinsockTest, NoSocketAndClosedHandlesAreNotSockets) {
    // Zero and INVALID_SOCKET must both be refused as handles, by closesocket and by setsockopt
    // alike.
    EXPECT_EQ(winsock::closesocket(0), winsock::SOCKET_ERROR);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAENOTSOCK);
    EXPECT_EQ(winsock::closesocket(winsock::INVALID_SOCKET), winsock::SOCKET_ERROR);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAENOTSOCK);
    int one = 1;
    EXPECT_EQ(
        winsock::setsockopt(0, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one),
        winsock::SOCKET_ERROR);

    winsock::SOCKET s = winsock::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(s, winsock::INVALID_SOCKET);
    // Zero counts as no socket in the checks above, so a real handle must differ from it.
    ASSERT_NE(s, 0u);
    EXPECT_EQ(winsock::closesocket(s), 0);
    // A handle is good for one close; the second must report WSAENOTSOCK.
    EXPECT_EQ(winsock::closesocket(s), winsock::SOCKET_ERROR);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAENOTSOCK);
}

TEST_F(WinsockTest, ClosesocketLeavesOtherDescriptorsAlone) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The pipe was not made by winsock::socket, so a handle computed from its descriptor must be
    // refused, and fcntl then shows that the read end is still open.
    EXPECT_EQ(winsock::closesocket(static_cast<winsock::SOCKET>(fds[0]) + 1), winsock::SOCKET_ERROR);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAENOTSOCK);
    EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(WinsockTest, SendtoDeliversTheBytesToALoopbackReceiver) {
    int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(receiver, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    // The port is still zero here, so the system picks a free one; getsockname writes it back into
    // address, which sendto uses as the target below.
    ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length), 0);

    winsock::SOCKET s = winsock::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(s, winsock::INVALID_SOCKET);
    int one = 1;
    EXPECT_EQ(
        winsock::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one), 0);
    // Seven bytes, with a control byte and a non-ASCII byte at the end, show that the payload
    // passes unchanged.
    const std::string message = "hello\x01\xff";
    EXPECT_EQ(winsock::sendto(s, message.data(), static_cast<int>(message.size()), 0,
                              reinterpret_cast<const winsock::SOCKADDR*>(&address), sizeof address),
              static_cast<int>(message.size()));
    // A missing target address is an error of its own, and nothing from this call may reach the
    // receiver.
    EXPECT_EQ(winsock::sendto(s, message.data(), 1, 0, nullptr, 0), winsock::SOCKET_ERROR);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAEFAULT);

    pollfd waiter{receiver, POLLIN, 0};
    // The wait is bounded at 5000 ms, so a lost datagram fails the test here and does not block it
    // in recv.
    ASSERT_EQ(::poll(&waiter, 1, 5000), 1);
    char buffer[64];
    ssize_t n = ::recv(receiver, buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), message);
    EXPECT_EQ(winsock::closesocket(s), 0);
    ::close(receiver);
}

} // namespace
