// Frame accuracy and transport, proven with the pixels the engine presented:
// every frame of these clips carries its own index as a row of blocks.
#include <gtest/gtest.h>

#include "tests/player/engine_support.h"

namespace {

using namespace std::chrono_literals;
using engine_test::coded_clip_args;
using engine_test::shown_after_settle;

// One clip to generate and walk through. The test works out keyframe positions from gop alone, so
// gop has to agree with the -g value inside codec.
struct AccuracyCase {
  const char* name;
  std::string rate;
  int frames;
  std::vector<std::string> codec;
  int gop;  // keyframe distance (0: every frame is a keyframe)
};

const std::vector<std::string> H264_GOP48 = {"-c:v",        "libx264", "-preset", "veryfast", "-g",       "48",
                                             "-keyint_min", "48",      "-bf",     "2",        "-pix_fmt", "yuv420p"};
// ProRes is intra-only, so its case passes a gop of 0 and skips the walk around keyframes.
const std::vector<std::string> PRORES = {"-c:v", "prores_ks", "-profile:v", "0"};
const std::vector<std::string> MPEG2_GOP12 = {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "4M"};

// Holds nothing beyond the parameter; the test body makes its own player, so no engine state
// passes from one clip to the next.
class FrameAccuracy : public testing::TestWithParam<AccuracyCase> {};

TEST_P(FrameAccuracy, SeeksAndStepsShowExactlyTheFrameAskedFor) {
  engine_test::use_test_display();
  const AccuracyCase& c = GetParam();
  const auto clip = vistrel_test::make_fixture(c.name, coded_clip_args(c.rate, c.frames, c.codec));
  ASSERT_FALSE(clip.empty());
  auto player = tavlo_player::make_player();
  const auto info = player->open(clip.string());
  // Fatal on a mismatch, because the targets, the clamping limits and the last frame below are all
  // computed from c.frames.
  ASSERT_EQ(info.total_frames, c.frames);
  EXPECT_EQ(shown_after_settle(*player, 0), 0) << "first frame after open";

  const std::int64_t last = c.frames - 1;
  // Long jumps in both directions, mixed with frames next to the ends. For 150 frames this gives
  // 149, 1, 75, 148, 3, 0, 149; finishing on the last frame makes the first keyframe target a long
  // seek backwards.
  std::vector<std::int64_t> targets = {last, 1, c.frames / 2, last - 1, 3, 0, last};
  // Adds the frames just before, on and after each keyframe past the first: a gop of 48 in 150
  // frames gives 47, 48, 49, then 95, 96, 97, then 143, 144, 145. As k stays below last, k + 1 is
  // still a valid frame. The guard is essential, since with a gop of 0 the loop would never
  // advance.
  if (c.gop > 0)
    for (std::int64_t k = c.gop; k < last; k += c.gop)
      for (std::int64_t t : {k - 1, k, k + 1}) targets.push_back(t);
  targets.push_back(c.frames / 3);  // backwards again after the keyframe walk
  for (std::int64_t t : targets) {
    SCOPED_TRACE("seek to " + std::to_string(t));
    player->seek_frame(t);
    // Read before any waiting: the position has to answer with the target at once, and must still
    // do so after the picture has settled.
    EXPECT_EQ(player->current_frame(), t);
    EXPECT_EQ(shown_after_settle(*player, t), t);
    EXPECT_EQ(player->current_frame(), t);
  }

  // Steps from a known frame: forward single steps, back steps, larger jumps, clamping.
  player->seek_frame(c.frames / 3);
  // Called for its wait only, so that the first step starts from a settled picture.
  shown_after_settle(*player, c.frames / 3);
  std::int64_t expected = c.frames / 3;
  for (int count : {1, 1, 1, -1, -1, 5, -3, 1, -1000, 1, 1000, -1, 1}) {
    // Clamped after each step, so an overshoot is not carried over. With 150 frames, starting at
    // 50, the expected frames are 51, 52, 53, 52, 51, 56, 53, 54, 0, 1, 149, 148, 149: the step of
    // 1 after -1000 lands on 1.
    expected = std::clamp<std::int64_t>(expected + count, 0, last);
    SCOPED_TRACE("step " + std::to_string(count) + " to " + std::to_string(expected));
    player->step(count);
    EXPECT_EQ(shown_after_settle(*player, expected), expected);
    EXPECT_EQ(player->current_frame(), expected);
  }
  // Out of range seeks are clamped.
  player->seek_frame(-5);
  // The steps ended on the last frame and the next seek leaves from frame 0, so a seek that was
  // ignored instead of clamped would fail in both checks.
  EXPECT_EQ(shown_after_settle(*player, 0), 0);
  player->seek_frame(c.frames + 400);
  EXPECT_EQ(shown_after_settle(*player, last), last);
}

INSTANTIATE_TEST_SUITE_P(Clips, FrameAccuracy,
                         testing::Values(AccuracyCase{"acc_h264_2398.mp4", "24000/1001", 150, H264_GOP48, 48},
                                         AccuracyCase{"acc_h264_25.mp4", "25", 150, H264_GOP48, 48},
                                         AccuracyCase{"acc_h264_2997.mp4", "30000/1001", 150, H264_GOP48, 48},
                                         AccuracyCase{"acc_h264_5994.mp4", "60000/1001", 200, H264_GOP48, 48},
                                         AccuracyCase{"acc_prores_2997.mov", "30000/1001", 90, PRORES, 0},
                                         AccuracyCase{"acc_mpeg2_25.mxf", "25", 100, MPEG2_GOP12, 12}),
                         [](const auto& param_info) {
                           // googletest accepts only letters, digits and underscores in these
                           // names, so "acc_h264_25.mp4" becomes "acc_h264_25_mp4".
                           std::string n = param_info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Shared by the tests below: 500 frames at 25 fps last 20 s, so a start at frame 250 leaves about
// 10 s at 1x in either direction.
std::filesystem::path transport_clip() {
  return vistrel_test::make_fixture("transport_h264_25.mp4", coded_clip_args("25", 500, H264_GOP48));
}

TEST(Transport, ShuttleStagesToggleAndPauseFollowTheRules) {
  engine_test::use_test_display();
  auto player = tavlo_player::make_player();
  EXPECT_EQ(player->shuttle(true), 1.0) << "without a clip the rate is still answered";
  player->open(transport_clip().string());
  player->seek_frame(250);
  player->wait_settled(10s);

  std::vector<double> rates;
  // The fifth press checks that 8x is the top stage. From frame 250, 8x covers 200 frames a second
  // and needs over a second to reach the end, which leaves time for the is_playing check.
  for (int i = 0; i < 5; ++i) rates.push_back(player->shuttle(true));
  EXPECT_EQ(rates, (std::vector<double>{1, 2, 4, 8, 8}));
  EXPECT_TRUE(player->is_playing());
  player->pause();
  EXPECT_EQ(player->rate(), 0.0);
  EXPECT_FALSE(player->is_playing());
  EXPECT_EQ(player->shuttle(true), 1.0) << "from a stop the shuttle starts at 1x";
  EXPECT_EQ(player->shuttle(true), 2.0);
  EXPECT_EQ(player->shuttle(true), 4.0);
  EXPECT_EQ(player->shuttle(false), -1.0) << "against the running direction: 1x backwards";
  EXPECT_EQ(player->shuttle(false), -2.0);
  EXPECT_EQ(player->rate(), -2.0);
  // Toggling a running shuttle stops it, whatever its direction; the next toggle plays at 1x
  // forward and does not resume the -2x from before.
  player->toggle();
  EXPECT_FALSE(player->is_playing());
  player->toggle();
  EXPECT_EQ(player->rate(), 1.0);
  player->step(1);
  EXPECT_FALSE(player->is_playing()) << "step pauses first";
}

TEST(Transport, PlayingMovesForwardAndNegativeRatesMoveBackward) {
  engine_test::use_test_display();
  auto player = tavlo_player::make_player();
  player->open(transport_clip().string());
  for (double rate : {1.0, -1.0, 4.0, -2.0}) {
    SCOPED_TRACE(rate);
    player->seek_frame(250);
    ASSERT_EQ(shown_after_settle(*player, 250), 250);
    player->play(rate);
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // Judges by the picture, not the reported position, and wants more than ten frames of travel:
    // past 260 or below 240. An empty picture counts as not moved.
    auto moved = [&] {
      const auto f = engine_test::decode_index(player->last_presented());
      return f && (rate > 0 ? *f > 260 : *f < 240);
    };
    while (!moved() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(moved());
    player->pause();
    // After pausing, the reported frame is the frame on screen.
    player->wait_settled(5s);
    const auto settled = shown_after_settle(*player, player->current_frame());
    // An empty optional never equals a frame number, so a missing picture fails here too.
    EXPECT_EQ(settled, player->current_frame());
  }
}

// A pause can fall between mpv handing a frame on for display and showing it:
// whenever it comes, the frame reported at the pause is the one that stays on
// screen, and the position does not move on afterwards.
TEST(Transport, APauseAtAnyMomentHoldsTheFrameItReports) {
  engine_test::use_test_display();
  auto player = tavlo_player::make_player();
  player->open(transport_clip().string());
  for (double rate : {1.0, 2.0}) {
    SCOPED_TRACE(rate);
    // The waits run from 300 to 509 ms in 11 ms steps. Since 11 shares no factor with the 40 ms
    // frame period, the twenty nominal waits fall at twenty different points within it.
    for (int round = 0; round < 20; ++round) {
      player->seek_frame(100);
      ASSERT_EQ(shown_after_settle(*player, 100), 100);
      player->play(rate);
      // Pauses spread over the frame period and beyond.
      std::this_thread::sleep_for(std::chrono::milliseconds(300 + 11 * round));
      player->pause();
      // Read straight after the pause, before any settling, because this first answer is the one
      // that the picture and the later position are held to.
      const std::int64_t stopped = player->current_frame();
      EXPECT_EQ(shown_after_settle(*player, stopped), stopped) << "round " << round;
      EXPECT_EQ(player->current_frame(), stopped) << "round " << round;
    }
  }
}

TEST(Transport, PlayingToTheEndStopsOnTheLastFrame) {
  engine_test::use_test_display();
  auto player = tavlo_player::make_player();
  const auto info = player->open(transport_clip().string());
  // Starts at frame 490, so at 2x the nine frames left take about 0.2 s; the deadline only bounds
  // a run that never ends.
  player->seek_frame(info.total_frames - 10);
  player->wait_settled(10s);
  player->play(2.0);
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (player->is_playing() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(player->is_playing());
  EXPECT_EQ(player->current_frame(), info.total_frames - 1);
  // Decoded without waiting: by the time is_playing turns false, the last frame must already be on
  // screen.
  EXPECT_EQ(engine_test::decode_index(player->last_presented()), info.total_frames - 1);
  // Stopped at the end means paused: going back does not start playing again,
  // and toggle plays from there.
  player->seek_frame(100);
  EXPECT_EQ(shown_after_settle(*player, 100), 100);
  EXPECT_FALSE(player->is_playing());
  EXPECT_EQ(player->current_frame(), 100);
  player->toggle();
  EXPECT_EQ(player->rate(), 1.0);
  const auto moving = std::chrono::steady_clock::now() + 10s;
  while (player->current_frame() <= 105 && std::chrono::steady_clock::now() < moving) std::this_thread::sleep_for(20ms);
  EXPECT_GT(player->current_frame(), 105);
}

TEST(Lifecycle, EnginesComeAndGoAndCloseReturnsToTheStart) {
  engine_test::use_test_display();
  const auto clip = transport_clip();
  for (int i = 0; i < 12; ++i) {
    auto player = tavlo_player::make_player();
    // Varies the state in which a player goes out of scope, with no wait for the seek: rounds 0,
    // 3, 6 and 9 never open a clip, 2, 4, 8 and 10 were set playing, 1 and 5 are closed first, 7
    // and 11 have only been sent to a frame.
    if (i % 3 == 0) continue;  // never opened
    player->open(clip.string());
    if (i % 2 == 0) player->play(1.0);
    player->seek_frame(i * 7);
    if (i % 4 == 1) player->close();
  }
  auto player = tavlo_player::make_player();
  EXPECT_FALSE(player->is_open());
  EXPECT_EQ(player->current_frame(), 0);
  player->play();  // nothing open: nothing happens
  player->step(3);
  player->seek_frame(10);
  EXPECT_EQ(player->rate(), 0.0);
  player->open(clip.string());
  // Moves off frame 0 first, otherwise the return to 0 after closing would prove nothing.
  player->seek_frame(42);
  EXPECT_EQ(shown_after_settle(*player, 42), 42);
  player->close();
  EXPECT_FALSE(player->is_open());
  EXPECT_EQ(player->path(), "");
  EXPECT_EQ(player->current_frame(), 0);
  player->open(clip.string());
  // Reopening the same clip in the same player must show its first frame, not frame 42 from before
  // the close.
  EXPECT_EQ(shown_after_settle(*player, 0), 0);
}

}  // namespace
