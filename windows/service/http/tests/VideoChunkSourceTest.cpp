// Chunked reads: chunk sizes per call, offsets beyond 4 GiB, zero bytes for a file that shrank, and the
// multipart body of several ranges.
#include "http/VideoChunkSource.h"
#include "win32/Unicode.h"

#include "testing/HttpTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

using namespace tervalo::service;

namespace {

using namespace tervalo::service::testing;

struct Calls {
    // One entry per write to the sink; drive() takes its progress from the last one.
    std::vector<std::size_t> sizes;
    std::string bytes;
    // Turned off for ranges of several GiB, which would otherwise be collected in memory.
    bool keepBytes = true;
};

// Calls the source as the library does for one range: until the range's bytes are out.
bool drive(VideoChunkSource& source, std::uint64_t offset, std::uint64_t length, Calls& calls) {
    httplib::DataSink sink;
    sink.write = [&calls](const char* data, std::size_t size) {
        calls.sizes.push_back(size);
        if (calls.keepBytes) {
            calls.bytes.append(data, size);
        }
        return true;
    };
    std::uint64_t end = offset + length;
    std::uint64_t before = 0;
    while (offset < end) {
        before = calls.sizes.size();
        // Each call must write exactly once; otherwise the last size would not tell how far this
        // call got. The whole remaining length is passed, so limiting the chunk is left to the
        // source.
        if (!source(offset, end - offset, sink) || calls.sizes.size() != before + 1) {
            return false;
        }
        // For offset 5000 and length 20000 the offset goes 5000, 13192, 21384, 25000.
        offset += calls.sizes.back();
    }
    return true;
}

// A failed open is recorded without ending the test, and the null pointer is still returned.
std::shared_ptr<const ReadOnlyFile> openFile(const fs::path& path) {
    std::shared_ptr<const ReadOnlyFile> file = ReadOnlyFile::open(win32::Utf16FromUtf8(path.string()));
    EXPECT_NE(file, nullptr);
    return file;
}

TEST(VideoChunkSourceTest, HandsOnAtMostOneChunkPerCall) {
    TempFolder folder;
    writeFile(folder / "v.mp4", patternBytes(30000));
    VideoChunkSource source(openFile(folder / "v.mp4"));
    Calls calls;
    ASSERT_TRUE(drive(source, 5000, 20000, calls));
    // 20000 - 2 * 8192 leaves 3616 for the last call.
    EXPECT_EQ(calls.sizes, (std::vector<std::size_t>{8192, 8192, 3616}));
    EXPECT_EQ(calls.bytes, patternBytes(20000, 5000));
}

TEST(VideoChunkSourceTest, RangeOfFourGiBAndMoreOfASparseFile) {
    TempFolder folder;
    // The ull suffix matters: 4 << 30 does not fit an int. The length, 4294967396, needs more than
    // 32 bits.
    const std::uint64_t length = (4ull << 30) + 100;
    // XYZW straddles the 4 GiB mark, two bytes on each side. The gaps between the pieces are holes
    // that read as zeros.
    makeSparseFile(folder / "big.mp4", length,
                   {{0, "head"}, {length - 4, "tail"}, {(4ull << 30) - 2, "XYZW"}});
    VideoChunkSource source(openFile(folder / "big.mp4"));
    Calls calls;
    calls.keepBytes = false;
    ASSERT_TRUE(drive(source, 0, length, calls));
    // 4 GiB / 8192 is 524288 full chunks, plus one for the last 100 bytes.
    ASSERT_EQ(calls.sizes.size(), (4ull << 30) / 8192 + 1);
    EXPECT_EQ(calls.sizes.back(), 100u);
    EXPECT_TRUE(
        std::all_of(calls.sizes.begin(), calls.sizes.end() - 1, [](std::size_t s) { return s == 8192; }));

    Calls across;
    ASSERT_TRUE(drive(source, (4ull << 30) - 2, 4, across));
    EXPECT_EQ(across.bytes, "XYZW");
    Calls tail;
    // The offset is 4 GiB + 96. Cut to 32 bits it would be 96, inside a hole, and zeros would come
    // back instead of the text.
    ASSERT_TRUE(drive(source, length - 4, 4, tail));
    EXPECT_EQ(tail.bytes, "tail");
}

TEST(VideoChunkSourceTest, FileThatShrankGivesZeroBytesKeepingTheLength) {
    TempFolder folder;
    writeFile(folder / "v.mp4", patternBytes(20000));
    VideoChunkSource source(openFile(folder / "v.mp4"));
    // Shrinks the file after the source has opened it. The second chunk, from 8192, then crosses
    // the new end: 1808 real bytes, then zeros. A server that has already announced a length must
    // still deliver that many bytes.
    fs::resize_file(folder / "v.mp4", 10000);
    Calls calls;
    ASSERT_TRUE(drive(source, 0, 20000, calls));
    ASSERT_EQ(calls.bytes.size(), 20000u);
    EXPECT_EQ(calls.bytes.substr(0, 10000), patternBytes(10000));
    EXPECT_EQ(calls.bytes.substr(10000), std::string(10000, '\0'));
}

TEST(VideoChunkSourceTest, MultipartBodyFramesEveryRange) {
    TempFolder folder;
    writeFile(folder / "v.mp4", patternBytes(20000));
    // Both ends are inclusive: 10 bytes and 10000 bytes.
    std::vector<ByteRange> ranges = {{0, 9}, {10000, 19999}};
    VideoChunkSource source(openFile(folder / "v.mp4"),
                            multipartBody(ranges, 20000, "B", "application/octet-stream"));
    std::string expected =
        "--B\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-9/20000\r\n\r\n" +
        patternBytes(10, 0) +
        "\r\n--B\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes "
        "10000-19999/20000\r\n\r\n" +
        patternBytes(10000, 10000) + "\r\n--B--\r\n";
    ASSERT_EQ(source.bodyLength(), expected.size());
    Calls calls;
    // Offsets here count through the framed body, part headings included, not through the file.
    // drive() also demands a single write per call where a heading meets file bytes.
    ASSERT_TRUE(drive(source, 0, source.bodyLength(), calls));
    EXPECT_EQ(calls.bytes, expected);
    EXPECT_LE(*std::max_element(calls.sizes.begin(), calls.sizes.end()), 8192u);
}

// A refusal is a null pointer, not an exception. The directory is named like a video, so its name
// can't be what gives it away.
TEST(VideoChunkSourceTest, OnlyRegularFilesOpen) {
    TempFolder folder;
    fs::create_directories(folder / "dir.mp4");
    EXPECT_EQ(ReadOnlyFile::open(win32::Utf16FromUtf8((folder / "dir.mp4").string())), nullptr);
    EXPECT_EQ(ReadOnlyFile::open(u"/dev/zero"), nullptr);
    EXPECT_EQ(ReadOnlyFile::open(win32::Utf16FromUtf8((folder / "missing").string())), nullptr);
    // A plain blocking open of a FIFO for reading waits for a writer. None exists here, so the
    // open must answer without waiting or the test hangs.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(ReadOnlyFile::open(win32::Utf16FromUtf8((folder / "fifo").string())), nullptr);
    writeFile(folder / "a b" / "é.mp4", "x");
    // The last separator is a backslash and the name is not ASCII, so both must be translated to
    // reach the file written above.
    EXPECT_NE(ReadOnlyFile::open(win32::Utf16FromUtf8((folder / "a b").string() + "\\é.mp4")), nullptr);
}

} // namespace
