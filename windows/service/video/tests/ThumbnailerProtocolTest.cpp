// The helper's request and reply frames: what goes through intact, and what is refused.
#include "video/ThumbnailerProtocol.h"

#include <gtest/gtest.h>

using namespace tervalo::service;

namespace {

// Checks the framing functions by encoding values, damaging some of the bytes and decoding them
// again. A request frame is a header of kRequestHeaderSize bytes followed by its payload:
// requestPayloadSize judges the header alone and gives the payload's length, and
// decodeRequestPayload takes the payload alone, so the tests cut a frame in two before decoding. A
// reply has one fixed size and is decoded in one piece. Refusal shows as an empty result at either
// end.
std::vector<std::uint8_t> payloadOf(const std::vector<std::uint8_t>& frame) {
    return std::vector<std::uint8_t>(frame.begin() + kRequestHeaderSize, frame.end());
}

TEST(ThumbnailerProtocolTest, RequestRoundTrips) {
    // Multi-byte UTF-8, backslashes and a negative height must come back unchanged: encoding
    // carries -5 as it is and does not judge sizes.
    ThumbnailRequest request{"/v/clip \xe2\x80\x99 a.mp4", std::string("C:\\t\\x.jpg"), 320, -5};
    auto frame = encodeRequest(request);
    ASSERT_TRUE(frame);
    std::span<const std::uint8_t, kRequestHeaderSize> header(frame->data(), kRequestHeaderSize);
    ASSERT_EQ(requestPayloadSize(header), frame->size() - kRequestHeaderSize);
    auto decoded = decodeRequestPayload(payloadOf(*frame));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->videoPath, request.videoPath);
    EXPECT_EQ(decoded->thumbnailPath, request.thumbnailPath);
    EXPECT_EQ(decoded->requestedWidth, 320);
    EXPECT_EQ(decoded->requestedHeight, -5);
}

TEST(ThumbnailerProtocolTest, RefusesPathsOverTheLimit) {
    // The limit is inclusive: kMaxPathBytes + 1 bytes are refused, exactly kMaxPathBytes pass.
    EXPECT_FALSE(encodeRequest({std::string(kMaxPathBytes + 1, 'a'), "t.jpg", 1, 1}));
    EXPECT_TRUE(encodeRequest({std::string(kMaxPathBytes, 'a'), "t.jpg", 1, 1}));
}

TEST(ThumbnailerProtocolTest, RefusesMalformedRequests) {
    auto frame = *encodeRequest({"v.mp4", "t.jpg", 320, 0});
    std::vector<std::uint8_t> payload = payloadOf(frame);

    std::array<std::uint8_t, kRequestHeaderSize> header{};
    std::copy_n(frame.begin(), kRequestHeaderSize, header.begin());
    header[0] = 'X';
    EXPECT_FALSE(requestPayloadSize(header)) << "wrong magic";
    // Copies the good header back first, so that the length byte is the one thing wrong with it.
    std::copy_n(frame.begin(), kRequestHeaderSize, header.begin());
    header[7] = 0x7F;
    EXPECT_FALSE(requestPayloadSize(header)) << "payload beyond the limit";

    auto shorter = payload;
    shorter.pop_back();
    EXPECT_FALSE(decodeRequestPayload(shorter)) << "cut short";
    auto longer = payload;
    longer.push_back(0);
    EXPECT_FALSE(decodeRequestPayload(longer)) << "trailing bytes";
    auto lying = payload;
    // "v.mp4" is 5 bytes long; with 0xFF in its length the claim is at least 255, far past the end
    // of this payload.
    lying[0] = 0xFF; // the first path claims more bytes than there are
    EXPECT_FALSE(decodeRequestPayload(lying)) << "path length beyond the payload";
}

TEST(ThumbnailerProtocolTest, ReplyRoundTrips) {
    // A failed reply may still carry a thumbnail width (100 here), and a negative duration is
    // accepted on success.
    for (ThumbnailReply reply :
         {ThumbnailReply{0, 61, 1920, 1080, 320, 180}, ThumbnailReply{-1, 0, 0, 0, 100, 0},
          ThumbnailReply{0, -2077252342, 1, 1, 1, 1}}) {
        auto bytes = encodeReply(reply);
        auto decoded = decodeReply(bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->result, reply.result);
        EXPECT_EQ(decoded->durationSeconds, reply.durationSeconds);
        EXPECT_EQ(decoded->videoWidth, reply.videoWidth);
        EXPECT_EQ(decoded->videoHeight, reply.videoHeight);
        EXPECT_EQ(decoded->thumbnailWidth, reply.thumbnailWidth);
        EXPECT_EQ(decoded->thumbnailHeight, reply.thumbnailHeight);
    }
}

TEST(ThumbnailerProtocolTest, RefusesRepliesThatCannotBeTrue) {
    EXPECT_FALSE(decodeReply(encodeReply({1, 0, 0, 0, 0, 0}))) << "result other than 0 and -1";
    // Sizes are judged by the result: zeros pass with -1 in ReplyRoundTrips, but a success needs
    // real ones.
    EXPECT_FALSE(decodeReply(encodeReply({0, 1, 640, 480, -320, 240})))
        << "negative thumbnail width on success";
    EXPECT_FALSE(decodeReply(encodeReply({0, 1, 0, 480, 320, 240}))) << "no video width on success";
    auto bytes = encodeReply({0, 1, 640, 480, 320, 240});
    EXPECT_FALSE(decodeReply(std::span(bytes).first(kReplySize - 1))) << "cut short";
    bytes[1] = 'X';
    EXPECT_FALSE(decodeReply(bytes)) << "wrong magic";
}

} // namespace
