// Saving a recording as one file: the joined MOV has the recording's frames,
// timecode and sound tracks (checked with ffprobe), odd names work, a cancel and
// a failure leave nothing behind, and the progress report is read.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/process.h"
#include "core/recording.h"
#include "core/ffmpeg_report.h"
#include "core/recording_join.h"
#include "core/tavlo_core.h"
#include "tests/support/recording_media.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace tavlo_core;
using recording_media::chapter;
using recording_media::place;
using vistrel_test::temp_dir;

namespace {

// A number ffprobe tells about `file`'s stream `stream` ("v:0"): `entry` of
// -show_entries, after `extra` options; -1 when it tells none.
double probed_number(const fs::path& file, const std::string& stream, const std::string& entry,
                     const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv{"ffprobe", "-v", "error"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"-select_streams", stream, "-show_entries", entry, "-of", "csv=p=0", file.string()});
  RunOptions o;
  o.limit = std::chrono::minutes(1);
  const auto r = run(argv, o);
  EXPECT_TRUE(r.ok()) << r.err;
  try {
    return std::stod(r.out);
  } catch (const std::exception&) {
    return -1;
  }
}

// Frames ffprobe decodes from the file's picture stream.
long long decoded_frames(const fs::path& file) {
  return std::llround(probed_number(file, "v:0", "stream=nb_read_frames", {"-count_frames"}));
}

// Everything in `dir` but `keep`.
std::vector<std::string> left_over(const fs::path& dir, const std::string& keep = {}) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != keep) names.push_back(e.path().filename().string());
  return names;
}

// The join's own working folders (links and lists) in the temporary folder.
std::set<std::string> work_folders() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("vistrel-join-") && name.size() == 19) names.insert(name);
  }
  return names;
}

std::unique_ptr<RecordingJoin> start_join(const Recording& r, const fs::path& target,
                                          std::function<void()> changed = {}) {
  std::string error;
  auto join = RecordingJoin::start(r, target.string(), &error, {}, std::move(changed));
  EXPECT_TRUE(join) << error;
  return join;
}

// Joins `r` into `target` and checks the file against the recording by ffprobe.
void expect_joined(const Recording& r, const fs::path& target, int audio_tracks) {
  // The window is woken through `changed`: it rings at least once, by the end.
  struct Rings {
    std::mutex mutex;
    std::condition_variable rang;
    int count = 0;
  };
  auto rings = std::make_shared<Rings>();
  const auto folders = work_folders();
  auto join = start_join(r, target, [rings] {
    {
      std::lock_guard lock(rings->mutex);
      ++rings->count;
    }
    rings->rang.notify_all();
  });
  ASSERT_TRUE(join);
  ASSERT_TRUE(join->wait(std::chrono::minutes(2)));
  {
    std::unique_lock lock(rings->mutex);
    EXPECT_TRUE(rings->rang.wait_for(lock, std::chrono::minutes(1), [&] { return rings->count > 0; }));
  }
  EXPECT_EQ(work_folders(), folders);
  ASSERT_EQ(join->state(), RecordingJoin::State::Done) << join->result_text();
  EXPECT_EQ(join->result_text(), "Recording saved as one file: " + target.filename().string());
  EXPECT_EQ(join->progress(), 1.0);
  EXPECT_EQ(left_over(target.parent_path(), "pieces"), std::vector<std::string>{target.filename().string()});
  const ProbeResult joined = probe_media(target.string());
  EXPECT_EQ(joined.total_frames, r.total_frames());
  EXPECT_EQ(decoded_frames(target), r.total_frames());
  EXPECT_TRUE(joined.tc_in_file);
  EXPECT_EQ(frames_to_tc(joined.start_frame, joined.base), r.start_tc());
  EXPECT_EQ(joined.audio_tracks, audio_tracks);
}

// Where the first sound track of `file` falls silent and sounds again, in seconds
// on the picture's clock (0 = the first frame), as ffmpeg's silence detector
// hears the decoded sound: a list of "silence_start" and "silence_end" times.
std::vector<std::pair<std::string, double>> silence_edges(const fs::path& file) {
  RunOptions o;
  o.limit = std::chrono::minutes(1);
  const auto r = run({"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-i", file.string(), "-map", "0:a:0", "-af",
                      "silencedetect=noise=-50dB:duration=0.1", "-f", "null", "-"},
                     o);
  EXPECT_TRUE(r.ok()) << r.err;
  const double picture = probed_number(file, "v:0", "stream=start_time");
  std::vector<std::pair<std::string, double>> edges;
  for (const std::string word : {"silence_start: ", "silence_end: "}) {
    for (std::size_t at = r.err.find(word); at != std::string::npos; at = r.err.find(word, at + 1))
      edges.emplace_back(word.substr(0, word.size() - 2), std::stod(r.err.substr(at + word.size())) - picture);
  }
  std::sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return edges;
}

}  // namespace

TEST(RecordingJoin, P2PiecesBecomeOneMovWithTheirChannelsAsTracks) {
  const auto dir = temp_dir("rec-join-p2");
  const auto card = dir / "pieces";
  recording_media::make_p2_recording(card, {"0001AB", "0002AB", "0003AB"});
  const Recording r = find_recording((card / "CONTENTS/VIDEO/0002AB.MXF").string());
  ASSERT_EQ(r.pieces.size(), 3u);
  expect_joined(r, dir / "interview.mov", 2);
}

TEST(RecordingJoin, ChaptersAndTransportStreamsInFoldersWithOddNames) {
  struct Case {
    std::string label;
    std::string folder;  // where the pieces lie
    std::string target;  // the joined file's name
  };
  const std::vector<Case> cases{
      {"plain", "pieces", "joined.mov"},
      {"quotes, dollar, semicolon, bar", "it's \"$HOME\"; a|b", "it's $(x); 'y'.mov"},
      {"line break and a leading dash", "-line\nbreak", "-new\nline.mov"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto dir = temp_dir("rec-join-chapters");
    const auto pieces = dir / "pieces" / c.folder;
    place(chapter("160x90", "25", 10, "01:00:00:00"), pieces / "GH010123.MP4");
    place(chapter("160x90", "25", 10, "01:00:00:10"), pieces / "GH020123.MP4");
    place(chapter("160x90", "25", 10, "01:00:00:20"), pieces / "GH030123.MP4");
    const Recording gopro = find_recording((pieces / "GH010123.MP4").string());
    ASSERT_EQ(gopro.pieces.size(), 3u);
    expect_joined(gopro, dir / c.target, 1);
  }
  const auto dir = temp_dir("rec-join-avchd");
  const fs::path stream = recording_media::make_avchd(dir / "pieces", 3, false);
  const Recording avchd = find_recording((stream / "00001.MTS").string());
  ASSERT_EQ(avchd.pieces.size(), 3u);
  auto join = start_join(avchd, dir / "avchd.mov");
  ASSERT_TRUE(join && join->wait(std::chrono::minutes(2)));
  ASSERT_EQ(join->state(), RecordingJoin::State::Done) << join->result_text();
  EXPECT_EQ(decoded_frames(dir / "avchd.mov"), avchd.total_frames());
  EXPECT_EQ(probe_media((dir / "avchd.mov").string()).audio_tracks, 1);
}

// Chapters as a camera writes them: each one's AAC sound begins with the
// encoder's priming packet, timed just before the chapter's first frame, so it
// overlaps the end of the chapter before; and a camera's sound may run a frame
// past the picture. The join keeps every frame, and each chapter's sound starts
// at its first frame. Tone and silence take turns from chapter to chapter, so
// the joined sound's edges show where each chapter's sound lies; 13 frames put
// the seams inside sound packets, and three seams would show a drift.
TEST(RecordingJoin, ChaptersWithPrimedSoundKeepEveryFrameAndTheirSoundAtTheirFrames) {
  struct Case {
    std::string label;
    int sound_beyond;  // frames of sound past each chapter's last picture
  };
  const std::vector<Case> cases{{"sound as long as the picture", 0}, {"sound a frame past the picture", 1}};
  constexpr int FRAMES = 13;
  constexpr double FPS = 25.0;
  constexpr double SOUND_PACKET = 1024 / 48000.0;
  const std::vector<std::string> starts{"01:00:00:00", "01:00:00:13", "01:00:01:01", "01:00:01:14"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto dir = temp_dir("rec-join-primed");
    for (std::size_t i = 0; i < starts.size(); ++i)
      place(recording_media::sounding_chapter("160x90", "25", FRAMES, starts[i], i % 2 == 1, c.sound_beyond),
            dir / "pieces" / ("GH0" + std::to_string(i + 1) + "0123.MP4"));
    const Recording r = find_recording((dir / "pieces" / "GH010123.MP4").string());
    ASSERT_EQ(r.pieces.size(), starts.size());
    expect_joined(r, dir / "joined.mov", 1);
    if (::testing::Test::HasFatalFailure()) return;

    // Silent from the second chapter's first frame to the third's, and from the
    // fourth's on.
    const std::vector<std::pair<std::string, double>> expected{
        {"silence_start", 1 * FRAMES / FPS}, {"silence_end", 2 * FRAMES / FPS}, {"silence_start", 3 * FRAMES / FPS}};
    const auto edges = silence_edges(dir / "joined.mov");
    ASSERT_GE(edges.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(edges[i].first, expected[i].first) << i;
      EXPECT_NEAR(edges[i].second, expected[i].second, SOUND_PACKET) << edges[i].first;
    }
  }
}

TEST(RecordingJoin, CancelEndsFfmpegAndLeavesNothingBehind) {
  const auto dir = temp_dir("rec-join-cancel");
  const auto first = dir / "pieces" / "GH010123.MP4";
  // Longer than ffmpeg's look ahead, so that it starts writing before it reaches
  // the second piece, which never delivers a byte: ffmpeg waits on it until ended.
  place(chapter("160x90", "25", 250, "01:00:00:00"), first);
  const auto stuck = dir / "pieces" / "GH020123.MP4";
  ASSERT_EQ(::mkfifo(stuck.c_str(), 0600), 0);
  Recording r = find_recording(first.string());
  ASSERT_EQ(r.pieces.size(), 1u);
  r.pieces.push_back(RecordingPiece{stuck.string(), {}, r.pieces[0].start_frame + 250, true, 10});
  const std::size_t children = running_children();
  const auto folders = work_folders();
  const auto target = dir / "joined.mov";
  auto join = start_join(r, target);
  ASSERT_TRUE(join);
  // The work file appears once ffmpeg has begun writing.
  const auto part = fs::path(target.string() + ".part.mov");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!fs::exists(part) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(part));
  EXPECT_EQ(join->state(), RecordingJoin::State::Running);
  join->cancel();
  ASSERT_TRUE(join->wait(std::chrono::minutes(1)));
  EXPECT_EQ(join->state(), RecordingJoin::State::Cancelled);
  EXPECT_EQ(join->result_text(), "Saving the recording cancelled.");
  EXPECT_EQ(left_over(dir, "pieces"), std::vector<std::string>{});
  EXPECT_EQ(running_children(), children);
  EXPECT_EQ(work_folders(), folders);
}

TEST(RecordingJoin, FailuresAndRefusalsLeaveNothingBehind) {
  const auto dir = temp_dir("rec-join-refused");
  const auto piece = dir / "pieces" / "GH010123.MP4";
  place(chapter("160x90", "25", 10, "01:00:00:00"), piece);
  const Recording r = find_recording(piece.string());
  std::string error;
  EXPECT_FALSE(RecordingJoin::start(r, piece.string(), &error));
  EXPECT_EQ(error, "The joined file cannot replace one of the recording's pieces.");
  EXPECT_FALSE(RecordingJoin::start(Recording{}, (dir / "x.mov").string(), &error));
  EXPECT_FALSE(RecordingJoin::start(r, (dir / "no-such-folder" / "x.mov").string(), &error));
  EXPECT_NE(error.find("Cannot write to the folder"), std::string::npos) << error;
  EXPECT_FALSE(RecordingJoin::start(r, (dir / "x.mov").string(), &error, (dir / "no-ffmpeg").string()));
  EXPECT_NE(error.find("Cannot start ffmpeg"), std::string::npos) << error;

  // A piece that vanished after the look-up: ffmpeg fails and says why.
  const auto folders = work_folders();
  Recording gone = r;
  gone.pieces.push_back(RecordingPiece{(dir / "pieces" / "GH020123.MP4").string(), {}, 0, false, 10});
  auto join = start_join(gone, dir / "joined.mov");
  ASSERT_TRUE(join && join->wait(std::chrono::minutes(1)));
  EXPECT_EQ(join->state(), RecordingJoin::State::Failed);
  EXPECT_TRUE(join->result_text().starts_with("Saving the recording failed")) << join->result_text();
  EXPECT_EQ(left_over(dir, "pieces"), std::vector<std::string>{});
  EXPECT_EQ(left_over(dir / "pieces"), std::vector<std::string>{"GH010123.MP4"});
  EXPECT_EQ(work_folders(), folders);
}

TEST(FfmpegReport, ProgressIsTheLastReportedTimeOverTheLength) {
  struct Case {
    std::string report;
    double duration;
    std::optional<double> fraction;
  };
  const std::vector<Case> cases{
      {"frame=1\nout_time_us=500000\nprogress=continue\n", 2.0, 0.25},
      {"out_time_us=500000\nprogress=continue\nout_time_ms=1500000\nprogress=continue\n", 2.0, 0.75},
      {"out_time_ms=1000000\nprogress=continue\nout_time_ms=5000000\nprogress=continue\n", 10.0, 0.5},
      {"out_time_us=9000000\n", 2.0, 1.0},
      {"out_time_ms=-23000\n", 10.0, 0.0},
      {"out_time_us=500000\nprogress=end\n", 2.0, 1.0},
      {"out_time_ms=2500000", 10.0, 0.25},  // the last line not ended yet
      {"out_time_us=N/A\n", 2.0, std::nullopt},
      {"frame=3\nprogress=continue\n", 2.0, std::nullopt},
      {"", 2.0, std::nullopt},
      {"out_time_us=500000\n", 0.0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tavlo_core::ffmpeg_progress(c.report, c.duration), c.fraction) << c.report;
}

TEST(FfmpegReport, LastLineSkipsBlankAndProgressLines) {
  EXPECT_EQ(tavlo_core::last_line("a\nb\n\n  \n"), "b");
  EXPECT_EQ(tavlo_core::last_line("frame=1\rframe=2\r/x.mov: Invalid data found when processing input\n"),
            "/x.mov: Invalid data found when processing input");
  EXPECT_EQ(tavlo_core::last_line(""), "");
}
