// Whole-buffer reads and writes: short transfers, the peer's end, deadlines and cancellation.
#include "foundation/FdIo.h"
#include "foundation/UniqueFd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using tervalo::IoClock;
using tervalo::IoResult;
using tervalo::ReadAll;
using tervalo::ReadAllAt;
using tervalo::UniqueFd;
using tervalo::WriteAll;
using tervalo::WriteAllAt;

namespace {

// Checks that whole-buffer transfers either move all the bytes or say why they stopped, and after
// how many. The stream tests connect a fresh Pair, let its ends write, close, stay silent or
// cancel, and compare status, transferred and error with what the peer did. The later tests repeat
// this on pipes and on temporary files, where the file offset matters too. UniqueFd owns the
// descriptors, so a test that leaves early through an ASSERT still closes them.
struct Pair {
    Pair() {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        a = UniqueFd(ends[0]);
        b = UniqueFd(ends[1]);
    }
    UniqueFd a, b;
};

} // namespace

TEST(FdIoTest, ABufferLargerThanTheSocketGoesAcrossWhole) {
    Pair pair;
    std::vector<char> out(8 << 20);
    for (size_t i = 0; i < out.size(); ++i) {
        // As 31 is odd, the low byte takes all 256 values before it repeats (0, 31, 62, ...), so a
        // lost or shifted chunk shows unless it moved by a multiple of 256.
        out[i] = static_cast<char>(i * 31);
    }
    std::vector<char> in(out.size());
    IoResult read;
    // The reader has to run beside the writer: 8 MiB is more than the socket buffers, so a write
    // that nobody drains would wait for its deadline. The 30 s turn a stuck transfer into a
    // failure instead of a hang.
    std::thread reader([&] { read = ReadAll(pair.b.get(), in.data(), in.size(), IoClock::now() + 30s); });
    IoResult written = WriteAll(pair.a.get(), out.data(), out.size(), IoClock::now() + 30s);
    // Joined before read and in are looked at, since the other thread writes both.
    reader.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(written.transferred, out.size());
    EXPECT_TRUE(read);
    EXPECT_EQ(in, out);
}

TEST(FdIoTest, EndsAndFailuresAreToldApart) {
    {
        Pair pair;
        ASSERT_TRUE(WriteAll(pair.a.get(), "abc", 3));
        // The 3 bytes are already in the socket when this end closes, so the 8-byte read first
        // takes them and only then meets the end.
        ASSERT_EQ(pair.a.close(), 0);
        char buffer[8];
        IoResult result = ReadAll(pair.b.get(), buffer, sizeof buffer, IoClock::now() + 5s);
        EXPECT_EQ(result.status, IoResult::Status::EndOfStream);
        EXPECT_EQ(result.transferred, 3u);
    }
    {
        // The reader went away: an error, not SIGPIPE.
        Pair pair;
        ASSERT_EQ(pair.b.close(), 0);
        IoResult result = WriteAll(pair.a.get(), "abc", 3, IoClock::now() + 5s);
        EXPECT_EQ(result.status, IoResult::Status::Failed);
        EXPECT_EQ(result.error, EPIPE);
    }
    {
        Pair pair;
        char buffer[4];
        auto start = IoClock::now();
        // Both ends stay open and nobody writes, so only the deadline can end this wait. It counts
        // from start, which makes the 50 ms check below catch a return that comes too early.
        IoResult result = ReadAll(pair.b.get(), buffer, sizeof buffer, start + 50ms);
        EXPECT_EQ(result.status, IoResult::Status::TimedOut);
        EXPECT_GE(IoClock::now() - start, 50ms);
    }
    {
        // A peer that never reads: the write stops at the deadline with what went across.
        Pair pair;
        std::vector<char> out(8 << 20);
        IoResult result = WriteAll(pair.a.get(), out.data(), out.size(), IoClock::now() + 50ms);
        EXPECT_EQ(result.status, IoResult::Status::TimedOut);
        // The first bytes fit into the socket buffers and the rest never can, so the count lies
        // strictly between nothing and everything.
        EXPECT_GT(result.transferred, 0u);
        EXPECT_LT(result.transferred, out.size());
    }
}

TEST(FdIoTest, ACancelDescriptorStopsAWaitingTransfer) {
    Pair pair;
    int cancel[2];
    ASSERT_EQ(::pipe(cancel), 0);
    UniqueFd cancelRead(cancel[0]), cancelWrite(cancel[1]);
    std::thread canceller([&] {
        // The pause gives the read time to start waiting. Should the byte arrive first, it stays
        // in the pipe and the read still finds it.
        std::this_thread::sleep_for(20ms);
        ASSERT_EQ(::write(cancelWrite.get(), "x", 1), 1);
    });
    char buffer[4];
    // Without a deadline and with nothing written to the pair, the cancel descriptor is the one
    // thing that can end this read.
    IoResult result = ReadAll(pair.b.get(), buffer, sizeof buffer, tervalo::kNoDeadline, cancelRead.get());
    canceller.join();
    EXPECT_EQ(result.status, IoResult::Status::Cancelled);
}

TEST(FdIoTest, WorksOnPipesAndFilesToo) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    ASSERT_TRUE(WriteAll(writeEnd.get(), "hello", 5));
    char buffer[5];
    // Asks for exactly the 5 bytes written; the write end is still open, so a sixth would wait
    // until the deadline.
    ASSERT_TRUE(ReadAll(readEnd.get(), buffer, 5, IoClock::now() + 5s));
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // An array and not a pointer to a literal, because mkstemp writes the chosen name over the
    // X's.
    char path[] = "/tmp/tervalo-fdio-XXXXXX";
    UniqueFd file(::mkstemp(path));
    ASSERT_TRUE(file);
    ::unlink(path);
    ASSERT_TRUE(WriteAll(file.get(), "file", 4));
    // The write left the offset at 4, so without going back the read would start at the end of the
    // file.
    ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
    ASSERT_TRUE(ReadAll(file.get(), buffer, 4));
    EXPECT_EQ(std::string(buffer, 4), "file");
    // The first close gives the descriptor up; the second has nothing left to close and answers
    // EBADF.
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(file.close(), EBADF);
}

TEST(FdIoTest, PositionedTransfersLeaveTheOffsetAndTellTheEndFromAFailure) {
    char path[] = "/tmp/tervalo-fdio-XXXXXX";
    UniqueFd file(::mkstemp(path));
    ASSERT_TRUE(file);
    ::unlink(path);
    // A buffer larger than one transfer of a pipe or socket, so a short write or read would show.
    std::vector<char> content(3 * 1024 * 1024 + 7);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 31);
    }
    // Starting at 5 leaves bytes 0 to 4 unwritten for the hole check further down.
    ASSERT_TRUE(WriteAllAt(file.get(), content.data(), content.size(), 5));
    EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 0);

    std::vector<char> back(content.size());
    IoResult whole = ReadAllAt(file.get(), back.data(), back.size(), 5);
    ASSERT_TRUE(whole);
    EXPECT_EQ(back, content);

    char tail[16];
    // The file ends at 5 + content.size(), so starting 3 bytes before that leaves 3 of the 16
    // asked for.
    IoResult past = ReadAllAt(file.get(), tail, sizeof tail, 5 + content.size() - 3);
    EXPECT_EQ(past.status, IoResult::Status::EndOfStream);
    EXPECT_EQ(past.transferred, 3u);
    EXPECT_EQ(std::string(tail, 3), std::string(content.end() - 3, content.end()));

    // Bytes skipped by a write past the start read back as zeros, and count as data rather than as
    // the end.
    IoResult hole = ReadAllAt(file.get(), tail, 5, 0);
    ASSERT_TRUE(hole);
    EXPECT_EQ(std::string(tail, 5), std::string(5, '\0'));

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    // A pipe has no positions, so a positioned write must fail with ESPIPE and not fall back to a
    // plain write.
    IoResult unseekable = WriteAllAt(writeEnd.get(), "x", 1, 0);
    EXPECT_EQ(unseekable.status, IoResult::Status::Failed);
    EXPECT_EQ(unseekable.error, ESPIPE);
    EXPECT_EQ(ReadAllAt(-1, tail, 1, 0).error, EBADF);
}
