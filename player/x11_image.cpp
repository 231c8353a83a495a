/*
 * Decodes PNG data to BGRA pixels and draws a window's picture in software. decode_png() produces
 * an owning BgraImage, and view_of() turns it into the borrowed view that compose() takes.
 * compose() paints in layers straight into the caller's buffer: black bars and the frame, then the
 * still picture, then the border, each covering what lies below. fit_rect() places both pictures,
 * and its result stays inside the target, which blit_fitted() and fill() rely on because they do
 * no clipping.
 */
#include "player/x11_image.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/av_handles.h"

namespace tavlo_player::x11 {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

}  // namespace

std::optional<BgraImage> decode_png(std::span<const std::uint8_t> png) {
  // The signature check keeps arbitrary bytes away from the decoder entirely.
  if (png.size() < sizeof kPngSignature || std::memcmp(png.data(), kPngSignature, sizeof kPngSignature) != 0)
    return std::nullopt;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  if (!codec) return std::nullopt;
  tavlo_av::Codec ctx(avcodec_alloc_context3(codec));
  tavlo_av::Packet packet(av_packet_alloc());
  tavlo_av::Frame frame(av_frame_alloc());
  if (!ctx || !packet || !frame || avcodec_open2(ctx.get(), codec, nullptr) < 0) return std::nullopt;
  // The decoder reads a little past the end: give it a padded copy.
  if (png.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) ||
      av_new_packet(packet.get(), static_cast<int>(png.size())) < 0)
    return std::nullopt;
  std::memcpy(packet->data, png.data(), png.size());
  if (avcodec_send_packet(ctx.get(), packet.get()) < 0) return std::nullopt;
  // The null packet marks the end of input, so a decoder that holds pictures back gives this one
  // out instead of asking for more data.
  avcodec_send_packet(ctx.get(), nullptr);
  if (avcodec_receive_frame(ctx.get(), frame.get()) < 0) return std::nullopt;
  const int w = frame->width, h = frame->height;
  if (w <= 0 || h <= 0) return std::nullopt;
  // Source and target have the same size, so only the pixel format changes and the cheapest scaler
  // is enough.
  tavlo_av::Sws sws(sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_BGRA, SWS_POINT,
                                   nullptr, nullptr, nullptr));
  if (!sws) return std::nullopt;
  BgraImage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  std::uint8_t* planes[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
  int strides[4] = {w * 4, 0, 0, 0};
  if (sws_scale(sws.get(), frame->data, frame->linesize, 0, h, planes, strides) != h) return std::nullopt;
  return out;
}

// The view points into `image`, which must outlive it and keep its pixel vector unchanged. A pixel
// buffer too short for the stated size gives an empty view, which compose() skips.
BgraView view_of(const BgraImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4)
    return {};
  return {image.pixels.data(), image.width, image.height, static_cast<std::size_t>(image.width) * 4};
}

Rect fit_rect(int src_w, int src_h, int dst_w, int dst_h) {
  if (src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return {};
  // Compare aspects in integers: src_w/src_h against dst_w/dst_h.
  const long long lhs = static_cast<long long>(src_w) * dst_h, rhs = static_cast<long long>(dst_w) * src_h;
  int w = dst_w, h = dst_h;
  if (lhs > rhs)
    h = static_cast<int>(std::max(1LL, static_cast<long long>(dst_w) * src_h / src_w));
  else if (lhs < rhs)
    w = static_cast<int>(std::max(1LL, static_cast<long long>(dst_h) * src_w / src_h));
  return {(dst_w - w) / 2, (dst_h - h) / 2, w, h};
}

namespace {

// Nearest-neighbour copy of `src` into the rectangle `r` of `dst`. The engine
// normally renders at the window's size, where this is a plain row copy.
void blit_fitted(std::uint8_t* dst, int dst_stride, const BgraView& src, const Rect& r) {
  if (r.w <= 0 || r.h <= 0) return;
  const std::size_t src_stride = src.stride;
  const std::size_t row = static_cast<std::size_t>(src.width) * 4;
  if (r.w == src.width && r.h == src.height) {
    for (int y = 0; y < r.h; ++y)
      std::memcpy(dst + static_cast<std::size_t>(r.y + y) * dst_stride + static_cast<std::size_t>(r.x) * 4,
                  src.pixels + y * src_stride, row);
    return;
  }
  // Source columns are worked out once and reused for each row. Going from 4 to 8 pixels wide
  // gives 0,0,1,1,2,2,3,3; as x stays below r.w, the index stays below src.width.
  std::vector<int> sx(static_cast<std::size_t>(r.w));
  for (int x = 0; x < r.w; ++x) sx[x] = static_cast<int>(static_cast<long long>(x) * src.width / r.w);
  for (int y = 0; y < r.h; ++y) {
    const int sy = static_cast<int>(static_cast<long long>(y) * src.height / r.h);
    const auto* in = reinterpret_cast<const std::uint32_t*>(src.pixels + sy * src_stride);
    auto* out = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(r.y + y) * dst_stride +
                                                 static_cast<std::size_t>(r.x) * 4);
    for (int x = 0; x < r.w; ++x) out[x] = in[sx[x]];
  }
}

void fill(std::uint8_t* dst, int dst_stride, const Rect& r, std::uint32_t pixel) {
  for (int y = r.y; y < r.y + r.h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(y) * dst_stride);
    std::fill(row + r.x, row + r.x + r.w, pixel);
  }
}

// Accepts a null pointer, which is how a caller leaves out a layer. The stride may exceed the row
// but not fall short of it, or rows would overlap.
bool usable(const BgraView* image) {
  return image && image->pixels && image->width > 0 && image->height > 0 &&
         image->stride >= static_cast<std::size_t>(image->width) * 4;
}

}  // namespace

void compose(std::uint8_t* dst, int dst_w, int dst_h, int dst_stride, const BgraView* frame, const BgraView* still,
             const Border& border) {
  if (!dst || dst_w <= 0 || dst_h <= 0) return;
  // Black only where the frame leaves bars: at the window's own size it covers
  // every pixel, and a second full write of a 1080p image is not free.
  const Rect f = usable(frame) ? fit_rect(frame->width, frame->height, dst_w, dst_h) : Rect{};
  constexpr std::uint32_t black = 0xff000000u;
  if (f.w <= 0 || f.h <= 0) {
    fill(dst, dst_stride, {0, 0, dst_w, dst_h}, black);
  } else {
    // Top and bottom bars run the full width, and the side bars only span the frame's height, so
    // no pixel is written twice. A frame at 0,219 sized 1000x562 in a 1000x1000 target leaves 219
    // rows above and 219 below; the side bars then have width 0 and write nothing.
    fill(dst, dst_stride, {0, 0, dst_w, f.y}, black);
    fill(dst, dst_stride, {0, f.y + f.h, dst_w, dst_h - f.y - f.h}, black);
    fill(dst, dst_stride, {0, f.y, f.x, f.h}, black);
    fill(dst, dst_stride, {f.x + f.w, f.y, dst_w - f.x - f.w, f.h}, black);
    blit_fitted(dst, dst_stride, *frame, f);
  }
  // Pixels are copied, not blended, so the still hides the frame across its whole rectangle
  // whatever its alpha. Outside that rectangle the frame and bars stay visible.
  if (usable(still)) blit_fitted(dst, dst_stride, *still, fit_rect(still->width, still->height, dst_w, dst_h));
  // Limiting the width to half of each side keeps the strips inside the buffer: a border of 10 on
  // a 1920x5 target becomes 2. A zero or negative width draws nothing.
  const int bw = std::min({border.width, dst_w / 2, dst_h / 2});
  if (bw > 0) {
    // On a little-endian host this value lies in memory as B, G, R, X, the same order as the
    // picture's pixels.
    const std::uint32_t pixel =
        0xff000000u | (std::uint32_t{border.r} << 16) | (std::uint32_t{border.g} << 8) | std::uint32_t{border.b};
    fill(dst, dst_stride, {0, 0, dst_w, bw}, pixel);
    fill(dst, dst_stride, {0, dst_h - bw, dst_w, bw}, pixel);
    fill(dst, dst_stride, {0, 0, bw, dst_h}, pixel);
    fill(dst, dst_stride, {dst_w - bw, 0, bw, dst_h}, pixel);
  }
}

}  // namespace tavlo_player::x11
