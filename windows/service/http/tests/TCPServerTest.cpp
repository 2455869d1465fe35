// Start and stop of the video server, the once-only start report, and the hooks every request meets:
// the path check (501), unrouted paths (404) and the error page.
#include "http/TCPServer.h"

#include "testing/HttpTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

using namespace tervalo::service;

namespace {

using namespace tervalo::service::testing;
using namespace std::chrono_literals;

// Starts, stops, restarts and destroys servers on loopback ports while raw sockets, an httplib
// client and competing threads use them. The result of a start arrives through a callback, so
// tests wait on a future or use startAndWait before they rely on the port. The lifecycle tests
// settle what happens to replies under way: they outlive one stop, but neither a second stop nor
// the destruction of the server. The remaining tests send single requests and compare status and
// body with the error page built here.
std::string page(int status) {
    return "<p>Error Status: <span style='color:red;'>" + std::to_string(status) + "</span></p>";
}

// Status 0 means that no reply came. Any real status counts, as a server without a loaded list
// answers /list with 501.
bool answers(int port) {
    return rawGet(port, "/list", {"Connection: close"}).status != 0;
}

TEST(TCPServerTest, StartReportsTrueOnAServerThreadOnceListening) {
    TCPServer server;
    EXPECT_FALSE(server.isRunning());
    int port = freeLoopbackPort();
    // The callback runs on another thread and shares ownership of the promise, so it stays valid
    // even if an assertion ends the test early. A second report would make set_value throw.
    auto report = std::make_shared<std::promise<std::pair<bool, std::thread::id>>>();
    auto begin = std::chrono::steady_clock::now();
    server.startWithIPAddress(
        port,
        [report](bool ok) {
            report->set_value({ok, std::this_thread::get_id()});
        },
        "127.0.0.1");
    auto future = report->get_future();
    // The limit turns a report that never comes into a failure instead of a hang.
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    auto [ok, thread] = future.get();
    EXPECT_TRUE(ok);
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 450ms); // the report waits for the 500 ms mark
    EXPECT_TRUE(server.isRunning());
    EXPECT_TRUE(answers(port));
    EXPECT_TRUE(server.stop());
    // Nothing is running any more, and stop says so by returning false.
    EXPECT_FALSE(server.stop());
}

TEST(TCPServerTest, BindingThatFailsReportsFalseAtOnce) {
    TCPServer server;
    // One server takes all four failures, so each must leave it ready for another start. The first
    // address belongs to a block reserved for documentation, which no local interface should hold.
    // The last one is valid, so there the port fails: 70000 exceeds 65535.
    for (std::string address : {"192.0.2.1", "not an address", "localhost", "127.0.0.1"}) {
        int port = address == "127.0.0.1" ? 70000 : freeLoopbackPort();
        auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(startAndWait(server, port, address), false) << address;
        // Stays below the 500 ms mark of a successful report: a failure must not be held back
        // until then.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 400ms) << address;
        EXPECT_FALSE(server.isRunning());
    }
    EXPECT_FALSE(server.stop());
}

TEST(TCPServerTest, PortInUseReportsFalse) {
    RunningServer first;
    TCPServer second;
    EXPECT_EQ(startAndWait(second, first.port()), false);
    // A plain listening socket of another program holds its port just as well.
    int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind picks a free one. getsockname then writes it back in network byte
    // order, hence the ntohs below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(startAndWait(second, ntohs(address.sin_port)), false);
    ::close(other);
}

TEST(TCPServerTest, StartOnANewPortWhileRunningMovesTheServer) {
    RunningServer running;
    int oldPort = running.port();
    int newPort = freeLoopbackPort();
    // No stop comes first: the start itself has to give up the old port.
    ASSERT_EQ(startAndWait(running.server(), newPort), true);
    EXPECT_TRUE(answers(newPort));
    EXPECT_FALSE(answers(oldPort));
}

TEST(TCPServerTest, StopWithinTheReportDelayStillReportsTheStartTrue) {
    TCPServer server;
    auto report = std::make_shared<std::promise<bool>>();
    server.startWithIPAddress(
        freeLoopbackPort(), [report](bool ok) { report->set_value(ok); }, "127.0.0.1");
    // Comes well before the 500 ms mark. The server did listen, so the report may be neither
    // dropped nor turned into false.
    EXPECT_TRUE(server.stop());
    auto future = report->get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(future.get());
}

TEST(TCPServerTest, EveryStartIsReportedExactlyOnceAndNeverAfterDestruction) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    constexpr int starts = 12;
    {
        TCPServer server;
        std::vector<std::thread> callers;
        // Starts 0, 3, 6 and 9 use an impossible port and fail, and callers with an even number
        // also stop the server. Successes, failures and stops thus overlap on one object, yet each
        // start still owes one report.
        for (int i = 0; i < starts; ++i) {
            callers.emplace_back([&server, calls, i] {
                server.startWithIPAddress(
                    i % 3 == 0 ? 70000 : freeLoopbackPort(), [calls](bool) { ++*calls; }, "127.0.0.1");
                if (i % 2 == 0) {
                    (void)server.stop();
                }
            });
        }
        for (auto& caller : callers) {
            caller.join();
        }
    }
    // Read right after the destructor: reports still waiting for their delay must have been
    // delivered by then.
    int atDestruction = calls->load();
    EXPECT_EQ(atDestruction, starts);
    // Longer than the 500 ms delay, so a timer that outlived the server would raise the count.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(calls->load(), atDestruction);
}

TEST(TCPServerTest, DestructionWaitsForAStreamingReply) {
    TempFolder folder;
    // A sparse file has the full length without its bytes being written, and 1 GiB is enough for
    // the reply to be still under way when the server goes.
    makeSparseFile(folder / "v" / "1.mp4", 1ull << 30);
    writeVideoList(folder / "list.json", {{"1.jpg", "", "1.mp4", (folder / "v" / "1.mp4").string()}});
    auto received = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::thread client;
    {
        RunningServer running(folder / "list.json");
        client = std::thread([port = running.port(), received] {
            httplib::Client http("127.0.0.1", port);
            http.Get("/video/1.mp4", [received](const char*, std::size_t size) {
                *received += size;
                return true;
            });
        });
        // Data has to arrive first, or the destructor could run before any reply exists.
        while (*received == 0) {
            std::this_thread::sleep_for(1ms);
        }
    }
    // Joined only after the block has destroyed the server, since it is the destruction that ends
    // the client's download.
    client.join();
    EXPECT_LT(received->load(), 1ull << 30); // the stop cut the reply short
}

TEST(TCPServerTest, DestructionDoesNotWaitForIdleConnections) {
    auto running = std::make_unique<RunningServer>();
    RawConnection idle(running->port());
    ASSERT_TRUE(idle.send("GET /foo HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Reading the reply to its end proves that the connection is idle, not busy, when the server
    // is destroyed.
    ASSERT_EQ(idle.read().status, 501); // the connection is kept for another request
    auto begin = std::chrono::steady_clock::now();
    running.reset();
    // The library's own loop would hold it for its keep-alive timeout of 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s);
    EXPECT_TRUE(idle.closedByServer());
}

// A restart (a stop, then a start) must not cut a reply under way: the client gets it whole, then a
// clean close, while the new start already listens and serves.
TEST(TCPServerTest, StopLetsAReplyUnderWayEndWholeWhileTheNextStartServes) {
    TempFolder folder;
    constexpr std::uint64_t size = 64ull << 20; // far more than the socket buffers hold
    makeSparseFile(folder / "v" / "1.mp4", size);
    writeVideoList(folder / "list.json", {{"1.jpg", "", "1.mp4", (folder / "v" / "1.mp4").string()}});
    RunningServer running(folder / "list.json");
    RawConnection reading(running.port());
    ASSERT_TRUE(reading.send("GET /video/1.mp4 HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Takes only the head. The unread body fills the socket buffers and holds the reply open
    // across the restart.
    RawReply head = reading.read(true);
    ASSERT_EQ(head.status, 206); // a video is always sent as a range
    ASSERT_EQ(head.header("Content-Length"), std::to_string(size));

    EXPECT_TRUE(running.server().stop());
    ASSERT_EQ(startAndWait(running.server(), running.port()), true);
    // Answered by the new start while the first client has still not read on.
    EXPECT_EQ(rawGet(running.port(), "/video/1.mp4", {"Range: bytes=0-9"}).status, 206);

    EXPECT_EQ(reading.drain(size, [](std::uint64_t) {}), size);
    EXPECT_TRUE(reading.closedByServer());
}

// What a restart leaves running is bounded: a reader that never reads on loses its reply at the next stop.
TEST(TCPServerTest, ReplyLeftByAStopEndsAtTheNextOne) {
    TempFolder folder;
    constexpr std::uint64_t size = 64ull << 20;
    makeSparseFile(folder / "v" / "1.mp4", size);
    writeVideoList(folder / "list.json", {{"1.jpg", "", "1.mp4", (folder / "v" / "1.mp4").string()}});
    RunningServer running(folder / "list.json");
    RawConnection paused(running.port());
    ASSERT_TRUE(paused.send("GET /video/1.mp4 HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(paused.read(true).status, 206);
    // The first stop spares the reply and the second ends it. Bytes already in the socket buffers
    // can still arrive, so the check below asks for less than the full size, not for none.
    for (int restart = 0; restart < 2; ++restart) {
        EXPECT_TRUE(running.server().stop());
        ASSERT_EQ(startAndWait(running.server(), running.port()), true);
    }
    EXPECT_LT(paused.drain(size, [](std::uint64_t) {}), size);
}

// Requests served while a stop takes the listening socket away: each client sees a whole reply, a clean
// close or a refusal, never a reply shorter than its head says.
TEST(TCPServerTest, RestartsUnderLoadSendNoReplyShorterThanItsHead) {
    TempFolder folder;
    constexpr std::size_t size = 4 << 20;
    writeFile(folder / "v" / "1.mp4", patternBytes(size));
    writeVideoList(folder / "list.json", {{"1.jpg", "", "1.mp4", (folder / "v" / "1.mp4").string()}});
    RunningServer running(folder / "list.json");
    std::atomic<bool> done{false};
    std::atomic<int> whole{0};
    std::atomic<int> cut{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&, i] {
            auto until = std::chrono::steady_clock::now() + 20s;
            // n does not advance when a connection is refused or closed early, so the time limit
            // is what ends a client that gets no replies.
            for (int n = 0; !done && n < 100000 && std::chrono::steady_clock::now() < until;) {
                RawConnection connection(running.port());
                // Up to four requests share a connection, so restarts hit kept connections as well
                // as new ones.
                for (int k = 0; k < 4 && !done; ++k, ++n) {
                    // Spreads the starts over the first 2 MiB. The highest end, 2097151 + 200000,
                    // is still inside the 4 MiB file, and 1000 is less than 5000, so the two
                    // ranges never overlap. For n = 1 and i = 0 they are 7919-8919 and
                    // 12919-207919. No request can therefore earn a 416, and another status than
                    // 206 counts as an error.
                    std::size_t a = (static_cast<std::size_t>(n) * 7919 + i * 104729) % (size / 2);
                    std::string range = "bytes=" + std::to_string(a) + "-" + std::to_string(a + 1000) + "," +
                                        std::to_string(a + 5000) + "-" + std::to_string(a + 200000);
                    if (!connection.send("GET /video/1.mp4 HTTP/1.1\r\nHost: x\r\nRange: " + range +
                                         "\r\n\r\n")) {
                        break;
                    }
                    RawReply reply = connection.read();
                    if (reply.status == 0) {
                        break; // refused or closed before a reply: what a restart may do
                    }
                    auto length = reply.header("Content-Length");
                    if (reply.status != 206 || !length || reply.body.size() != std::stoull(*length)) {
                        ++cut;
                        break;
                    }
                    ++whole;
                }
            }
        });
    }
    for (int restart = 0; restart < 60; ++restart) {
        std::this_thread::sleep_for(20ms);
        (void)running.server().stop();
        // The start is not waited for, so the next stop comes after about 20 ms, long before the
        // delayed report, and requests fall into the gap between the two.
        running.server().startWithIPAddress(
            running.port(), [](bool) {}, "127.0.0.1");
    }
    done = true;
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(cut.load(), 0);
    // Without a minimum of whole replies the zero above would also hold for clients that were
    // never served.
    EXPECT_GT(whole.load(), 100);
}

TEST(TCPServerTest, PipelinedRequestsAreAllAnswered) {
    RunningServer running;
    RawConnection connection(running.port());
    // Both requests leave in one send. Their different statuses show that the replies come in the
    // order of the requests.
    ASSERT_TRUE(
        connection.send("GET /foo HTTP/1.1\r\nHost: x\r\n\r\nGET /list/x HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(connection.read().status, 501);
    EXPECT_EQ(connection.read().status, 404);
}

struct HookCase {
    const char* name;
    std::string target;
    int status;
};
void PrintTo(const HookCase& c, std::ostream* out) {
    *out << c.target;
}

class TCPServerHookTest : public ::testing::TestWithParam<HookCase> {};

TEST_P(TCPServerHookTest, AnswersWithTheErrorPage) {
    // GoogleTest builds a new fixture object for each case; the static keeps one server across
    // them until the program ends.
    static RunningServer running; // one server for the table: no list loaded
    const HookCase& c = GetParam();
    auto reply = rawGet(running.port(), c.target, {"Connection: close"});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, page(c.status));
    EXPECT_EQ(reply.header("Content-Type"), "text/html");
}

// A path in which no route pattern occurs gets 501, while one that holds a pattern but matches no
// route as a whole gets 404. Two rows do match a route and fail later for want of a list: /list
// with 501, a video with 404. In the percent row, %25 decodes to a percent sign, giving text that
// looks like format directives and must be treated as plain characters.
INSTANTIATE_TEST_SUITE_P(Paths, TCPServerHookTest,
                         ::testing::Values(HookCase{"NoPatternFound", "/foo", 501},
                                           HookCase{"PercentDirectivesAreData", "/%25s%25n%25s%25x", 501},
                                           HookCase{"PatternFoundButNoRoute", "/list/extra", 404},
                                           HookCase{"PatternInsideOtherPath", "/x/list/y", 404},
                                           HookCase{"ListBeforeAnyLoad", "/list", 501},
                                           HookCase{"NoItemsBeforeAnyLoad", "/video/1.mp4", 404},
                                           HookCase{"RouteNeedsDigitsFirst", "/video/abc", 501},
                                           HookCase{"RootPath", "/", 501}),
                         [](const ::testing::TestParamInfo<HookCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(TCPServerTest, ListTypeErrorsAnswer501WithoutTheirMessage) {
    TempFolder folder;
    // Valid JSON of the wrong type: it parses, and the error arises when the array is used as an
    // object. The server still starts, and the request gets the 501.
    writeFile(folder / "list.json", R"(["not", "an", "object"])");
    RunningServer running(folder / "list.json");
    auto reply = rawGet(running.port(), "/video/1.mp4", {"Connection: close"});
    EXPECT_EQ(reply.status, 501);
    // Comparing the whole body ensures that no text of the error is added to the page.
    EXPECT_EQ(reply.body, page(501));
}

} // namespace
