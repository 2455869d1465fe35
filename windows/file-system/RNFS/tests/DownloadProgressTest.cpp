// The progress rules over a sequence of chunks: percent steps, every chunk, by time, unknown lengths.
#include "RNFS/DownloadProgress.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using winrt::RNFS::DownloadProgress;

struct Chunked {
    std::int64_t bytesWritten;
    std::int64_t atMs;
};

std::vector<std::int64_t> eventsAt(DownloadProgress rule, const std::vector<Chunked>& chunks) {
    std::vector<std::int64_t> sent;
    for (const auto& c : chunks) {
        if (rule.OnChunk(c.bytesWritten, c.atMs)) {
            sent.push_back(c.bytesWritten);
        }
    }
    return sent;
}

std::vector<Chunked> evenChunks(int count, std::int64_t size, std::int64_t msApart = 0) {
    std::vector<Chunked> chunks;
    for (int i = 1; i <= count; ++i) {
        chunks.push_back({i * size, i * msApart});
    }
    return chunks;
}

TEST(DownloadProgressTest, PercentStepsEveryChunkAndUnknownLength) {
    const std::int64_t chunk = 8192;
    struct Case {
        const char* name;
        std::int32_t divider;
        std::int64_t length;
        std::vector<Chunked> chunks;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {"divider 25 over 100 chunks",
         25,
         100 * chunk,
         evenChunks(100, chunk),
         {25 * chunk, 50 * chunk, 75 * chunk, 100 * chunk}},
        // The first chunk reaches 35 %: it and the next two send, then each step of 10 % again.
        {"catching up after a large first chunk",
         10,
         100,
         {{35, 0}, {36, 0}, {37, 0}, {38, 0}, {40, 0}, {45, 0}, {50, 0}},
         {35, 36, 37, 40, 50}},
        {"a divider above 100 sends only the last chunk", 200, 4 * chunk, evenChunks(4, chunk), {4 * chunk}},
        {"divider 0 sends every chunk", 0, 3 * chunk, evenChunks(3, chunk), {chunk, 2 * chunk, 3 * chunk}},
        {"an unknown length sends nothing", 0, -1, evenChunks(3, chunk), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eventsAt(DownloadProgress(c.divider, 0, c.length, 0), c.chunks), c.expected) << c.name;
    }
}

TEST(DownloadProgressTest, IntervalSendsOneEventPerIntervalAfterTheFirst) {
    // A chunk every 100 ms for 3.5 s; the divider is not used when an interval is given.
    auto chunks = evenChunks(35, 1000, 100);
    EXPECT_EQ(eventsAt(DownloadProgress(10, 1000, 35000, 0), chunks),
              (std::vector<std::int64_t>{11000, 22000, 33000}));
    // Unknown length: no events, whatever the interval.
    EXPECT_TRUE(eventsAt(DownloadProgress(0, 1000, -1, 0), chunks).empty());
}

} // namespace
