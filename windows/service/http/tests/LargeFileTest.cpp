// Videos over 4 GiB, as sparse files: 64-bit lengths and ranges across the 4 GiB mark, and a reply of
// 1 GiB across that mark streamed while the process's resident memory stays flat (the benchmark
// streams all 5 GiB).
#include "testing/HttpTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>

using namespace tervalo::service;

namespace {

using namespace tervalo::service::testing;

// The ull suffix matters: 4 << 30 does not fit a 32-bit int. This is 4294967296, the first value
// that needs more than 32 bits.
constexpr std::uint64_t fourGiB = 4ull << 30;
constexpr std::uint64_t length = 5ull << 30;

// Reads the VmRSS line, whose figure is in kB, hence the factor 1024; stoull skips the blanks
// before the number and stops at the unit. Gives 0 when the line is absent. The server runs in
// this same process, so its memory is included.
std::uint64_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

class LargeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // "across" has six bytes and starts three before the mark, so three lie on each side of 4
        // GiB.
        makeSparseFile(folder_ / "big.mp4", length,
                       {{0, "head"}, {fourGiB - 3, "across"}, {length - 4, "tail"}});
        writeVideoList(folder_ / "list.json", {{"1.jpg", "", "1.mp4", (folder_ / "big.mp4").string()}});
        running_ = std::make_unique<RunningServer>(folder_ / "list.json");
    }
    RawReply get(const std::string& range) {
        return rawGet(running_->port(), "/video/1.mp4", {"Range: " + range, "Connection: close"});
    }

    // The folder is declared before the server, so it is destroyed after it: the server stops
    // before its files are removed.
    TempFolder folder_;
    std::unique_ptr<RunningServer> running_;
};

// The request has no Range header, yet the reply is 206 with a Content-Range over the whole file.
// Cut to 32 bits, the length 5368709120 would show as 1073741824.
TEST_F(LargeFileTest, WholeFileLengthsAreSixtyFourBit) {
    RawReply head =
        rawExchange(running_->port(), "HEAD /video/1.mp4 HTTP/1.1\r\nConnection: close\r\n\r\n", true);
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(length));
    EXPECT_EQ(head.header("Content-Range"),
              "bytes 0-" + std::to_string(length - 1) + "/" + std::to_string(length));
}

TEST_F(LargeFileTest, RangesBeyondAndAcrossFourGiB) {
    // Range ends are inclusive: 4294967293 to 4294967298 is six bytes, the whole "across" mark.
    RawReply across = get("bytes=" + std::to_string(fourGiB - 3) + "-" + std::to_string(fourGiB + 2));
    EXPECT_EQ(across.header("Content-Range"), "bytes " + std::to_string(fourGiB - 3) + "-" +
                                                  std::to_string(fourGiB + 2) + "/" + std::to_string(length));
    EXPECT_EQ(across.body, "across");
    // A suffix range counts from the end, so this asks for the last four bytes.
    EXPECT_EQ(get("bytes=-4").body, "tail");
    RawReply open = get("bytes=" + std::to_string(length - 4) + "-");
    EXPECT_EQ(open.body, "tail");
    // Two ranges in one request come back as parts of one body, each with its own Content-Range
    // line directly before its bytes.
    RawReply parts = get("bytes=0-3," + std::to_string(length - 4) + "-");
    EXPECT_NE(parts.body.find("Content-Range: bytes 0-3/" + std::to_string(length) + "\r\n\r\nhead"),
              std::string::npos);
    EXPECT_NE(parts.body.find("Content-Range: bytes " + std::to_string(length - 4) + "-" +
                              std::to_string(length - 1) + "/" + std::to_string(length) + "\r\n\r\ntail"),
              std::string::npos);
    // Offsets run from 0 to length - 1, so a range starting at length holds no byte and gets 416.
    EXPECT_EQ(get("bytes=" + std::to_string(length) + "-").status, 416);
}

TEST_F(LargeFileTest, StreamingAcrossFourGiBKeepsResidentMemoryFlat) {
    // Starts 512 MiB below the mark, so the 1 GiB range runs from 3.5 GiB to 4.5 GiB and crosses
    // it halfway.
    const std::uint64_t first = fourGiB - (512u << 20);
    const std::uint64_t size = 1u << 30;
    RawConnection connection(running_->port());
    ASSERT_TRUE(connection.send("GET /video/1.mp4 HTTP/1.1\r\nHost: x\r\nRange: bytes=" +
                                std::to_string(first) + "-" + std::to_string(first + size - 1) + "\r\n\r\n"));
    // Headers first, then the body read and dropped: it is far too large to keep.
    RawReply head = connection.read(true);
    ASSERT_EQ(head.status, 206);
    ASSERT_EQ(head.header("Content-Length"), std::to_string(size));
    // Taken once the reply has begun, so what the server needed to start up and answer is not
    // counted as growth.
    std::uint64_t baseline = residentBytes();
    std::uint64_t peak = baseline;
    std::uint64_t received = connection.drain(size, [&](std::uint64_t total) {
        // Samples about once per 64 MiB, as reading /proc after each receive would be slow. One
        // receive adds at most 65536 bytes, so the total cannot jump over this window.
        if (total % (64u << 20) < 65536) {
            peak = std::max(peak, residentBytes());
        }
    });
    EXPECT_EQ(received, size);
    // The peak starts at the baseline and only rises, so the unsigned difference cannot wrap.
    // Holding the reply in memory would add up to 1 GiB, sixteen times the limit.
    EXPECT_LT(peak - baseline, 64u << 20) << "resident memory grew from " << baseline << " to " << peak;
}

} // namespace

namespace {

// A video that shrinks while it is sent: the reply keeps the length it announced, the missing bytes
// going out as zeros, whether the bytes are sent from the file or through a buffer.
TEST(ShrinkingVideoTest, MissingBytesGoOutAsZeros) {
    TempFolder folder;
    constexpr std::size_t size = 32u << 20;
    // The file holds only 'x', so a zero byte in the body can come only from the filling.
    writeFile(folder / "v.mp4", std::string(size, 'x'));
    writeVideoList(folder / "list.json", {{"1.jpg", "", "1.mp4", (folder / "v.mp4").string()}});
    RunningServer running(folder / "list.json");

    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // A small receive buffer, set before connecting, limits how much the kernel takes in while the
    // test is not reading. The server is then still sending when the file shrinks.
    int small = 64 * 1024;
    ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval patience{20, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(running.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string request = "GET /video/1.mp4 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));

    std::string received;
    char buffer[65536];
    // Stops reading as soon as the headers are in: the length is announced by now, and most of the
    // body is yet to come.
    while (received.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        ASSERT_GT(got, 0);
        received.append(buffer, static_cast<std::size_t>(got));
    }
    // Cuts the file from 32 MiB to 1 MiB in the middle of the reply.
    fs::resize_file(folder / "v.mp4", 1u << 20);
    std::size_t headEnd = received.find("\r\n\r\n") + 4;
    // Body bytes that arrived along with the headers count too, or the total would fall short.
    std::uint64_t body = received.size() - headEnd;
    std::uint64_t zeros = 0;
    char last = received.back();
    // Runs until the server closes, which the request asked for, or until 20 seconds pass without
    // data.
    for (;;) {
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        body += static_cast<std::uint64_t>(got);
        zeros += static_cast<std::uint64_t>(std::count(buffer, buffer + got, '\0'));
        last = buffer[got - 1];
    }
    ::close(client);
    EXPECT_NE(received.find("Content-Length: " + std::to_string(size)), std::string::npos);
    // The total must match exactly, but the number of zeros is left open, since it depends on how
    // much was sent before the cut. The last byte lies beyond 1 MiB, so it must be a zero.
    EXPECT_EQ(body, size);
    EXPECT_GT(zeros, 0u);
    EXPECT_EQ(last, '\0');
}

} // namespace
