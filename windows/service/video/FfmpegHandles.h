// Owning handles for FFmpeg objects: each one frees itself with FFmpeg's own function.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace tervalo::service {

// Deleters that let std::unique_ptr own FFmpeg objects, and a guard that empties a packet without
// freeing it. The functions that take a pointer to the pointer clear only the deleter's own copy,
// and unique_ptr calls no deleter on null.
struct InputCloser {
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
struct IoCloser {
    void operator()(AVIOContext* io) const noexcept { avio_closep(&io); }
};
// Frees the muxer context but leaves its pb open, so the I/O context needs an owner of its own.
struct OutputFreer {
    void operator()(AVFormatContext* context) const noexcept { avformat_free_context(context); }
};
struct CodecContextFreer {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct ScalerFreer {
    void operator()(SwsContext* scaler) const noexcept { sws_freeContext(scaler); }
};
// For memory from FFmpeg's allocator, such as the bytes avio_close_dyn_buf hands over; delete[]
// would not match it.
struct BufferFreer {
    void operator()(std::uint8_t* buffer) const noexcept { av_free(buffer); }
};

using InputContext = std::unique_ptr<AVFormatContext, InputCloser>;
using IoContext = std::unique_ptr<AVIOContext, IoCloser>;
using OutputContext = std::unique_ptr<AVFormatContext, OutputFreer>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;
using Buffer = std::unique_ptr<std::uint8_t, BufferFreer>;

// Drops a packet's payload when a read iteration ends, however it ends.
class PacketUnref {
public:
    // Borrows the packet, which must outlive this guard.
    explicit PacketUnref(AVPacket* packet) noexcept : packet_(packet) {}
    // The packet itself stays allocated and blank, ready for the next read.
    ~PacketUnref() { av_packet_unref(packet_); }
    PacketUnref(const PacketUnref&) = delete;
    PacketUnref& operator=(const PacketUnref&) = delete;

private:
    AVPacket* packet_;
};

} // namespace tervalo::service
