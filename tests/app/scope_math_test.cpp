// The scopes' arithmetic on its own: the 75 % targets where FFmpeg's own
// conversion puts those colours, and the part of a window picture a clip fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "core/process.h"
#include "vistrel/scopes/scope_math.h"

namespace {

// The (Y, Cb, Cr) FFmpeg gives one full-range RGB colour in `matrix`.
std::array<int, 3> ffmpeg_ycbcr(int r, int g, int b, const char* matrix) {
  char colour[16];
  std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", r, g, b);
  const auto run = tavlo_core::run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                    std::string("color=c=") + colour + ":s=8x8", "-vf",
                                    std::string("scale=out_color_matrix=") + matrix +
                                        ":out_range=tv:flags=accurate_rnd,format=yuv444p",
                                    "-frames:v", "1", "-f", "rawvideo", "-"});
  EXPECT_TRUE(run.ok()) << run.err;
  if (run.out.size() < 3 * 64) return {0, 0, 0};
  return {static_cast<std::uint8_t>(run.out[0]), static_cast<std::uint8_t>(run.out[64]),
          static_cast<std::uint8_t>(run.out[128])};
}

TEST(ScopeMath, TargetsOfTheSeventyFivePercentBarsAreWhereFfmpegPutsThem) {
  const int rgb[6][3] = {{191, 0, 0}, {191, 191, 0}, {0, 191, 0}, {0, 191, 191}, {0, 0, 191}, {191, 0, 191}};
  for (const bool bt709 : {true, false}) {
    SCOPED_TRACE(bt709 ? "BT.709" : "BT.601");
    const auto targets = vistrel::targets_75(bt709);
    for (int i = 0; i < 6; ++i) {
      const auto theirs = ffmpeg_ycbcr(rgb[i][0], rgb[i][1], rgb[i][2], bt709 ? "bt709" : "bt601");
      EXPECT_NEAR(targets[i].y, theirs[0], 1) << i;
      EXPECT_NEAR(targets[i].cb, theirs[1], 1) << i;
      EXPECT_NEAR(targets[i].cr, theirs[2], 1) << i;
    }
  }
}

TEST(ScopeMath, TheClipsAreaInAWindowPictureLeavesTheBarsOut) {
  struct Case {
    int w, h;
    double aspect;
    int x, y, aw, ah;
  };
  for (const Case& c : {
           Case{960, 540, 16.0 / 9.0, 0, 0, 960, 540},  // fills it
           Case{960, 540, 4.0 / 3.0, 120, 0, 720, 540},  // pillar box
           Case{800, 600, 16.0 / 9.0, 0, 75, 800, 450},  // letter box
           Case{960, 540, 0.0, 0, 0, 960, 540},          // unknown shape: all of it
       }) {
    vistrel::ScopeInput in{c.w, c.h, c.w * 4, nullptr, true};
    vistrel::fit_area(in, c.aspect);
    EXPECT_EQ(std::tuple(in.area_x, in.area_y, in.area_w, in.area_h), std::tuple(c.x, c.y, c.aw, c.ah))
        << c.w << "x" << c.h << " " << c.aspect;
  }
  // Nothing to read gives empty counts and a picture with the graticule only.
  vistrel::ScopeInput empty;
  const auto counts = vistrel::waveform_counts(empty, 16, -1);
  EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](std::uint32_t n) { return n == 0; }));
  const auto picture = vistrel::draw_scope(vistrel::ScopeKind::Vectorscope, empty, 64, 64);
  EXPECT_EQ(picture.rgba.size(), 64u * 64u * 4u);
}

}  // namespace
