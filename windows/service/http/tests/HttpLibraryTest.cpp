// What the video server relies on from the HTTP library as Debian ships it (cpp-httplib 0.11.4), pinned
// on a bare library server so that a change of version shows here first.
#include "testing/HttpTestSupport.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <netdb.h>
#include <thread>

using namespace tervalo::service;

namespace {

using namespace tervalo::service::testing;

// A bare library server on 127.0.0.1, listening on its own thread until destruction.
class LibraryServer {
public:
    // Runs setUp before binding, so the handlers are in place when the first request can arrive.
    // Another process may take the free port before it is bound, hence several attempts; port_
    // leaves -1 on the first success and ends the loop.
    explicit LibraryServer(const std::function<void(httplib::Server&)>& setUp) {
        setUp(server_);
        for (int attempt = 0; attempt < 10 && port_ < 0; ++attempt) {
            int port = freeLoopbackPort();
            if (server_.bind_to_port("127.0.0.1", port)) {
                port_ = port;
            }
        }
        thread_ = std::thread([this] { listenResult_ = server_.listen_after_bind(); });
        // The library's stop() acts only on a server that is running. Without this wait a short
        // test could call it too early, and the join would then wait for a loop that nobody ends.
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    ~LibraryServer() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }
    httplib::Server& server() { return server_; }
    // Joins before reading the result, because the listening thread stores it only when its loop
    // has returned.
    bool stopAndJoin() {
        server_.stop();
        thread_.join();
        // The destructor joins again, and joining a thread that is already joined throws. An empty
        // thread gives it something to join.
        thread_ = std::thread([] {});
        return listenResult_;
    }

private:
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
    // Written by the listening thread. That thread starts in the constructor's body, when this
    // member is already initialised although it is declared after thread_.
    std::atomic<bool> listenResult_{false};
};

// The provider writes at most 100 bytes per call, so the library has to come back for the rest of
// a longer range. If calls is given, it records what was asked for and must outlive the server.
void fileOf1000Bytes(httplib::Server& server,
                     std::vector<std::pair<std::size_t, std::size_t>>* calls = nullptr) {
    server.Get("/file", [calls](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            1000, "application/octet-stream",
            [calls](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (calls) {
                    calls->emplace_back(offset, length);
                }
                // The offset goes into the pattern as well, so the pieces join up: a call at 200
                // continues exactly where the one at 100 ended.
                std::string bytes = patternBytes(std::min<std::size_t>(length, 100), offset);
                return sink.write(bytes.data(), bytes.size());
            });
    });
}

TEST(HttpLibraryTest, PreRoutingRunsFirstAndCanHandOnToRouting) {
    std::atomic<int> routed{0};
    LibraryServer library([&](httplib::Server& server) {
        server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
            if (request.path == "/handled") {
                response.set_content("by pre-routing", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // This route exists so that it could run: the count of 1 after both requests proves that
        // Handled kept the library from routing the first one.
        server.Get("/handled", [&](const httplib::Request&, httplib::Response&) { ++routed; });
        server.Get("/routed", [&](const httplib::Request&, httplib::Response& response) {
            ++routed;
            response.set_content("by route", "text/plain");
        });
    });
    auto client = library.client();
    EXPECT_EQ(client.Get("/handled")->body, "by pre-routing");
    EXPECT_EQ(client.Get("/routed")->body, "by route");
    EXPECT_EQ(routed, 1);
}

TEST(HttpLibraryTest, ExceptionHandlerGetsTheExceptionOfAHandlerOrOfPreRouting) {
    std::vector<std::string> messages;
    // Handlers run on the library's threads and not on that of the test, so access to the messages
    // is guarded.
    std::mutex mutex;
    LibraryServer library([&](httplib::Server& server) {
        server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
            if (request.path == "/pre") {
                throw std::runtime_error("thrown before routing");
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server.set_exception_handler(
            [&](const httplib::Request&, httplib::Response& response, std::exception_ptr ep) {
                try {
                    // An exception_ptr gives no access to what it holds; throwing it again is the
                    // way to reach the message.
                    std::rethrow_exception(ep);
                } catch (const std::exception& e) {
                    std::scoped_lock lock(mutex);
                    messages.push_back(e.what());
                }
                response.status = 501;
            });
        server.Get("/throw",
                   [](const httplib::Request&, httplib::Response&) { throw std::logic_error("thrown"); });
    });
    auto client = library.client();
    EXPECT_EQ(client.Get("/throw")->status, 501);
    // No route is registered for /pre, so the exception can only come from the pre-routing
    // handler.
    EXPECT_EQ(client.Get("/pre")->status, 501);
    EXPECT_EQ(messages, (std::vector<std::string>{"thrown", "thrown before routing"}));
}

TEST(HttpLibraryTest, ErrorHandlerRunsForEveryStatusOf400OrMore) {
    std::vector<int> seen;
    std::mutex mutex;
    LibraryServer library([&](httplib::Server& server) {
        server.set_error_handler([&](const httplib::Request&, httplib::Response& response) {
            std::scoped_lock lock(mutex);
            seen.push_back(response.status);
            response.set_content("page", "text/html");
        });
        server.Get("/ok", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("ok", "text/plain");
        });
        server.Get("/gone",
                   [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
        server.Get("/teapot",
                   [](const httplib::Request&, httplib::Response& response) { response.status = 418; });
        fileOf1000Bytes(server);
    });
    auto client = library.client();
    EXPECT_EQ(client.Get("/ok")->body, "ok");
    EXPECT_EQ(client.Get("/gone")->body, "page");
    EXPECT_EQ(client.Get("/teapot")->body, "page");
    EXPECT_EQ(client.Get("/unrouted")->status, 404);
    EXPECT_EQ(client.Get("/file", {{"Range", "bytes=abc"}})->status, 416);
    // The slash and 9000 letters exceed the library's limit for the length of a request target, so
    // the request is refused before a route is looked up.
    EXPECT_EQ(rawGet(library.port(), "/" + std::string(9000, 'a')).status, 414);
    // The requests run one after another, so the order is that of the calls above. /ok is missing
    // because its status is below 400.
    EXPECT_EQ(seen, (std::vector<int>{404, 418, 404, 416, 414}));
}

// The library applies the request's ranges after the error handler has set the body. With
// bytes=2-4 the page 0123456789 shrinks to 234 while the status stays 404.
TEST(HttpLibraryTest, ErrorPageIsCutToTheRequestRangesUnlessTheyAreDropped) {
    LibraryServer library([&](httplib::Server& server) {
        server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
            if (request.path == "/dropped") {
                // The handler receives the request as const, but the library reads the ranges from
                // this same object afterwards, so clearing them here is what keeps the page whole.
                const_cast<httplib::Request&>(request).ranges.clear();
            }
            response.set_content("0123456789", "text/html");
        });
    });
    auto cut = rawGet(library.port(), "/kept", {"Range: bytes=2-4"});
    EXPECT_EQ(cut.status, 404);
    EXPECT_EQ(cut.body, "234");
    auto whole = rawGet(library.port(), "/dropped", {"Range: bytes=2-4"});
    EXPECT_EQ(whole.body, "0123456789");
    EXPECT_FALSE(whole.header("Content-Range"));
}

TEST(HttpLibraryTest, ContentProviderIsAskedForTheRangeFromItsOffset) {
    std::vector<std::pair<std::size_t, std::size_t>> calls;
    LibraryServer library([&](httplib::Server& server) { fileOf1000Bytes(server, &calls); });
    auto reply = library.client().Get("/file", {{"Range", "bytes=100-349"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 206);
    EXPECT_EQ(reply->get_header_value("Content-Range"), "bytes 100-349/1000");
    EXPECT_EQ(reply->body, patternBytes(250, 100));
    // The offset counts from the start of the file, not of the range, and the length is what is
    // still to be sent. With 100 bytes written per call, 250 from 100 becomes 150 from 200 and
    // then 50 from 300.
    EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{100, 250}, {200, 150}, {300, 50}}));
}

TEST(HttpLibraryTest, UnparsableRangeIsAnswered416BeforeRouting) {
    std::atomic<int> routed{0};
    LibraryServer library([&](httplib::Server& server) {
        server.Get("/file", [&](const httplib::Request&, httplib::Response&) { ++routed; });
    });
    // In turn: no numbers, first after last, another unit, one bad part after a good one, and a
    // number too large for 64 bits. The path has a route, so a count of 0 shows that the field
    // alone decided.
    for (const char* range :
         {"bytes=abc", "bytes=5-3", "lines=0-1", "bytes=0-1,x", "bytes=99999999999999999999-"}) {
        EXPECT_EQ(library.client().Get("/file", {{"Range", range}})->status, 416) << range;
    }
    EXPECT_EQ(routed, 0);
}

// Why the server checks ranges itself: the library frames a range that starts beyond the end.
TEST(HttpLibraryTest, LibraryFramesRangesBeyondTheEndUnchecked) {
    LibraryServer library([&](httplib::Server& server) { fileOf1000Bytes(server); });
    auto reply = rawGet(library.port(), "/file", {"Range: bytes=2000000000-", "Connection: close"});
    EXPECT_EQ(reply.status, 206);
    // The missing end is filled in with the last offset, 999, and is not compared with the start,
    // so the range ends before it begins and is still answered 206.
    EXPECT_EQ(reply.header("Content-Range"), "bytes 2000000000-999/1000");
}

// The handler for GET runs with the method still HEAD. The size given to the provider becomes the
// Content-Length, but the provider itself must not be called.
TEST(HttpLibraryTest, HeadIsServedByGetRoutesWithoutBody) {
    std::atomic<int> routed{0};
    LibraryServer library([&](httplib::Server& server) {
        server.Get("/file", [&](const httplib::Request& request, httplib::Response& response) {
            EXPECT_EQ(request.method, "HEAD");
            ++routed;
            response.set_content_provider(1000, "application/octet-stream",
                                          [](std::size_t, std::size_t, httplib::DataSink&) {
                                              ADD_FAILURE() << "no body for HEAD";
                                              return false;
                                          });
        });
    });
    auto reply = rawExchange(library.port(), "HEAD /file HTTP/1.1\r\nHost: x\r\n\r\n", true);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Length"), "1000");
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(routed, 1);
}

TEST(HttpLibraryTest, RoutesMatchTheWholeDecodedPath) {
    LibraryServer library([&](httplib::Server& server) {
        // The dot in the pattern is not escaped and matches one character of whatever kind. In
        // /video/1/a/b it takes the slash after the 1, and the rest matches a/b.
        server.Get(R"((/video/(\d+.\S+)))", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.path, "text/plain");
        });
    });
    auto client = library.client();
    // The escapes stand for 1, the dot and m, so the pattern sees /video/1.mp4. An escaped slash
    // is decoded before matching too, and a query is not part of the path.
    EXPECT_EQ(client.Get("/video/%31%2e%6dp4")->body, "/video/1.mp4");
    EXPECT_EQ(client.Get("/video/1/a%2Fb")->body, "/video/1/a/b");
    EXPECT_EQ(client.Get("/x/video/1.mp4")->status, 404);
    EXPECT_EQ(client.Get("/video/1.mp4?x=1")->body, "/video/1.mp4");
}

TEST(HttpLibraryTest, BindAndListenAfterBindReportTheirOutcome) {
    LibraryServer library([](httplib::Server&) {});
    EXPECT_TRUE(library.server().is_running());
    httplib::Server second;
    // Replaces the library's own socket options. With SO_REUSEPORT on both sockets Linux could let
    // two servers listen on one port; SO_REUSEADDR alone still refuses a port on which another
    // socket listens.
    second.set_socket_options([](socket_t socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    EXPECT_FALSE(second.bind_to_port("127.0.0.1", library.port()));
    EXPECT_FALSE(second.bind_to_port("192.0.2.1", freeLoopbackPort())); // an address of no interface here
    // The flags reach the address lookup: numeric only, so that no name goes to DNS.
    EXPECT_FALSE(second.bind_to_port("localhost", freeLoopbackPort(), AI_NUMERICHOST));
    EXPECT_FALSE(second.bind_to_port("no address", freeLoopbackPort(), AI_NUMERICHOST));
    EXPECT_TRUE(library.stopAndJoin()); // the loop ended because its socket was taken away
    EXPECT_FALSE(library.server().is_running());
}

// Linux lists each thread of the process as an entry in this folder. Names that begin with a dot
// are the folder itself and its parent and are not counted.
std::size_t threadCount() {
    std::size_t count = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir("/proc/self/task"), ::closedir);
    while (dirent* entry = ::readdir(tasks.get())) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    return count;
}

TEST(HttpLibraryTest, DefaultWorkerPoolIsEightOrHardwareThreadsLessOne) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer runs a thread of its own, which the count would take for a worker";
#endif
    httplib::Server server;
    std::size_t before = threadCount();
    std::unique_ptr<httplib::TaskQueue> pool(server.new_task_queue());
    // With 4 hardware threads this is max(8, 3) = 8, with 16 it is 15. hardware_concurrency() may
    // return 0 for unknown, and subtracting 1 from that unsigned value would wrap to a huge
    // number.
    std::size_t expected =
        std::max(8u, std::thread::hardware_concurrency() > 0 ? std::thread::hardware_concurrency() - 1 : 0u);
    EXPECT_EQ(threadCount() - before, expected);
    // Ends and joins the workers. It has to come before the pool is destroyed, because destroying
    // a thread that is still joinable terminates the program.
    pool->shutdown();
}

} // namespace
