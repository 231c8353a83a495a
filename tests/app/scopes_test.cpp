// The scopes of test patterns made at test time (75 % bars, a luma ramp) put
// their traces where FFmpeg's waveform, vectorscope and histogram filters put
// them for the same frame (the filters are the oracle); the window follows a
// step with one picture handed to its worker.
#include <gtest/gtest.h>

#include <cstring>

#include "core/process.h"
#include "tests/app/player_view_support.h"
#include "tests/app/test_views/scopes_test_view.h"
#include "vistrel/scopes/scope_math.h"
#include "vistrel/scopes/scopes.h"

namespace {

using namespace player_view_test;
using vistrel::ScopesTestView;

// 320x240 75 % bars (SD: BT.601), lossless, so the oracle and the engine see
// the same samples.
fs::path bars_clip() {
  return vistrel_test::make_fixture("scopes_bars.mp4", {"-f", "lavfi", "-i", "pal75bars=s=320x240:r=25", "-frames:v",
                                                        "5", "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p"});
}

// A luma ramp from 16 to 235 across the width, neutral chroma.
fs::path ramp_clip() {
  return vistrel_test::make_fixture(
      "scopes_ramp.mp4", {"-f", "lavfi", "-i", "nullsrc=s=256x64:r=25", "-frames:v", "5", "-vf",
                          "format=yuv444p,geq=lum='16+X*219/255':cb=128:cr=128", "-c:v", "libx264", "-qp", "0",
                          "-pix_fmt", "yuv444p"});
}

// The first frame of `clip` through the ffmpeg filter `filter`, as 8-bit grey.
std::string oracle(const fs::path& clip, const std::string& filter) {
  const auto r = tavlo_core::run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", clip.string(),
                                  "-vf", filter, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  EXPECT_TRUE(r.ok()) << r.err;
  return r.out;
}

std::string rgb_of(const fs::path& clip) {
  const auto r = tavlo_core::run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", clip.string(),
                                  "-vf", "scale=flags=accurate_rnd+full_chroma_int,format=rgb24", "-frames:v", "1",
                                  "-f", "rawvideo", "-"});
  EXPECT_TRUE(r.ok()) << r.err;
  return r.out;
}

// The level with the most hits in one column of waveform counts.
int dominant(const std::vector<std::uint32_t>& counts, int column) {
  int best = 0;
  for (int level = 1; level < 256; ++level)
    if (counts[column * 256 + level] > counts[column * 256 + best]) best = level;
  return best;
}

class ScopesApp : public PlayerViewApp {
 protected:
  // The presented picture of the loaded clip as the scopes' worker reads it.
  vistrel::ScopeInput presented_input(tavlo_player::PresentedFrame& frame) {
    tavlo_player::Player& p = *app().player_view().player();
    p.wait_settled(20s);
    frame = p.last_presented();
    vistrel::ScopeInput in{frame.width, frame.height, frame.stride > 0 ? frame.stride : frame.width * 4,
                           frame.bgra.data(), p.info().height >= 720};
    vistrel::fit_area(in, p.info().display_aspect);
    return in;
  }
};

TEST_F(ScopesApp, WaveformAndParadeOfBarsAndRampFallWhereFfmpegPutsThem) {
  struct Case {
    const char* what;
    fs::path clip;
    int source_width;
    std::vector<double> at;  // columns checked, as fractions of the width (away from edges)
  };
  const Case cases[] = {
      {"bars", bars_clip(), 320, {0.0625, 0.1875, 0.3125, 0.4375, 0.5625, 0.6875, 0.8125, 0.9375}},
      {"ramp", ramp_clip(), 256, {0.1, 0.3, 0.5, 0.7, 0.9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(c.clip);
    ASSERT_TRUE(app().player_view().project()) << status();
    tavlo_player::PresentedFrame frame;
    const vistrel::ScopeInput in = presented_input(frame);
    ASSERT_GT(in.area_w, 0);
    const auto luma = vistrel::waveform_counts(in, in.area_w, -1);
    const std::string wave = oracle(c.clip, "waveform=c=1:m=column:d=overlay");
    ASSERT_EQ(wave.size(), static_cast<std::size_t>(c.source_width) * 256);
    const std::string rgb = rgb_of(c.clip);
    for (const double f : c.at) {
      const int xs = static_cast<int>(f * c.source_width);
      int brightest = 0;
      for (int row = 1; row < 256; ++row)
        if (static_cast<std::uint8_t>(wave[row * c.source_width + xs]) >
            static_cast<std::uint8_t>(wave[brightest * c.source_width + xs]))
          brightest = row;
      const int column = static_cast<int>(f * in.area_w);
      EXPECT_NEAR(dominant(luma, column), 255 - brightest, 2) << "luma at " << f;
      // The parade's traces: the frame's RGB as FFmpeg decodes it, in code values.
      const int y = static_cast<int>(rgb.size() / 3 / c.source_width / 2);
      for (int ch = 0; ch < 3; ++ch) {
        const auto parade = vistrel::waveform_counts(in, in.area_w, ch);
        const int full = static_cast<std::uint8_t>(rgb[(static_cast<std::size_t>(y) * c.source_width + xs) * 3 + ch]);
        EXPECT_NEAR(dominant(parade, column), vistrel::code_of_full(full), 2) << "channel " << ch << " at " << f;
      }
    }
  }
}

TEST_F(ScopesApp, VectorscopeAndHistogramOfBarsMatchFfmpeg) {
  const fs::path clip = bars_clip();
  load(clip);
  ASSERT_TRUE(app().player_view().project()) << status();
  tavlo_player::PresentedFrame frame;
  const vistrel::ScopeInput in = presented_input(frame);
  const double pixels = static_cast<double>(in.area_w) * in.area_h;

  // Vectorscope: FFmpeg's spots (x = Cb, y = 255 - Cr) and ours, both ways.
  const std::string vs = oracle(clip, "vectorscope");
  ASSERT_EQ(vs.size(), 256u * 256u);
  std::vector<std::pair<int, int>> theirs, ours;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      if (static_cast<std::uint8_t>(vs[y * 256 + x]) > 200) theirs.emplace_back(x, 255 - y);
  const auto counts = vistrel::vectorscope_counts(in);
  for (int cr = 0; cr < 256; ++cr)
    for (int cb = 0; cb < 256; ++cb)
      if (counts[cr * 256 + cb] > pixels / 100) ours.emplace_back(cb, cr);
  ASSERT_GE(theirs.size(), 7u);  // six colours and the centre
  auto near_any = [](std::pair<int, int> p, const std::vector<std::pair<int, int>>& set) {
    for (const auto& q : set)
      if (std::abs(p.first - q.first) <= 3 && std::abs(p.second - q.second) <= 3) return true;
    return false;
  };
  for (const auto& p : theirs) EXPECT_TRUE(near_any(p, ours)) << "ffmpeg's spot " << p.first << "," << p.second;
  for (const auto& p : ours) EXPECT_TRUE(near_any(p, theirs)) << "our spot " << p.first << "," << p.second;

  // Histogram: the luma levels FFmpeg's graph has a bar for (its bottom row).
  const std::string hist = oracle(clip, "histogram=components=1");
  ASSERT_GE(hist.size(), 256u * 200u);
  std::vector<int> their_levels, our_levels;
  for (int level = 0; level < 256; ++level)
    if (static_cast<std::uint8_t>(hist[199 * 256 + level]) > 128) their_levels.push_back(level);
  const auto h = vistrel::histogram_counts(in);
  for (int level = 0; level < 256; ++level)
    if (h[0][level] > pixels / 100) our_levels.push_back(level);
  ASSERT_EQ(their_levels.size(), 8u);
  auto near_level = [](int l, const std::vector<int>& set) {
    for (int m : set)
      if (std::abs(l - m) <= 2) return true;
    return false;
  };
  for (int l : their_levels) EXPECT_TRUE(near_level(l, our_levels)) << "ffmpeg's level " << l;
  for (int l : our_levels) EXPECT_TRUE(near_level(l, their_levels)) << "our level " << l;
}

TEST_F(ScopesApp, TheWindowFollowsAStepWithOnePictureAndDrawsTheTrace) {
  load(ramp_clip());
  ASSERT_TRUE(app().player_view().project()) << status();
  vistrel::Scopes& scopes = app().scopes();
  scopes.toggle();
  ASSERT_TRUE(scopes.is_open());
  tavlo_player::Player& p = *app().player_view().player();
  ASSERT_TRUE(pump_until([&] { return ScopesTestView::shown_serial(scopes) == p.last_presented().serial; }));

  // The ramp's middle column sits at code value 16 + 0.5 * 219 on the photo.
  const std::string photo = ScopesTestView::photo(scopes);
  const int x = 256;  // the middle of the 512 columns
  int brightest = 0, value = -1;
  for (int row = 0; row < 256; ++row) {
    const std::string px = ip().call(photo, "get", x, row);  // "r g b"
    const int g = std::stoi(px.substr(px.find(' ') + 1));
    if (g > value) value = g, brightest = row;
  }
  EXPECT_NEAR(brightest, vistrel::level_row(126, 256), 3);

  // A step: the picture presented is handed over and shown, and no picture is
  // handed twice. (The window may present the settled frame again, e.g. after a
  // late relayout on a loaded machine: that is a picture of its own.)
  const auto handed = ScopesTestView::handed(scopes);
  const auto before = p.last_presented().serial;
  app().player_view().step(1);
  ASSERT_TRUE(p.wait_settled(20s));
  auto shows_the_screen = [&] { return ScopesTestView::shown_serial(scopes) == p.last_presented().serial; };
  ASSERT_TRUE(pump_until(shows_the_screen));
  EXPECT_GE(ScopesTestView::handed(scopes), handed + 1);
  EXPECT_LE(ScopesTestView::handed(scopes) - handed, p.last_presented().serial - before);

  // Switching the kind or the scale draws the same picture anew at once.
  auto redrawn = [&](const std::function<void()>& change) {
    const auto updates = ScopesTestView::updates(scopes);
    change();
    return pump_until([&] { return ScopesTestView::updates(scopes) > updates; });
  };
  EXPECT_TRUE(redrawn([&] { scopes.show_scale(vistrel::ScopeScale::Percent); }));
  EXPECT_TRUE(redrawn([&] { scopes.show_kind(vistrel::ScopeKind::Vectorscope); }));
  EXPECT_TRUE(pump_until(shows_the_screen));
  scopes.toggle();
  EXPECT_FALSE(scopes.is_open());
}

}  // namespace
