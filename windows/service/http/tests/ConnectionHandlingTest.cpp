// How the running server treats connections that idle, send slowly, read slowly or pause, or send what
// is not one well-framed request: others are still served at once, replies are never cut, heads are
// held to their limits, and a connection whose bytes can't be trusted as requests is closed.
#include "testing/HttpTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <thread>

using namespace tervalo::service;

namespace {

using namespace tervalo::service::testing;
using namespace std::chrono_literals;

// 48 MiB, so that a client which stops reading leaves the server with most of the reply still to
// send.
constexpr std::size_t videoSize = 48u << 20;

class ConnectionHandlingTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(folder_ / "shared" / "1.jpg", "JPEG");
        // Only the last four bytes are given content, so the size need not be written out for each
        // test.
        makeSparseFile(folder_ / "shared" / "2.mp4", videoSize, {{videoSize - 4, "tail"}});
        // The first entry has only a poster file and the second only a video file. Requests use
        // the last part of the listed path: posters/1.jpg is asked for as /post/1.jpg.
        writeVideoList(folder_ / "list.json",
                       {{"posters/1.jpg", (folder_ / "shared" / "1.jpg").string(), "videos/1.mp4", ""},
                        {"posters/2.jpg", "", "videos/2.mp4", (folder_ / "shared" / "2.mp4").string()}});
        running_ = std::make_unique<RunningServer>(folder_ / "list.json");
    }
    int port() const { return running_->port(); }

    // A fresh client's time to a whole poster reply; status 0 when none came.
    std::pair<int, std::chrono::milliseconds> probe() {
        // The time covers connecting, sending and reading the reply, so a wait for a free server
        // thread shows up in it.
        auto begin = std::chrono::steady_clock::now();
        RawReply reply = rawGet(port(), "/post/1.jpg", {"Connection: close"});
        return {reply.status, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - begin)};
    }

    // Declared before running_ and so destroyed after it: the server is gone before its files are
    // removed.
    TempFolder folder_;
    std::unique_ptr<RunningServer> running_;
};

// More idle, half-sent and unread connections than the server has threads.
TEST_F(ConnectionHandlingTest, IdleHalfSentAndUnreadConnectionsDoNotDelayANewClient) {
    // Keeps all 120 connections open until the test ends; dropping one early would take its load
    // off the server.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 40; ++i) {
        held.push_back(std::make_unique<RawConnection>(port()));
    }
    for (int i = 0; i < 40; ++i) {
        auto connection = std::make_unique<RawConnection>(port());
        // No line end and no empty line, so the server has to keep waiting for the rest of this
        // head.
        ASSERT_TRUE(connection->send("GET /post/1.jpg HTTP/1.1\r\nHost: t\r\nX-Slow: 1"));
        held.push_back(std::move(connection));
    }
    for (int i = 0; i < 40; ++i) {
        auto connection = std::make_unique<RawConnection>(port());
        // Asks for the 48 MiB video and never reads, so the reply can't finish.
        ASSERT_TRUE(connection->send("GET /video/2.mp4 HTTP/1.1\r\nHost: t\r\n\r\n"));
        held.push_back(std::move(connection));
    }
    // Gives the server time to take in the held connections before the probe competes with them.
    std::this_thread::sleep_for(200ms);
    auto [status, took] = probe();
    EXPECT_EQ(status, 200);
    // Less than the head deadline, which the next test places between 4 and 9 seconds, so the
    // probe can't pass merely because the half-sent heads timed out first.
    EXPECT_LT(took, 2s);
}

// The head deadline runs from a head's first byte: a line now and then does not keep it open.
TEST_F(ConnectionHandlingTest, HeadSentLineByLineIsClosedAtItsDeadline) {
    RawConnection slow(port());
    ASSERT_TRUE(slow.send("GET /post/1.jpg HTTP/1.1\r\n"));
    auto begin = std::chrono::steady_clock::now();
    bool open = true;
    for (int line = 0; open && line < 12; ++line) {
        std::this_thread::sleep_for(1s);
        // A send can still succeed just after the server has closed, so a true here proves
        // nothing; closedByServer decides below.
        open = slow.send("X-Line: " + std::to_string(line) + "\r\n");
    }
    EXPECT_TRUE(slow.closedByServer());
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GT(took, 4s);
    // If each line restarted the deadline, the loop would run its full 12 seconds and break this
    // bound.
    EXPECT_LT(took, 9s);
}

// A player that pauses longer than any read or write timeout still gets every byte it was promised.
TEST_F(ConnectionHandlingTest, PausedReaderGetsTheWholeBody) {
    RawConnection reader(port());
    // Asking for a close lets the second drain end when the reply does, rather than wait on an
    // open connection.
    ASSERT_TRUE(reader.send("GET /video/2.mp4 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    // Takes at most 1 MiB and then stops reading, which leaves the server blocked in the middle of
    // the body.
    std::uint64_t first = reader.drain(1u << 20, [](std::uint64_t) {});
    ASSERT_GT(first, 0u);
    std::this_thread::sleep_for(7s);
    // The paused reader must not hold up others in the meantime.
    EXPECT_EQ(probe().first, 200);
    // The head came in the first bytes; the body is the rest.
    std::uint64_t rest = reader.drain(videoSize, [](std::uint64_t) {});
    // The two counts include the reply's head, so the sum is the video's size plus the head, which
    // the upper bound takes to be under 1024 bytes. A reply cut short falls below the lower bound.
    EXPECT_GE(first + rest, videoSize);
    EXPECT_LT(first + rest, videoSize + 1024);
}

// One exchange on a single connection. The request may hold several requests back to back, and
// statuses lists just the replies that are due, so a request after a refused one has no entry.
struct ExchangeCase {
    const char* name;
    std::string request;
    std::vector<int> statuses; // the replies, in order
    bool closed;               // the server closes the connection after them
};

// Found by GoogleTest through the argument's type. It prints the name instead of the raw request,
// which can be over 1 MiB long.
void PrintTo(const ExchangeCase& c, std::ostream* out) {
    *out << c.name;
}

class ConnectionExchangeTest : public ConnectionHandlingTest,
                               public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ConnectionExchangeTest, AnswersEveryRequestAndClosesWhenTheRestCantBeTrusted) {
    const ExchangeCase& c = GetParam();
    RawConnection connection(port());
    // Everything goes out before the first reply is read, so later requests are already waiting
    // while the server handles the first.
    ASSERT_TRUE(connection.send(c.request));
    for (int status : c.statuses) {
        RawReply reply = connection.read();
        EXPECT_EQ(reply.status, status) << reply.raw.substr(0, 200);
        if (status >= 400) {
            // Spelled out here instead of calling the server's own page function, so a change to
            // the page is noticed.
            EXPECT_EQ(reply.body,
                      "<p>Error Status: <span style='color:red;'>" + std::to_string(status) + "</span></p>");
        }
    }
    if (c.closed) {
        // At once, not when the connection would have timed out anyway.
        auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(connection.closedByServer());
        // Closing only at the head deadline would also end the connection, but it would take
        // longer than this.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
        return;
    }
    // One more request proves that the connection is still usable and that the server found the
    // exact end of the previous one; a leftover body byte would spoil this request line.
    ASSERT_TRUE(connection.send("GET /post/1.jpg HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(connection.read().status, 200);
}

// Has no closing empty line, so that a case can add its own fields or break the head at this
// point.
const std::string poster = "GET /post/1.jpg HTTP/1.1\r\nHost: t\r\n";
// A complete, valid request put after the one under test. After a skipped body it must be
// answered, hence the second 200; after a refused request no reply to it is listed.
const std::string next = "GET /post/1.jpg HTTP/1.1\r\nHost: t\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Requests, ConnectionExchangeTest,
    ::testing::Values(
        ExchangeCase{"Garbage", "GARBAGE\r\nMORE\r\nX\r\n\r\n", {400}, true},
        ExchangeCase{"UnknownMethod", "BREW /post/1.jpg HTTP/1.1\r\nHost: t\r\n\r\n" + next, {400}, true},
        ExchangeCase{
            "NulInRequestLine", std::string("GET /post/1.jpg\0 HTTP/1.1\r\n\r\n", 30) + next, {400}, true},
        ExchangeCase{"Http09", "GET /post/1.jpg\r\n\r\n" + next, {400}, true},
        ExchangeCase{"Http2Preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + next, {400}, true},
        ExchangeCase{"FoldedHeader", poster + " folded\r\n\r\n" + next, {400}, true},
        ExchangeCase{
            "RequestLineOverLimit", "GET /post/" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", {414}, true},
        ExchangeCase{"RequestLineWithoutEnd", "GET /" + std::string(1u << 20, 'a'), {414}, true},
        ExchangeCase{"HeaderLineWithoutEnd", poster + "X-Long: " + std::string(1u << 20, 'a'), {431}, true},
        ExchangeCase{"TooManyFields",
                     [] {
                         std::string request = poster;
                         // With Host this makes 102 fields. The lines are kept short so that the
                         // count is what goes over, not the size.
                         for (int i = 0; i < 101; ++i) {
                             request += "X-F" + std::to_string(i) + ": 1\r\n";
                         }
                         return request + "\r\n";
                     }(),
                     {431},
                     true},
        ExchangeCase{"HeaderSectionOverLimit",
                     [] {
                         std::string request = poster;
                         // 90 lines of 1008 or 1009 bytes come to 90800 bytes. There are fewer
                         // fields than in the case above, so here it is the total size that must
                         // be refused.
                         for (int i = 0; i < 90; ++i) {
                             request += "X-F" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
                         }
                         return request + "\r\n";
                     }(),
                     {431},
                     true},
        ExchangeCase{"BodyByLength", poster + "Content-Length: 5\r\n\r\nhello" + next, {200, 200}, false},
        ExchangeCase{"ChunkedBody",
                     poster + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + next,
                     {200, 200},
                     false},
        ExchangeCase{"BadChunkSize",
                     poster + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n" + next,
                     {400},
                     true},
        ExchangeCase{"LengthAndChunked",
                     poster + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + next,
                     {400},
                     true},
        ExchangeCase{"NegativeLength", poster + "Content-Length: -1\r\n\r\n" + next, {400}, true},
        ExchangeCase{"LengthNotANumber", poster + "Content-Length: abc\r\n\r\n" + next, {400}, true},
        ExchangeCase{"TwoDifferentLengths",
                     poster + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab" + next,
                     {400},
                     true},
        ExchangeCase{"UnknownTransferCoding", poster + "Transfer-Encoding: gzip\r\n\r\n" + next, {501}, true},
        ExchangeCase{
            "BodyTooLongToSkip", poster + "Content-Length: 10000000\r\n\r\nstart of a body", {200}, true},
        ExchangeCase{"PipelinedAfterEmptyLine", poster + "\r\n\r\n" + next, {200, 200}, false}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) { return std::string(info.param.name); });

// Under the usual soft limit of 1024 descriptors, a few hundred idle connections would leave none for
// the next device; the test lowers the limit so that the fault shows with fewer connections.
TEST(DescriptorLimitTest, ManyIdleConnectionsLeaveRoomForANewClient) {
    // Kept to restore the limit at the end, as it applies to the whole process and so to the tests
    // that run after this one.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 1024) {
        GTEST_SKIP() << "the hard limit leaves no room for the test";
    }
    rlimit low = limit;
    // Only the soft limit is lowered: a process may raise that again up to its hard limit, but may
    // not in general raise the hard limit itself.
    low.rlim_cur = 256;
    // Comes before the server is started, so the server runs under the low limit from its first
    // connection on.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    TempFolder folder;
    writeFile(folder / "1.jpg", "JPEG");
    writeVideoList(folder / "list.json", {{"posters/1.jpg", (folder / "1.jpg").string(), "", ""}});
    RunningServer running(folder / "list.json");
    std::vector<std::unique_ptr<RawConnection>> idle;
    // 300 is more than the 256 descriptors allowed, even if each connection took only one.
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<RawConnection>(running.port()));
    }
    std::this_thread::sleep_for(200ms);
    // Can succeed only if the idle connections have not used up every descriptor.
    EXPECT_EQ(rawGet(running.port(), "/post/1.jpg").status, 200);
    // Closes the test's own ends first, so that the descriptors are free again when the limit goes
    // back up.
    idle.clear();
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A listed name with a space, as players ask for it (percent-encoded), and traversal still refused.
TEST(SpacedNameTest, FfprobePlaysAVideoWhoseNameHasASpace) {
    TempFolder folder;
    fs::path video = folder / "shared" / "5with space.mp4";
    // ffmpeg does not create missing folders, so this one has to exist before it runs.
    fs::create_directories(video.parent_path());
    // Makes a real video of one second, ten frames of 64x48, because ffprobe has to find a stream
    // that it can identify.
    ProgramResult made = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                     "testsrc=duration=1:size=64x48:rate=10", "-c:v", "libx264", "-pix_fmt",
                                     "yuv420p", video.string()});
    // Stops here when ffmpeg is missing or has no libx264, as the checks below would mean nothing
    // without the video.
    ASSERT_EQ(made.exitCode, 0);
    // Lies beside the video and shares its name up to the extension; the subtitle list below is
    // expected to hold this one name.
    writeFile(folder / "shared" / "5with space.srt", "1\n00:00:00,000 --> 00:00:01,000\nhi\n");
    // The video also serves as the poster file, which is enough because only the status of the
    // poster request is checked.
    writeVideoList(folder / "list.json",
                   {{"p/5with space.jpg", video.string(), "v/5with space.mp4", video.string()}});
    RunningServer running(folder / "list.json");

    // A real player's library makes the requests here, so the percent-encoded name is tested as
    // such a client sends it.
    ProgramResult probed = runProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                                       "csv=p=0", running.url("/video/5with%20space.mp4")});
    EXPECT_EQ(probed.exitCode, 0);
    EXPECT_EQ(probed.output, "h264\n");
    EXPECT_EQ(rawGet(running.port(), "/subtitle_list/5with%20space.mp4").body, "[\"5with space.srt\"]");
    EXPECT_EQ(rawGet(running.port(), "/subtitle/5with%20space.mp4/5with%20space.srt").status, 200);
    EXPECT_EQ(rawGet(running.port(), "/post/5with%20space.jpg").status, 200);
    // %2F decodes to a slash, so the name asked for becomes a path that leads out of the video's
    // folder.
    EXPECT_EQ(rawGet(running.port(), "/subtitle/5with%20space.mp4/..%2F5with%20space.srt").status, 404);
    // Another name with a space that is not in the list: decoding must not make the lookup any
    // looser.
    EXPECT_EQ(rawGet(running.port(), "/video/5with%20other.mp4").status, 404);
}

} // namespace
