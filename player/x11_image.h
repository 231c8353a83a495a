// Pictures for the picture window, independent of X: decoding the still image
// (PNG) and composing what the window shows from the video frame, the still
// image and the border. Pure functions; callers own all buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "player/picture_window.h"

namespace tavlo_player::x11 {

// Pixels in BGRA byte order (B, G, R, A per pixel), rows without padding.
struct BgraImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// Pixels owned elsewhere, in BGRA byte order, `stride` bytes per row.
struct BgraView {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
};
// The image's pixels as a view; an empty view when it holds fewer bytes than its size needs.
BgraView view_of(const BgraImage& image);

// Decodes PNG bytes into BGRA at their own size; nothing for bytes that are not
// a complete PNG image.
std::optional<BgraImage> decode_png(std::span<const std::uint8_t> png);

// The largest rectangle of the source's aspect that fits the target, centred.
Rect fit_rect(int src_w, int src_h, int dst_w, int dst_h);

struct Border {
  int width = 0;  // pixels; 0: no border
  std::uint8_t b = 0, g = 0, r = 0;
};

// Fills `dst` (BGRA, `dst_stride` bytes per row): black, the video frame fitted
// with its aspect, the still image fitted over it (replacing, not blending),
// then the border along the edges. `frame` and `still` may be null or empty.
void compose(std::uint8_t* dst, int dst_w, int dst_h, int dst_stride, const BgraView* frame, const BgraView* still,
             const Border& border);

}  // namespace tavlo_player::x11
