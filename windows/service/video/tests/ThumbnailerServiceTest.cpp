// The helper's loop, run in this process over a socket pair: it answers as the extraction does, ends
// quietly when the service closes the socket, and stops at a malformed request.
#include "video/ThumbnailerService.h"

#include "video/ThumbnailerProtocol.h"
#include "video/VideoThumbnail.h"

#include "VideoFixtures.h"

#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tervalo::service;
using namespace tervalo::service::testing;

namespace {

class ThumbnailerServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        service_ = ends[0];
        // The helper's end closes when its loop returns, as it would when the process exits.
        loop_ = std::async(std::launch::async, [fd = ends[1]] {
            int status = serveThumbnailRequests(fd);
            ::close(fd);
            return status;
        });
    }
    void TearDown() override {
        if (service_ >= 0) {
            ::close(service_);
        }
        if (loop_.valid()) {
            loop_.wait();
        }
    }

    void send(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::send(service_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    std::optional<ThumbnailReply> receive() {
        std::array<std::uint8_t, kReplySize> bytes{};
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t got = ::recv(service_, bytes.data() + done, bytes.size() - done, 0);
            if (got <= 0) {
                return std::nullopt;
            }
            done += static_cast<std::size_t>(got);
        }
        return decodeReply(bytes);
    }
    int exitStatus() {
        ::close(service_);
        service_ = -1;
        return loop_.get();
    }

    TempFolder out;
    int service_ = -1;
    std::future<int> loop_;
};

TEST_F(ThumbnailerServiceTest, AnswersRequestsInTurnThenEndsWithTheSocket) {
    VideoThumbnailResult local = extractVideoThumbnail(fixture("vp9"), out.file("local.jpg"), 160, 0);
    ASSERT_EQ(local.result, 0);
    int d = local.durationSeconds, vw = local.videoWidth, vh = local.videoHeight;
    int tw = local.thumbnailWidth, th = local.thumbnailHeight;
    send(*encodeRequest({fixture("vp9"), out.file("served.jpg"), 160, 0}));
    auto first = receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->result, 0);
    EXPECT_EQ(first->durationSeconds, d);
    EXPECT_EQ(first->videoWidth, vw);
    EXPECT_EQ(first->videoHeight, vh);
    EXPECT_EQ(first->thumbnailWidth, tw);
    EXPECT_EQ(first->thumbnailHeight, th);
    EXPECT_EQ(readBytes(out.file("served.jpg")), readBytes(out.file("local.jpg")));

    send(*encodeRequest({fixture("audio"), out.file("audio.jpg"), 160, 0}));
    auto second = receive();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->result, -1);
    EXPECT_EQ(exitStatus(), 0);
}

TEST_F(ThumbnailerServiceTest, StopsAtAMalformedRequest) {
    std::vector<std::uint8_t> frame = *encodeRequest({"v.mp4", "t.jpg", 1, 1});
    frame[0] = 'X';
    send(frame);
    EXPECT_FALSE(receive());
    EXPECT_EQ(exitStatus(), 2);
}

TEST_F(ThumbnailerServiceTest, StopsAtARequestCutShort) {
    std::vector<std::uint8_t> frame = *encodeRequest({"v.mp4", "t.jpg", 1, 1});
    frame.resize(frame.size() - 3);
    send(frame);
    EXPECT_EQ(exitStatus(), 2);
}

// FFmpeg's complaints about a damaged file belong in the service's log, not on the terminal of whoever
// started the app.
TEST_F(ThumbnailerServiceTest, FfmpegMessagesGoToTheLogNotTheTerminal) {
    std::string log = out.file("debug.log");
    // An MP4 file type box and nothing else: FFmpeg says at error level that the index is missing.
    std::string video = out.file("no-index.mp4");
    writeFile(video, std::string("\0\0\0\x18"
                                 "ftypisom\0\0\x02\0isomiso2\0\0\0\x08"
                                 "free",
                                 32));
    ::setenv("TERVALO_DEBUG_LOG", log.c_str(), 1);
    ::testing::internal::CaptureStderr();
    send(*encodeRequest({video, out.file("t.jpg"), 160, 0}));
    auto reply = receive();
    std::string terminal = ::testing::internal::GetCapturedStderr();
    ::unsetenv("TERVALO_DEBUG_LOG");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, -1);
    std::string written = exists(log) ? tervalo::testing::readFile(log) : "";
    EXPECT_NE(written.find("tervalo-thumbnailer: [mov,mp4"), std::string::npos) << written;
    EXPECT_NE(written.find("moov atom not found\n"), std::string::npos) << written;
    EXPECT_EQ(terminal.find("moov"), std::string::npos) << terminal;
    EXPECT_EQ(written.find("tervalo-thumbnailer: tervalo-thumbnailer"), std::string::npos) << written;
}

} // namespace
