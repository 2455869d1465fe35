// The JPEG file of a thumbnail: the picture is muxed into memory, then written over the file in one go.
#include "video/JpegWriter.h"

#include "foundation/FdIo.h"
#include "foundation/UniqueFd.h"
#include "video/FfmpegHandles.h"
#include "win32/Win32.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace tervalo::video {
namespace {

// An in-memory output of the muxer; whatever it still holds is freed with it.
class MemoryOutput {
public:
    MemoryOutput() = default;
    ~MemoryOutput() {
        if (io_ != nullptr) {
            std::uint8_t* data = nullptr;
            avio_close_dyn_buf(io_, &data);
            av_free(data);
        }
    }
    MemoryOutput(const MemoryOutput&) = delete;
    MemoryOutput& operator=(const MemoryOutput&) = delete;

    [[nodiscard]] bool open() { return avio_open_dyn_buf(&io_) >= 0; }
    AVIOContext* get() const noexcept { return io_; }
    // Ends the output and hands over the bytes written.
    int take(Buffer& bytes) {
        std::uint8_t* data = nullptr;
        int size = avio_close_dyn_buf(io_, &data);
        io_ = nullptr;
        bytes.reset(data);
        return size;
    }

private:
    AVIOContext* io_ = nullptr;
};

// Moves every encoded packet of the encoder into the muxer; false on an error of either.
[[nodiscard]] bool writeEncodedPackets(AVCodecContext* encoder, AVFormatContext* output, AVStream* stream,
                                       AVPacket* packet) {
    for (;;) {
        int received = avcodec_receive_packet(encoder, packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return true;
        }
        if (received < 0) {
            return false;
        }
        PacketUnref unref(packet);
        packet->stream_index = stream->index;
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        if (av_write_frame(output, packet) < 0) {
            return false;
        }
    }
}

} // namespace

int saveFrameAsJpeg(const std::string& path, const AVFrame& picture, int width, int height) {
    const AVOutputFormat* format = av_guess_format("mjpeg", nullptr, nullptr);
    if (format == nullptr) {
        return -1;
    }
    AVFormatContext* rawOutput = nullptr;
    if (avformat_alloc_output_context2(&rawOutput, format, nullptr, nullptr) < 0) {
        return -1;
    }
    OutputContext output(rawOutput);

    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (stream == nullptr) {
        return -1;
    }
    const AVCodec* codec = avcodec_find_encoder(format->video_codec);
    if (codec == nullptr) {
        return -1;
    }
    CodecContext encoder(avcodec_alloc_context3(codec));
    if (!encoder) {
        return -1;
    }
    encoder->width = width;
    encoder->height = height;
    encoder->codec_type = AVMEDIA_TYPE_VIDEO;
    encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
    encoder->time_base = AVRational{1, 25};
    int opened = avcodec_open2(encoder.get(), codec, nullptr);
    if (opened < 0) {
        char text[1024] = {};
        av_strerror(opened, text, sizeof text);
        std::printf("Couldn’t open file %s: %d(%s)", path.c_str(), opened, text);
        std::printf("\n");
        std::fflush(stdout);
        return -1;
    }
    if (avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0) {
        return -1;
    }
    stream->time_base = encoder->time_base;

    MemoryOutput memory;
    if (!memory.open()) {
        return -1;
    }
    output->pb = memory.get();
    if (avformat_write_header(output.get(), nullptr) < 0) {
        return -1;
    }
    Packet packet(av_packet_alloc());
    if (!packet) {
        return -1;
    }
    if (avcodec_send_frame(encoder.get(), &picture) < 0 ||
        !writeEncodedPackets(encoder.get(), output.get(), stream, packet.get())) {
        return -1;
    }
    if (avcodec_send_frame(encoder.get(), nullptr) < 0 ||
        !writeEncodedPackets(encoder.get(), output.get(), stream, packet.get())) {
        return -1;
    }
    if (av_write_trailer(output.get()) < 0) {
        return -1;
    }
    output->pb = nullptr;
    Buffer bytes;
    int size = memory.take(bytes);
    if (size <= 0 || !bytes) {
        return -1;
    }

    UniqueFd file(::open(PosixPathFromUtf8(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!file) {
        return -1;
    }
    // An older, longer picture in the file must not survive behind the new one.
    if (!WriteAll(file.get(), bytes.get(), static_cast<std::size_t>(size)) ||
        ::ftruncate(file.get(), static_cast<off_t>(size)) != 0) {
        return -1;
    }
    // Closed here, so that a failing close (a full disk on some file systems) is seen.
    return file.close() == 0 ? 0 : -1;
}

} // namespace tervalo::video
