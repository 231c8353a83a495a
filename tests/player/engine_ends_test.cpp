// The ends of a clip: playing runs into the last frame and stops there with
// that frame's own position (never one past it, also when the sound runs on
// longer than the picture), and every transport command works from there.
// Every frame carries its own index as a row of blocks, so the picture is
// checked by its pixels.
#include <gtest/gtest.h>

#include "tests/player/engine_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using engine_test::shown_after_settle;

constexpr int END_FRAMES = 60;

struct EndClip {
  const char* name;
  std::string rate;
  std::vector<std::string> video;
  std::vector<std::string> audio;  // empty: no sound
  double sound_seconds;            // length of the sound (longer than the picture)
  int p2_sound_files = 0;          // > 0: an OP-Atom picture in a P2 card with this many mono sound files
};

const std::vector<std::string> H264 = {"-c:v", "libx264", "-preset", "veryfast", "-g",
                                       "25",   "-bf",     "2",       "-pix_fmt", "yuv420p"};
const std::vector<std::string> PRORES = {"-c:v", "prores_ks", "-profile:v", "0"};
const std::vector<std::string> MPEG2 = {"-c:v", "mpeg2video", "-g", "15", "-bf", "2", "-b:v", "4M"};
const std::vector<std::string> MPEG2_OP_ATOM = {"-c:v", "mpeg2video", "-g", "15", "-bf",
                                                "2",    "-b:v",       "4M", "-f", "mxf_opatom"};

const std::vector<EndClip> CLIPS = {
    {"ends_h264_25.mp4", "25", H264, {}, 0.0},
    {"ends_h264_aac_25.mp4", "25", H264, {"-c:a", "aac"}, 3.0},
    {"ends_prores_pcm_2398.mov", "24000/1001", PRORES, {"-c:a", "pcm_s16le"}, 3.2},
    {"ends_mpeg2_25.mxf", "25", MPEG2, {}, 0.0},
    {"ends_p2_opatom_25.mxf", "25", MPEG2_OP_ATOM, {}, 3.0, 2},
};

std::filesystem::path make_clip(const EndClip& c) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=black:s=320x180:r=" + c.rate};
  if (!c.audio.empty()) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(c.sound_seconds)});
  }
  args.insert(args.end(), {"-frames:v", std::to_string(END_FRAMES), "-vf", engine_test::index_pattern()});
  args.insert(args.end(), c.video.begin(), c.video.end());
  args.insert(args.end(), c.audio.begin(), c.audio.end());
  const auto picture = vistrel_test::make_fixture(c.name, args);
  if (c.p2_sound_files == 0 || picture.empty()) return picture;
  // A P2 card: the picture in CONTENTS/VIDEO, its sound in one file a channel in
  // CONTENTS/AUDIO, the sound longer than the picture.
  const auto sound = vistrel_test::make_fixture(
      std::string(c.name) + "_sound.mxf",
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(c.sound_seconds), "-c:a",
       "pcm_s16le", "-ac", "1", "-f", "mxf_opatom"});
  if (sound.empty()) return {};
  const auto card = vistrel_test::temp_dir("ends_p2");
  std::filesystem::create_directories(card / "CONTENTS" / "VIDEO");
  std::filesystem::create_directories(card / "CONTENTS" / "AUDIO");
  const auto clip = card / "CONTENTS" / "VIDEO" / "0001AB.MXF";
  std::filesystem::copy_file(picture, clip);
  for (int i = 0; i < c.p2_sound_files; ++i)
    std::filesystem::copy_file(sound, card / "CONTENTS" / "AUDIO" / ("0001AB0" + std::to_string(i) + ".MXF"));
  return clip;
}

bool wait_until_stopped(tavlo_player::Player& p, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (p.is_playing() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  return !p.is_playing();
}

class ClipEnd : public testing::TestWithParam<EndClip> {};

TEST_P(ClipEnd, PlayingStopsOnTheLastFrameAndEveryCommandWorksFromThere) {
  engine_test::use_test_display();
  const auto clip = make_clip(GetParam());
  ASSERT_FALSE(clip.empty());
  auto player = tavlo_player::make_player();
  const auto info = player->open(clip.string());
  ASSERT_EQ(info.total_frames, END_FRAMES);
  ASSERT_EQ(info.audio.size(), static_cast<std::size_t>(GetParam().p2_sound_files > 0 ? GetParam().p2_sound_files
                                                        : GetParam().audio.empty()    ? 0
                                                                                      : 1));
  const std::int64_t last = END_FRAMES - 1;

  for (double rate : {1.0, 2.0, 4.0}) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    player->seek_frame(last - 12);
    ASSERT_EQ(shown_after_settle(*player, last - 12), last - 12);
    player->play(rate);
    ASSERT_TRUE(wait_until_stopped(*player, 20s));
    EXPECT_EQ(player->rate(), 0.0);
    EXPECT_EQ(player->current_frame(), last) << "the position of the last frame, not one past it";
    EXPECT_EQ(shown_after_settle(*player, last), last);
    EXPECT_EQ(player->current_frame(), last);

    // One back: the frame before the last.
    player->step(-1);
    EXPECT_EQ(player->current_frame(), last - 1);
    EXPECT_EQ(shown_after_settle(*player, last - 1), last - 1);
    // And forward again onto the last one, where a further step stays.
    player->step(1);
    EXPECT_EQ(shown_after_settle(*player, last), last);
    player->step(1);
    EXPECT_EQ(shown_after_settle(*player, last), last);
    EXPECT_EQ(player->current_frame(), last);
    EXPECT_FALSE(player->is_playing());
  }

  // Play at the end plays the clip again from its start.
  player->seek_frame(last - 5);
  ASSERT_EQ(shown_after_settle(*player, last - 5), last - 5);
  player->play(2.0);
  ASSERT_TRUE(wait_until_stopped(*player, 20s));
  ASSERT_EQ(player->current_frame(), last);
  player->toggle();
  EXPECT_TRUE(player->is_playing());
  const auto deadline = Clock::now() + 10s;
  std::optional<int> shown;
  do {
    shown = engine_test::decode_index(player->last_presented());
    if (shown && *shown < last - 5) break;
    std::this_thread::sleep_for(10ms);
  } while (Clock::now() < deadline);
  ASSERT_TRUE(shown);
  EXPECT_LT(*shown, last - 5) << "the picture went back to the start";
  player->pause();
  const std::int64_t stopped = player->current_frame();
  EXPECT_LT(stopped, last);
  EXPECT_EQ(shown_after_settle(*player, stopped), stopped);
}

INSTANTIATE_TEST_SUITE_P(Clips, ClipEnd, testing::ValuesIn(CLIPS), [](const auto& param_info) {
  std::string n = param_info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

}  // namespace
