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

namespace tervalo::service {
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

// The MJPEG encoder for one picture of this size. When it can't be opened this prints the line the
// service has always printed on standard output.
[[nodiscard]] FailedStep openEncoder(const std::string& path, int width, int height, CodecContext& encoder) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (codec == nullptr) {
        return {"find the JPEG encoder", AVERROR_ENCODER_NOT_FOUND};
    }
    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder) {
        return {"allocate the JPEG encoder", AVERROR(ENOMEM)};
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
        return {"open the JPEG encoder", opened};
    }
    return {};
}

// Encodes the picture, and muxes what the encoder gives into JPEG file bytes held in memory.
[[nodiscard]] FailedStep encodeInMemory(AVCodecContext* encoder, const AVFrame& picture, Buffer& bytes,
                                        int& size) {
    const AVOutputFormat* format = av_guess_format("mjpeg", nullptr, nullptr);
    if (format == nullptr) {
        return {"find the JPEG muxer", AVERROR_MUXER_NOT_FOUND};
    }
    AVFormatContext* rawOutput = nullptr;
    if (int allocated = avformat_alloc_output_context2(&rawOutput, format, nullptr, nullptr); allocated < 0) {
        return {"allocate the JPEG muxer", allocated};
    }
    OutputContext output(rawOutput);
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (stream == nullptr) {
        return {"add the JPEG stream", AVERROR(ENOMEM)};
    }
    if (int copied = avcodec_parameters_from_context(stream->codecpar, encoder); copied < 0) {
        return {"describe the JPEG stream", copied};
    }
    stream->time_base = encoder->time_base;

    MemoryOutput memory;
    if (!memory.open()) {
        return {"open the in-memory output", AVERROR(ENOMEM)};
    }
    output->pb = memory.get();
    if (int written = avformat_write_header(output.get(), nullptr); written < 0) {
        return {"write the JPEG header", written};
    }
    Packet packet(av_packet_alloc());
    if (!packet) {
        return {"allocate a packet", AVERROR(ENOMEM)};
    }
    // The picture, then the end of the stream, which flushes what the encoder still holds.
    for (const AVFrame* frame : {&picture, static_cast<const AVFrame*>(nullptr)}) {
        if (int sent = avcodec_send_frame(encoder, frame); sent < 0) {
            return {"encode the picture", sent};
        }
        if (!writeEncodedPackets(encoder, output.get(), stream, packet.get())) {
            return {"mux the encoded picture", 0};
        }
    }
    if (int written = av_write_trailer(output.get()); written < 0) {
        return {"write the JPEG trailer", written};
    }
    output->pb = nullptr;
    size = memory.take(bytes);
    if (size <= 0 || !bytes) {
        return {"take the in-memory bytes", size < 0 ? size : AVERROR(ENOMEM)};
    }
    return {};
}

// Writes bytes over the file in one go, creating it when missing.
[[nodiscard]] FailedStep writeFileOver(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    UniqueFd file(::open(PosixPathFromUtf8(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!file) {
        return {"open the thumbnail file", AVERROR(errno)};
    }
    if (IoResult written = WriteAll(file.get(), bytes, size); !written) {
        return {"write the thumbnail file", AVERROR(written.error == 0 ? EIO : written.error)};
    }
    // An older, longer picture in the file must not survive behind the new one.
    if (::ftruncate(file.get(), static_cast<off_t>(size)) != 0) {
        return {"truncate the thumbnail file", AVERROR(errno)};
    }
    // Closed here, so that a failing close (a full disk on some file systems) is seen.
    if (int closed = file.close(); closed != 0) {
        return {"close the thumbnail file", AVERROR(closed)};
    }
    return {};
}

} // namespace

FailedStep saveFrameAsJpeg(const std::string& path, const AVFrame& picture, int width, int height) {
    CodecContext encoder;
    if (FailedStep failed = openEncoder(path, width, height, encoder); failed.step != nullptr) {
        return failed;
    }
    Buffer bytes;
    int size = 0;
    if (FailedStep failed = encodeInMemory(encoder.get(), picture, bytes, size); failed.step != nullptr) {
        return failed;
    }
    return writeFileOver(path, bytes.get(), static_cast<std::size_t>(size));
}

} // namespace tervalo::service
