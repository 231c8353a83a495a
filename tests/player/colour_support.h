// Helpers of the colour tests: a 10-bit clip of patches with known log code
// values, the values ffmpeg decodes from it, and the patches of a presented picture.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "player/tavlo_player.h"
#include "tests/support/fixtures.h"

namespace colour_test {

using namespace std::chrono_literals;

constexpr int COLUMNS = 4, ROWS = 2;
// 10-bit code values of the patches (R, G, B), row by row: black, grey and white
// of a log curve, and colours across the range.
constexpr std::array<std::array<int, 3>, COLUMNS * ROWS> PATCHES = {{{95, 95, 95},
                                                                      {420, 420, 420},
                                                                      {598, 598, 598},
                                                                      {700, 650, 600},
                                                                      {560, 440, 360},
                                                                      {300, 500, 600},
                                                                      {520, 300, 450},
                                                                      {250, 260, 330}}};

// geq's expression for one channel: each patch's code value on 16 bits.
inline std::string channel_expression(int channel) {
  std::string row[ROWS];
  for (int r = 0; r < ROWS; ++r) {
    std::string e = std::to_string(PATCHES[r * COLUMNS + COLUMNS - 1][channel] * 64);
    for (int c = COLUMNS - 2; c >= 0; --c)
      e = "if(lt(X," + std::to_string(c + 1) + "*W/" + std::to_string(COLUMNS) + ")," +
          std::to_string(PATCHES[r * COLUMNS + c][channel] * 64) + "," + e + ")";
    row[r] = e;
  }
  return "if(lt(Y,H/2)," + row[0] + "," + row[1] + ")";
}

// ProRes 422 HQ, 10-bit 4:2:2, Rec.709 matrix, limited range, 320x180, 50 frames.
inline std::filesystem::path patch_clip() {
  const std::string geq = "format=gbrp16le,geq=r='" + channel_expression(0) + "':g='" + channel_expression(1) +
                          "':b='" + channel_expression(2) + "'";
  return vistrel_test::make_fixture(
      "colour_patches_10bit_709_50.mov",
      {"-f", "lavfi", "-i", "nullsrc=s=320x180:r=25", "-frames:v", "50", "-vf",
       geq + ",scale=out_color_matrix=bt709:out_range=tv,format=yuv422p10le,"
             "setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv",
       "-c:v", "prores_ks", "-profile:v", "3"});
}

// The clip's first frame as ffmpeg decodes it to full-range RGB, 0..1, at each
// patch's centre: the values a transform is applied to.
inline std::vector<float> decoded_patches(const std::filesystem::path& clip) {
  const auto raw = vistrel_test::make_fixture(
      clip.filename().string() + ".rgb48",
      {"-i", clip.string(), "-frames:v", "1", "-vf",
       "scale=in_color_matrix=bt709:in_range=tv:out_range=pc:flags=accurate_rnd+full_chroma_int,format=gbrp16le",
       "-f", "rawvideo", "-pix_fmt", "rgb48le"});
  const std::string bytes = vistrel_test::read_file(raw);
  EXPECT_EQ(bytes.size(), 320u * 180u * 6u);
  std::vector<float> rgb;
  if (bytes.size() != 320u * 180u * 6u) return rgb;
  for (int i = 0; i < COLUMNS * ROWS; ++i) {
    const int x = (2 * (i % COLUMNS) + 1) * 320 / (2 * COLUMNS), y = (2 * (i / COLUMNS) + 1) * 180 / (2 * ROWS);
    for (int c = 0; c < 3; ++c) {
      std::uint16_t v;
      std::memcpy(&v, bytes.data() + (static_cast<std::size_t>(y) * 320 + x) * 6 + c * 2, 2);
      rgb.push_back(static_cast<float>(v) / 65535.0f);
    }
  }
  return rgb;
}

// The presented picture's patch centres (R, G, B, 0..255).
inline std::vector<int> shown_patches(const tavlo_player::PresentedFrame& f) {
  std::vector<int> out;
  const int stride = f.stride > 0 ? f.stride : f.width * 4;
  for (int i = 0; i < COLUMNS * ROWS; ++i) {
    const int x = (2 * (i % COLUMNS) + 1) * f.width / (2 * COLUMNS),
              y = (2 * (i / COLUMNS) + 1) * f.height / (2 * ROWS);
    const std::uint8_t* px = f.bgra.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
    out.insert(out.end(), {px[2], px[1], px[0]});
  }
  return out;
}

inline std::vector<int> to_bytes(const std::vector<float>& rgb) {
  std::vector<int> out;
  for (float v : rgb) out.push_back(static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)));
  return out;
}

inline int largest_difference(const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() != b.size()) return 1 << 20;
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

// Waits (bounded) for a picture presented after `since` (its serial) whose patches
// are within `tolerance` of `expected`: a change of the chain may first show the
// previous picture again. Answers the last patches seen.
inline std::vector<int> patches_once_shown(tavlo_player::Player& p, std::uint64_t since, const std::vector<int>& expected,
                                           int tolerance) {
  p.wait_settled(20s);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::vector<int> seen;
  do {
    const tavlo_player::PresentedFrame f = p.last_presented();
    if (f.serial > since && !f.bgra.empty()) {
      seen = shown_patches(f);
      if (largest_difference(seen, expected) <= tolerance) break;
    }
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return seen;
}

}  // namespace colour_test
