// The engine on a recording of three pieces of 100 frames, 1280x720 H.264,
// every frame carrying its number in the recording, printed (not asserted),
// for two kinds of recording: chapters (GoPro-style MP4 with sound as long,
// played as mpv's timeline of the files) and AVCHD (one H.264/AC-3 transport
// stream cut into 00000.MTS.., played as the one stream they were cut from):
//  - 1x playback over a seam: pictures presented against frames moved on
//    (a dropped or repeated frame shows as a difference), and the longest wait
//    between two pictures next to the seam against the median;
//  - a step over a seam against a step inside a piece, forwards and backwards
//    (time until the frame is on screen; goal: within 1.5x);
//  - the reverse shuttle at -1x: its speed in frames a second before and after
//    the seam, and the longest wait between two pictures;
// and the 1x run over a chapter set whose first chapter's sound is 0.4 s short.
// Usage: bench_recording_engine (fixtures in $VISTREL_FIXTURE_DIR)
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/measure.h"
#include "core/process.h"
#include "player/tavlo_player.h"
#include "tests/player/engine_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vistrel_bench::median;
using vistrel_bench::ms_since;

constexpr int PIECE = 100;

std::string pattern(int offset) {
  return "geq=lum='255*mod(floor((N+" + std::to_string(offset) + ")/pow(2,floor(X*" +
         std::to_string(engine_test::CODE_BITS) + "/W))),2)':cb=128:cr=128";
}

// Chapter `index`; its sound `sound_frames` frames long (as long as its picture
// unless said).
std::string chapter(int index, int sound_frames = PIECE) {
  char tc[16];
  std::snprintf(tc, sizeof tc, "01:00:%02d:%02d", index * PIECE / 25, index * PIECE % 25);
  return vistrel_test::make_fixture(
             "bench_recording_chapter_" + std::to_string(index) +
                 (sound_frames == PIECE ? "_even_sound" : "_sound_" + std::to_string(sound_frames)) + ".mp4",
             {"-f",        "lavfi",
              "-i",        "color=c=black:s=1280x720:r=25:d=" + std::to_string(PIECE / 25.0),
              "-f",        "lavfi",
              "-i",        "sine=f=440:sample_rate=48000:d=" + std::to_string(sound_frames / 25.0),
              "-vf",       pattern(index * PIECE),
              "-c:v",      "libx264",
              "-preset",   "veryfast",
              "-g",        "25",
              "-bf",       "2",
              "-pix_fmt",  "yuv420p",
              "-c:a",      "aac",
              "-timecode", tc,
              "-f",        "mp4"})
      .string();
}

// The same frames as one transport stream with AC-3 sound, GOP 25, cut into
// three files of PIECE frames whose clock runs on, in a fresh folder.
std::vector<std::string> avchd_pieces() {
  const std::string seconds = std::to_string(3 * PIECE / 25.0);
  const std::string whole =
      vistrel_test::make_fixture("bench_recording_avchd_even_sound.ts", {"-f",
                                                                         "lavfi",
                                                                         "-i",
                                                                         "color=c=black:s=1280x720:r=25:d=" + seconds,
                                                                         "-f",
                                                                         "lavfi",
                                                                         "-i",
                                                                         "sine=f=440:sample_rate=48000:d=" + seconds,
                                                                         "-vf",
                                                                         pattern(0),
                                                                         "-c:v",
                                                                         "libx264",
                                                                         "-preset",
                                                                         "veryfast",
                                                                         "-g",
                                                                         "25",
                                                                         "-keyint_min",
                                                                         "25",
                                                                         "-sc_threshold",
                                                                         "0",
                                                                         "-bf",
                                                                         "2",
                                                                         "-pix_fmt",
                                                                         "yuv420p",
                                                                         "-c:a",
                                                                         "ac3",
                                                                         "-f",
                                                                         "mpegts"})
          .string();
  const auto stream = vistrel_test::temp_dir("bench_recording_avchd") / "BDMV" / "STREAM";
  std::filesystem::create_directories(stream);
  const auto r = tavlo_core::run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", whole, "-c", "copy", "-f",
                                  "segment", "-segment_time", std::to_string(PIECE / 25.0), "-segment_format", "mpegts",
                                  (stream / "%05d.MTS").string()});
  if (!r.ok()) std::printf("ffmpeg failed: %s%s\n", r.error.c_str(), r.err.c_str());
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.MTS", i);
    paths.push_back((stream / name).string());
  }
  return paths;
}

struct Seen {
  std::uint64_t serial;
  int index;
  Clock::time_point at;
};

// Pictures presented while a run at `rate` goes from `from` until `until`.
std::vector<Seen> watch(tavlo_player::Player& p, double rate, int from, int until) {
  p.seek_frame(from);
  engine_test::shown_after_settle(p, from);
  std::vector<Seen> seen;
  p.play(rate);
  const int dir = rate > 0 ? 1 : -1;
  const auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline) {
    const auto f = p.last_presented();
    const auto index = engine_test::decode_index(f);
    if (index && (seen.empty() || seen.back().serial != f.serial)) seen.push_back({f.serial, *index, f.presented_at});
    if (index && dir * (*index - until) >= 0) break;
    std::this_thread::sleep_for(1ms);
  }
  p.pause();
  p.wait_settled(20s);
  return seen;
}

double gap_ms(const Seen& a, const Seen& b) { return std::chrono::duration<double, std::milli>(b.at - a.at).count(); }

void report_run(const char* name, const std::vector<Seen>& seen, int dir, int seam) {
  if (seen.size() < 3) {
    std::printf("%s: too few pictures (%zu)\n", name, seen.size());
    return;
  }
  const auto presented = static_cast<long long>(seen.back().serial - seen.front().serial);
  const long long moved = dir * (seen.back().index - seen.front().index);
  long long skips = 0, repeats = 0;
  std::vector<double> gaps;
  double seam_gap = 0.0;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    const long long step = dir * (seen[i].index - seen[i - 1].index);
    const auto pictures = static_cast<long long>(seen[i].serial - seen[i - 1].serial);
    if (step > pictures) skips += step - pictures;
    if (step < pictures) repeats += pictures - step;
    gaps.push_back(gap_ms(seen[i - 1], seen[i]) / static_cast<double>(std::max<long long>(1, pictures)));
    if (std::abs(seen[i].index - seam) <= 2) seam_gap = std::max(seam_gap, gaps.back());
  }
  const double seconds = gap_ms(seen.front(), seen.back()) / 1000.0;
  std::printf(
      "%s: %lld frames moved in %lld pictures (left out %lld, repeated %lld), %.1f frames/s; "
      "wait between pictures median %.1f ms, longest next to the seam %.1f ms\n",
      name, moved, presented, skips, repeats, static_cast<double>(moved) / seconds, median(gaps), seam_gap);
}

// Frames a second of the pictures presented from `a` to `b` (recording frames).
double speed(const std::vector<Seen>& seen, int a, int b) {
  const Seen* first = nullptr;
  const Seen* last = nullptr;
  for (const Seen& s : seen) {
    const bool inside = (s.index - a) * (s.index - b) <= 0;
    if (!inside) continue;
    if (!first) first = &s;
    last = &s;
  }
  if (!first || first == last) return 0.0;
  return std::abs(last->index - first->index) / (gap_ms(*first, *last) / 1000.0);
}

// Median time from `step(count)` to the target on screen, starting each time
// from `from`.
double step_ms(tavlo_player::Player& p, int from, int count, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    p.seek_frame(from);
    engine_test::shown_after_settle(p, from);
    const auto start = Clock::now();
    p.step(count);
    const auto deadline = start + 10s;
    while (engine_test::decode_index(p.last_presented()) != from + count && Clock::now() < deadline)
      std::this_thread::sleep_for(200us);
    t.push_back(ms_since(start));
  }
  return median(t);
}

// The figures of one recording of three pieces of PIECE frames; the 1x run
// alone unless `all`.
void bench(const char* kind, const std::vector<std::string>& paths, bool all = true) {
  std::vector<tavlo_player::ClipPiece> pieces;
  for (const std::string& path : paths) pieces.push_back({path, {}, 0});
  auto player = tavlo_player::make_player("Recording bench");
  tavlo_player::ClipInfo info;
  try {
    info = player->open_pieces(pieces, 0);
  } catch (const tavlo_player::PlayerError& e) {
    std::printf("%s: not opened (%s)\n", kind, e.what());
    return;
  }
  std::printf("%s: %lld frames in 3 pieces of %d, 1280x720 H.264 GOP 25\n", kind,
              static_cast<long long>(info.total_frames), PIECE);

  report_run("1x over the seam", watch(*player, 1.0, PIECE - 40, PIECE + 40), 1, PIECE);
  if (!all) return;

  constexpr int RUNS = 15;
  const double inside_fwd = step_ms(*player, PIECE / 2, 1, RUNS);
  const double seam_fwd = step_ms(*player, PIECE - 1, 1, RUNS);
  const double inside_back = step_ms(*player, PIECE / 2 + 13, -1, RUNS);
  const double seam_back = step_ms(*player, PIECE, -1, RUNS);
  std::printf("step forward: inside %.1f ms, over the seam %.1f ms, ratio %.2f (goal <= 1.5)\n", inside_fwd, seam_fwd,
              seam_fwd / inside_fwd);
  std::printf("step back: inside %.1f ms, over the seam %.1f ms, ratio %.2f (goal <= 1.5)\n", inside_back, seam_back,
              seam_back / inside_back);

  const auto back = watch(*player, -1.0, 2 * PIECE + 60, 2 * PIECE - 60);
  report_run("-1x over the seam", back, -1, 2 * PIECE);
  std::printf("-1x speed: %.1f frames/s in the piece after the seam, %.1f before it (asked 25)\n",
              speed(back, 2 * PIECE + 50, 2 * PIECE + 1), speed(back, 2 * PIECE - 1, 2 * PIECE - 50));
}

}  // namespace

int main() {
  engine_test::use_test_display();
  bench("chapters", {chapter(0), chapter(1), chapter(2)});
  // The clock over a piece whose sound ends 0.4 s before its picture, 30 frames
  // before the seam: led by the sound alone, it ran the pictures fast there.
  bench("chapters, the first one's sound 0.4 s short", {chapter(0, PIECE - 10), chapter(1), chapter(2)}, false);
  bench("AVCHD", avchd_pieces());
  return 0;
}
