// Videos over 4 GiB, as sparse files: 64-bit lengths and ranges across the 4 GiB mark, and a reply of
// 1 GiB across that mark streamed while the process's resident memory stays flat (the benchmark
// streams all 5 GiB).
#include "HttpTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace httptest;

constexpr std::uint64_t fourGiB = 4ull << 30;
constexpr std::uint64_t length = 5ull << 30;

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
        makeSparseFile(folder_ / "big.mp4", length,
                       {{0, "head"}, {fourGiB - 3, "across"}, {length - 4, "tail"}});
        writeVideoList(folder_ / "list.json", {{"1.jpg", "", "1.mp4", (folder_ / "big.mp4").string()}});
        running_ = std::make_unique<RunningServer>(folder_ / "list.json");
    }
    RawReply get(const std::string& range) {
        return rawGet(running_->port(), "/video/1.mp4", {"Range: " + range, "Connection: close"});
    }

    TempFolder folder_;
    std::unique_ptr<RunningServer> running_;
};

TEST_F(LargeFileTest, WholeFileLengthsAreSixtyFourBit) {
    RawReply head =
        rawExchange(running_->port(), "HEAD /video/1.mp4 HTTP/1.1\r\nConnection: close\r\n\r\n", true);
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(length));
    EXPECT_EQ(head.header("Content-Range"),
              "bytes 0-" + std::to_string(length - 1) + "/" + std::to_string(length));
}

TEST_F(LargeFileTest, RangesBeyondAndAcrossFourGiB) {
    RawReply across = get("bytes=" + std::to_string(fourGiB - 3) + "-" + std::to_string(fourGiB + 2));
    EXPECT_EQ(across.header("Content-Range"), "bytes " + std::to_string(fourGiB - 3) + "-" +
                                                  std::to_string(fourGiB + 2) + "/" + std::to_string(length));
    EXPECT_EQ(across.body, "across");
    EXPECT_EQ(get("bytes=-4").body, "tail");
    RawReply open = get("bytes=" + std::to_string(length - 4) + "-");
    EXPECT_EQ(open.body, "tail");
    RawReply parts = get("bytes=0-3," + std::to_string(length - 4) + "-");
    EXPECT_NE(parts.body.find("Content-Range: bytes 0-3/" + std::to_string(length) + "\r\n\r\nhead"),
              std::string::npos);
    EXPECT_NE(parts.body.find("Content-Range: bytes " + std::to_string(length - 4) + "-" +
                              std::to_string(length - 1) + "/" + std::to_string(length) + "\r\n\r\ntail"),
              std::string::npos);
    EXPECT_EQ(get("bytes=" + std::to_string(length) + "-").status, 416);
}

TEST_F(LargeFileTest, StreamingAcrossFourGiBKeepsResidentMemoryFlat) {
    const std::uint64_t first = fourGiB - (512u << 20);
    const std::uint64_t size = 1u << 30;
    RawConnection connection(running_->port());
    ASSERT_TRUE(connection.send("GET /video/1.mp4 HTTP/1.1\r\nHost: x\r\nRange: bytes=" +
                                std::to_string(first) + "-" + std::to_string(first + size - 1) + "\r\n\r\n"));
    // Headers first, then the body read and dropped: it is far too large to keep.
    RawReply head = connection.read(true);
    ASSERT_EQ(head.status, 206);
    ASSERT_EQ(head.header("Content-Length"), std::to_string(size));
    std::uint64_t baseline = residentBytes();
    std::uint64_t peak = baseline;
    std::uint64_t received = connection.drain(size, [&](std::uint64_t total) {
        if (total % (64u << 20) < 65536) {
            peak = std::max(peak, residentBytes());
        }
    });
    EXPECT_EQ(received, size);
    EXPECT_LT(peak - baseline, 64u << 20) << "resident memory grew from " << baseline << " to " << peak;
}

} // namespace
