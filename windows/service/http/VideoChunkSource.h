// The content provider of a file reply: hands the HTTP library the bytes it asks for, at most one chunk
// per call, read at the offset it names. Also lays out the multipart body of a reply of several ranges.
#pragma once

#include "http/RangeCheck.h"
#include "http/ReadOnlyFile.h"

#include <httplib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tervalo::service {

// One piece of a reply body, in order: a stretch of the file, or framing text of a multipart body.
struct BodySegment {
    bool fromFile = false;
    std::uint64_t fileOffset = 0; // fromFile: where the stretch starts in the file
    std::uint64_t size = 0;       // fromFile: its length; otherwise text.size()
    std::string text;
};

// The multipart/byteranges body for ranges of a file of fileLength bytes: each range preceded by the
// boundary line and its Content-Type and Content-Range lines, the closing boundary last.
[[nodiscard]] std::vector<BodySegment> multipartBody(const std::vector<ByteRange>& ranges,
                                                     std::uint64_t fileLength, const std::string& boundary,
                                                     const std::string& contentType);

// A fresh boundary for a multipart body: random letters and digits.
[[nodiscard]] std::string makeBoundary();

class VideoChunkSource {
public:
    static constexpr std::uint32_t kChunkSize = 8192;

    // The body is the file itself: the library's offsets are file offsets.
    explicit VideoChunkSource(std::shared_ptr<const ReadOnlyFile> file);
    // The body is the segments in order (a multipart reply); offsets count from the body's start.
    VideoChunkSource(std::shared_ptr<const ReadOnlyFile> file, std::vector<BodySegment> body);

    [[nodiscard]] std::uint64_t bodyLength() const;

    // Hands the sink min(length, kChunkSize) bytes of the body from offset (fewer where a multipart
    // framing text ends). Answers whether the sink took them; the library ends each range by its
    // length, so the file stays open until the reply, with all of its ranges, is done.
    bool operator()(std::size_t offset, std::size_t length, httplib::DataSink& sink);

private:
    struct State {
        std::shared_ptr<const ReadOnlyFile> file;
        std::vector<BodySegment> body;     // empty: the whole file
        std::vector<std::uint64_t> starts; // body offset of each segment
        std::array<char, kChunkSize> buffer{};
    };
    // Shared because the library copies providers; one state and one buffer per reply.
    std::shared_ptr<State> state_;
};

} // namespace tervalo::service
