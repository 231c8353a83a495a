// LevelReader with the real ffmpeg and ffprobe on generated sound files.

#include <gtest/gtest.h>

#include "tests/support/ready_count.h"
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "core/process.h"
#include "services/tavlo_levels.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_media.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavlo_levels::LevelReader;

namespace {

// A sine of the given peak amplitude (0..1) on every channel.
std::string sine(double amplitude, double seconds, int channels = 1) {
  // The amplitude becomes a factor in ffmpeg's expression: 0.5 gives "0.500000*sin(2*PI*440*t)", a
  // 440 Hz tone whose peak is 20*log10(0.5), about -6.02 dB.
  std::string expr = std::to_string(amplitude) + "*sin(2*PI*440*t)";
  std::string all = expr;
  // aevalsrc takes one expression per channel, separated by "|". The first is already in the
  // string, so the loop starts at 1 and two channels give the same expression twice.
  for (int c = 1; c < channels; ++c) all += "|" + expr;
  return "aevalsrc=" + all + ":s=48000:d=" + std::to_string(seconds);
}

// One second of digital silence, then one second of a sine peaking just under full scale.
fs::path silence_then_burst() {
  return vistrel_test::make_fixture(
      "levels_silence_then_burst.wav",
      {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo:d=1", "-f", "lavfi", "-i", sine(0.99, 1, 2), "-filter_complex",
       "[0][1]concat=n=2:v=0:a=1", "-c:a", "pcm_s16le"});
}

// Twenty minutes of silence: an ffmpeg pass over it lasts a few seconds.
fs::path long_silence() {
  return vistrel_test::make_fixture("levels_long_silence.flac",
                                    {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo:d=1200", "-c:a", "flac"});
}

// Four minutes of stereo sound whose loudness swells and falls every seven seconds.
fs::path long_swelling() {
  return vistrel_test::make_fixture(
      "levels_long_swelling_240.m4a",
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=240", "-af",
       "volume='0.5+0.45*sin(2*PI*t/7)':eval=frame,aformat=channel_layouts=stereo", "-c:a", "aac", "-b:a", "64k"});
}

// Collects until `tracks` results are in (or a generous limit ran out).
void wait_ready(LevelReader& r, int tracks, std::chrono::seconds limit = 120s) {
  // Running out of time is not reported here, so callers assert ready() afterwards. The steady
  // clock keeps the limit right when the system time is changed.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (r.ready() < tracks && std::chrono::steady_clock::now() < end) {
    // Results are stored by collect() on this thread; a loop that only slept and asked ready()
    // would not take them in.
    r.collect();
    std::this_thread::sleep_for(20ms);
  }
}

// Our own children named ffmpeg.
std::vector<pid_t> ffmpeg_children() {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    // In /proc only the folders with purely numeric names are processes; this also makes the
    // std::stoi below valid.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    // A process can end between the listing and this read. The text is then empty, no parentheses
    // are found and the entry is skipped.
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself contain blanks or parentheses, hence
    // the first "(" and the last ")". From "4711 (ffmpeg) S 4700 ..." come the name ffmpeg, the
    // state S and the parent 4700.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    // The parent check leaves out any ffmpeg that another program or a test process running beside
    // this one has started.
    if (ppid == ::getpid() && comm == "ffmpeg") out.push_back(std::stoi(name));
  }
  return out;
}

// Polls until a child shows up, and answers -1 when a minute passes without one. Callers must
// check for a positive id before they go on, since -1 names no process to wait for.
pid_t wait_for_ffmpeg() {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    const auto pids = ffmpeg_children();
    if (!pids.empty()) return pids.front();
    std::this_thread::sleep_for(5ms);
  }
  return -1;
}

// An ended child keeps its /proc entry until its parent has waited for it, so this is true only
// once the process has both ended and been reaped. A zombie still counts as present.
bool gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

bool wait_gone(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!gone(pid) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  // Asks once more instead of reporting how the loop ended, so a process that vanishes right at
  // the limit still counts as gone.
  return gone(pid);
}

// Sets PATH for one test and puts the old one back.
class PathOverride {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv need
  // not survive a change of the variable. The null check covers an unset PATH, from which a
  // std::string may not be built.
  explicit PathOverride(const std::string& value) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

}  // namespace

TEST(LevelReader, SilenceThenBurstGivesSilentAndClippingSlots) {
  auto r = tavlo_levels::make_level_reader();
  const fs::path clip = silence_then_burst();
  ASSERT_TRUE(r->start(clip.string(), 1));
  EXPECT_EQ(r->path(), clip.string());
  wait_ready(*r, 1);
  ASSERT_EQ(r->ready(), 1);

  ASSERT_TRUE(r->level_at(0, 0.5));
  EXPECT_DOUBLE_EQ(*r->level_at(0, 0.5), tavlo_levels::FLOOR_DB);
  EXPECT_STREQ(tavlo_levels::db_to_shade(r->level_at(0, 0.5)), tavlo_levels::SILENCE);
  ASSERT_TRUE(r->level_at(0, 1.5));
  // The burst peaks at 0.99 of full scale, which is 20*log10(0.99), about -0.09 dB. The time 1.5 s
  // lies in the middle of the burst, well away from its edge at 1 s.
  EXPECT_GE(*r->level_at(0, 1.5), tavlo_levels::CLIP_DB);
  EXPECT_STREQ(tavlo_levels::db_to_shade(r->level_at(0, 1.5)), tavlo_levels::CLIP);
  // The same clipping level gives the OFF shade once the second argument is false, so that
  // argument outranks the level.
  EXPECT_STREQ(tavlo_levels::db_to_shade(r->level_at(0, 1.5), false), tavlo_levels::OFF);

  EXPECT_EQ(r->level_at(0, -3.0), r->level_at(0, 0.0));  // before the start: the first slot
  EXPECT_FALSE(r->level_at(0, 2.5));                     // beyond the last slot
  EXPECT_FALSE(r->level_at(1, 0.5));                     // a track without results
  EXPECT_STREQ(tavlo_levels::db_to_shade(r->level_at(1, 0.5)), tavlo_levels::UNKNOWN);
}

TEST(LevelReader, EachStreamOfAFileIsItsOwnTrack) {
  // The picture is mapped first and is stream 0 of the file. Track numbers count sound streams
  // only, so track 0 is the 0.5 sine and track 1 the 0.1 sine.
  const fs::path clip =
      vistrel_test::make_fixture("levels_two_streams.mov", {"-f",   "lavfi",    "-i",   "testsrc2=s=320x180:r=25:d=2",
                                                            "-f",   "lavfi",    "-i",   sine(0.5, 2),
                                                            "-f",   "lavfi",    "-i",   sine(0.1, 2),
                                                            "-map", "0",        "-map", "1",
                                                            "-map", "2",        "-c:v", "libx264",
                                                            "-c:a", "pcm_s16le"});
  auto r = tavlo_levels::make_level_reader();
  ASSERT_TRUE(r->start(clip.string(), 2));
  wait_ready(*r, 2);
  ASSERT_EQ(r->ready(), 2);
  ASSERT_TRUE(r->level_at(0, 1.0) && r->level_at(1, 1.0));
  // The expected values are 20*log10(0.5) = -6.02 and 20*log10(0.1) = -20. They lie far enough
  // apart that swapped tracks would fail both checks.
  EXPECT_NEAR(*r->level_at(0, 1.0), -6.02, 0.2);
  EXPECT_NEAR(*r->level_at(1, 1.0), -20.0, 0.2);
}

TEST(LevelReader, CardAudioFilesAreTracksInOrder) {
  // Each file has its own loudness, about -0.92, -6.02, -12.04 and -20 dB, so a file measured
  // under the wrong track number shows up as a wrong level.
  const double amplitudes[] = {0.9, 0.5, 0.25, 0.1};
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i)
    files.push_back(vistrel_test::make_fixture(
                        "levels_card_A0" + std::to_string(i + 1) + ".MXF",
                        {"-f", "lavfi", "-i", sine(amplitudes[i], 2), "-c:a", "pcm_s24le", "-f", "mxf_opatom"})
                        .string());
  auto r = tavlo_levels::make_level_reader();
  ASSERT_TRUE(r->start_files(files));
  EXPECT_EQ(r->path(), files.front());
  wait_ready(*r, 4);
  ASSERT_EQ(r->ready(), 4);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(r->level_at(i, 1.0)) << i;
    EXPECT_NEAR(*r->level_at(i, 1.0), 20.0 * std::log10(amplitudes[i]), 0.2) << "track " << i;
  }
}

TEST(LevelReader, StreamWithoutDecoderGetsAnEmptyResultWithoutAnFfmpegRun) {
  // stream 1 carries a sound format no decoder knows ("unknown" to ffprobe)
  const fs::path base = vistrel_test::make_fixture(
      "levels_aac_and_pcm.mov", {"-f", "lavfi", "-i", sine(0.5, 2), "-f", "lavfi", "-i", sine(0.5, 2), "-map", "0",
                                 "-map", "1", "-c:a:0", "aac", "-c:a:1", "pcm_s16le"});
  std::ifstream in(base, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "sowt" is QuickTime's tag for little-endian PCM, here the format of the second sound stream.
  // The replacement has the same four bytes of length, so the sizes and offsets stored in the file
  // stay right and only the format becomes unknown.
  const size_t tag = bytes.find("sowt");
  ASSERT_NE(tag, std::string::npos);
  bytes.replace(tag, 4, "qqqq");
  const fs::path dir = vistrel_test::temp_dir("levels-unknown");
  const fs::path clip = dir / "phone.mov";
  vistrel_test::write_file(clip, bytes);

  auto r = tavlo_levels::make_level_reader();
  ASSERT_TRUE(r->start(clip.string(), 2));
  wait_ready(*r, 2);
  // Both tracks have a result; the second one is empty, which only the
  // pre-check gives (an ffmpeg run that fails delivers nothing).
  ASSERT_EQ(r->ready(), 2);
  EXPECT_TRUE(r->level_at(0, 1.0));
  EXPECT_FALSE(r->level_at(1, 1.0));
  EXPECT_STREQ(tavlo_levels::db_to_shade(r->level_at(1, 1.0)), tavlo_levels::UNKNOWN);
  fs::remove_all(dir);
}

TEST(LevelReader, BadFilesGiveNoLevelsAndTheWorkerGoesOn) {
  const fs::path dir = vistrel_test::temp_dir("levels-bad");
  vistrel_test::write_file(dir / "empty.wav", "");
  vistrel_test::write_file(dir / "noise.mxf", std::string(50000, '\x5a'));
  std::ifstream in(silence_then_burst(), std::ios::binary);
  std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The cut at 30 bytes falls inside the format chunk, which starts at byte 12 with an 8-byte
  // header and at least 16 bytes of content. The file is recognisable as WAV but has no samples.
  vistrel_test::write_file(dir / "truncated.wav", wav.substr(0, 30));
  {
    std::ofstream(dir / "huge.wav").close();
    // Growing an empty file sets its length to 4 GiB of zeros without writing them; on file
    // systems with holes it takes hardly any disk space.
    fs::resize_file(dir / "huge.wav", 4ull << 30);
  }
  const fs::path picture_only = vistrel_test::make_fixture(
      "levels_picture_only.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=1", "-c:v", "libx264"});
  // The good file comes last on purpose: it is reached only if the worker outlives the six bad
  // ones before it. The order also fixes the indexes used below, 0 to 5 for the bad files and 6
  // for the good one.
  const std::vector<std::string> files{(dir / "empty.wav").string(),     (dir / "noise.mxf").string(),
                                       (dir / "truncated.wav").string(), (dir / "huge.wav").string(),
                                       (dir / "missing.wav").string(),   picture_only.string(),
                                       silence_then_burst().string()};
  auto r = tavlo_levels::make_level_reader();
  ASSERT_TRUE(r->start_files(files));
  // Tracks are measured in order: once the last one is in, the others are done.
  const auto end = std::chrono::steady_clock::now() + 120s;
  // Waiting for seven ready tracks would use up the whole limit, since the bad files do not count
  // as ready. The loop therefore asks for a level inside the last file's burst.
  while (!r->level_at(6, 1.5) && std::chrono::steady_clock::now() < end) {
    r->collect();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(r->level_at(6, 1.5));
  EXPECT_EQ(r->ready(), 1);
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(r->level_at(i, 0.0)) << files[i];
  fs::remove_all(dir);
}

TEST(LevelReader, NewClipWhileFfmpegRunsDropsTheOldResultAndEndsItsFfmpeg) {
  const fs::path first = long_silence();
  const fs::path second = silence_then_burst();
  auto r = tavlo_levels::make_level_reader();
  ASSERT_TRUE(r->start(first.string(), 1));
  // Waiting for the child makes sure the first pass is really running when the second start comes.
  // Without it the old clip might be dropped before any ffmpeg existed, and the test would prove
  // nothing.
  const pid_t old_ffmpeg = wait_for_ffmpeg();
  ASSERT_GT(old_ffmpeg, 0);
  ASSERT_TRUE(r->start(second.string(), 1));
  EXPECT_TRUE(wait_gone(old_ffmpeg));
  wait_ready(*r, 1);
  ASSERT_EQ(r->ready(), 1);
  // The stored track is the burst of the second clip, never the first clip's silence.
  for (int i = 0; i < 20; ++i) {
    // Collecting again for about 200 ms (20 rounds of 10 ms) gives a late result of the old pass
    // the chance to turn up and spoil the track.
    r->collect();
    ASSERT_TRUE(r->level_at(0, 1.5));
    EXPECT_GE(*r->level_at(0, 1.5), tavlo_levels::CLIP_DB);
    // Only the twenty-minute clip has sound data at 30 s; the second one ends at 2 s. A value here
    // would have to come from the old pass.
    EXPECT_FALSE(r->level_at(0, 30.0));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(r->path(), second.string());
}

TEST(LevelReader, StopEndsFfmpegAndNothingArrives) {
  auto r = tavlo_levels::make_level_reader();
  ASSERT_TRUE(r->start(long_silence().string(), 1));
  const pid_t ffmpeg = wait_for_ffmpeg();
  ASSERT_GT(ffmpeg, 0);
  r->stop();
  EXPECT_TRUE(wait_gone(ffmpeg));
  for (int i = 0; i < 10; ++i) {
    // A single call could come too early to see a straggler, so the queue is asked ten times over
    // about 200 ms after the stop.
    EXPECT_EQ(r->collect(), 0);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(r->ready(), 0);
  EXPECT_FALSE(r->level_at(0, 0.0));
}

TEST(LevelReader, DestroyingTheReaderLeavesNoFfmpeg) {
  // Declared outside the block so that the process id is still known after the reader has been
  // destroyed.
  pid_t ffmpeg = -1;
  {
    auto r = tavlo_levels::make_level_reader();
    ASSERT_TRUE(r->start(long_silence().string(), 1));
    ffmpeg = wait_for_ffmpeg();
    ASSERT_GT(ffmpeg, 0);
  }
  // The destructor joined its workers, which ended and reaped their ffmpeg.
  EXPECT_TRUE(gone(ffmpeg));
  EXPECT_TRUE(ffmpeg_children().empty());
}

using vistrel_test::ReadyCount;

// Collects until `tracks` tracks have ended their pass; answers how many results
// were stored on the way.
int stored_until_ready(LevelReader& r, int tracks, std::chrono::seconds limit = 120s) {
  int stored = 0;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (r.ready() < tracks && std::chrono::steady_clock::now() < end) {
    stored += r.collect();
    // The second check skips the pause when the collect just made brought the last track in.
    if (r.ready() < tracks) std::this_thread::sleep_for(10ms);
  }
  return stored;
}

TEST(LevelReader, ReadyIsCalledOncePerResultAndAReplacedOneNeverAgain) {
  const std::string clip = silence_then_burst().string();
  auto r = tavlo_levels::make_level_reader();
  ReadyCount first, second;
  r->on_ready(first.callback());
  // The same clip given twice makes two separate tracks, so the count covers announcements from
  // more than one pass.
  ASSERT_TRUE(r->start_files({clip, clip}));
  const int stored = stored_until_ready(*r, 2);
  ASSERT_EQ(r->ready(), 2);
  // Every stored result was announced once: the pieces of a running pass and each
  // track's last one.
  EXPECT_GE(stored, 2);
  // Compares two independent counts: the calls that reached the callback and the results that
  // collect() reported as stored. A missing or doubled call makes them differ.
  EXPECT_EQ(first.now(), stored);

  r->on_ready(second.callback());
  EXPECT_EQ(first.holders(), 0) << "the reader still keeps the replaced callback";
  ASSERT_TRUE(r->start(clip, 1));
  const int stored_again = stored_until_ready(*r, 1);
  ASSERT_EQ(r->ready(), 1);
  EXPECT_EQ(second.now(), stored_again);
  // The first counter must still hold its old value after a complete second pass, which shows that
  // replacing the callback also ends its calls.
  EXPECT_EQ(first.now(), stored);
}

TEST(LevelReader, DestroyedWithReadySetNeverCallsItAfterwards) {
  ReadyCount ready;
  {
    auto r = tavlo_levels::make_level_reader();
    r->on_ready(ready.callback());
    ASSERT_TRUE(r->start(long_silence().string(), 1));
    // The pass hands its first settled slots over while it runs.
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (ready.now() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    // At least one call must have come before the block ends; otherwise the reader would be
    // destroyed without its callback ever having been in use.
    ASSERT_GE(ready.now(), 1);
  }
  EXPECT_EQ(ready.holders(), 0) << "a callback outlived its reader";
}

// Covers the refusals: an empty path, a track count of zero or less, an empty file list, and tools
// that cannot be found. None of them may leave a result behind.
TEST(LevelReader, RefusesWhatCannotBeMeasured) {
  auto r = tavlo_levels::make_level_reader();
  const std::string clip = silence_then_burst().string();
  EXPECT_FALSE(r->start("", 1));
  EXPECT_FALSE(r->start(clip, 0));
  EXPECT_FALSE(r->start(clip, -2));
  EXPECT_FALSE(r->start_files({}));
  EXPECT_EQ(r->path(), "");
  {
    const fs::path empty_dir = vistrel_test::temp_dir("levels-nopath");
    // An empty folder as the whole PATH hides ffmpeg and ffprobe. The clip was made beforehand,
    // because making it needs ffmpeg, and the block's end brings the old PATH back.
    PathOverride no_tools(empty_dir.string());
    EXPECT_FALSE(r->start(clip, 1));
    EXPECT_FALSE(r->start_files({clip}));
    fs::remove_all(empty_dir);
  }
  EXPECT_EQ(r->collect(), 0);
  EXPECT_EQ(r->ready(), 0);
}

TEST(LevelReader, StartEmptiesTheStoredTracks) {
  auto r = tavlo_levels::make_level_reader();
  ASSERT_TRUE(r->start(silence_then_burst().string(), 1));
  wait_ready(*r, 1);
  ASSERT_EQ(r->ready(), 1);
  // Even a start that is refused drops the earlier clip's levels, so a false answer does not mean
  // that the old tracks are still there.
  EXPECT_FALSE(r->start("", 1));
  EXPECT_EQ(r->ready(), 0);
  EXPECT_FALSE(r->level_at(0, 1.5));
}

TEST(LevelsModule, DescriptorListsWhatTheTableCarries) {
  const tavlo::ModuleDescriptor* d = vistrel_module_tavlo_levels();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "tavlo_levels");
  EXPECT_STREQ(d->version, tavlo_levels::LEVELS_VERSION);
  for (const char* name : {"LevelReader", "LevelReader.start", "LevelReader.start_files", "LevelReader.start_recording", "LevelReader.stop",
                           "LevelReader.collect", "LevelReader.ready", "LevelReader.level_at", "LevelReader.on_ready",
                           "db_to_shade", "SHADES", "make_level_reader"})
    EXPECT_TRUE(tavlo::provides(*d, name)) << name;
  // The cast checks nothing at run time. The name and version are compared first, but the table's
  // layout has to match tavlo_levels::Api by agreement.
  const auto* api = static_cast<const tavlo_levels::Api*>(d->api);
  EXPECT_STREQ(api->db_to_shade(-3.0, true), "#8CE99A");
  EXPECT_EQ(api->SHADES->size(), 6u);
  EXPECT_DOUBLE_EQ(api->SLOT, 0.04);
  EXPECT_EQ(api->WINDOW, 2048);
  auto r = api->make_level_reader();
  EXPECT_EQ(r->ready(), 0);
}

TEST(LevelReader, LongClipShowsItsStartWhileThePassRunsAndTheFinishedPassAgrees) {
  const fs::path clip = long_swelling();
  ASSERT_FALSE(clip.empty());
  auto r = tavlo_levels::make_level_reader();
  ASSERT_TRUE(r->start(clip.string(), 1));
  // Asks for the middle of a slot, so rounding cannot tip the time into a neighbour: slot 0 is
  // read at 0.02 s and slot 1 at 0.06 s.
  auto at = [&](std::size_t slot) { return r->level_at(0, (static_cast<double>(slot) + 0.5) * tavlo_levels::SLOT); };
  // Wait for the first value at the start of the clip, then note what has
  // arrived so far and whether the pass was still running.
  std::vector<double> early;
  bool pass_running = false;
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < end) {
    r->collect();
    if (at(0)) {
      // Read before any further collect(), so it belongs to the same state as the value just
      // found. A level with ready() still 0 means a part has arrived and the pass is not finished.
      pass_running = r->ready() == 0;
      // Stops at the first slot without a value, so this keeps the unbroken run of levels from the
      // start of the clip.
      for (std::size_t i = 0; at(i); ++i) early.push_back(*at(i));
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(early.empty());
  EXPECT_TRUE(pass_running);
  // The clip has 240 s, or 6000 slots of 0.04 s. Fewer than 5000 of them may be in at this point.
  EXPECT_LT(static_cast<double>(early.size()) * tavlo_levels::SLOT, 200.0);  // the tail is still to come
  wait_ready(*r, 1);
  ASSERT_EQ(r->ready(), 1);
  // Compared exactly, not within a tolerance: a slot handed over early must already be final, and
  // the finished pass may not change it.
  for (std::size_t i = 0; i < early.size(); ++i) ASSERT_EQ(at(i), early[i]) << "slot " << i;
  // 235 s is slot 5875, close to the end, so the finished track has to hold the tail that the
  // early part lacked.
  EXPECT_TRUE(at(static_cast<std::size_t>(235.0 / tavlo_levels::SLOT)).has_value());
  // The levels follow the swell: over its first 7 s loud and quiet slots both occur.
  double low = 0, high = -200;
  for (std::size_t i = 0; i < static_cast<std::size_t>(7.0 / tavlo_levels::SLOT); ++i)
    low = std::min(low, *at(i)), high = std::max(high, *at(i));
  // The volume moves between 0.05 and 0.95, a ratio of 19 or about 25.6 dB. The limit of 12 dB
  // leaves room for the AAC coding and for the averaging of the swell within a slot.
  EXPECT_GT(high - low, 12.0);

  // Another clip while the long one's pass runs: nothing of the old pass
  // reaches the new clip's tracks.
  ASSERT_TRUE(r->start(clip.string(), 1));
  while (!at(0)) {
    r->collect();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(r->start(silence_then_burst().string(), 1));
  // Checked before the next collect(), so it shows that start itself empties the track and does
  // not wait for the new clip's first result.
  EXPECT_FALSE(at(0).has_value());
  wait_ready(*r, 1);
  EXPECT_FALSE(r->level_at(0, 10.0).has_value());  // the short clip ends after two seconds
  EXPECT_TRUE(r->level_at(0, 1.5).has_value());
}

namespace {

// The level reader's own working folders (links and lists) in the temporary folder.
std::set<std::string> level_folders() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    if (e.path().filename().string().starts_with("vistrel-peaks-")) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

// A recording split over two chapters of one second each: the track runs over both
// in order, so each piece's sound lies at its place in the recording's time.
TEST(LevelReader, ARecordingsTrackRunsOverItsPiecesAtTheRecordingsTime) {
  struct Case {
    const char* label;
    bool first_silent;
  };
  // Both orders are run because the two chapters are equally long: pieces joined the wrong way
  // round would swap silence and tone and fail.
  for (const Case& c : {Case{"silence, then a tone", true}, Case{"a tone, then silence", false}}) {
    SCOPED_TRACE(c.label);
    // The folder name holds blanks, both kinds of quotes, a dollar sign, a semicolon and a bar,
    // which would break a path passed on unquoted through a shell or an ffmpeg list.
    const auto dir = vistrel_test::temp_dir("levels-recording") / "it's \"$x\"; a|b";
    recording_media::place(recording_media::sounding_chapter("160x90", "25", 25, "01:00:00:00", c.first_silent),
                           dir / "GH010123.MP4");
    recording_media::place(recording_media::sounding_chapter("160x90", "25", 25, "01:00:01:00", !c.first_silent),
                           dir / "GH020123.MP4");
    // The search starts from the second chapter and must still find both; the path check below
    // shows that the first piece leads.
    const tavlo_core::Recording recording = tavlo_core::find_recording((dir / "GH020123.MP4").string());
    ASSERT_EQ(recording.pieces.size(), 2u);
    // Taken before the start, so folders left by other runs are in both sets and only a folder
    // from this pass can make them differ.
    const auto folders = level_folders();
    auto r = tavlo_levels::make_level_reader();
    ASSERT_TRUE(r->start_recording(recording, 1));
    EXPECT_EQ(r->path(), recording.pieces.front().path);
    wait_ready(*r, 1);
    ASSERT_EQ(r->ready(), 1);
    for (const double t : {0.1, 0.5, 0.9, 1.1, 1.5, 1.9}) {
      // True when the time lies in the silent chapter. With the silence first, 0.5 s gives true ==
      // true, silent, and 1.5 s gives false == true, tone; with the tone first both turn round.
      const bool silent = (t < 1.0) == c.first_silent;
      const auto db = r->level_at(0, t);
      ASSERT_TRUE(db) << t;
      if (silent)
        EXPECT_LT(*db, tavlo_levels::SILENT_DB) << t;
      else
        EXPECT_NEAR(*db, -18.1, 1.0) << t;  // the chapters' tone
    }
    EXPECT_FALSE(r->level_at(0, 2.2)) << "the recording ends with its last piece";
    EXPECT_EQ(level_folders(), folders) << "the links are gone with the pass";
  }
}

TEST(LevelReader, AP2RecordingsTracksAreEachChannelsFilesInOrder) {
  const auto card = vistrel_test::temp_dir("levels-p2-recording") / "CARD";
  recording_media::make_p2_recording(card, {"0001AB", "0002AB", "0003AB"});
  const tavlo_core::Recording recording =
      tavlo_core::find_recording((card / "CONTENTS" / "VIDEO" / "0002AB.MXF").string());
  ASSERT_EQ(recording.pieces.size(), 3u);
  auto r = tavlo_levels::make_level_reader();
  ASSERT_TRUE(r->start_recording(recording, 2));
  wait_ready(*r, 2);
  ASSERT_EQ(r->ready(), 2);
  // Three pieces of 0.4 s: every piece's channel file is heard in its place (at
  // slots where a window of 2048 samples begins).
  for (int track = 0; track < 2; ++track)
    for (const double t : {0.22, 0.66, 1.02}) {
      // The three times fall one into each piece: 0.22 s into 0 to 0.4, 0.66 s into 0.4 to 0.8 and
      // 1.02 s into 0.8 to 1.2.
      ASSERT_TRUE(r->level_at(track, t)) << track << " at " << t;
      EXPECT_NEAR(*r->level_at(track, t), -18.1, 1.0) << track << " at " << t;
    }
  EXPECT_FALSE(r->level_at(0, 1.3));
}

TEST(LevelReader, ARecordingWhosePieceVanishedEndsBeforeItAndNothingHangs) {
  const auto dir = vistrel_test::temp_dir("levels-recording-gone");
  recording_media::place(recording_media::sounding_chapter("160x90", "25", 25, "01:00:00:00"), dir / "GH010123.MP4");
  recording_media::place(recording_media::sounding_chapter("160x90", "25", 25, "01:00:01:00"), dir / "GH020123.MP4");
  const tavlo_core::Recording recording = tavlo_core::find_recording((dir / "GH010123.MP4").string());
  ASSERT_EQ(recording.pieces.size(), 2u);
  // Removed only after the search, so the recording still lists two pieces and the reader meets
  // the gap while it works.
  fs::remove(dir / "GH020123.MP4");
  auto r = tavlo_levels::make_level_reader();
  ASSERT_TRUE(r->start_recording(recording, 1));
  wait_ready(*r, 1);
  // The track still becomes ready although a piece is gone: what came before the gap is kept, and
  // the time after it has no level.
  ASSERT_EQ(r->ready(), 1);
  ASSERT_TRUE(r->level_at(0, 0.5));
  EXPECT_NEAR(*r->level_at(0, 0.5), -18.1, 1.0);
  EXPECT_FALSE(r->level_at(0, 1.5));
  EXPECT_TRUE(ffmpeg_children().empty());
  // A recording without pieces is refused, and the refusal also clears the track measured just
  // before.
  EXPECT_FALSE(r->start_recording(tavlo_core::Recording{}, 1));
  EXPECT_EQ(r->ready(), 0);
}
