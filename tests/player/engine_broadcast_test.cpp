// Reverse shuttle on camera formats: AVC-Intra 50 (1440x1080 with 4:3 pixels,
// shown 16:9) and AVC-Intra 100 in OP1a and OP-Atom MXF, and an anamorphic
// H.264 clip whose pixel aspect only its container names. Stopping a run
// (at any stage, or where it ran into the start) lands picture and position on
// the same frame, and the picture keeps mpv's display aspect during the run
// and after it.
//
// Every frame carries its own index as a row of blocks on a grey ground (never
// black), so the picture's frame is read by its pixels and its outline is told
// from the black bars around it.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/player/engine_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using engine_test::shown_after_settle;

constexpr int FRAMES = 100;

struct CameraClip {
  const char* name;
  std::string size;  // as stored
  std::string sar;   // pixel aspect
  std::string pix_fmt;
  std::vector<std::string> codec;
  double display_aspect;  // width / height as shown
};

const std::vector<std::string> AVCI50 = {"-c:v", "libx264", "-avcintra-class", "50"};
const std::vector<std::string> AVCI100 = {"-c:v", "libx264", "-avcintra-class", "100"};
const std::vector<std::string> OP_ATOM = {"-f", "mxf_opatom"};

const std::vector<CameraClip> CLIPS = {
    {"cam_avci50_op1a.mxf", "1440x1080", "4/3", "yuv420p10le", AVCI50, 16.0 / 9.0},
    {"cam_avci50_opatom.mxf", "1440x1080", "4/3", "yuv420p10le",
     [] {
       auto c = AVCI50;
       c.insert(c.end(), OP_ATOM.begin(), OP_ATOM.end());
       return c;
     }(),
     16.0 / 9.0},
    {"cam_avci100_op1a.mxf", "1920x1080", "1/1", "yuv422p10le", AVCI100, 16.0 / 9.0},
    {"cam_h264_anamorphic.mp4",
     "360x270",
     "4/3",
     "yuv420p",
     {"-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-bf", "2"},
     16.0 / 9.0},
};

// The blocks of index_pattern() with the dark ones lifted off black.
std::string grey_index_pattern() {
  std::string p = engine_test::index_pattern();
  const std::string from = "lum='255*", to = "lum='64+191*";
  p.replace(p.find(from), from.size(), to);
  return p;
}

std::filesystem::path make_clip(const CameraClip& c) {
  // The pattern is drawn small and scaled up block for block: drawn at HD size it
  // took over a minute a clip.
  std::string size = c.size;
  size[size.find('x')] = ':';
  std::vector<std::string> args = {
      "-f",
      "lavfi",
      "-i",
      "color=c=black:s=160x90:r=25",
      "-frames:v",
      std::to_string(FRAMES),
      "-vf",
      grey_index_pattern() + ",scale=" + size + ":flags=neighbor,setsar=" + c.sar + ",format=" + c.pix_fmt};
  args.insert(args.end(), c.codec.begin(), c.codec.end());
  return vistrel_test::make_fixture(c.name, args);
}

// Width / height of the part of a presented picture that is not black.
std::optional<double> picture_aspect(const tavlo_player::PresentedFrame& f) {
  if (f.width <= 0 || f.height <= 0 || f.bgra.empty()) return std::nullopt;
  int x0 = f.width, x1 = -1, y0 = f.height, y1 = -1;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const std::uint8_t g = f.bgra[static_cast<std::size_t>(y) * f.stride + static_cast<std::size_t>(x) * 4 + 1];
      if (g < 24) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x);
      y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  if (x1 < x0 || y1 < y0) return std::nullopt;
  return static_cast<double>(x1 - x0 + 1) / (y1 - y0 + 1);
}

std::string test_name(std::string n) {
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

class CameraFormat : public testing::TestWithParam<CameraClip> {
 protected:
  void SetUp() override {
    engine_test::use_test_display();
    clip_ = make_clip(GetParam());
    ASSERT_FALSE(clip_.empty());
    player_ = tavlo_player::make_player();
    ASSERT_EQ(player_->open(clip_.string()).total_frames, FRAMES);
    // A window of another shape than the picture, so that a wrong aspect shows.
    player_->set_frame_rect(100, 100, 640, 480);
  }
  void expect_aspect(const char* when) {
    const auto a = picture_aspect(player_->last_presented());
    ASSERT_TRUE(a) << when;
    EXPECT_NEAR(*a, GetParam().display_aspect, 0.04 * GetParam().display_aspect) << when;
  }
  std::filesystem::path clip_;
  std::unique_ptr<tavlo_player::Player> player_;
};

TEST_P(CameraFormat, StoppingAReverseRunLandsPictureAndPositionOnOneFrame) {
  for (double rate : {-1.0, -2.0, -8.0}) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    const std::int64_t start = FRAMES - 5;
    player_->seek_frame(start);
    ASSERT_EQ(shown_after_settle(*player_, start), start);
    expect_aspect("mpv's picture before the run");
    player_->play(rate);
    const auto until = Clock::now() + 600ms;
    while (Clock::now() < until) std::this_thread::sleep_for(20ms);
    const auto during = engine_test::decode_index(player_->last_presented());
    ASSERT_TRUE(during);
    if (*during < start) expect_aspect("the run's picture");
    player_->pause();
    const std::int64_t stopped = player_->current_frame();
    EXPECT_LT(stopped, start);
    EXPECT_EQ(shown_after_settle(*player_, stopped), stopped);
    EXPECT_EQ(player_->current_frame(), stopped);
    expect_aspect("the picture after the stop");
  }
}

TEST_P(CameraFormat, AReverseRunIntoTheStartStopsOnTheFirstFrame) {
  player_->seek_frame(30);
  ASSERT_EQ(shown_after_settle(*player_, 30), 30);
  player_->play(-8.0);
  const auto deadline = Clock::now() + 20s;
  while (player_->is_playing() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(player_->is_playing());
  EXPECT_EQ(player_->current_frame(), 0);
  EXPECT_EQ(shown_after_settle(*player_, 0), 0);
  // Stopping there (K) and stepping on keep picture and position together.
  player_->pause();
  EXPECT_EQ(shown_after_settle(*player_, 0), 0);
  EXPECT_EQ(player_->current_frame(), 0);
  expect_aspect("at the start");
  player_->step(1);
  EXPECT_EQ(shown_after_settle(*player_, 1), 1);
  EXPECT_EQ(player_->current_frame(), 1);
}

INSTANTIATE_TEST_SUITE_P(Clips, CameraFormat, testing::ValuesIn(CLIPS),
                         [](const auto& param_info) { return test_name(param_info.param.name); });

}  // namespace
