// Shuttle at every stage in both directions on long-GOP and intra-frame
// material: the position keeps to the rate, the picture moves the right way,
// stopping lands on the frame the engine reports, and reverse play runs into
// the start like forward play runs into the end. Every frame of these clips
// carries its own index as a row of blocks, so the picture is checked by its
// pixels.
//
// The position is compared with the time that actually passed (read from the
// clock around the call), because keeping time is the behaviour under test;
// the clips are small so that decoding never limits it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "tests/player/engine_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using engine_test::coded_clip_args;
using engine_test::shown_after_settle;

constexpr int SHUTTLE_FRAMES = 600;  // room for 2 s at 8x from a start 30 frames off an end

struct ShuttleClip {
  const char* name;
  std::string rate;
  std::vector<std::string> codec;
};

const std::vector<std::string> H264_LONG_GOP = {"-c:v",        "libx264", "-preset", "veryfast", "-g",       "50",
                                                "-keyint_min", "50",      "-bf",     "2",        "-pix_fmt", "yuv420p"};
const std::vector<std::string> H264_LONG_GOP_DF = {"-c:v",     "libx264",     "-preset",   "veryfast",   "-g",
                                                   "60",       "-keyint_min", "60",        "-bf",        "2",
                                                   "-pix_fmt", "yuv420p",     "-timecode", "00:59:58;00"};
const std::vector<std::string> PRORES = {"-c:v", "prores_ks", "-profile:v", "0"};
// Long GOP with B-frames before each I-frame, in MXF as on XDCAM cards.
const std::vector<std::string> MPEG2_OPEN_GOP = {"-c:v", "mpeg2video", "-g", "15", "-bf", "2", "-b:v", "4M"};
// DNxHD's own profiles want HD frame sizes; its DNxHR profiles take the small test size.
const std::vector<std::string> DNXHR = {"-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p"};

const std::vector<ShuttleClip> CLIPS = {
    {"shuttle_h264_2398.mp4", "24000/1001", H264_LONG_GOP},
    {"shuttle_h264_25.mp4", "25", H264_LONG_GOP},
    {"shuttle_h264_2997df.mov", "30000/1001", H264_LONG_GOP_DF},
    {"shuttle_prores_25.mov", "25", PRORES},
    {"shuttle_dnxhr_25.mov", "25", DNXHR},
    {"shuttle_mpeg2_25.mxf", "25", MPEG2_OPEN_GOP},
};

std::string test_name(std::string n) {
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

std::filesystem::path make_clip(const ShuttleClip& c) {
  return vistrel_test::make_fixture(c.name, coded_clip_args(c.rate, SHUTTLE_FRAMES, c.codec));
}

class Shuttle : public testing::TestWithParam<ShuttleClip> {};

TEST_P(Shuttle, EveryStageKeepsToItsRateAndStopsOnTheFrameItReports) {
  engine_test::use_test_display();
  const auto clip = make_clip(GetParam());
  ASSERT_FALSE(clip.empty());
  auto player = tavlo_player::make_player();
  const auto info = player->open(clip.string());
  ASSERT_EQ(info.total_frames, SHUTTLE_FRAMES);
  for (double rate : {-1.0, -2.0, -4.0, -8.0, 1.0, 2.0, 4.0, 8.0}) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    const std::int64_t start = rate < 0 ? SHUTTLE_FRAMES - 30 : 30;
    player->seek_frame(start);
    ASSERT_EQ(shown_after_settle(*player, start), start);

    const auto before = Clock::now();
    player->play(rate);
    const auto after_request = Clock::now();
    // Meanwhile every picture moves on in the run's direction, never back.
    std::int64_t seen = start;
    while (Clock::now() < after_request + 2s) {
      const auto shown = engine_test::decode_index(player->last_presented());
      ASSERT_TRUE(shown);
      EXPECT_TRUE(rate < 0 ? *shown <= seen : *shown >= seen) << "picture " << *shown << " after " << seen;
      seen = *shown;
      std::this_thread::sleep_for(40ms);
    }
    const auto before_read = Clock::now();
    const std::int64_t moved = player->current_frame() - start;
    const auto after_read = Clock::now();
    // The nominal distance for the shortest and the longest time that can have passed.
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const double fps = info.real_fps * std::fabs(rate);
    const double least = fps * seconds(before_read - after_request);
    const double most = fps * seconds(after_read - before);
    const double travelled = rate < 0 ? static_cast<double>(-moved) : static_cast<double>(moved);
    EXPECT_GE(travelled, 0.95 * least) << "moved " << moved;
    EXPECT_LE(travelled, 1.05 * most) << "moved " << moved;
    EXPECT_DOUBLE_EQ(player->rate(), rate);
    const auto shown = engine_test::decode_index(player->last_presented());
    ASSERT_TRUE(shown);
    EXPECT_TRUE(rate < 0 ? *shown < start : *shown > start) << "picture " << *shown;

    player->pause();
    EXPECT_EQ(player->rate(), 0.0);
    const std::int64_t stopped = player->current_frame();
    EXPECT_EQ(shown_after_settle(*player, stopped), stopped) << "picture after stopping";
    EXPECT_EQ(player->current_frame(), stopped) << "the position stays where it stopped";
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, Shuttle, testing::ValuesIn(CLIPS),
                         [](const auto& param_info) { return test_name(param_info.param.name); });

TEST(ShuttleEnds, RunningIntoEitherEndStopsThereOnThatFrame) {
  engine_test::use_test_display();
  const auto clip = make_clip(CLIPS[1]);
  auto player = tavlo_player::make_player();
  player->open(clip.string());
  struct Case {
    double rate;
    std::int64_t start, end, after_step;  // the step goes back into the clip
  };
  const std::int64_t last = SHUTTLE_FRAMES - 1;
  const std::vector<Case> cases = {{-1.0, 40, 0, 1},
                                   {-2.0, 40, 0, 1},
                                   {-4.0, 40, 0, 1},
                                   {-8.0, 40, 0, 1},
                                   {4.0, last - 80, last, last - 1},
                                   {8.0, last - 80, last, last - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    player->seek_frame(c.start);
    ASSERT_EQ(shown_after_settle(*player, c.start), c.start);
    player->play(c.rate);
    const auto deadline = Clock::now() + 20s;
    while (player->is_playing() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(player->is_playing());
    EXPECT_EQ(player->rate(), 0.0);
    EXPECT_EQ(player->current_frame(), c.end);
    EXPECT_EQ(shown_after_settle(*player, c.end), c.end);
    // Stopped at an end means paused: a step goes on from that frame.
    player->step(c.after_step > c.end ? 1 : -1);
    EXPECT_EQ(shown_after_settle(*player, c.after_step), c.after_step);
    EXPECT_EQ(player->current_frame(), c.after_step);
    EXPECT_FALSE(player->is_playing());
  }
}

// Pictures the size of the window (2 MB each) add up over a long run to more
// than the memory the frames waiting to be shown may take: a run must go on
// handing back the memory of the pictures it has shown, or decoding stops
// part way, the picture freezes while the position runs on, and the run never
// ends at the start.
TEST(ShuttleLongRun, ReverseKeepsShowingPicturesAllTheWayToTheStart) {
  engine_test::use_test_display();
  constexpr int FRAMES = 250;
  const auto clip = vistrel_test::make_fixture(
      "shuttle_h264_540p_25.mp4",
      coded_clip_args("25", FRAMES,
                      {"-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-bf", "2", "-pix_fmt", "yuv420p"},
                      "960x540"));
  ASSERT_FALSE(clip.empty());
  auto player = tavlo_player::make_player();
  player->open(clip.string());
  const std::int64_t start = FRAMES - 1;
  player->seek_frame(start);
  ASSERT_EQ(shown_after_settle(*player, start), start);
  // Nearly every frame is shown at 2x, some hundreds of MB of pictures in all;
  // however many the machine manages, the run must still bring the picture
  // to the first frame and end there.
  player->play(-2.0);
  const auto deadline = Clock::now() + 30s;
  while (player->is_playing() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(player->is_playing()) << "the run did not come to its end at the start";
  EXPECT_EQ(player->current_frame(), 0);
  EXPECT_EQ(shown_after_settle(*player, 0), 0);
}

TEST(ShuttleStages, PlayingBackwardsOwnsThePictureWhileTheWindowChangesSize) {
  engine_test::use_test_display();
  const auto clip = make_clip(CLIPS[1]);
  auto player = tavlo_player::make_player();
  player->open(clip.string());
  player->seek_frame(300);
  ASSERT_EQ(shown_after_settle(*player, 300), 300);
  // Resizing asks for the picture again; mpv's paused picture of frame 300
  // must not come back over the frames shown backwards, neither while they
  // run nor once they have stopped at the start.
  auto resize_and_look = [&](int i) {
    player->set_frame_rect(100, 100, 640 + 64 * i, 360 + 36 * i);
    const auto until = Clock::now() + 2s;
    while (player->frame_rect() && player->frame_rect()->w != 640 + 64 * i && Clock::now() < until)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(150ms);  // room for a wrong picture to arrive
    return engine_test::decode_index(player->last_presented());
  };
  player->play(-2.0);
  std::int64_t last = 300;
  for (int i = 1; i <= 3; ++i) {
    const auto shown = resize_and_look(i);
    ASSERT_TRUE(shown);
    EXPECT_LE(*shown, last) << "while running, after resize " << i;
    last = *shown;
  }
  player->play(-8.0);
  const auto deadline = Clock::now() + 20s;
  while (player->is_playing() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(player->current_frame(), 0);
  for (int i = 4; i <= 5; ++i) EXPECT_EQ(resize_and_look(i), 0) << "at the start, after resize " << i;
  player->pause();
  EXPECT_EQ(shown_after_settle(*player, 0), 0);
}

TEST(ShuttleStages, PressesChangeStageWithoutLosingThePosition) {
  engine_test::use_test_display();
  const auto clip = make_clip(CLIPS[1]);
  auto player = tavlo_player::make_player();
  player->open(clip.string());
  player->seek_frame(500);
  ASSERT_EQ(shown_after_settle(*player, 500), 500);
  // J J J J: each press speeds up from where the position is, never jumping back.
  std::int64_t last = 500;
  for (double expected : {-1.0, -2.0, -4.0, -8.0}) {
    EXPECT_EQ(player->shuttle(false), expected);
    std::this_thread::sleep_for(300ms);
    const std::int64_t now = player->current_frame();
    EXPECT_LT(now, last) << "still moving backwards at " << expected;
    last = now;
  }
  // L from fast reverse: 1x forward from the picture the reverse reached (it
  // may trail the position by the frames it could not decode in time), not
  // from where the reverse began.
  EXPECT_EQ(player->shuttle(true), 1.0);
  const std::int64_t turned = player->current_frame();
  EXPECT_GE(turned, last - 10) << "the picture cannot be ahead of the position";
  EXPECT_LT(turned, 500);
  const auto deadline = Clock::now() + 10s;
  while (player->current_frame() <= turned + 5 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_GT(player->current_frame(), turned + 5) << "plays forward from there";
  // A seek while shuttling backwards fast: the shuttle goes on from the new frame.
  player->play(-8.0);
  player->seek_frame(450);
  EXPECT_LE(player->current_frame(), 450);
  EXPECT_GT(player->current_frame(), 350);
  EXPECT_EQ(player->rate(), -8.0);
  // A step stops the shuttle exactly and moves on by one frame from there.
  player->step(-1);
  EXPECT_FALSE(player->is_playing());
  const std::int64_t stepped = player->current_frame();
  EXPECT_EQ(shown_after_settle(*player, stepped), stepped);
}

// The pictures of a run are decoded and converted by the engine itself; they
// must look like mpv's picture of the same frame (colour matrix, range, chroma
// placement), at SD and at HD size (where the matrix is guessed from the size
// and the picture is reduced 2:1 for the window).
TEST(ShuttlePicture, ColoursMatchMpvsPictureOfTheSameFrame) {
  engine_test::use_test_display();
  struct Case {
    const char* name;
    const char* size;
  };
  for (const Case& c : {Case{"shuttle_colour_sd.mp4", "320x180"}, Case{"shuttle_colour_hd.mp4", "1920x1080"}}) {
    SCOPED_TRACE(c.name);
    const auto clip = vistrel_test::make_fixture(
        c.name, {"-f", "lavfi", "-i", std::string("color=c=0xC03070:s=") + c.size + ":r=25", "-frames:v", "60", "-c:v",
                 "libx264", "-preset", "veryfast", "-g", "30", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(clip.empty());
    auto player = tavlo_player::make_player();
    player->open(clip.string());
    player->seek_frame(45);
    player->wait_settled(10s);
    const auto centre = [](const tavlo_player::PresentedFrame& f) {
      const std::size_t at =
          static_cast<std::size_t>(f.height / 2) * f.stride + static_cast<std::size_t>(f.width / 2) * 4;
      return std::array<int, 3>{f.bgra[at], f.bgra[at + 1], f.bgra[at + 2]};
    };
    const auto before = player->last_presented();
    ASSERT_GT(before.width, 0);
    player->play(-1.0);
    auto during = player->last_presented();
    const auto deadline = Clock::now() + 10s;
    while (during.serial == before.serial && Clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      during = player->last_presented();
    }
    ASSERT_NE(during.serial, before.serial) << "the run showed no picture";
    player->pause();
    player->wait_settled(10s);
    const auto after = player->last_presented();
    const auto shuttle = centre(during), mpv = centre(after);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(shuttle[i], mpv[i], 8) << "channel " << i << " (B, G, R)";
  }
}

}  // namespace
