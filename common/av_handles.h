// Move-only owners for libav handles (thumbnails, the player's frame reader and
// still pictures, the core's media read). Each frees its handle with the matching
// libav call and nothing else. Header only; the user links the libav libraries.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace tavlo_av {

struct FormatCloser {
  void operator()(AVFormatContext* c) const noexcept { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct SwsFreer {
  void operator()(SwsContext* s) const noexcept { sws_freeContext(s); }
};

// An opened input (avformat_open_input succeeded) or nothing.
using Format = std::unique_ptr<AVFormatContext, FormatCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Sws = std::unique_ptr<SwsContext, SwsFreer>;

// A reference to bytes libav allocated with av_malloc.
struct AvFreer {
  void operator()(void* p) const noexcept { av_free(p); }
};

}  // namespace tavlo_av
