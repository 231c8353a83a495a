// A recording split over several files played as one clip: every frame carries
// its number in the whole recording as a row of blocks, so positions, steps,
// seeks, grabs and both shuttles are checked by the pixels on either side of
// each seam. The pieces are found by the core's recording look-up, as the
// window finds them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "core/process.h"
#include "core/recording.h"
#include "tests/player/engine_support.h"
#include "tests/support/recording_media.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using engine_test::shown_after_settle;

constexpr int PIECE_FRAMES = 12;
constexpr int PIECES = 3;
constexpr int TOTAL = PIECE_FRAMES * PIECES;

// The geq expression painting recording frame N + `offset` (engine_support's
// pattern, moved on by the frames of the pieces before).
std::string piece_pattern(int offset) {
  return "geq=lum='255*mod(floor((N+" + std::to_string(offset) + ")/pow(2,floor(X*" +
         std::to_string(engine_test::CODE_BITS) + "/W))),2)':cb=128:cr=128";
}

std::string timecode_at(const std::string& hours, int frame) {
  char text[16];
  std::snprintf(text, sizeof text, "%s:00:%02d:%02d", hours.c_str(), frame / 25, frame % 25);
  return text;
}

// Piece `index` of a P2 recording: MPEG-2 in MXF with its container timecode,
// `frames` pictures numbered from `index` * `frames`.
fs::path p2_piece(int index, int frames = PIECE_FRAMES) {
  const int offset = index * frames;
  return vistrel_test::make_fixture("recording_coded_p2_" + std::to_string(index) +
                                        (frames == PIECE_FRAMES ? "" : "_" + std::to_string(frames)) + ".mxf",
                                    {"-f",        "lavfi",
                                     "-i",        "color=c=black:s=320x180:r=25",
                                     "-frames:v", std::to_string(frames),
                                     "-vf",       piece_pattern(offset),
                                     "-c:v",      "mpeg2video",
                                     "-g",        "6",
                                     "-bf",       "2",
                                     "-b:v",      "2M",
                                     "-timecode", timecode_at("10", offset),
                                     "-f",        "mxf"});
}

// Chapter `index` of a GoPro-style set: H.264 with B-frames and one AAC track
// as long as the picture, as a camera writes it. With other lengths: `frames`
// pictures numbered from `index` * `frames`, sound `sound_frames` frames long.
fs::path chapter_piece(int index, int frames = PIECE_FRAMES, int sound_frames = PIECE_FRAMES) {
  const int offset = index * frames;
  const std::string lengths = frames == PIECE_FRAMES && sound_frames == PIECE_FRAMES
                                  ? "even_sound"
                                  : std::to_string(frames) + "_frames_sound_" + std::to_string(sound_frames);
  return vistrel_test::make_fixture(
      "recording_coded_chapter_" + std::to_string(index) + "_" + lengths + ".mp4",
      {"-f",        "lavfi",
       "-i",        "color=c=black:s=320x180:r=25:d=" + std::to_string(frames / 25.0),
       "-f",        "lavfi",
       "-i",        "sine=f=440:sample_rate=48000:d=" + std::to_string(sound_frames / 25.0),
       "-vf",       piece_pattern(offset),
       "-c:v",      "libx264",
       "-preset",   "veryfast",
       "-g",        "6",
       "-bf",       "2",
       "-pix_fmt",  "yuv420p",
       "-c:a",      "aac",
       "-timecode", timecode_at("01", offset),
       "-f",        "mp4"});
}

// An AVCHD-style recording: one H.264/AC-3 transport stream cut into PIECES
// files whose clock runs on from the piece before (each starts with a keyframe),
// its sound as long as its picture.
fs::path avchd_streams(const std::string& tag) {
  const fs::path stream = vistrel_test::temp_dir(tag) / "BDMV" / "STREAM";
  fs::create_directories(stream);
  const std::string seconds = std::to_string(TOTAL / 25.0);
  const std::string gop = std::to_string(PIECE_FRAMES);
  const fs::path whole = vistrel_test::make_fixture(
      "recording_coded_avchd_even_sound.ts",
      {"-f", "lavfi", "-i", "color=c=black:s=320x180:r=25:d=" + seconds, "-f", "lavfi", "-i",
       "sine=f=440:sample_rate=48000:d=" + seconds, "-vf", piece_pattern(0), "-c:v", "libx264", "-preset", "veryfast",
       "-g", gop, "-keyint_min", gop, "-sc_threshold", "0", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "ac3", "-f",
       "mpegts"});
  std::vector<std::string> argv{"ffmpeg",
                                "-nostdin",
                                "-y",
                                "-hide_banner",
                                "-loglevel",
                                "error",
                                "-i",
                                whole.string(),
                                "-c",
                                "copy",
                                "-f",
                                "segment",
                                "-segment_time",
                                "0.48",
                                "-segment_format",
                                "mpegts",
                                (stream / "%05d.MTS").string()};
  tavlo_core::RunOptions options;
  options.limit = std::chrono::minutes(2);
  const auto r = tavlo_core::run(argv, options);
  EXPECT_TRUE(r.ok()) << r.error << r.err;
  return stream;
}

// A P2 card with one recording of PIECES linked clips, two channel files each.
fs::path p2_card(const std::string& tag) {
  const fs::path root = vistrel_test::temp_dir(tag);
  const std::vector<std::string> ids = {"0001XY", "0002XY", "0003XY"};
  std::vector<vistrel_test::P2Clip> clips;
  for (int i = 0; i < PIECES; ++i) {
    vistrel_test::P2Clip c;
    c.id = ids[static_cast<std::size_t>(i)];
    c.name = "interview";
    c.picture = p2_piece(i);
    c.sound = vistrel_test::p2_sound(1);  // longer than its piece: the piece's picture ends it
    c.tracks = 2;
    c.start_tc = timecode_at("10", i * PIECE_FRAMES);
    c.frames = PIECE_FRAMES;
    c.previous = i > 0 ? ids[static_cast<std::size_t>(i) - 1] : "";
    c.next = i + 1 < PIECES ? ids[static_cast<std::size_t>(i) + 1] : "";
    clips.push_back(c);
  }
  vistrel_test::make_p2_card(root, clips);
  return root;
}

fs::path p2_video(const fs::path& card, int index) {
  return card / "CONTENTS" / "VIDEO" / ("000" + std::to_string(index + 1) + "XY.MXF");
}

// A GoPro chapter set GH01..GH03 of take 0042.
fs::path chapter_set(const std::string& tag) {
  const fs::path dir = vistrel_test::temp_dir(tag);
  for (int i = 0; i < PIECES; ++i) {
    const fs::path target = dir / ("GH0" + std::to_string(i + 1) + "0042.MP4");
    fs::copy_file(chapter_piece(i), target, fs::copy_options::overwrite_existing);
  }
  return dir;
}

std::vector<tavlo_player::ClipPiece> pieces_of(const tavlo_core::Recording& r) {
  std::vector<tavlo_player::ClipPiece> pieces;
  for (const auto& p : r.pieces) pieces.push_back({p.path, p.audio_files, p.frames});
  return pieces;
}

// The recording `path` belongs to, checked to be all PIECES pieces.
tavlo_core::Recording whole_recording(const fs::path& path) {
  tavlo_core::Recording r = tavlo_core::find_recording(path.string());
  EXPECT_EQ(r.pieces.size(), static_cast<std::size_t>(PIECES)) << testing::PrintToString(r.notes);
  return r;
}

// The number coded in a grabbed frame (16-bit RGB, square pixels).
std::optional<int> grabbed_index(const tavlo_player::GrabImage& g) {
  if (g.width <= 0 || g.height <= 0) return std::nullopt;
  int value = 0;
  const int y = g.height / 2;
  for (int bit = 0; bit < engine_test::CODE_BITS; ++bit) {
    const int x = (2 * bit + 1) * g.width / (2 * engine_test::CODE_BITS);
    if (g.rgb[(static_cast<std::size_t>(y) * g.width + x) * 3 + 1] > 32768) value |= 1 << bit;
  }
  return value;
}

// The positions and pictures seen while a run goes from `from` until the
// position passes `until` (either way); polled, so a picture may be missed,
// but each carries the serial of its presentation.
struct Seen {
  std::uint64_t serial;
  int index;
  Clock::time_point at;  // when the engine presented it
};
std::vector<Seen> watch_run(tavlo_player::Player& p, double rate, std::int64_t from, std::int64_t until,
                            Clock::time_point* played_at = nullptr) {
  p.seek_frame(from);
  EXPECT_EQ(shown_after_settle(p, from), from);
  std::vector<Seen> seen;
  if (played_at) *played_at = Clock::now();
  p.play(rate);
  const auto deadline = Clock::now() + 30s;
  const int dir = rate > 0 ? 1 : -1;
  while (Clock::now() < deadline) {
    const auto shown = p.last_presented();
    const auto index = engine_test::decode_index(shown);
    if (index && (seen.empty() || seen.back().serial != shown.serial))
      seen.push_back({shown.serial, *index, shown.presented_at});
    if (index && dir * (*index - until) >= 0) break;
    std::this_thread::sleep_for(5ms);
  }
  p.pause();
  return seen;
}

// Each picture presented was the next frame: as many presentations as frames
// moved on, none repeated, none left out.
void expect_consecutive(const std::vector<Seen>& seen, int dir, std::int64_t seam) {
  ASSERT_GE(seen.size(), 2u);
  EXPECT_LE(dir * (seen.front().index - seam), 0) << "the run began before the seam";
  EXPECT_GE(dir * (seen.back().index - seam), 1) << "the run crossed the seam";
  for (std::size_t i = 1; i < seen.size(); ++i) {
    const auto presented = static_cast<std::int64_t>(seen[i].serial - seen[i - 1].serial);
    EXPECT_EQ(dir * (seen[i].index - seen[i - 1].index), presented)
        << "from frame " << seen[i - 1].index << " to " << seen[i].index << " in " << presented << " pictures";
  }
}

// A run of the player from `from` until it passes `until`; `seam` is the last
// frame before the seam in the run's direction.
struct SeamRun {
  const char* name;
  double rate;
  std::int64_t from, until, seam;
};

// Every frame of the open recording forwards by single steps, then every frame
// backwards; exact seeks to each piece's first and last frame, where a grab
// decodes the same frame. With `timecodes`, the timecode at each seam is the
// piece's own.
void expect_every_frame_over_the_seams(tavlo_player::Player& player, const tavlo_core::Recording& rec,
                                       bool timecodes) {
  for (int f = 1; f < TOTAL; ++f) {
    player.step(1);
    ASSERT_EQ(shown_after_settle(player, f), f) << "step forward onto " << f;
    EXPECT_EQ(player.current_frame(), f);
  }
  for (int f = TOTAL - 2; f >= 0; --f) {
    player.step(-1);
    ASSERT_EQ(shown_after_settle(player, f), f) << "step back onto " << f;
    EXPECT_EQ(player.current_frame(), f);
  }
  for (std::size_t i = 0; i < rec.pieces.size(); ++i) {
    const auto first = static_cast<std::int64_t>(rec.first_frame_of(i));
    for (const std::int64_t f : {first + PIECE_FRAMES - 1, first}) {
      SCOPED_TRACE("piece " + std::to_string(i) + ", frame " + std::to_string(f));
      player.seek_frame(f);
      EXPECT_EQ(shown_after_settle(player, f), f);
      EXPECT_EQ(player.current_frame(), f);
      const auto source = player.grab_source(false);
      ASSERT_TRUE(source);
      std::string why;
      const auto grabbed = tavlo_player::grab_frame(*source, &why);
      ASSERT_TRUE(grabbed) << why;
      EXPECT_EQ(grabbed_index(*grabbed), f);
    }
    if (timecodes) {
      EXPECT_EQ(player.info().start_frame + first, rec.pieces[i].start_frame) << "timecode at the seam";
    }
  }
}

TEST(RecordingPlayback, P2PiecesStepSeekGrabAndKeepTheirTimecodeAcrossTheSeams) {
  engine_test::use_test_display();
  const fs::path card = p2_card("recording_p2");
  const tavlo_core::Recording rec = whole_recording(p2_video(card, 1));
  ASSERT_EQ(rec.pieces.size(), static_cast<std::size_t>(PIECES));
  auto player = tavlo_player::make_player();
  const auto info = player->open_pieces(pieces_of(rec), 0);
  EXPECT_EQ(info.total_frames, TOTAL);
  ASSERT_EQ(info.audio.size(), 2u) << "one track per channel file";
  EXPECT_EQ(player->path(), rec.pieces.front().path);
  EXPECT_EQ(shown_after_settle(*player, 0), 0);
  expect_every_frame_over_the_seams(*player, rec, true);

  // Loading the recording at a later piece's first frame shows that frame.
  const auto again = player->open_pieces(pieces_of(rec), rec.first_frame_of(2));
  EXPECT_EQ(again.total_frames, TOTAL);
  EXPECT_EQ(shown_after_settle(*player, 2 * PIECE_FRAMES), 2 * PIECE_FRAMES);
}

// AVCHD's pieces are one transport stream cut into files: they play as that
// stream, frame-exact at every seam; a lone piece seeks exactly too (the
// transport stream's own seek lands after the keyframe before the frame).
TEST(RecordingPlayback, AvchdStreamsStepSeekGrabAndRunAcrossTheSeams) {
  engine_test::use_test_display();
  const fs::path stream = avchd_streams("recording_avchd_one_clip");
  const tavlo_core::Recording rec = whole_recording(stream / "00001.MTS");
  ASSERT_EQ(rec.pieces.size(), static_cast<std::size_t>(PIECES));
  auto player = tavlo_player::make_player();
  const auto info = player->open_pieces(pieces_of(rec), 0);
  EXPECT_EQ(info.total_frames, TOTAL);
  EXPECT_EQ(info.audio.size(), 1u);
  EXPECT_EQ(player->path(), rec.pieces.front().path);
  EXPECT_EQ(shown_after_settle(*player, 0), 0);
  expect_every_frame_over_the_seams(*player, rec, false);

  const std::vector<SeamRun> runs = {
      {"1x over the first seam", 1.0, PIECE_FRAMES - 5, PIECE_FRAMES + 4, PIECE_FRAMES - 1},
      {"-1x over the second seam", -1.0, 2 * PIECE_FRAMES + 5, 2 * PIECE_FRAMES - 5, 2 * PIECE_FRAMES},
      {"-1x over both seams", -1.0, TOTAL - 3, 3, 2 * PIECE_FRAMES},
  };
  for (const SeamRun& r : runs) {
    SCOPED_TRACE(r.name);
    expect_consecutive(watch_run(*player, r.rate, r.from, r.until), r.rate > 0 ? 1 : -1, r.seam);
    EXPECT_TRUE(player->wait_settled(20s));
  }

  const auto again = player->open_pieces(pieces_of(rec), rec.first_frame_of(2));
  EXPECT_EQ(again.total_frames, TOTAL);
  EXPECT_EQ(shown_after_settle(*player, 2 * PIECE_FRAMES), 2 * PIECE_FRAMES);

  // The middle piece alone: its sound starts frames before its first picture.
  EXPECT_EQ(player->open_pieces({{rec.pieces[1].path, {}, 0}}, 0).total_frames, PIECE_FRAMES);
  for (const std::int64_t f : {5, 0, PIECE_FRAMES - 1, 1}) {
    SCOPED_TRACE("lone piece, frame " + std::to_string(f));
    player->seek_frame(f);
    EXPECT_EQ(shown_after_settle(*player, f), f + PIECE_FRAMES);
    EXPECT_EQ(player->current_frame(), f);
    const auto source = player->grab_source(false);
    ASSERT_TRUE(source);
    std::string why;
    const auto grabbed = tavlo_player::grab_frame(*source, &why);
    ASSERT_TRUE(grabbed) << why;
    EXPECT_EQ(grabbed_index(*grabbed), f + PIECE_FRAMES);
  }
}

// Pieces that cannot run as one clip are refused with a text that says why,
// and leave the engine not open but able to open the next clip: transport
// streams that are not one stream cut into pieces (the host plays them one by
// one) and pieces of different frame rates.
TEST(RecordingPlayback, PiecesThatCannotRunAsOneClipAreRefused) {
  engine_test::use_test_display();
  const fs::path stream = avchd_streams("recording_avchd");
  const tavlo_core::Recording rec = whole_recording(stream / "00001.MTS");
  ASSERT_EQ(rec.pieces.size(), static_cast<std::size_t>(PIECES));
  const fs::path other_rate = vistrel_test::make_fixture(
      "recording_coded_30fps.mp4", engine_test::coded_clip_args("30", PIECE_FRAMES, {"-c:v", "libx264", "-pix_fmt",
                                                                                    "yuv420p"}));
  struct Case {
    const char* name;
    std::vector<tavlo_player::ClipPiece> pieces;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"transport streams with a piece left out (the clock jumps)",
       {pieces_of(rec)[0], pieces_of(rec)[2]},
       "The pieces of this recording cannot be played as one clip."},
      {"a transport stream and a chapter",
       {pieces_of(rec)[0], {chapter_piece(1).string(), {}, 0}},
       "The pieces of this recording cannot be played as one clip."},
      {"frame rates differ",
       {{chapter_piece(0).string(), {}, 0}, {other_rate.string(), {}, 0}},
       "The pieces of this recording differ in frame rate."},
  };
  auto player = tavlo_player::make_player();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      player->open_pieces(c.pieces, 0);
      ADD_FAILURE() << "opened";
    } catch (const tavlo_player::PlayerError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    EXPECT_FALSE(player->is_open());
    EXPECT_EQ(player->open_pieces({{rec.pieces[1].path, {}, 0}}, 0).total_frames, PIECE_FRAMES);
    EXPECT_TRUE(player->is_open());
  }
}

TEST(RecordingPlayback, ChapterSetRunsThroughTheSeamsForwardAndInReverse) {
  engine_test::use_test_display();
  const fs::path dir = chapter_set("recording_chapters");
  const tavlo_core::Recording rec = whole_recording(dir / "GH010042.MP4");
  ASSERT_EQ(rec.pieces.size(), static_cast<std::size_t>(PIECES));
  auto player = tavlo_player::make_player();
  const auto info = player->open_pieces(pieces_of(rec), 0);
  EXPECT_EQ(info.total_frames, TOTAL);
  EXPECT_EQ(info.audio.size(), 1u);

  const std::vector<SeamRun> runs = {
      {"1x over the first seam", 1.0, PIECE_FRAMES - 5, PIECE_FRAMES + 4, PIECE_FRAMES - 1},
      {"1x over the second seam", 1.0, 2 * PIECE_FRAMES - 4, 2 * PIECE_FRAMES + 5, 2 * PIECE_FRAMES - 1},
      {"-1x over the second seam", -1.0, 2 * PIECE_FRAMES + 5, 2 * PIECE_FRAMES - 5, 2 * PIECE_FRAMES},
      {"-1x over both seams", -1.0, TOTAL - 3, 3, 2 * PIECE_FRAMES},
  };
  for (const SeamRun& r : runs) {
    SCOPED_TRACE(r.name);
    expect_consecutive(watch_run(*player, r.rate, r.from, r.until), r.rate > 0 ? 1 : -1, r.seam);
    EXPECT_TRUE(player->wait_settled(20s));
  }

  // Fast forward runs by the engine's clock too: over both seams to the end,
  // where it stops on the last frame, with mpv given that frame back.
  const auto fast = watch_run(*player, 4.0, 3, TOTAL - 1);
  ASSERT_FALSE(fast.empty());
  for (std::size_t i = 1; i < fast.size(); ++i) EXPECT_GT(fast[i].index, fast[i - 1].index) << "at " << i;
  EXPECT_EQ(fast.back().index, TOTAL - 1);
  const std::int64_t landed = player->current_frame();
  EXPECT_EQ(shown_after_settle(*player, landed), landed);
}

// What mpv's "pcm" output wrote (audiodump.wav): the samples of its first
// channel (the mix is the same on every channel) between -1 and 1.
struct Heard {
  int rate = 0;
  std::vector<float> samples;

  double seconds() const { return rate > 0 ? static_cast<double>(samples.size()) / rate : 0.0; }
  // Root mean square of the samples between the two times (seconds).
  double loudness(double from_s, double to_s) const {
    double sum = 0.0;
    std::size_t n = 0;
    for (auto i = static_cast<std::size_t>(std::max(0.0, from_s) * rate);
         i < samples.size() && i < static_cast<std::size_t>(to_s * rate); ++i, ++n)
      sum += static_cast<double>(samples[i]) * samples[i];
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
  }
};

std::uint32_t little_endian(const std::vector<char>& bytes, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// The dump's samples: 16-bit integers or 32-bit floats, in a plain or an
// extensible WAVE header.
Heard read_dump(const fs::path& wav) {
  Heard heard;
  std::ifstream in(wav, std::ios::binary);
  EXPECT_TRUE(in) << "no sound was written";
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int channels = 0, bits = 0;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id(&bytes[at], 4);
    const std::size_t size = little_endian(bytes, at + 4, 4);
    if (id == "fmt " && at + 24 <= bytes.size()) {
      channels = static_cast<int>(little_endian(bytes, at + 10, 2));
      heard.rate = static_cast<int>(little_endian(bytes, at + 12, 4));
      bits = static_cast<int>(little_endian(bytes, at + 22, 2));
    } else if (id == "data") {
      break;
    }
    at += 8 + size;
  }
  EXPECT_GT(channels, 0);
  EXPECT_TRUE(bits == 16 || bits == 32) << bits << " bits";
  if (channels <= 0 || (bits != 16 && bits != 32)) return heard;
  const std::size_t frame_bytes = static_cast<std::size_t>(channels) * static_cast<std::size_t>(bits / 8);
  for (std::size_t i = at + 8; i + frame_bytes <= bytes.size(); i += frame_bytes) {
    if (bits == 16) {
      std::int16_t v;
      std::memcpy(&v, &bytes[i], 2);
      heard.samples.push_back(static_cast<float>(v) / 32768.0f);
    } else {
      float v;
      std::memcpy(&v, &bytes[i], 4);
      heard.samples.push_back(v);
    }
  }
  return heard;
}

// The sound of `pieces` played at 1x from frame `from` until the position
// reaches `until`, as mpv's "pcm" output wrote it into a folder of `tag`.
Heard heard_run(const std::vector<tavlo_player::ClipPiece>& pieces, int from, int until, const std::string& tag) {
  const fs::path work = vistrel_test::temp_dir(tag);
  const fs::path before = fs::current_path();
  fs::current_path(work);
  setenv("TAVLO_PLAYER_AO", "pcm", 1);
  {
    auto player = tavlo_player::make_player();
    player->open_pieces(pieces, 0);
    player->seek_frame(from);
    shown_after_settle(*player, from);
    player->play(1.0);
    const auto deadline = Clock::now() + 30s;
    while (player->current_frame() < until && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    player->pause();
    player->close();
  }
  setenv("TAVLO_PLAYER_AO", "null", 1);
  fs::current_path(before);
  return read_dump(work / "audiodump.wav");
}

// Plays `rec` at 1x from 6 frames before its first seam to 6 after its second
// and checks the sound written is heard on both sides of each seam.
void expect_sound_over_the_seams(const tavlo_core::Recording& rec, const std::string& tag) {
  ASSERT_EQ(rec.pieces.size(), static_cast<std::size_t>(PIECES));
  const Heard heard = heard_run(pieces_of(rec), PIECE_FRAMES - 6, 2 * PIECE_FRAMES + 6, tag);
  // The run: 6 frames of the first piece, all of the second, 6 of the third.
  const double frame = 1.0 / 25.0;
  ASSERT_GE(heard.seconds(), (PIECE_FRAMES + 10) * frame) << "the sound stopped early";
  struct Window {
    const char* name;
    double from, to;  // in frames from the start of the run
  };
  for (const Window& w : {Window{"before the first seam", 1, 5}, Window{"after the first seam", 7, 11},
                          Window{"before the second seam", 13, 17}, Window{"after the second seam", 19, 22}}) {
    EXPECT_GT(heard.loudness(w.from * frame, w.to * frame), 0.03) << w.name;
  }
}

// mpv's "pcm" output writes what it plays into audiodump.wav in the working
// folder: the sound of a run over both seams, as played, for P2's channel files
// and AVCHD's sound inside its transport streams.
TEST(RecordingPlayback, SoundPlaysOnBothSidesOfASeam) {
  engine_test::use_test_display();
  struct Case {
    const char* name;
    tavlo_core::Recording rec;
  };
  const std::vector<Case> cases = {
      {"P2", whole_recording(p2_video(p2_card("recording_p2_sound"), 0))},
      {"AVCHD", whole_recording(avchd_streams("recording_avchd_sound") / "00000.MTS")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_sound_over_the_seams(c.rec, std::string("recording_sound_dump_") + c.name);
  }
}

// A piece whose sound ends before its picture (a camera stopped its sound
// first): the clip's clock keeps to the picture over the silence and the seam,
// where mpv's clock, led by the sound, would jump to the next piece's sound
// and run the pictures between through at once.
constexpr int SHORT_PIECE = 20;  // frames of each piece
constexpr int SHORT_SOUND = 10;  // frames of sound in the first piece (0.4 s short)
constexpr int SHORT_FROM = 3;    // the runs start here
constexpr int SHORT_UNTIL = 33;  // and go on until here, 13 frames into the second piece
constexpr double FRAME_MS = 40.0;
// A clock led by sound that is missing runs the pictures ahead by about 150 ms
// over such a run; a loaded machine only makes pictures late, never early.
constexpr double MOST_AHEAD_MS = 2 * FRAME_MS;

// How much sooner than at 1x from the moment play was asked the run's pictures
// came, at most (ms).
double most_ahead_ms(const std::vector<Seen>& seen, Clock::time_point played_at) {
  double ahead = 0.0;
  for (const Seen& s : seen) {
    const double due = (s.index - seen.front().index) * FRAME_MS;
    ahead = std::max(ahead, due - std::chrono::duration<double, std::milli>(s.at - played_at).count());
  }
  return ahead;
}

std::vector<tavlo_player::ClipPiece> short_sound_chapters() {
  return {{chapter_piece(0, SHORT_PIECE, SHORT_SOUND).string(), {}, 0},
          {chapter_piece(1, SHORT_PIECE, SHORT_PIECE).string(), {}, 0}};
}

// P2 pieces with two channel files each, the first piece's first file (and
// with `both`, its second too) as short.
std::vector<tavlo_player::ClipPiece> short_sound_p2(bool both) {
  const std::string short_sound = recording_media::p2_channel(SHORT_SOUND).string();
  const std::string full_sound = recording_media::p2_channel(SHORT_PIECE).string();
  return {{p2_piece(0, SHORT_PIECE).string(), {short_sound, both ? short_sound : full_sound}, SHORT_PIECE},
          {p2_piece(1, SHORT_PIECE).string(), {full_sound, full_sound}, SHORT_PIECE}};
}

TEST(RecordingPlayback, SoundShorterThanItsPictureKeepsTheClockOverTheSeam) {
  engine_test::use_test_display();
  struct Case {
    const char* name;
    const char* tag;
    std::vector<tavlo_player::ClipPiece> pieces;
    bool gap_silent;  // no sound is heard where the first piece's is missing
  };
  const std::vector<Case> cases = {
      {"chapters (MP4 with AAC)", "chapters", short_sound_chapters(), true},
      {"P2, both channel files short", "p2", short_sound_p2(true), true},
      // The full track goes on through the gap beside the short one.
      {"P2, the first channel file short", "p2_one", short_sound_p2(false), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto player = tavlo_player::make_player();
      ASSERT_EQ(player->open_pieces(c.pieces, 0).total_frames, 2 * SHORT_PIECE);
      Clock::time_point played_at;
      const auto seen = watch_run(*player, 1.0, SHORT_FROM, SHORT_UNTIL, &played_at);
      expect_consecutive(seen, 1, SHORT_PIECE - 1);
      EXPECT_LT(most_ahead_ms(seen, played_at), MOST_AHEAD_MS) << "the clock ran ahead of the pictures";
      EXPECT_TRUE(player->wait_settled(20s));
    }
    // The sound as played: the first piece's, silence where it is missing
    // (or the other track's), then the second piece's, each where its
    // pictures are.
    const Heard heard = heard_run(c.pieces, SHORT_FROM, SHORT_UNTIL, std::string("recording_short_sound_") + c.tag);
    const double frame = 1.0 / 25.0;
    ASSERT_GE(heard.seconds(), (SHORT_UNTIL - SHORT_FROM - 4) * frame) << "the sound stopped early";
    struct Window {
      const char* name;
      int from, to;  // recording frames
      bool loud;
    };
    for (const Window& w :
         {Window{"the first piece's sound", SHORT_FROM + 1, SHORT_SOUND - 1, true},
          Window{"where the first piece's sound is missing", SHORT_SOUND + 2, SHORT_PIECE - 1, !c.gap_silent},
          Window{"the second piece's sound", SHORT_PIECE + 1, SHORT_UNTIL - 4, true}}) {
      const double level = heard.loudness((w.from - SHORT_FROM) * frame, (w.to - SHORT_FROM) * frame);
      if (w.loud)
        EXPECT_GT(level, 0.03) << w.name;
      else
        EXPECT_LT(level, 0.003) << w.name;
    }
  }
}

}  // namespace
