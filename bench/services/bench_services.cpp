// Speed and memory of the two services against the command-line tools, measured
// in the same run on the same files:
//   - thumbnails for a folder of 100 short 1080p clips: ThumbMaker against
//     `ffmpegthumbnailer -s 76` once per clip and one ffmpeg still per clip;
//   - the memory the maker holds with 100 files open;
//   - the level pass over a 60-minute stereo clip: LevelReader against the same
//     ffmpeg command alone (the reader's own share is the difference), and the
//     time until the first lamps have values.
//
// Usage: bench_services <work folder> [thumbs|levels]   (media are made there once
// and kept; without a second argument both parts run)

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "services/tavlo_levels.h"
#include "services/tavlo_thumbs.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Sets how many clips are made, how many requests go out and when polling ends; clip_folder
// succeeded only if it returns exactly this many paths.
constexpr int CLIPS = 100;

// The steady clock never jumps, so changes to the system time cannot distort a measurement.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A file already at `out` counts as finished. That holds because ffmpeg writes under a ".part"
// name and the rename comes only after success, so an interrupted run leaves no half-written `out`
// behind.
bool ffmpeg_make(const std::vector<std::string>& args, const fs::path& out) {
  if (fs::exists(out)) return true;
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-y", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  // master_1080p.mp4 is written as master_1080p.part.mp4: the real extension stays last because
  // ffmpeg picks the container from it. The same folder keeps the rename within one file system.
  const fs::path work = out.parent_path() / (out.stem().string() + ".part" + out.extension().string());
  argv.push_back(work.string());
  tavlo_core::RunOptions options;
  options.limit = std::chrono::minutes(20);
  const auto r = tavlo_core::run(argv, options);
  if (!r.ok()) {
    std::cerr << "making '" << out.string() << "' failed: " << r.error << r.err << "\n";
    return false;
  }
  fs::rename(work, out);
  return true;
}

// Resident memory of this process in KiB, read from the kernel's status text; 0 when the entry is
// not found.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      in >> kib;
      return kib;
    }
    // Drops the rest of a line that is not wanted, so the next read starts at the following key.
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

// One 2-second 1080p H.264 clip, copied under 100 names (a camera folder).
std::vector<fs::path> clip_folder(const fs::path& work) {
  const fs::path dir = work / "clips";
  fs::create_directories(dir);
  const fs::path master = work / "master_1080p.mp4";
  if (!ffmpeg_make({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=2", "-f", "lavfi", "-i", "sine=d=2", "-c:v",
                    "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                   master))
    return {};
  std::vector<fs::path> clips;
  for (int i = 0; i < CLIPS; ++i) {
    char name[32];
    // Numbering starts at one: i = 0 gives C0001.mp4 and i = 99 gives C0100.mp4.
    std::snprintf(name, sizeof name, "C%04d.mp4", i + 1);
    const fs::path p = dir / name;
    if (!fs::exists(p)) fs::copy_file(master, p);
    clips.push_back(p);
  }
  return clips;
}

// CPU seconds used so far by this process (all threads) and by its reaped children.
struct CpuTimes {
  double self = 0;
  double children = 0;
};

// Only differences between two snapshots are meaningful. A child's time appears in `children` only
// after it has been waited for, so the second snapshot must follow that wait.
CpuTimes cpu_now() {
  auto secs = [](const rusage& u) {
    // User and system time are added, seconds and microseconds apart: 1 s + 2 s and 300000 +
    // 400000 µs give 3.7.
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  rusage self{}, kids{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &kids);
  return {secs(self), secs(kids)};
}

// Runs one command per clip, strictly one after another, and returns the wall time of the whole
// series. `failures` is only incremented, so the caller must start it at zero; a failed run's time
// still counts.
double run_each(const std::vector<fs::path>& clips, const fs::path& out_dir,
                std::vector<std::string> (*argv_for)(const fs::path&, const fs::path&), int* failures) {
  fs::create_directories(out_dir);
  const auto t0 = Clock::now();
  int i = 0;
  for (const fs::path& c : clips) {
    const fs::path out = out_dir / ("t" + std::to_string(i++) + ".png");
    tavlo_core::RunOptions options;
    options.limit = 60s;
    if (!tavlo_core::run(argv_for(c, out), options).ok()) ++*failures;
  }
  return seconds_since(t0);
}

void bench_thumbs(const fs::path& work) {
  const std::vector<fs::path> clips = clip_folder(work);
  if (clips.size() != CLIPS) return;

  // Both baselines are read before the maker exists, so its construction counts towards memory and
  // CPU, while the wall clock below starts after it.
  const long rss_before = rss_kib();
  const CpuTimes cpu0 = cpu_now();
  auto maker = tavlo_thumbs::make_thumb_maker();
  const auto t0 = Clock::now();
  // All requests are queued before the first poll, so the maker has the whole folder to work on at
  // once.
  for (const fs::path& c : clips) maker->request({"clip", c.string()}, c.string(), 0, 76, 43);
  int got = 0;
  double first = -1;
  // Ends when every picture has arrived or after 600 s; in the latter case the printed picture
  // count stays below the number of clips.
  while (got < CLIPS && seconds_since(t0) < 600) {
    const auto batch = maker->poll(8);
    if (!batch.empty() && first < 0) first = seconds_since(t0);
    got += static_cast<int>(batch.size());
    // Sleeps only when nothing was ready, so waiting pictures are fetched without delay and an
    // idle wait does not add much to this process's own CPU figure.
    if (batch.empty()) std::this_thread::sleep_for(1ms);
  }
  const double ours = seconds_since(t0);
  const double ours_cpu = cpu_now().self - cpu0.self;
  // Must be read before the reset below, while the maker still holds what it has opened.
  const long rss_held = rss_kib();
  maker.reset();

  int fail_thumbnailer = 0, fail_ffmpeg = 0;
  // The snapshots around the two tool runs share their borders: cpu1 to cpu2 covers
  // ffmpegthumbnailer, cpu2 to cpu3 the ffmpeg stills.
  const CpuTimes cpu1 = cpu_now();
  const double thumbnailer = run_each(
      clips, work / "out_thumbnailer",
      [](const fs::path& c, const fs::path& o) {
        return std::vector<std::string>{"ffmpegthumbnailer", "-s", "76", "-i", c.string(), "-o", o.string()};
      },
      &fail_thumbnailer);
  const CpuTimes cpu2 = cpu_now();
  const double ffmpeg = run_each(
      clips, work / "out_ffmpeg",
      [](const fs::path& c, const fs::path& o) {
        // Stops after one picture, fitted into the box the maker was asked for: 1920x1080 scaled
        // to 76 wide is 42.75 high, so 76x43 fits.
        return std::vector<std::string>{"ffmpeg",
                                        "-nostdin",
                                        "-v",
                                        "error",
                                        "-y",
                                        "-i",
                                        c.string(),
                                        "-frames:v",
                                        "1",
                                        "-vf",
                                        "scale=76:43:force_original_aspect_ratio=decrease",
                                        o.string()};
      },
      &fail_ffmpeg);
  const CpuTimes cpu3 = cpu_now();
  const double thumbnailer_cpu = cpu2.children - cpu1.children;
  const double ffmpeg_cpu = cpu3.children - cpu2.children;

  std::printf("thumbs: %d clips 1080p H.264, %d pictures in %.2f s (first after %.3f s)\n", CLIPS, got, ours, first);
  // The factor is tool time over maker time: 12 s against 3 s prints 4.0x, and above 1 the maker
  // is faster.
  std::printf("thumbs: ffmpegthumbnailer -s 76 per clip %.2f s (%d failed): %.1fx   [goal >= 3x]\n", thumbnailer,
              fail_thumbnailer, thumbnailer / ours);
  std::printf("thumbs: ffmpeg one still per clip   %.2f s (%d failed): %.1fx   [goal > 1x]\n", ffmpeg, fail_ffmpeg,
              ffmpeg / ours);
  std::printf("thumbs: CPU seconds: maker %.2f, ffmpegthumbnailer %.2f (%.1fx), ffmpeg CLI %.2f (%.1fx)\n", ours_cpu,
              thumbnailer_cpu, thumbnailer_cpu / ours_cpu, ffmpeg_cpu, ffmpeg_cpu / ours_cpu);
  std::fflush(stdout);
  std::printf("thumbs: memory held with %d files open: %.1f MB   [goal < 300 MB]\n", CLIPS,
              (rss_held - rss_before) / 1024.0);
}

double ffmpeg_alone(const fs::path& clip) {
  // Cuts the sound into frames of WINDOW samples, the last one unpadded, and resets the statistics
  // for each, so every window prints its own peak to standard output.
  const std::string chain = "asetnsamples=n=" + std::to_string(tavlo_levels::WINDOW) +
                            ":p=0,astats=metadata=1:reset=1,ametadata=print:key=lavfi.astats.Overall.Peak_level:file=-";
  const auto t0 = Clock::now();
  auto child = tavlo_core::Child::start(
      {"ffmpeg", "-v", "error", "-nostdin", "-i", clip.string(), "-map", "0:a:0", "-af", chain, "-f", "null", "-"}, {});
  if (!child) return -1;
  // The output is drained before the wait; otherwise ffmpeg could block on a full pipe and never
  // exit.
  child->read_all_stdout();
  child->wait();
  return seconds_since(t0);
}

// The whole pass; `first` gets the time until the lamp at the clip's start has a
// value (the main tick's view: collect, then look up).
double reader_pass(const fs::path& clip, int* slots, double* first) {
  auto reader = tavlo_levels::make_level_reader();
  const auto t0 = Clock::now();
  if (!reader->start(clip.string(), 1)) return -1;
  *first = -1;
  // Progress reaches 1 at the end of the pass; the 600 s limit keeps a stalled pass from hanging
  // the benchmark.
  while (reader->ready() < 1 && seconds_since(t0) < 600) {
    reader->collect();
    if (*first < 0 && reader->level_at(0, 0.0)) *first = seconds_since(t0);
    // This pause also sets the resolution of `first`, to roughly 5 ms.
    std::this_thread::sleep_for(5ms);
  }
  // Taken before the slots are counted, so the lookups do not add to the pass time. The count runs
  // from the clip's start to the first slot without a value.
  const double t = seconds_since(t0);
  *slots = 0;
  while (reader->level_at(0, *slots * tavlo_levels::SLOT)) ++*slots;
  return t;
}

void bench_levels(const fs::path& work) {
  const fs::path clip = work / "stereo_60min.m4a";
  if (!ffmpeg_make(
          {"-f", "lavfi", "-i", "anoisesrc=d=3600:c=pink:a=0.3:r=48000", "-ac", "2", "-c:a", "aac", "-b:a", "160k"},
          clip))
    return;
  // The huge starting values let the first measured round replace them.
  double best_alone = 1e9, best_reader = 1e9;
  double own_cpu = 1e9, ffmpeg_cpu = 0, best_first = 1e9;
  int slots = 0;
  for (int round = 0; round < 2; ++round) {
    best_alone = std::min(best_alone, ffmpeg_alone(clip));
    // Read after ffmpeg_alone has waited for its child, so that run's CPU does not fall into the
    // reader's share.
    const CpuTimes before = cpu_now();
    double first = -1;
    best_reader = std::min(best_reader, reader_pass(clip, &slots, &first));
    // A negative value means no lamp was seen during the pass and must not win as the minimum.
    if (first >= 0) best_first = std::min(best_first, first);
    const CpuTimes after = cpu_now();
    // Both CPU figures come from the same round, the one with the least own CPU, so the percentage
    // printed below compares matching numbers.
    if (after.self - before.self < own_cpu) {
      own_cpu = after.self - before.self;
      ffmpeg_cpu = after.children - before.children;
    }
  }
  std::fflush(stdout);
  std::printf("levels: 60 min stereo AAC: reader %.2f s (%d slots)   [goal well under 60 s]\n", best_reader, slots);
  // With 20 s alone and 21 s for the reader this prints 5.0 %.
  std::printf("levels: same ffmpeg alone %.2f s wall: the reader took %.1f %% longer\n", best_alone,
              100.0 * (best_reader - best_alone) / best_alone);
  std::printf(
      "levels: first lamps at the clip's start after %.3f s, while the pass runs   [goal < 1 s; "
      "before: only when the pass ended, %.2f s + one ffprobe]\n",
      best_first, best_alone);
  std::printf(
      "levels: CPU of the reader's own parsing %.2f s against %.2f s of its ffmpeg/ffprobe: %.1f %%   [goal < 10 %%]\n",
      own_cpu, ffmpeg_cpu, 100.0 * own_cpu / ffmpeg_cpu);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_services <work folder> [thumbs|levels]\n";
    return 2;
  }
  const fs::path work = argv[1];
  // An empty string stands for a missing second argument and selects both parts.
  const std::string only = argc > 2 ? argv[2] : "";
  fs::create_directories(work);
  if (only.empty() || only == "thumbs") bench_thumbs(work);
  if (only.empty() || only == "levels") bench_levels(work);
  return 0;
}
