// Opens a video, measures it, seeks to the middle, decodes the next key frame and scales it to a thumbnail.
#include "video/VideoThumbnail.h"

#include "video/FfmpegHandles.h"
#include "video/JpegWriter.h"
#include "win32/Win32.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tervalo::service {
namespace {

// When this many video packets have gone in without one picture coming out, the video gives none.
constexpr int kPacketsWithoutPicture = 1000;
// The largest picture read or written (8K cinema); a file claiming more would cost hundreds of megabytes
// per decoded frame.
constexpr std::int64_t kMaxPixels = std::int64_t{8192} * 4320;

// The video file, opened without blocking and refused unless it is a regular file: a pipe or a device
// put at the path would hold the helper.
class VideoFile {
public:
    explicit VideoFile(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {
        error_ = fd_ < 0 ? errno : 0;
        struct stat st {};
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            error_ = S_ISREG(st.st_mode) ? errno : EINVAL;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~VideoFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    int error() const { return error_; }
    // Names the file already checked, so that a swap of the path after the check changes nothing.
    std::string url() const { return "file:/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
    int error_ = 0;
};

bool fitsPixelLimit(int width, int height) {
    return static_cast<std::int64_t>(width) * height <= kMaxPixels;
}

struct Size {
    int width = 0;
    int height = 0;
};

// The thumbnail size: the requested width, and a height from the aspect ratio rounded to single
// precision and truncated, as the service has always answered (1920x1080 at width 16 gives 16x9).
[[nodiscard]] bool thumbnailSizeFor(int videoWidth, int videoHeight, int requestedWidth, int requestedHeight,
                                    Size& size) {
    if (requestedWidth <= 0 && requestedHeight <= 0) {
        size = {videoWidth, videoHeight};
        return true;
    }
    if (videoWidth <= 0 || videoHeight <= 0) {
        return false;
    }
    auto aspect = static_cast<float>(static_cast<double>(videoWidth) / videoHeight);
    float height = static_cast<float>(requestedWidth) / aspect;
    // Out of int's range no picture could be made; the conversion itself would be undefined.
    if (!(height > -2147483648.0f && height < 2147483648.0f)) {
        return false;
    }
    size = {requestedWidth, static_cast<int>(height)};
    return true;
}

// Everything one extraction sets up, released together whichever step ends it.
struct Extraction {
    IoContext io; // outlives the input that reads through it
    InputContext input;
    AVStream* stream = nullptr;
    CodecContext decoder;
    Frame decoded;
    Frame scaled;
    Scaler scaler;
    Size thumbnail;
    FailedStep failure;

    [[nodiscard]] int fail(const char* step, int error = 0) {
        failure = {step, error};
        return -1;
    }
};

// Scales the key frame and writes it. A frame whose size or format differs from the one the scaler was
// made for (the stream changed on the way) gets a scaler of its own rather than being read out of bounds.
[[nodiscard]] int writeThumbnail(Extraction& x, const std::string& thumbnailPath) {
    const AVFrame& frame = *x.decoded;
    if (!sws_isSupportedInput(static_cast<AVPixelFormat>(frame.format))) {
        return x.fail("scale a key frame of an unsupported format");
    }
    x.scaler.reset(sws_getCachedContext(
        x.scaler.release(), frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
        x.thumbnail.width, x.thumbnail.height, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!x.scaler) {
        return x.fail("make a scaler for the key frame");
    }
    int scaled = sws_scale(x.scaler.get(), frame.data, frame.linesize, 0, frame.height, x.scaled->data,
                           x.scaled->linesize);
    if (scaled <= 0) {
        return x.fail("scale the key frame", scaled);
    }
    x.scaled->pts = 0;
    x.failure = saveFrameAsJpeg(thumbnailPath, *x.scaled, x.thumbnail.width, x.thumbnail.height);
    return x.failure.step == nullptr ? 0 : -1;
}

enum class Pictures { None, Some, Thumbnail };

// Takes every picture the decoder has ready; the first key frame among them becomes the thumbnail.
[[nodiscard]] Pictures takePictures(Extraction& x, const std::string& thumbnailPath, int& result) {
    Pictures seen = Pictures::None;
    while (avcodec_receive_frame(x.decoder.get(), x.decoded.get()) >= 0) {
        seen = Pictures::Some;
        if (x.decoded->key_frame) {
            result = writeThumbnail(x, thumbnailPath);
            av_frame_unref(x.decoded.get());
            return Pictures::Thumbnail;
        }
        av_frame_unref(x.decoded.get());
    }
    return seen;
}

[[nodiscard]] int decodeFirstKeyFrame(Extraction& x, const std::string& thumbnailPath) {
    Packet packet(av_packet_alloc());
    if (!packet) {
        return x.fail("allocate a packet", AVERROR(ENOMEM));
    }
    int result = 0;
    int videoPackets = 0;
    for (;;) {
        if (av_read_frame(x.input.get(), packet.get()) < 0) {
            // The end of the file: the decoder may still hold pictures of the last packets.
            if (avcodec_send_packet(x.decoder.get(), nullptr) >= 0 &&
                takePictures(x, thumbnailPath, result) == Pictures::Thumbnail) {
                return result;
            }
            return 0;
        }
        PacketUnref unref(packet.get());
        if (packet->stream_index != x.stream->index) {
            continue;
        }
        ++videoPackets;
        // A packet the decoder refuses is one that gave no picture.
        Pictures pictures = Pictures::None;
        if (avcodec_send_packet(x.decoder.get(), packet.get()) >= 0) {
            pictures = takePictures(x, thumbnailPath, result);
        }
        if (pictures == Pictures::Thumbnail) {
            return result;
        }
        if (pictures == Pictures::None && videoPackets == kPacketsWithoutPicture) {
            return 0;
        }
    }
}

// The steps of one extraction; each failure names its step in x.failure.
[[nodiscard]] int extract(Extraction& x, const std::string& videoPath, const std::string& thumbnailPath,
                          int requestedWidth, int requestedHeight, VideoThumbnailResult& out) {
    // A C file name ends at its first NUL; a longer text would name some other file.
    if (videoPath.find('\0') != std::string::npos || thumbnailPath.find('\0') != std::string::npos) {
        return x.fail("check the paths");
    }
    VideoFile file(PosixPathFromUtf8(videoPath));
    if (!file.ok()) {
        return x.fail("open the video file as a regular file", AVERROR(file.error()));
    }
    AVIOContext* rawIo = nullptr;
    if (int opened = avio_open(&rawIo, file.url().c_str(), AVIO_FLAG_READ); opened < 0) {
        return x.fail("open the video file for reading", opened);
    }
    x.io.reset(rawIo);
    // The name still counts for the format's guess by extension; "file:" keeps FFmpeg from reading a
    // name such as "pipe:0" or "http://..." as a protocol.
    std::string url = "file:" + PosixPathFromUtf8(videoPath);
    AVFormatContext* rawInput = avformat_alloc_context();
    if (rawInput == nullptr) {
        return x.fail("allocate the input", AVERROR(ENOMEM));
    }
    rawInput->pb = x.io.get();
    rawInput->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (int opened = avformat_open_input(&rawInput, url.c_str(), nullptr, nullptr); opened != 0) {
        return x.fail("open the input", opened); // FFmpeg has freed the context
    }
    x.input.reset(rawInput);
    if (int found = avformat_find_stream_info(x.input.get(), nullptr); found < 0) {
        return x.fail("find the stream information", found);
    }
    for (unsigned i = 0; i < x.input->nb_streams && x.stream == nullptr; ++i) {
        if (x.input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            x.stream = x.input->streams[i];
        }
    }
    if (x.stream == nullptr) {
        return x.fail("find a video stream", AVERROR_STREAM_NOT_FOUND);
    }
    const AVCodec* codec = avcodec_find_decoder(x.stream->codecpar->codec_id);
    if (codec == nullptr || codec->id == AV_CODEC_ID_WMV3) {
        return x.fail("find a decoder", AVERROR_DECODER_NOT_FOUND);
    }
    x.decoder.reset(avcodec_alloc_context3(codec));
    if (!x.decoder) {
        return x.fail("allocate the decoder", AVERROR(ENOMEM));
    }
    if (int copied = avcodec_parameters_to_context(x.decoder.get(), x.stream->codecpar); copied < 0) {
        return x.fail("set up the decoder", copied);
    }
    x.decoder->pkt_timebase = x.stream->time_base;
    x.decoder->max_pixels = kMaxPixels;
    if (!fitsPixelLimit(x.decoder->width, x.decoder->height)) {
        return x.fail("check the video's size");
    }
    if (int opened = avcodec_open2(x.decoder.get(), codec, nullptr); opened < 0) {
        return x.fail("open the decoder", opened);
    }
    x.decoded.reset(av_frame_alloc());
    x.scaled.reset(av_frame_alloc());
    if (!x.decoded || !x.scaled) {
        return x.fail("allocate the frames", AVERROR(ENOMEM));
    }

    if (!thumbnailSizeFor(x.decoder->width, x.decoder->height, requestedWidth, requestedHeight,
                          x.thumbnail)) {
        return x.fail("compute the thumbnail's size");
    }
    out.thumbnailWidth = x.thumbnail.width;
    out.thumbnailHeight = x.thumbnail.height;
    x.scaled->width = x.thumbnail.width;
    x.scaled->height = x.thumbnail.height;
    x.scaled->format = AV_PIX_FMT_YUVJ420P;
    if (x.thumbnail.width <= 0 || x.thumbnail.height <= 0 ||
        !fitsPixelLimit(x.thumbnail.width, x.thumbnail.height)) {
        return x.fail("check the thumbnail's size");
    }
    if (int allocated = av_frame_get_buffer(x.scaled.get(), 0); allocated < 0) {
        return x.fail("allocate the thumbnail's picture", allocated);
    }
    out.videoWidth = x.decoder->width;
    out.videoHeight = x.decoder->height;
    // Probing may leave the format unknown (no frame could be decoded); the scaler asserts on that.
    if (!sws_isSupportedInput(x.decoder->pix_fmt)) {
        return x.fail("check the video's picture format");
    }
    x.scaler.reset(sws_getContext(x.decoder->width, x.decoder->height, x.decoder->pix_fmt, x.thumbnail.width,
                                  x.thumbnail.height, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr,
                                  nullptr));
    if (!x.scaler) {
        return x.fail("make the scaler");
    }

    if (x.input->duration == AV_NOPTS_VALUE) {
        // No duration: 0, and the reading stays at the start. A seek there would fail for a stream
        // without timestamps and drop the packets already read ahead.
        out.durationSeconds = 0;
        return decodeFirstKeyFrame(x, thumbnailPath);
    }
    std::int64_t seconds = x.input->duration / AV_TIME_BASE;
    out.durationSeconds = static_cast<int>(static_cast<std::uint32_t>(seconds));
    // The backward flag lands on the key frame at or before the middle; the answer is not looked at.
    (void)av_seek_frame(x.input.get(), -1, seconds / 2 * AV_TIME_BASE, AVSEEK_FLAG_BACKWARD);

    return decodeFirstKeyFrame(x, thumbnailPath);
}

} // namespace

VideoThumbnailResult extractVideoThumbnail(const std::string& videoPath, const std::string& thumbnailPath,
                                           int requestedWidth, int requestedHeight) {
    VideoThumbnailResult out;
    try {
        Extraction x;
        out.result = extract(x, videoPath, thumbnailPath, requestedWidth, requestedHeight, out);
        out.failure = x.failure;
    } catch (...) {
        // Only an allocation failure of our own texts can throw.
        out.result = -1;
        out.failure = {"allocate a text", AVERROR(ENOMEM)};
    }
    return out;
}

std::string describeFailure(const FailedStep& failure) {
    if (failure.step == nullptr) {
        return "nothing failed";
    }
    std::string line = std::string(failure.step) + " failed";
    if (failure.error != 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(failure.error, text, sizeof text);
        line += ": " + std::to_string(failure.error) + " (" + text + ")";
    }
    return line;
}

} // namespace tervalo::service
