// Encoding and strict decoding of the thumbnail helper's request and reply frames.
#include "video/ThumbnailerProtocol.h"

#include <algorithm>

namespace tervalo::service {
namespace {

// Turns requests and replies into byte frames and back, with a different magic for each direction.
// A request is read in two steps: requestPayloadSize checks the fixed header and gives the length
// to read, then decodeRequestPayload walks that payload with a Reader. Replies have a fixed size
// and need one step. Decoders answer nullopt for a frame that breaks the rules, never a partly
// filled value.
constexpr std::array<std::uint8_t, 4> kRequestMagic = {'T', 'V', 'Q', '1'};
constexpr std::array<std::uint8_t, 4> kReplyMagic = {'T', 'V', 'R', '1'};

// Lowest byte first on any machine: 0x00010203 becomes 03 02 01 00.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Starts from the highest byte, at + 3, and shifts down to the lowest. There is no bounds check:
// the caller must make sure that four bytes exist at this offset.
std::uint32_t getU32(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    }
    return value;
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    [[nodiscard]] bool u32(std::uint32_t& value) {
        // at_ never passes the size, so the subtraction can't wrap around.
        if (bytes_.size() - at_ < 4) {
            return false;
        }
        value = getU32(bytes_, at_);
        at_ += 4;
        return true;
    }
    [[nodiscard]] bool text(std::string& value) {
        std::uint32_t length = 0;
        // The length is checked against both the limit and the bytes left before anything is
        // copied.
        if (!u32(length) || length > kMaxPathBytes || bytes_.size() - at_ < length) {
            return false;
        }
        value.assign(reinterpret_cast<const char*>(bytes_.data() + at_), length);
        at_ += length;
        return true;
    }
    bool atEnd() const { return at_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<std::vector<std::uint8_t>> encodeRequest(const ThumbnailRequest& request) {
    // Checked first, so the lengths below fit in 32 bits and the payload stays within
    // kMaxRequestPayload.
    if (request.videoPath.size() > kMaxPathBytes || request.thumbnailPath.size() > kMaxPathBytes) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> payload;
    // 16 is two path lengths and two sizes of 4 bytes each. Paths of 1 and 2 bytes give a payload
    // of 19 and a frame of 27.
    payload.reserve(16 + request.videoPath.size() + request.thumbnailPath.size());
    for (const std::string* path : {&request.videoPath, &request.thumbnailPath}) {
        putU32(payload, static_cast<std::uint32_t>(path->size()));
        payload.insert(payload.end(), path->begin(), path->end());
    }
    // A negative size travels as its two's complement bits, and the decoder's cast restores it.
    putU32(payload, static_cast<std::uint32_t>(request.requestedWidth));
    putU32(payload, static_cast<std::uint32_t>(request.requestedHeight));

    std::vector<std::uint8_t> frame(kRequestMagic.begin(), kRequestMagic.end());
    putU32(frame, static_cast<std::uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::optional<std::size_t> requestPayloadSize(std::span<const std::uint8_t, kRequestHeaderSize> header) {
    if (!std::equal(kRequestMagic.begin(), kRequestMagic.end(), header.begin())) {
        return std::nullopt;
    }
    std::uint32_t size = getU32(header, 4);
    // Two empty paths still take 16 bytes. The upper limit, 131088, bounds what a reader has to
    // allocate for a payload.
    if (size < 16 || size > kMaxRequestPayload) {
        return std::nullopt;
    }
    return size;
}

std::optional<ThumbnailRequest> decodeRequestPayload(std::span<const std::uint8_t> payload) {
    Reader reader(payload);
    ThumbnailRequest request;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The reads must keep the order in which encodeRequest writes. The last test refuses bytes
    // left over after the height.
    if (!reader.text(request.videoPath) || !reader.text(request.thumbnailPath) || !reader.u32(width) ||
        !reader.u32(height) || !reader.atEnd()) {
        return std::nullopt;
    }
    request.requestedWidth = static_cast<std::int32_t>(width);
    request.requestedHeight = static_cast<std::int32_t>(height);
    return request;
}

std::array<std::uint8_t, kReplySize> encodeReply(const ThumbnailReply& reply) {
    std::vector<std::uint8_t> out(kReplyMagic.begin(), kReplyMagic.end());
    // This order is the wire order that decodeReply indexes. Six numbers after the magic make 4 +
    // 6 * 4 = 28 bytes, which must equal kReplySize, or the copy below would not fit the array.
    for (std::int32_t value : {reply.result, reply.durationSeconds, reply.videoWidth, reply.videoHeight,
                               reply.thumbnailWidth, reply.thumbnailHeight}) {
        putU32(out, static_cast<std::uint32_t>(value));
    }
    std::array<std::uint8_t, kReplySize> frame{};
    std::copy(out.begin(), out.end(), frame.begin());
    return frame;
}

std::optional<ThumbnailReply> decodeReply(std::span<const std::uint8_t> bytes) {
    // The size test comes first, so the reads below stay in range: at(5) ends at byte 27.
    if (bytes.size() != kReplySize || !std::equal(kReplyMagic.begin(), kReplyMagic.end(), bytes.begin())) {
        return std::nullopt;
    }
    auto at = [&](std::size_t index) { return static_cast<std::int32_t>(getU32(bytes, 4 + 4 * index)); };
    ThumbnailReply reply{at(0), at(1), at(2), at(3), at(4), at(5)};
    if (reply.result != 0 && reply.result != -1) {
        return std::nullopt;
    }
    // Only a success must carry picture sizes; a failure passes with the zeros of a default reply.
    if (reply.result == 0 && (reply.videoWidth <= 0 || reply.videoHeight <= 0 || reply.thumbnailWidth <= 0 ||
                              reply.thumbnailHeight <= 0)) {
        return std::nullopt;
    }
    return reply;
}

} // namespace tervalo::service
