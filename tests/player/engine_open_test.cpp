// Opening clips: the facts `open` answers, the errors it raises, and what a
// failing open leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <poll.h>

#include "tests/player/engine_support.h"

namespace {

using namespace std::chrono_literals;
using engine_test::coded_clip_args;
using tavlo_player::PlayerError;
using tavlo_player::Rational;

// Up to two B frames in a row make the stored order differ from the shown order; ProRes below
// needs no such options, since each of its frames is coded alone.
const std::vector<std::string> H264 = {"-c:v", "libx264", "-preset", "veryfast", "-g",
                                       "48",   "-bf",     "2",       "-pix_fmt", "yuv420p"};
const std::vector<std::string> PRORES = {"-c:v", "prores_ks", "-profile:v", "0"};
const std::vector<std::string> MPEG2 = {"-c:v", "mpeg2video", "-g", "12", "-b:v", "4M"};

// Takes `a` by value, so the shared codec lists stay as they are; the options in `b` come after
// those of `a`.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One clip to make and the facts `open` has to answer for it; `rate` goes to ffmpeg as text, while
// the expected values are exact numbers.
struct FactsCase {
  const char* name;
  std::string rate;
  int frames;
  std::vector<std::string> codec;
  // Seconds a frame as a fraction, the inverse of `rate`: 24000/1001 frames a second is {1001,
  // 24000}.
  Rational frame_duration;
  // The start timecode counted in frames, 0 for the clips made without one.
  std::int64_t start_frame;
};

class OpenFacts : public testing::TestWithParam<FactsCase> {};

TEST_P(OpenFacts, AnswersExactRateLengthSizeAndStartTimecode) {
  engine_test::use_test_display();
  const FactsCase& c = GetParam();
  const auto clip = vistrel_test::make_fixture(c.name, coded_clip_args(c.rate, c.frames, c.codec));
  ASSERT_FALSE(clip.empty());
  auto player = tavlo_player::make_player();
  const tavlo_player::ClipInfo info = player->open(clip.string());
  EXPECT_EQ(info.frame_duration, c.frame_duration);
  // The cast comes before the division: whole numbers would turn 24000/1001 into 23 instead of
  // 23.976.
  EXPECT_DOUBLE_EQ(info.real_fps, static_cast<double>(c.frame_duration.den) / c.frame_duration.num);
  EXPECT_EQ(info.total_frames, c.frames);
  EXPECT_EQ(info.start_frame, c.start_frame);
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 180);
  EXPECT_TRUE(info.audio.empty());
  EXPECT_TRUE(player->is_open());
  // The player answers the absolute path with "." and ".." parts resolved by text alone, whatever
  // form it was given.
  EXPECT_EQ(player->path(), std::filesystem::absolute(clip).lexically_normal().string());
  EXPECT_EQ(player->current_frame(), 0);
  EXPECT_FALSE(player->is_playing());
}

// Start frames by hand: 10:00:01:05 at 25 is 36001 * 25 + 5 = 900030. The semicolon in 01:00:00;00
// means drop-frame, which skips two numbers each minute except every tenth: 108000 - 2 * 54 =
// 107892.
INSTANTIATE_TEST_SUITE_P(
    Clips, OpenFacts,
    testing::Values(
        FactsCase{"facts_h264_2398.mp4", "24000/1001", 60, H264, {1001, 24000}, 0},
        FactsCase{"facts_prores_2997_df.mov",
                  "30000/1001",
                  60,
                  with(PRORES, {"-timecode", "01:00:00;00"}),
                  {1001, 30000},
                  107892},
        FactsCase{"facts_h264_25_tc.mov", "25", 50, with(H264, {"-timecode", "10:00:01:05"}), {1, 25}, 900030},
        FactsCase{"facts_mpeg2_25_tc.mxf", "25", 50, with(MPEG2, {"-timecode", "01:00:00:00"}), {1, 25}, 90000},
        FactsCase{"facts_h264_5994.mp4", "60000/1001", 90, H264, {1001, 60000}, 0}),
    [](const auto& param_info) {
      // GoogleTest takes only letters, digits and underscores in a parameter name, so
      // "facts_h264_2398.mp4" becomes "facts_h264_2398_mp4". Two clips whose names differ only in
      // punctuation would collide.
      std::string n = param_info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// `make` runs when the case's turn comes and returns the path to open. An empty `message` means
// the clip has to open; other text than "*" is the beginning of the error expected.
struct BadCase {
  const char* name;
  std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
  std::string message;  // expected text; "*" = any PlayerError or a successful open
};

std::filesystem::path good_clip() {
  return vistrel_test::make_fixture("bad_base_h264.mp4", coded_clip_args("25", 75, H264));
}

// One player goes through the cases in order, so each open also meets the state the case before it
// left, be that an open clip or an error.
TEST(OpenErrors, BadInputGivesTheDocumentedErrorAndNoCrash) {
  engine_test::use_test_display();
  const std::vector<BadCase> cases = {
      {"missing file", [](const auto& d) { return d / "nowhere.mov"; }, "File not found: "},
      {"zero-byte file",
       [](const auto& d) {
         vistrel_test::write_file(d / "empty.mov", "");
         return d / "empty.mov";
       },
       "libmpv could not open the file."},
      {"text posing as video",
       [](const auto& d) {
         vistrel_test::write_file(d / "text.mp4", std::string(5000, 'x'));
         return d / "text.mp4";
       },
       "libmpv could not open the file."},
      {"sound only",
       [](const auto&) {
         return vistrel_test::make_fixture("bad_sound_only.m4a", {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"});
       },
       "The file has no video track."},
      {"truncated clip",
       [](const auto& d) {
         std::ifstream in(good_clip(), std::ios::binary);
         std::string bytes((std::istreambuf_iterator<char>(in)), {});
         vistrel_test::write_file(d / "cut.mp4", bytes.substr(0, bytes.size() / 2));
         return d / "cut.mp4";
       },
       "*"},
      {"damaged middle",
       [](const auto& d) {
         // With +faststart the index is written ahead of the pictures, so damage in the middle of
         // the file falls mainly on picture data.
         const auto fixed = vistrel_test::make_fixture(
             "bad_faststart.mp4", with(coded_clip_args("25", 75, H264), {"-movflags", "+faststart"}));
         std::ifstream in(fixed, std::ios::binary);
         std::string bytes((std::istreambuf_iterator<char>(in)), {});
         // Overwrites every seventh byte of the middle third with a value taken from its offset,
         // so the same clip is damaged the same way in each run.
         for (std::size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; i += 7) bytes[i] = static_cast<char>(i);
         vistrel_test::write_file(d / "damaged.mp4", bytes);
         return d / "damaged.mp4";
       },
       "*"},
      {"odd name with quotes, brackets, $ and a line break",
       [](const auto& d) {
         const auto p = d / "a 'b' [c] $d; e\n%f%.mp4";
         // Without an overwrite option copy_file throws when the target exists, so the folder must
         // not hold this name yet.
         std::filesystem::copy_file(good_clip(), p);
         return p;
       },
       ""},
  };
  const auto dir = vistrel_test::temp_dir("player_bad");
  auto player = tavlo_player::make_player();
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Outside the `try` on purpose of scope: an exception from making the clip is not counted as
    // the player's answer.
    const auto path = c.make(dir);
    try {
      player->open(path.string());
      EXPECT_TRUE(c.message.empty() || c.message == "*") << "opened unexpectedly";
      EXPECT_TRUE(player->is_open());
      player->seek_frame(1000000);  // clamped; must not hang or crash
      // The result is not checked, as a damaged clip need not settle; the limit keeps the loop
      // moving.
      player->wait_settled(10s);
    } catch (const PlayerError& e) {
      EXPECT_FALSE(c.message.empty()) << e.what();
      if (!c.message.empty() && c.message != "*") {
        // Searching backwards from position 0 can match only at the beginning, so this is a prefix
        // test and lets the error go on with details such as the path.
        EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
      }
      if (c.message == "File not found: ") {
        // The path in the error is made absolute but not normalised, unlike the one `path()`
        // answers after a good open.
        EXPECT_EQ(std::string(e.what()), "File not found: " + std::filesystem::absolute(path).string());
      }
      // Holds for "*" cases too: after any PlayerError the player reports no clip, even when the
      // case before had opened one.
      EXPECT_FALSE(player->is_open());
      EXPECT_EQ(player->path(), "");
    }
  }
}

TEST(OpenErrors, FailingOpenLeavesThePreviousClipPlaying) {
  engine_test::use_test_display();
  auto player = tavlo_player::make_player();
  // 250 frames at 25 a second give ten seconds of playing, so pictures are still due after the
  // failing open.
  player->open(vistrel_test::make_fixture("keep_h264_25.mp4", coded_clip_args("25", 250, H264)).string());
  player->play(1.0);
  EXPECT_THROW(player->open("/nonexistent/clip.mov"), PlayerError);
  // The player's own answers are those of a closed player from here on, although the engine goes
  // on presenting the old clip.
  EXPECT_FALSE(player->is_open());
  EXPECT_EQ(player->path(), "");
  EXPECT_TRUE(player->info().audio.empty());
  EXPECT_EQ(player->info().total_frames, 0);
  // The previous clip keeps running: new pictures keep arriving.
  const auto before = player->last_presented().serial;
  // The deadline turns a stalled engine into a failed check below instead of a hang. If `before`
  // is 120, the loop ends early at serial 124, four pictures on.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (player->last_presented().serial <= before + 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_GT(player->last_presented().serial, before + 3);
  // A good clip opens again afterwards.
  const auto info = player->open(good_clip().string());
  EXPECT_EQ(info.total_frames, 75);
  EXPECT_TRUE(player->is_open());
}

TEST(Wakeup, DescriptorBecomesReadableWhenTheEngineMoves) {
  engine_test::use_test_display();
  auto player = tavlo_player::make_player();
  EXPECT_EQ(player->wakeup_fd(), -1) << "nothing to wake for before a clip";
  player->open(good_clip().string());
  const int fd = player->wakeup_fd();
  ASSERT_GE(fd, 0);
  // Opening can signal the descriptor as well. Settling and draining first leave the seek as the
  // cause of the wakeup waited for below.
  player->wait_settled(10s);
  player->drain_wakeup();
  player->seek_frame(40);
  pollfd p{fd, POLLIN, 0};
  // poll returns the number of ready descriptors: 1 once the engine has signalled, 0 if ten
  // seconds pass without it.
  EXPECT_EQ(poll(&p, 1, 10000), 1);
  player->drain_wakeup();
  // A zero timeout only looks at the present state, so this asks whether the drain emptied the
  // descriptor.
  EXPECT_EQ(poll(&p, 1, 0), 0) << "drained";
}

TEST(Module, DescriptorListsEveryNameTheProgramChecks) {
  const tavlo::ModuleDescriptor* d = vistrel_module_tavlo_player();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "tavlo_player");
  EXPECT_STREQ(d->version, tavlo_player::PLAYER_VERSION);
  // Free names are looked up as they stand; the methods below are looked up with "Player." in
  // front, so a method listed without that prefix fails.
  for (const char* name : {"Player", "register_pro_video", "needs_pro_video", "PVF_URL", "PVF_TEXT"})
    EXPECT_TRUE(tavlo::provides(*d, name)) << name;
  for (const char* m : {"open",
                        "close",
                        "play",
                        "pause",
                        "toggle",
                        "step",
                        "shuttle",
                        "seek_frame",
                        "current_frame",
                        "rate",
                        "is_open",
                        "is_playing",
                        "is_docked",
                        "dock_to",
                        "undock",
                        "set_dock_rect",
                        "show",
                        "apply_audio",
                        "set_scrub_audio",
                        "set_volume",
                        "set_fullscreen",
                        "is_fullscreen",
                        "attach_overlay",
                        "detach_overlay",
                        "make_key",
                        "set_window_level",
                        "chrome_off",
                        "set_free",
                        "is_free",
                        "set_free_size",
                        "frame_rect",
                        "set_frame_rect",
                        "screen_rect",
                        "set_border",
                        "is_visible",
                        "show_still",
                        "still_off",
                        "attach_child",
                        "detach_child",
                        "screen_usable",
                        "show_field",
                        "show_colour",
                        "last_decoded",
                        "grab_source"})
    EXPECT_TRUE(tavlo::provides(*d, std::string("Player.") + m)) << m;
  // The cast is not checked at run time: the descriptor's pointer has to point to this very Api
  // type, and the null check below cannot tell if it does not.
  const auto* api = static_cast<const tavlo_player::Api*>(d->api);
  ASSERT_NE(api, nullptr);
  EXPECT_STREQ(api->PVF_TEXT, tavlo_player::PVF_TEXT);
  // Index 3 is the fourth rate, so a rate put in ahead of it fails here.
  EXPECT_EQ(api->SHUTTLE_RATES[3], 8.0);
}

TEST(ProVideo, MxfReaderIsFoundOnceAndMxfNeedsNothingMore) {
  EXPECT_TRUE(tavlo_player::pro_video_formats_installed());
  // `auto` keeps a copy, so the second call is compared with the first answer as it was, order and
  // duplicates included.
  const auto first = tavlo_player::register_pro_video();
  EXPECT_NE(std::find(first.begin(), first.end(), "mxf"), first.end());
  EXPECT_EQ(tavlo_player::register_pro_video(), first);
  // The test makes neither of these files, so it expects an answer for paths that need not exist.
  EXPECT_FALSE(tavlo_player::needs_pro_video("/card/CONTENTS/VIDEO/0001AB.MXF"));
  EXPECT_FALSE(tavlo_player::needs_pro_video("clip.mov"));
}

}  // namespace
