// Sound: track records, P2 clips joined from their card tree, switching tracks
// while playing, and the volume heard at each rate.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/player/engine_support.h"

namespace {

using namespace std::chrono_literals;
using engine_test::coded_clip_args;
using engine_test::shown_after_settle;
using tavlo_player::AudioTrack;

// Exercises the player's sound through clips generated on demand: track lists, switching tracks,
// P2 cards with sound in separate files, and volume. The generated pictures carry their own index,
// so a test can read back which picture is shown and prove that a sound change did not stop
// playback. Expected track records come from one helper, for single files and joined cards alike.
// Each test calls use_test_display before it makes its player. Volume is checked through the value
// the player reports, not by measuring sound.
std::vector<std::string> sine(double freq, double seconds, const std::string& layout = "mono") {
  char text[96];
  std::snprintf(text, sizeof text, "sine=f=%g:d=%g,aformat=channel_layouts=%s", freq, seconds, layout.c_str());
  return {"-f", "lavfi", "-i", text};
}

// A frame-coded clip with sound tracks of these layouts.
std::filesystem::path clip_with_tracks(const std::string& name, const std::vector<std::string>& layouts,
                                       int frames = 250) {
  // The picture is input 0, so the sound for layouts[i] becomes input i + 1; the -map options
  // below rely on this order.
  std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=black:s=320x180:r=25"};
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    // Each track gets its own pitch (300, 400, 500 Hz and so on) and the picture's length: 250
    // frames at 25 per second make 10 seconds.
    auto s = sine(300.0 + 100.0 * static_cast<double>(i), frames / 25.0, layouts[i]);
    args.insert(args.end(), s.begin(), s.end());
  }
  // Once one -map is given, ffmpeg no longer picks streams itself, so each sound needs its own
  // -map or it would be left out.
  args.insert(args.end(), {"-frames:v", std::to_string(frames), "-vf", engine_test::index_pattern(), "-map", "0:v"});
  for (std::size_t i = 0; i < layouts.size(); ++i) args.insert(args.end(), {"-map", std::to_string(i + 1) + ":a"});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
  return vistrel_test::make_fixture(name, args);
}

// Builds the expected records from channel counts alone: {1, 1, 2} gives a third record of 2, 3, 2
// and "A3".
std::vector<AudioTrack> tracks(const std::vector<int>& channels) {
  std::vector<AudioTrack> t;
  for (std::size_t i = 0; i < channels.size(); ++i)
    t.push_back({static_cast<int>(i), static_cast<int>(i) + 1, channels[i], "A" + std::to_string(i + 1)});
  return t;
}

// Plays and checks that pictures keep coming in order while `action` runs.
void expect_picture_runs_through(tavlo_player::Player& p, const std::function<void()>& action) {
  // Polls for up to 10 seconds and returns the first index above the floor. On timeout it returns
  // the last reading, or -1 if that picture had no readable index.
  auto wait_index_above = [&](int floor) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<int> f;
    do {
      f = engine_test::decode_index(p.last_presented());
      if (f && *f > floor) return *f;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return f.value_or(-1);
  };
  // A floor of -1 accepts any readable picture, so this only finds where playback stands. The
  // caller must already be playing, with enough clip left to advance.
  const int before = wait_index_above(-1);
  action();
  // One or two further pictures are not enough: from index 10, playback has to reach at least 13.
  const int after = wait_index_above(before + 2);
  EXPECT_GT(after, before + 2) << "the picture stopped";
}

TEST(AudioTracks, OpenListsEveryTrackWithItsChannels) {
  engine_test::use_test_display();
  auto player = tavlo_player::make_player();
  const auto info = player->open(clip_with_tracks("tracks_m_m_s.mov", {"mono", "mono", "stereo"}).string());
  EXPECT_EQ(info.audio, tracks({1, 1, 2}));
  // The list must also be available later from info(), not just in the answer to open.
  EXPECT_EQ(player->info().audio, info.audio);
  EXPECT_EQ(shown_after_settle(*player, 0), 0);
  player->seek_frame(100);
  EXPECT_EQ(shown_after_settle(*player, 100), 100) << "the joined sound does not disturb the picture";
}

TEST(AudioTracks, SwitchingTracksWhilePlayingLeavesThePictureRunning) {
  engine_test::use_test_display();
  auto player = tavlo_player::make_player();
  // 500 frames last 20 seconds, which leaves room for five switches in a row before the clip ends.
  player->open(clip_with_tracks("switch_4mono.mov", {"mono", "mono", "mono", "stereo"}, 500).string());
  player->set_volume(1.0);
  player->play(1.0);
  // Capturing starts after open and play, so only messages written during the switching count.
  testing::internal::CaptureStderr();
  // The clip has four tracks, so this covers lists that are too short, empty, all off and all on.
  // They run on one player, each starting from the state the previous one left.
  for (const std::vector<bool>& flags : std::vector<std::vector<bool>>{
           {true, false}, {false, false, false, false}, {true, true, true, true}, {false}, {}}) {
    expect_picture_runs_through(*player, [&] { EXPECT_TRUE(player->apply_audio(flags)); });
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("mpv"), std::string::npos) << "mpv complained while switching:\n" << err;
  EXPECT_TRUE(player->is_playing());
}

// The answer of apply_audio tells whether there was sound to switch, not whether any is on:
// {false} gives false on a silent clip but true on a clip with one track.
TEST(AudioTracks, OneTrackAndNoTrackClips) {
  engine_test::use_test_display();
  auto player = tavlo_player::make_player();
  EXPECT_FALSE(player->apply_audio({true})) << "nothing open";
  player->open(vistrel_test::make_fixture("silent_h264.mp4",
                                          coded_clip_args("25", 100, {"-c:v", "libx264", "-pix_fmt", "yuv420p"}))
                   .string());
  EXPECT_FALSE(player->apply_audio({false})) << "a clip without sound has nothing to switch";
  // The same player opens this clip without a close in between, so the track list must be replaced
  // by the new one.
  player->open(clip_with_tracks("one_stereo.mov", {"stereo"}).string());
  EXPECT_EQ(player->info().audio, tracks({2}));
  player->play(1.0);
  expect_picture_runs_through(*player, [&] { EXPECT_TRUE(player->apply_audio({false})); });
  expect_picture_runs_through(*player, [&] { EXPECT_TRUE(player->apply_audio({true})); });
}

// ---- P2 card trees ---------------------------------------------------------------

enum class SoundFile { Good, Empty, Text };

// The position in files decides the file name, and tracks counts only the files that work: four
// files with two broken ones expect 2.
struct P2Case {
  const char* name;
  bool in_card;                  // the clip lies in CONTENTS/VIDEO
  std::vector<SoundFile> files;  // CONTENTS/AUDIO/<clip>00.MXF ... (empty: no AUDIO folder)
  int tracks;                    // sound tracks the engine plays
  std::string summary;           // expected summary line, "" when none is written
};

// 125 frames at 25 per second last 5 seconds, the same as each sound file.
std::filesystem::path p2_picture() {
  return vistrel_test::make_fixture("p2_picture.mxf",
                                    coded_clip_args("25", 125, {"-c:v", "mpeg2video", "-g", "12", "-b:v", "4M"}));
}

// This MXF kind holds a single track per file, so every channel is a mono file of its own.
std::filesystem::path p2_sound(int channel) {
  return vistrel_test::make_fixture("p2_sound_" + std::to_string(channel) + ".mxf",
                                    {"-f", "lavfi", "-i", "sine=f=" + std::to_string(300 + 100 * channel) + ":d=5",
                                     "-c:a", "pcm_s16le", "-ar", "48000", "-ac", "1", "-f", "mxf_opatom"});
}

// Builds the card (or plain folder) under `root` and answers the clip's path.
std::filesystem::path build_card(const P2Case& c, const std::filesystem::path& root) {
  // Outside a card both paths are the same folder, so sound files with matching names lie right
  // beside the clip and must still not be joined.
  const auto video_dir = c.in_card ? root / "CONTENTS" / "VIDEO" : root / "clips";
  const auto audio_dir = c.in_card ? root / "CONTENTS" / "AUDIO" : root / "clips";
  std::filesystem::create_directories(video_dir);
  // Created even when the case lists no files; the folder is then present but empty.
  std::filesystem::create_directories(audio_dir);
  const auto clip = video_dir / "0001AB.MXF";
  std::filesystem::copy_file(p2_picture(), clip);
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    // The suffix is a fixed 0 plus the index, so it stays two digits for up to ten files:
    // 0001AB00.MXF, 0001AB01.MXF.
    const auto target = audio_dir / ("0001AB0" + std::to_string(i) + ".MXF");
    switch (c.files[i]) {
      case SoundFile::Good:
        std::filesystem::copy_file(p2_sound(static_cast<int>(i)), target);
        break;
      // The two broken kinds fail differently: one file has no bytes at all, the other has 4096
      // bytes that are not MXF.
      case SoundFile::Empty:
        vistrel_test::write_file(target, "");
        break;
      case SoundFile::Text:
        vistrel_test::write_file(target, std::string(4096, 'p'));
        break;
    }
  }
  return clip;
}

class P2Clips : public testing::TestWithParam<P2Case> {};

TEST_P(P2Clips, PictureJoinsTheSoundFilesThatWorkAndPlaysAlwaysCorrectly) {
  engine_test::use_test_display();
  const P2Case& c = GetParam();
  const auto root = vistrel_test::temp_dir("p2card");
  const auto clip = build_card(c, root);
  auto player = tavlo_player::make_player();
  // Only open is captured, since the summary line is expected while the clip is being joined.
  testing::internal::CaptureStderr();
  const auto info = player->open(clip.string());
  const std::string err = testing::internal::GetCapturedStderr();
  // Every working sound file is mono, so each expected track has one channel.
  std::vector<int> channels(static_cast<std::size_t>(c.tracks), 1);
  EXPECT_EQ(info.audio, tracks(channels));
  if (c.summary.empty())
    EXPECT_EQ(err.find("P2-Clip zusammengesetzt"), std::string::npos) << err;
  else
    EXPECT_NE(err.find(c.summary + "\n"), std::string::npos) << err;
  // The length stays that of the picture, however many sound files work.
  EXPECT_EQ(info.total_frames, 125);
  player->seek_frame(77);
  EXPECT_EQ(shown_after_settle(*player, 77), 77);
  // Without tracks there is nothing to switch, and flags[0] below would reach into an empty
  // vector.
  if (c.tracks > 0) {
    player->play(1.0);
    std::vector<bool> flags(static_cast<std::size_t>(c.tracks), true);
    flags[0] = false;
    expect_picture_runs_through(*player, [&] { EXPECT_TRUE(player->apply_audio(flags)); });
  }
  // The player lets go of the clip before its folder is deleted.
  player->close();
  std::filesystem::remove_all(root);
}

// A card whose sound files are all broken still writes a summary with 0 tracks, whereas a card
// without sound files writes none. The names become part of the test names, so they must be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cards, P2Clips,
                         testing::Values(P2Case{"four_channels",
                                                true,
                                                {SoundFile::Good, SoundFile::Good, SoundFile::Good, SoundFile::Good},
                                                4,
                                                "P2-Clip zusammengesetzt: Bild + 4 Tonspur(en) von 4 Dateien"},
                                         P2Case{"no_sound_folder", true, {}, 0, ""},
                                         P2Case{"all_sound_broken",
                                                true,
                                                {SoundFile::Empty, SoundFile::Text, SoundFile::Empty, SoundFile::Empty},
                                                0,
                                                "P2-Clip zusammengesetzt: Bild + 0 Tonspur(en) von 4 Dateien"},
                                         P2Case{"two_of_four_broken",
                                                true,
                                                {SoundFile::Good, SoundFile::Text, SoundFile::Good, SoundFile::Empty},
                                                2,
                                                "P2-Clip zusammengesetzt: Bild + 2 Tonspur(en) von 4 Dateien"},
                                         P2Case{"outside_a_card", false, {SoundFile::Good, SoundFile::Good}, 0, ""}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- volume and scrub audio ---------------------------------------------------------

TEST(Volume, HeardOnlyAtNormalSpeedUnlessScrubAudioIsOn) {
  engine_test::use_test_display();
  auto player = tavlo_player::make_player();
  player->open(clip_with_tracks("volume_stereo.mov", {"stereo"}, 500).string());
  // Picture 250 is the middle of the clip, leaving 10 seconds at normal speed in both directions
  // for the forward and backward rates.
  player->seek_frame(250);
  player->wait_settled(10s);
  struct Case {
    bool scrub;
    double rate;  // 0: paused
    double heard;
  };
  // With scrub audio off, only normal speed is heard, in either direction and with a small
  // tolerance: 1.005 counts as normal, 1.5 does not. With it on, the set volume applies at every
  // listed rate, even paused.
  const std::vector<Case> cases = {
      {false, 1.0, 0.6}, {false, -1.0, 0.6}, {false, 2.0, 0.0},   {false, 0.5, 0.0}, {false, 1.5, 0.0},
      {false, 8.0, 0.0}, {false, 0.0, 0.0},  {true, 1.0, 0.6},    {true, 2.0, 0.6},  {true, -4.0, 0.6},
      {true, 0.5, 0.6},  {true, 0.0, 0.6},   {false, 1.005, 0.6},
  };
  // Set once for all cases, so muting at one rate must not lose the volume for the next.
  EXPECT_EQ(player->set_volume(0.6), 0.6);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scrub " << c.scrub << " rate " << c.rate);
    player->set_scrub_audio(c.scrub);
    if (c.rate == 0.0)
      player->pause();
    else
      player->play(c.rate);
    // Repeats the same setting after the rate change, so the volume read next must hold after a
    // call in the new state too.
    player->set_scrub_audio(c.scrub);
    EXPECT_NEAR(player->effective_volume(), c.heard, 1e-9);
    player->pause();
    player->seek_frame(250);
  }
}

TEST(Volume, IsClampedAndAppliedAtOnceDuringPlayback) {
  engine_test::use_test_display();
  auto player = tavlo_player::make_player();
  EXPECT_EQ(player->set_volume(0.3), 0.3) << "kept before any clip";
  player->open(clip_with_tracks("volume_stereo.mov", {"stereo"}, 500).string());
  player->play(1.0);
  EXPECT_NEAR(player->effective_volume(), 0.3, 1e-9);
  struct Case {
    double given, kept;
  };
  // The order matters: NaN must leave the volume unchanged, so its expected 0.45 comes from the
  // row before it.
  for (const Case& c : std::vector<Case>{{1.7, 1.0}, {-0.2, 0.0}, {0.45, 0.45}, {std::nan(""), 0.45}}) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(player->set_volume(c.given), c.kept);
    EXPECT_EQ(player->volume(), c.kept);
    EXPECT_NEAR(player->effective_volume(), c.kept, 1e-9);
  }
  // The setter answers the new state, which is why switching off returns false.
  EXPECT_TRUE(player->set_scrub_audio(true));
  EXPECT_TRUE(player->scrub_audio());
  EXPECT_FALSE(player->set_scrub_audio(false));
}

}  // namespace
