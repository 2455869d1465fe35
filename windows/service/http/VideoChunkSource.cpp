// Chunked reads for file replies: one buffer per reply, pread at the asked offset, no seeks, no copies
// beyond the read into the buffer and the library's send.
#include "http/VideoChunkSource.h"

#include "http/FileSend.h"

#include <algorithm>
#include <random>

namespace tervalo::service {

std::vector<BodySegment> multipartBody(const std::vector<ByteRange>& ranges, std::uint64_t fileLength,
                                       const std::string& boundary, const std::string& contentType) {
    std::vector<BodySegment> body;
    auto addText = [&body](std::string text) {
        BodySegment segment;
        segment.size = text.size();
        segment.text = std::move(text);
        body.push_back(std::move(segment));
    };
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const ByteRange& range = ranges[i];
        addText(std::string(i == 0 ? "" : "\r\n") + "--" + boundary + "\r\nContent-Type: " + contentType +
                "\r\nContent-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                "/" + std::to_string(fileLength) + "\r\n\r\n");
        BodySegment stretch;
        stretch.fromFile = true;
        stretch.fileOffset = range.first;
        stretch.size = range.size();
        body.push_back(std::move(stretch));
    }
    addText("\r\n--" + boundary + "--\r\n");
    return body;
}

std::string makeBoundary() {
    static constexpr char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string boundary = "tervalo-";
    for (int i = 0; i < 24; ++i) {
        boundary.push_back(alphabet[pick(engine)]);
    }
    return boundary;
}

VideoChunkSource::VideoChunkSource(std::shared_ptr<const ReadOnlyFile> file)
    : state_(std::make_shared<State>()) {
    state_->file = std::move(file);
}

VideoChunkSource::VideoChunkSource(std::shared_ptr<const ReadOnlyFile> file, std::vector<BodySegment> body)
    : VideoChunkSource(std::move(file)) {
    std::uint64_t start = 0;
    for (const auto& segment : body) {
        state_->starts.push_back(start);
        start += segment.size;
    }
    state_->body = std::move(body);
}

std::uint64_t VideoChunkSource::bodyLength() const {
    if (state_->body.empty()) {
        return state_->file->length();
    }
    return state_->starts.back() + state_->body.back().size;
}

namespace {

// Hands count bytes of the file from fileOffset to the sink: as a stretch that the connection sends from
// the file itself where it can, else read into the buffer.
bool handFile(const std::shared_ptr<const ReadOnlyFile>& file, std::uint64_t fileOffset, char* buffer,
              std::size_t count, httplib::DataSink& sink) {
    if (FileSendScope::active()) {
        FileStretch stretch{file, fileOffset, buffer, count};
        OfferedStretch offer(stretch);
        return sink.write(buffer, count);
    }
    file->readAt(fileOffset, buffer, count);
    return sink.write(buffer, count);
}

} // namespace

bool VideoChunkSource::operator()(std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    State& state = *state_;
    std::size_t count = std::min<std::size_t>(length, kChunkSize);
    if (state.body.empty()) {
        return handFile(state.file, offset, state.buffer.data(), count, sink);
    }
    auto next =
        std::upper_bound(state.starts.begin(), state.starts.end(), static_cast<std::uint64_t>(offset));
    if (next == state.starts.begin()) {
        return false;
    }
    std::size_t index = static_cast<std::size_t>(next - state.starts.begin()) - 1;
    const BodySegment& segment = state.body[index];
    std::uint64_t within = offset - state.starts[index];
    if (within >= segment.size) {
        return false; // past the end of the body: the library asked for more than it was told
    }
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, segment.size - within));
    if (!segment.fromFile) {
        return sink.write(segment.text.data() + within, count);
    }
    return handFile(state.file, segment.fileOffset + within, state.buffer.data(), count, sink);
}

} // namespace tervalo::service
