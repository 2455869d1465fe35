// The network server handlers on their own: the table's lookups, the replies of bad values and the held
// reply of the HTTP server's start (loopback only).
#include "control/NetworkServerRequests.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace tervalo::service;
using winrt::Windows::Foundation::Collections::ValueSet;

namespace {

// What one handled call left behind. The held outcomes are kept in a list rather than a single
// value, so that a second call of the callback shows up instead of overwriting the first.
struct Answer {
    ValueSet reply;
    bool heldBack = false;
    std::vector<bool> heldReplies;
};

class NetworkServerRequestsTest : public ::testing::Test {
protected:
    // Runs one message through the handlers. The callback refers to the local answer, so this
    // helper suits only calls whose held reply comes before handle returns.
    Answer ask(const ValueSet& message) {
        Answer answer;
        NetworkServerRequests::Call call{message, answer.reply,
                                         [&answer](bool ok) { answer.heldReplies.push_back(ok); }};
        requests_.handle(call);
        answer.heldBack = call.heldBack;
        return answer;
    }

    SocketUDP socketUDP_;
    TCPServer tcpServer_;
    // Built from the socket and the server, so it is declared after them: members are made in this
    // order and destroyed in reverse, which keeps both alive for as long as the handlers.
    NetworkServerRequests requests_{socketUDP_, tcpServer_};
};

// A null method gives an empty set, which stands for a request without METHOD_NAME, as distinct
// from one with an unknown name.
ValueSet message(const char16_t* method) {
    ValueSet m;
    if (method != nullptr) {
        m.Insert(u"METHOD_NAME", winrt::box_value(winrt::hstring(method)));
    }
    return m;
}

// A missing key or a value that is not a bool gives nullopt, so a comparison with false fails when
// the answer was never written.
std::optional<bool> boolAt(const ValueSet& reply, const char16_t* key) {
    auto value = reply.TryLookup(key);
    auto boolean = value ? value.try_as<bool>() : nullptr;
    return boolean ? std::optional<bool>(*boolean) : std::nullopt;
}

std::optional<bool> success(const Answer& answer) {
    return boolAt(answer.reply, u"success");
}

TEST_F(NetworkServerRequestsTest, UnknownMethodAnswersSuccessAloneAndMissingValuesAnswerFalse) {
    auto unknown = ask(message(u"getSocketUdpIsRunning")); // names are matched exactly
    EXPECT_EQ(success(unknown), true);
    // Only "success" is there: a name differing in case must not reach the state query, which
    // would add a key of its own.
    EXPECT_EQ(unknown.reply.Size(), 1u);

    // The null entry sends no method name; the others are sent without the values they need. The
    // cast gives all entries one type, as the loop's list can't mix nullptr with string literals.
    for (const char16_t* method :
         {static_cast<const char16_t*>(nullptr), u"startUDPBroadcastSocket", u"closeSocketUDP",
          u"sendBroadcast", u"checkUDPPortAvailable", u"checkTCPPortAvailable", u"loadTCPServerVideoListInfo",
          u"loadTCPServerSubtitleFileFormats"}) {
        SCOPED_TRACE(method == nullptr ? "no method" : winrt::to_string(method));
        auto answer = ask(message(method));
        EXPECT_EQ(success(answer), false);
        EXPECT_FALSE(answer.heldBack);
    }
}

TEST_F(NetworkServerRequestsTest, StateQueriesAnswerWithTheirOwnKeys) {
    auto udp = ask(message(u"getSocketUDPIsRunning"));
    EXPECT_EQ(boolAt(udp.reply, u"socketUDPRunning"), false);
    auto tcp = ask(message(u"getTcpServerIsRunning"));
    EXPECT_EQ(boolAt(tcp.reply, u"tcpServerIsRunning"), false);
    EXPECT_EQ(success(ask(message(u"closeTCPServer"))), false); // nothing to close
}

TEST_F(NetworkServerRequestsTest, PortCheckSeesABoundPort) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the system pick a free one at bind, so the test can't clash with a port
    // already in use.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    auto m = message(u"checkTCPPortAvailable");
    // getsockname gives the port in network byte order. Without ntohs, a little-endian machine
    // would ask about port 36895 when 8080 is bound.
    m.Insert(u"port", winrt::box_value<std::int32_t>(ntohs(address.sin_port)));
    EXPECT_EQ(success(ask(m)), false);
    ::close(fd);
}

// The start's reply waits for its outcome; a start that cannot begin answers false through it, once.
TEST_F(NetworkServerRequestsTest, StartThatCannotBeginAnswersFalseThroughTheHeldReplyOnce) {
    // Two ways to be unable to begin: the port key is absent, or the address is present but empty.
    auto noPort = message(u"startTCPServerWithIPAddress");
    noPort.Insert(u"ipAddress", winrt::box_value(winrt::hstring(u"127.0.0.1")));
    auto noAddress = message(u"startTCPServerWithIPAddress");
    noAddress.Insert(u"ipAddress", winrt::box_value(winrt::hstring(u"")));
    noAddress.Insert(u"port", winrt::box_value<std::int32_t>(0));
    for (const ValueSet& m : {noPort, noAddress}) {
        auto answer = ask(m);
        EXPECT_TRUE(answer.heldBack);
        // Comparing the whole list checks the count as well as the value: {false, false} would
        // fail too.
        EXPECT_EQ(answer.heldReplies, std::vector<bool>{false});
    }
}

} // namespace
