// IP Helper stand-in: the size protocol, the kernel's socket tables and the reader of their text form.
#include "winsock/IpHelper.h"
#include "winsock/ProcNetTable.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// Asks with size 0 first, then with the size the call names and room to spare: on a busy machine the
// socket tables grow between two calls (connections come and go through TIME_WAIT), and a buffer of
// exactly the size named is often too small again by the time it is filled.
template <class Table, class Call> std::vector<std::byte> query(Call call, DWORD& result) {
    ULONG size = 0;
    result = call(nullptr, &size);
    std::vector<std::byte> buffer;
    // When five tries are not enough, result still holds ERROR_INSUFFICIENT_BUFFER, so a test must
    // check result before it reads the buffer.
    for (int attempt = 0; attempt < 5 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        // A quarter more plus 64 rows: with 8-byte rows, a needed size of 1000 gets 250 + 512 =
        // 762 bytes to spare.
        ULONG spare = size / 4 + 64 * sizeof(Table::table[0]);
        buffer.assign(size + spare, std::byte{});
        // The call must be told the whole buffer, spare room included, not just the size it named
        // before.
        size = static_cast<ULONG>(buffer.size());
        result = call(reinterpret_cast<Table*>(buffer.data()), &size);
    }
    return buffer;
}

// Copies the rows out of a buffer that query filled with NO_ERROR; an empty buffer has no
// dwNumEntries to read. The tables declare one row but hold dwNumEntries of them, so the copy
// starts at the offset of the first row and runs by the count.
template <class Row, class Table> std::vector<Row> rowsOf(const std::vector<std::byte>& buffer) {
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    std::vector<Row> rows(table->dwNumEntries);
    std::memcpy(rows.data(), buffer.data() + offsetof(Table, table), rows.size() * sizeof(Row));
    return rows;
}

// A socket bound on a loopback address and an ephemeral port, closed at the end of the test.
class BoundSocket {
public:
    // Does not assert: a failure only leaves ok_ false, so that each test can choose to fail or to
    // skip. The port in the zeroed storage stays 0, which makes the kernel pick a free one.
    BoundSocket(int family, int type, const char* address) {
        fd_ = ::socket(family, type | SOCK_CLOEXEC, 0);
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
            v4->sin_family = AF_INET;
            ::inet_pton(AF_INET, address, &v4->sin_addr);
            length = sizeof *v4;
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
            v6->sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, address, &v6->sin6_addr);
            length = sizeof *v6;
        }
        // The order matters: getsockname runs only after a successful bind and overwrites storage
        // with the address in use, which is where the picked port comes from.
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
              ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) == 0;
        // Means something only when ok_ is true; otherwise it may be just the 0 from the zeroed
        // storage.
        port_ = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port)
                                  : ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    }
    ~BoundSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor a second time.
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    bool ok() const { return ok_; }
    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
};

// Port 8080 is 0x1F90; on a little-endian machine the field holds 0x901F, and ntohs turns it back.
std::uint16_t portOf(DWORD field) {
    return ntohs(static_cast<std::uint16_t>(field));
}

TEST(IpHelperTest, SizeProtocolFollowsIpHelper) {
    ULONG size = 0;
    // Without a size there is nowhere to report the needed length, so this is a parameter error
    // and not a short buffer.
    EXPECT_EQ(GetUdpTable(nullptr, nullptr, TRUE), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetIpAddrTable(nullptr, &size, FALSE), ERROR_INSUFFICIENT_BUFFER);
    // The struct already includes one row, so this also expects room for at least one address.
    EXPECT_GE(size, sizeof(MIB_IPADDRTABLE));
    // Too small by one byte is still too small, and the needed size is named again.
    ULONG needed = size;
    std::vector<std::byte> buffer(needed);
    size = needed - 1;
    EXPECT_EQ(GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data()), &size, FALSE),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, needed);
}

TEST(IpHelperTest, AddressTableHoldsTheLoopbackAddressWithItsMask) {
    DWORD result = 0;
    auto buffer = query<MIB_IPADDRTABLE>(
        [](MIB_IPADDRTABLE* t, ULONG* s) { return GetIpAddrTable(t, s, FALSE); }, result);
    ASSERT_EQ(result, NO_ERROR);
    bool found = false;
    for (const auto& row : rowsOf<MIB_IPADDRROW, MIB_IPADDRTABLE>(buffer)) {
        // Both sides are in network byte order, so they compare without conversion.
        if (row.dwAddr == inet_addr("127.0.0.1")) {
            found = true;
            EXPECT_EQ(row.dwMask, inet_addr("255.0.0.0"));
            // Interface indexes start at 1; 0 stands for no interface.
            EXPECT_NE(row.dwIndex, 0u);
        }
    }
    EXPECT_TRUE(found);
}

TEST(IpHelperTest, UdpTablesListBoundSocketsOfBothFamiliesInOrder) {
    // Must stay open until the table has been read, as its row goes away with the socket.
    BoundSocket v4(AF_INET, SOCK_DGRAM, "127.0.0.1");
    ASSERT_TRUE(v4.ok());
    DWORD result = 0;
    auto buffer =
        query<MIB_UDPTABLE>([](MIB_UDPTABLE* t, ULONG* s) { return GetUdpTable(t, s, TRUE); }, result);
    ASSERT_EQ(result, NO_ERROR);
    auto rows = rowsOf<MIB_UDPROW, MIB_UDPTABLE>(buffer);
    bool found = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        found = found ||
                (rows[i].dwLocalAddr == inet_addr("127.0.0.1") && portOf(rows[i].dwLocalPort) == v4.port());
        if (i > 0) {
            EXPECT_LE(ntohl(rows[i - 1].dwLocalAddr), ntohl(rows[i].dwLocalAddr));
        }
    }
    EXPECT_TRUE(found);

    BoundSocket v6(AF_INET6, SOCK_DGRAM, "::1");
    // The IPv4 half has already run by now, so a machine without IPv6 skips only the rest.
    if (!v6.ok()) {
        GTEST_SKIP() << "no IPv6 loopback address on this machine";
    }
    auto buffer6 =
        query<MIB_UDP6TABLE>([](MIB_UDP6TABLE* t, ULONG* s) { return GetUdp6Table(t, s, TRUE); }, result);
    ASSERT_EQ(result, NO_ERROR);
    // Cleared because the IPv4 half left it true, which would let the check below pass without any
    // IPv6 row.
    found = false;
    for (const auto& row : rowsOf<MIB_UDP6ROW, MIB_UDP6TABLE>(buffer6)) {
        found = found || (IN6_IS_ADDR_LOOPBACK(&row.dwLocalAddr) && portOf(row.dwLocalPort) == v6.port());
    }
    EXPECT_TRUE(found);
}

TEST(IpHelperTest, TcpTableShowsListenerAndBothEndsOfAConnection) {
    BoundSocket listener(AF_INET, SOCK_STREAM, "127.0.0.1");
    ASSERT_TRUE(listener.ok());
    // The connection is never accepted. The kernel completes the handshake on its own and keeps
    // the connection in the listen queue, so connect returns and the server end is already in the
    // table.
    ASSERT_EQ(::listen(listener.fd(), 4), 0);
    BoundSocket client(AF_INET, SOCK_STREAM, "127.0.0.1");
    ASSERT_TRUE(client.ok());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listener.port());
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    ASSERT_EQ(::connect(client.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

    DWORD result = 0;
    auto buffer =
        query<MIB_TCPTABLE>([](MIB_TCPTABLE* t, ULONG* s) { return GetTcpTable(t, s, TRUE); }, result);
    ASSERT_EQ(result, NO_ERROR);
    bool listening = false;
    bool clientEnd = false;
    bool serverEnd = false;
    for (const auto& row : rowsOf<MIB_TCPROW, MIB_TCPTABLE>(buffer)) {
        std::uint16_t local = portOf(row.dwLocalPort);
        std::uint16_t remote = portOf(row.dwRemotePort);
        // The listener and the server end share one local port, so the state is what tells their
        // rows apart.
        listening = listening || (row.dwState == MIB_TCP_STATE_LISTEN && local == listener.port());
        // One connection on the same machine gives two rows, with local and remote ports swapped
        // between them.
        clientEnd = clientEnd || (row.dwState == MIB_TCP_STATE_ESTAB && local == client.port() &&
                                  remote == listener.port());
        serverEnd = serverEnd || (row.dwState == MIB_TCP_STATE_ESTAB && local == listener.port() &&
                                  remote == client.port());
    }
    EXPECT_TRUE(listening);
    EXPECT_TRUE(clientEnd);
    EXPECT_TRUE(serverEnd);
}

TEST(ProcNetTableTest, ReadsRowsOfBothWidthsAndRefusesOtherForms) {
    const char* v4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0\n"
        "   1: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 2 1 0\n";
    auto rows = winsock::parseProcNetTable(v4, false);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    // The word 0100007F is the number 0x0100007F, whose bytes in little-endian memory are 7F 00 00
    // 01, that is 127.0.0.1.
    EXPECT_EQ((*rows)[0].localAddress[0], inet_addr("127.0.0.1"));
    EXPECT_EQ((*rows)[0].localPort, 8080);
    EXPECT_EQ((*rows)[0].state, 0x0A);
    // 0xD431 is 13 * 4096 + 4 * 256 + 3 * 16 + 1 = 54321.
    EXPECT_EQ((*rows)[1].localPort, 54321);
    EXPECT_EQ((*rows)[1].remotePort, 8080);

    const char* v6 =
        "  sl  local_address                         remote_address                        st\n"
        "   0: 00000000000000000000000001000000:0050 00000000000000000000000000000000:0000 0A 0\n";
    auto rows6 = winsock::parseProcNetTable(v6, true);
    ASSERT_TRUE(rows6);
    ASSERT_EQ(rows6->size(), 1u);
    in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    // Compares all 16 bytes. The last printed word, 01000000, is stored as 00 00 00 01 on a
    // little-endian machine, which ends the address in 1.
    EXPECT_EQ(std::memcmp((*rows6)[0].localAddress.data(), &loopback, sizeof loopback), 0);
    EXPECT_EQ((*rows6)[0].localPort, 80);

    // A heading alone is a valid table with no rows, which differs from the missing answer that
    // the bad texts below must give.
    EXPECT_TRUE(winsock::parseProcNetTable("  sl  local_address\n", false)->empty());
    // In turn: no state column, a port of three digits, a slot without its colon, and a G among
    // the hex digits. The "h" line is only there to be skipped as the heading.
    for (const char* bad :
         {"h\n   0: 0100007F:1F90 00000000:0000\n", "h\n   0: 0100007F:1F9 00000000:0000 0A\n",
          "h\n   0 0100007F:1F90 00000000:0000 0A\n", "h\n   0: 0100007G:1F90 00000000:0000 0A\n"}) {
        EXPECT_FALSE(winsock::parseProcNetTable(bad, false)) << bad;
    }
    // Good IPv4 text must fail when read as IPv6, since its addresses have 8 digits where 32 are
    // needed.
    EXPECT_FALSE(winsock::parseProcNetTable(v4, true));
}

} // namespace
