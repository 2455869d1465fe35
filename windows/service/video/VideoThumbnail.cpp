// Opens a video, measures it, seeks to the middle, decodes the next key frame and scales it to a thumbnail.
#include "video/VideoThumbnail.h"

#include "video/FfmpegHandles.h"
#include "video/JpegWriter.h"
#include "win32/Win32.h"

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tervalo::video {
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
        struct stat st {};
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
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
    // Names the file already checked, so that a swap of the path after the check changes nothing.
    std::string url() const { return "file:/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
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
};

// Scales the key frame and writes it. A frame whose size or format differs from the one the scaler was
// made for (the stream changed on the way) gets a scaler of its own rather than being read out of bounds.
[[nodiscard]] int writeThumbnail(Extraction& x, const std::string& thumbnailPath) {
    const AVFrame& frame = *x.decoded;
    if (!sws_isSupportedInput(static_cast<AVPixelFormat>(frame.format))) {
        return -1;
    }
    x.scaler.reset(sws_getCachedContext(
        x.scaler.release(), frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
        x.thumbnail.width, x.thumbnail.height, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!x.scaler) {
        return -1;
    }
    if (sws_scale(x.scaler.get(), frame.data, frame.linesize, 0, frame.height, x.scaled->data,
                  x.scaled->linesize) <= 0) {
        return -1;
    }
    x.scaled->pts = 0;
    return saveFrameAsJpeg(thumbnailPath, *x.scaled, x.thumbnail.width, x.thumbnail.height);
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
        return -1;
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

[[nodiscard]] int extract(const std::string& videoPath, const std::string& thumbnailPath, int requestedWidth,
                          int requestedHeight, int& durationSeconds, int& videoWidth, int& videoHeight,
                          int& thumbnailWidth, int& thumbnailHeight) {
    // A C file name ends at its first NUL; a longer text would name some other file.
    if (videoPath.find('\0') != std::string::npos || thumbnailPath.find('\0') != std::string::npos) {
        return -1;
    }
    VideoFile file(PosixPathFromUtf8(videoPath));
    if (!file.ok()) {
        return -1;
    }
    Extraction x;
    AVIOContext* rawIo = nullptr;
    if (avio_open(&rawIo, file.url().c_str(), AVIO_FLAG_READ) < 0) {
        return -1;
    }
    x.io.reset(rawIo);
    // The name still counts for the format's guess by extension; "file:" keeps FFmpeg from reading a
    // name such as "pipe:0" or "http://..." as a protocol.
    std::string url = "file:" + PosixPathFromUtf8(videoPath);
    AVFormatContext* rawInput = avformat_alloc_context();
    if (rawInput == nullptr) {
        return -1;
    }
    rawInput->pb = x.io.get();
    rawInput->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&rawInput, url.c_str(), nullptr, nullptr) != 0) {
        return -1; // FFmpeg has freed the context
    }
    x.input.reset(rawInput);
    if (avformat_find_stream_info(x.input.get(), nullptr) < 0) {
        return -1;
    }
    for (unsigned i = 0; i < x.input->nb_streams && x.stream == nullptr; ++i) {
        if (x.input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            x.stream = x.input->streams[i];
        }
    }
    if (x.stream == nullptr) {
        return -1;
    }
    const AVCodec* codec = avcodec_find_decoder(x.stream->codecpar->codec_id);
    if (codec == nullptr || codec->id == AV_CODEC_ID_WMV3) {
        return -1;
    }
    x.decoder.reset(avcodec_alloc_context3(codec));
    if (!x.decoder || avcodec_parameters_to_context(x.decoder.get(), x.stream->codecpar) < 0) {
        return -1;
    }
    x.decoder->pkt_timebase = x.stream->time_base;
    x.decoder->max_pixels = kMaxPixels;
    if (!fitsPixelLimit(x.decoder->width, x.decoder->height)) {
        return -1;
    }
    if (avcodec_open2(x.decoder.get(), codec, nullptr) < 0) {
        return -1;
    }
    x.decoded.reset(av_frame_alloc());
    x.scaled.reset(av_frame_alloc());
    if (!x.decoded || !x.scaled) {
        return -1;
    }

    if (!thumbnailSizeFor(x.decoder->width, x.decoder->height, requestedWidth, requestedHeight,
                          x.thumbnail)) {
        return -1;
    }
    thumbnailWidth = x.thumbnail.width;
    thumbnailHeight = x.thumbnail.height;
    x.scaled->width = x.thumbnail.width;
    x.scaled->height = x.thumbnail.height;
    x.scaled->format = AV_PIX_FMT_YUVJ420P;
    if (x.thumbnail.width <= 0 || x.thumbnail.height <= 0 ||
        !fitsPixelLimit(x.thumbnail.width, x.thumbnail.height) ||
        av_frame_get_buffer(x.scaled.get(), 0) < 0) {
        return -1;
    }
    videoWidth = x.decoder->width;
    videoHeight = x.decoder->height;
    // Probing may leave the format unknown (no frame could be decoded); the scaler asserts on that.
    if (!sws_isSupportedInput(x.decoder->pix_fmt)) {
        return -1;
    }
    x.scaler.reset(sws_getContext(x.decoder->width, x.decoder->height, x.decoder->pix_fmt, x.thumbnail.width,
                                  x.thumbnail.height, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr,
                                  nullptr));
    if (!x.scaler) {
        return -1;
    }

    if (x.input->duration == AV_NOPTS_VALUE) {
        // No duration: 0, and the reading stays at the start. A seek there would fail for a stream
        // without timestamps and drop the packets already read ahead.
        durationSeconds = 0;
        return decodeFirstKeyFrame(x, thumbnailPath);
    }
    std::int64_t seconds = x.input->duration / AV_TIME_BASE;
    durationSeconds = static_cast<int>(static_cast<std::uint32_t>(seconds));
    // The backward flag lands on the key frame at or before the middle; the answer is not looked at.
    (void)av_seek_frame(x.input.get(), -1, seconds / 2 * AV_TIME_BASE, AVSEEK_FLAG_BACKWARD);

    return decodeFirstKeyFrame(x, thumbnailPath);
}

} // namespace
} // namespace tervalo::video

int extractVideoThumbnail(const std::string& videoPath, const std::string& thumbnailPath, int requestedWidth,
                          int requestedHeight, int& durationSeconds, int& videoWidth, int& videoHeight,
                          int& thumbnailWidth, int& thumbnailHeight) {
    try {
        return tervalo::video::extract(videoPath, thumbnailPath, requestedWidth, requestedHeight,
                                       durationSeconds, videoWidth, videoHeight, thumbnailWidth,
                                       thumbnailHeight);
    } catch (...) {
        return -1; // only an allocation failure of our own texts can throw
    }
}
