// The HTTP client against loopback servers: streamed bodies in chunks, completion at the headers,
// redirects, decoding, header rules, failures, cancellation of a pending send and the client's release.
#include "nethttp/HttpClient.h"

#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include "foundation/UniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace System::Net::Http;
using System::Threading::CancellationTokenSource;
using System::Threading::Tasks::TaskCanceledException;

// Runs the client against a real server on the loopback interface and checks what a caller sees. A
// test registers its routes, starts the server, sends through get, which blocks until the headers
// are in, and reads the body through readAll or a stream of its own. Tests that need a transfer
// stuck halfway let a route wait at the server's stall gate. The header test uses a bare socket
// instead, because it has to see the request's raw bytes.
constexpr size_t kChunk = 8192;

// The request is a local that dies on return, while the response lives on and keeps its body
// readable.
std::shared_ptr<HttpResponseMessage> get(HttpClient& client, const std::string& url,
                                         System::Threading::CancellationToken token = {}) {
    HttpRequestMessage request(HttpMethod::Get(), System::Uri(url));
    return client.SendAsync(request, HttpCompletionOption::ResponseHeadersRead, token).get();
}

// Reads the body to its end, checking that no read hands back more than asked for.
std::string readAll(HttpResponseMessage& response, size_t* reads = nullptr) {
    auto stream = response.Content().ReadAsStreamAsync().get();
    std::string body;
    char buffer[kChunk];
    for (;;) {
        size_t n = stream->Read(buffer, sizeof buffer);
        // Zero marks the end of the body, so this last read is not counted in reads.
        if (n == 0) {
            return body;
        }
        EXPECT_LE(n, sizeof buffer);
        body.append(buffer, n);
        if (reads != nullptr) {
            ++*reads;
        }
    }
}

class HttpClientTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so routes and the gate's state do not carry
    // over from one test to the next.
    loopback::Server server;
};

TEST_F(HttpClientTest, BodyArrivesWholeInChunksWithItsHeaders) {
    // 3,145,745 bytes: far more than the 256 KiB a transfer may hold ahead of its reader, and 17
    // bytes past a multiple of kChunk, so the body cannot end on a full buffer boundary.
    const std::string body = loopback::PatternBytes(3 * 1024 * 1024 + 17);
    server.Routes().Get("/file", [&, body](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Multi", "a");
        res.set_header("X-Multi", "b");
        res.set_header("Last-Modified", "Sat, 26 Dec 2026 10:00:00 GMT");
        loopback::ServeSliced(res, body, 100000);
    });
    server.Start();
    HttpClient client;
    auto response = get(client, server.Url("/file"));
    EXPECT_EQ(response->StatusCode(), 200);
    EXPECT_EQ(response->Content().Headers().ContentLength(), static_cast<std::int64_t>(body.size()));
    // An ASSERT, since the next line dereferences the pointer. The two lookups use different case
    // on purpose.
    ASSERT_NE(response->Headers().TryGetValues("x-multi"), nullptr);
    EXPECT_EQ(*response->Headers().TryGetValues("X-Multi"), (std::vector<std::string>{"a", "b"}));
    // Headers that describe the body are the content's, not the response's.
    EXPECT_FALSE(response->Headers().Contains("Content-Length"));
    EXPECT_FALSE(response->Headers().Contains("Content-Type"));
    EXPECT_FALSE(response->Headers().Contains("Last-Modified"));
    EXPECT_TRUE(response->Content().Headers().Contains("Content-Type"));
    size_t reads = 0;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of body.
    EXPECT_TRUE(readAll(*response, &reads) == body);
    // 3,145,745 / 8192 is 384 in whole numbers. As a read returns at most 8192 bytes, fewer reads
    // would mean that bytes were lost.
    EXPECT_GE(reads, body.size() / kChunk);
}

TEST_F(HttpClientTest, SendCompletesWhenTheHeadersArriveAndTheBodyFollows) {
    server.Routes().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        // Declares 10 bytes but writes 5 on the first call; the call for the rest starts at offset
        // 5 and waits at the gate. The headers and "01234" therefore reach the client while the
        // body is unfinished.
        res.set_content_provider(10, "text/plain", [&](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("01234", 5);
                return true;
            }
            server.StallGate().Wait();
            sink.write("56789", 5);
            return true;
        });
    });
    server.Start();
    HttpClient client;
    auto response = get(client, server.Url("/slow"));
    auto stream = response->Content().ReadAsStreamAsync().get();
    char buffer[kChunk];
    EXPECT_EQ(std::string(buffer, stream->Read(buffer, sizeof buffer)), "01234");
    // The buffer is lent to this read until it settles, so nothing else may use it before
    // pending.get() returns.
    auto pending = stream->ReadAsync(buffer, sizeof buffer);
    // Gives a read that wrongly completes early the time to show itself before the status is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pending.Status(), winrt::Windows::Foundation::AsyncStatus::Started);
    server.StallGate().Open();
    EXPECT_EQ(std::string(buffer, pending.get()), "56789");
    // All 10 declared bytes have been handed out, so the next read reports the end instead of
    // waiting.
    EXPECT_EQ(stream->Read(buffer, sizeof buffer), 0u);
}

TEST_F(HttpClientTest, RedirectsAreFollowedAndALoopFails) {
    // /to-file answers 302 to /hop, which answers 307 to /file, so two different redirect codes
    // are followed in one send. Only /file sets X-Final, which shows that the response's headers
    // come from the last hop.
    server.Routes().Get(
        "/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hop", 302); });
    server.Routes().Get(
        "/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file", 307); });
    server.Routes().Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Final", "yes");
        res.set_content("the end", "text/plain");
    });
    server.Routes().Get(
        "/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 301); });
    // A Location header alone must not cause a redirect: 304 is not a redirect to follow, so the
    // client has to hand it back as it is.
    server.Routes().Get("/not-modified", [](const httplib::Request&, httplib::Response& res) {
        res.status = 304;
        res.set_header("Location", "/file");
    });
    server.Start();
    HttpClient client;
    auto response = get(client, server.Url("/to-file"));
    EXPECT_EQ(response->StatusCode(), 200);
    EXPECT_TRUE(response->Headers().Contains("X-Final"));
    EXPECT_EQ(readAll(*response), "the end");
    // Past the last redirect allowed, the redirect is the answer.
    EXPECT_EQ(get(client, server.Url("/loop"))->StatusCode(), 301);
    EXPECT_EQ(get(client, server.Url("/not-modified"))->StatusCode(), 304);
}

// Both bodies must arrive as the original text with no ContentLength. For gzip, a length from the
// server would count the compressed bytes and mislead a reader of the decoded ones; a chunked body
// announces none.
TEST_F(HttpClientTest, CompressedAndChunkedBodiesAreDecodedWithoutALength) {
    const std::string text = loopback::PatternBytes(200000);
    server.Routes().Get("/gzip", [&, text](const httplib::Request& req, httplib::Response& res) {
        // Checked in the route, as only the server sees whether the client offered gzip.
        EXPECT_NE(req.get_header_value("Accept-Encoding").find("gzip"), std::string::npos);
        res.set_header("Content-Encoding", "gzip");
        res.set_content(loopback::Gzip(text), "application/octet-stream");
    });
    server.Routes().Get("/chunked", [&, text](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
                // The body goes out in slices of 30,000 bytes: six full ones, then 20,000. The
                // call at offset 200,000 finds nothing left and ends the chunked body with done().
                if (offset >= text.size()) {
                    sink.done();
                    return true;
                }
                sink.write(text.data() + offset, std::min<size_t>(30000, text.size() - offset));
                return true;
            });
    });
    server.Start();
    HttpClient client;
    for (const char* path : {"/gzip", "/chunked"}) {
        auto response = get(client, server.Url(path));
        EXPECT_EQ(response->Content().Headers().ContentLength(), std::nullopt) << path;
        EXPECT_TRUE(readAll(*response) == text) << path;
    }
}

TEST_F(HttpClientTest, RequestHeadersAreValidatedAndSent) {
    struct Case {
        std::string name;
        std::string value;
        bool valid;
    };
    // The last value is built with an explicit length because a plain literal would stop at the
    // NUL and become "a", which is valid. An empty value is allowed, but an empty name is not.
    const Case cases[] = {
        {"X-Token", "abc def", true},
        {"X-Empty", "", true},
        {"Bad Name", "v", false},
        {"X:Colon", "v", false},
        {"", "v", false},
        {"X-Split", "a\r\nX-Injected: 1", false},
        {"X-Split", "a\nb", false},
        {"X-Split", std::string("a\0b", 3), false},
    };
    // Only collects headers and is never sent, so its address needs no server.
    HttpRequestMessage check(HttpMethod::Get(), System::Uri("http://127.0.0.1/"));
    for (const auto& c : cases) {
        if (c.valid) {
            EXPECT_NO_THROW(check.Headers().Add(c.name, c.value)) << c.name;
        } else {
            EXPECT_THROW(check.Headers().Add(c.name, c.value), System::FormatException) << c.name;
        }
    }
    // The request as it reaches the wire, read by a bare socket.
    tervalo::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays zero, so bind lets the system pick a free one; getsockname then writes it
    // back into address for the request's URL. Listening starts before the thread and the client
    // do, so a connection made before accept4 runs waits in the queue.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string wire;
    std::thread peer([&] {
        tervalo::UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        char buffer[4096];
        // Reads until the blank line that ends the request's headers, since they may arrive in
        // several pieces. A closed or failed connection also ends the loop, so that join cannot
        // hang on it.
        while (wire.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            wire.append(buffer, static_cast<size_t>(n));
        }
        // Content-Length: 0 completes the response without a body. sizeof reply - 1 leaves out the
        // literal's closing NUL.
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        [[maybe_unused]] ssize_t sent = ::send(connection.get(), reply, sizeof reply - 1, MSG_NOSIGNAL);
    });
    HttpClient client;
    HttpRequestMessage request(
        HttpMethod::Get(),
        System::Uri("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/echo"));
    request.Headers().Add("X-Token", "abc def");
    request.Headers().Add("X-Empty", "");
    EXPECT_EQ(client.SendAsync(request, HttpCompletionOption::ResponseHeadersRead).get()->StatusCode(), 200);
    // The thread writes wire without a lock, so it must be joined before wire is read here.
    peer.join();
    // The line breaks on both sides make this match one whole header line. The empty header is
    // matched only up to its colon, so optional space after it does not matter.
    EXPECT_NE(wire.find("\r\nX-Token: abc def\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("\r\nX-Empty:"), std::string::npos) << wire;
}

// Covers three points of failure: a connection lost inside the body fails the read, an unreachable
// server fails the send, and a scheme that is not offered is refused with its own exception type.
TEST_F(HttpClientTest, FailuresBeforeAndDuringTheBody) {
    server.Routes().Get("/drop", [](const httplib::Request&, httplib::Response& res) {
        // Promises 100,000 bytes, writes 20,000 and then gives up. The headers have gone out by
        // then, so the send succeeds and the loss shows only while reading.
        res.set_content_provider(100000, "application/octet-stream",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) {
                                         return false; // the connection closes short of its length
                                     }
                                     std::string part(20000, 'x');
                                     sink.write(part.data(), part.size());
                                     return true;
                                 });
    });
    server.Start();
    HttpClient client;
    auto response = get(client, server.Url("/drop"));
    auto stream = response->Content().ReadAsStreamAsync().get();
    char buffer[kChunk];
    size_t received = 0;
    EXPECT_THROW(
        {
            for (size_t n; (n = stream->Read(buffer, sizeof buffer)) > 0;) {
                received += n;
            }
        },
        HttpIOException);
    // Bytes that arrived before the break are still handed out; the failure comes after them, not
    // in their place.
    EXPECT_EQ(received, 20000u);

    // The port is noted before the server stops, so the next send goes to a port where this server
    // no longer listens.
    int closedPort = server.Port();
    server.Stop();
    EXPECT_THROW(get(client, "http://127.0.0.1:" + std::to_string(closedPort) + "/"), HttpRequestException);
    // Uri accepts any scheme, so the refusal comes from the send. A parsing failure would be a
    // UriFormatException, which this check would not accept.
    EXPECT_THROW(get(client, "ftp://127.0.0.1/file"), System::NotSupportedException);
}

// Tries the token at three moments: before the send, while the server holds back the headers, and
// after the headers are in. Only the first two may end in TaskCanceledException.
TEST_F(HttpClientTest, CancellingReachesAPendingSendOnly) {
    std::atomic<int> stalled{0};
    server.Routes().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        ++stalled;
        server.StallGate().Wait();
        res.set_content("late", "text/plain");
    });
    server.Routes().Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("body", "text/plain");
    });
    server.Start();
    HttpClient client;

    CancellationTokenSource cancelled;
    cancelled.Cancel();
    EXPECT_THROW(get(client, server.Url("/file"), cancelled.Token()), TaskCanceledException);

    CancellationTokenSource source;
    HttpRequestMessage request(HttpMethod::Get(), System::Uri(server.Url("/stall")));
    auto pending = client.SendAsync(request, HttpCompletionOption::ResponseHeadersRead, source.Token());
    // Waits until the route is running, so that the cancel hits a request the server already has
    // and not one still being set up. The counter is atomic because the server's thread raises it.
    while (stalled.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    source.Cancel();
    EXPECT_THROW(pending.get(), TaskCanceledException);

    // Once the headers are in, the token no longer stops the body.
    CancellationTokenSource late;
    auto response = get(client, server.Url("/file"), late.Token());
    late.Cancel();
    EXPECT_EQ(readAll(*response), "body");
}

// Leaves one transfer stuck in its body and another before its headers, then destroys the client.
// The response and stream stay referenced throughout, so it is the client's release that ends the
// first transfer and not the loss of its last reader.
TEST_F(HttpClientTest, ReleasingTheClientEndsItsTransfers) {
    server.Routes().Get("/stall-headers", [&](const httplib::Request&, httplib::Response& res) {
        server.StallGate().Wait();
        res.set_content("late", "text/plain");
    });
    server.Routes().Get("/stall-body", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(10, "text/plain", [&](size_t offset, size_t, httplib::DataSink& sink) {
            // The first call sends 5 of the 10 bytes at once; the next one waits at the gate,
            // which leaves the client's second read pending.
            if (offset > 0) {
                server.StallGate().Wait();
            }
            sink.write("01234", 5);
            return true;
        });
    });
    server.Start();
    auto client = std::make_unique<HttpClient>();
    auto response = get(*client, server.Url("/stall-body"));
    auto stream = response->Content().ReadAsStreamAsync().get();
    char buffer[kChunk];
    EXPECT_EQ(stream->Read(buffer, sizeof buffer), 5u);
    auto read = stream->ReadAsync(buffer, sizeof buffer);
    HttpRequestMessage request(HttpMethod::Get(), System::Uri(server.Url("/stall-headers")));
    auto send = client->SendAsync(request, HttpCompletionOption::ResponseHeadersRead);
    // Gives the send time to get under way, so that the release meets a request in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A default client owns its handler, so this disposes it and shuts down the engine.
    client.reset();
    EXPECT_THROW(send.get(), TaskCanceledException);
    EXPECT_THROW(read.get(), System::OperationCanceledException);
    // A read begun after the release must fail as well, and not wait or report a normal end of the
    // body.
    EXPECT_THROW(stream->Read(buffer, sizeof buffer), System::OperationCanceledException);
}

TEST_F(HttpClientTest, ManyTransfersShareOneClient) {
    // At 600,000 bytes a body exceeds the 262,144 a transfer may hold unread, so none of the
    // twelve can be received whole before its reader starts.
    const std::string body = loopback::PatternBytes(600000);
    server.Routes().Get(R"(/file/(\d+))", [&, body](const httplib::Request&, httplib::Response& res) {
        loopback::ServeSliced(res, body, 50000);
    });
    server.Start();
    HttpClient client;
    std::vector<std::shared_ptr<HttpResponseMessage>> responses;
    // The sends complete at the headers, so this loop leaves twelve transfers open before any body
    // is read.
    for (int i = 0; i < 12; ++i) {
        responses.push_back(get(client, server.Url("/file/" + std::to_string(i))));
    }
    // All open at once; read in turn so that each waits paused while the others go on.
    std::vector<std::future<std::string>> bodies;
    for (auto& response : responses) {
        // std::launch::async gives each body its own thread, so the blocking reads overlap. The
        // lambda copies the shared pointer, which keeps the response alive while it reads.
        bodies.push_back(std::async(std::launch::async, [response] { return readAll(*response); }));
    }
    for (auto& b : bodies) {
        EXPECT_TRUE(b.get() == body);
    }
}

} // namespace
