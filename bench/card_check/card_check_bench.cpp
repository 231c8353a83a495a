// The card check's speed: every clip of a folder (and of a P2 card) read in the
// background and judged, from an empty facts cache, against one ffprobe child per
// clip (the way a probe per clip would do it), timed on a sample in the same run.
//
//   card_check_bench [clips] [ffprobe sample]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "core/tavlo_core.h"
#include "tests/support/fixtures.h"
#include "vistrel/card_check/card_reader.h"
#include "vistrel/card_check/deep_reader.h"
#include "vistrel/card_check/card_report.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Reads and judges every clip of `folder` as the window does; answers seconds.
double check(const fs::path& folder, std::size_t* findings) {
  tavlo_core::forget_clip_facts();
  const auto t0 = Clock::now();
  std::vector<vistrel::CardReader::Job> jobs;
  for (const auto& p : tavlo_core::list_media(folder.string())) {
    std::string name = tavlo_core::p2_clip_name(p);
    jobs.push_back({p, name.empty() ? fs::path(p).filename().string() : name});
  }
  vistrel::CardReader reader(std::move(jobs), 2);
  while (!reader.done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto report = vistrel::make_report(folder.string(), reader.result());
  *findings = report.findings.size();
  return seconds_since(t0);
}

// One ffprobe per clip, as the probe runs it, over the first `sample` clips;
// answers seconds per clip.
double ffprobe_per_clip(const fs::path& folder, int sample) {
  const auto clips = tavlo_core::list_media(folder.string());
  const int n = std::min<int>(sample, static_cast<int>(clips.size()));
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    const auto r =
        tavlo_core::run({"ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", clips[i]});
    if (!r.ok()) std::fprintf(stderr, "ffprobe failed on %s: %s\n", clips[i].c_str(), r.err.c_str());
  }
  return n > 0 ? seconds_since(t0) / n : 0.0;
}

void report(const char* what, int clips, double ours, std::size_t findings, double per_probe) {
  const double probes = per_probe * clips;
  std::printf("%-28s %4d clips  card check %6.2f s  (%zu findings)   ffprobe per clip %6.2f s (%.0f ms each)   %.1fx\n",
              what, clips, ours, findings, probes, per_probe * 1000.0, ours > 0 ? probes / ours : 0.0);
}

// The deep pass over `copies` copies of `clip` (two workers, as the window runs
// it) and `ffmpeg -v error -i clip -f null -` over the same copies one after the
// other (ffmpeg decodes with all cores itself); each as a multiple of real time.
void deep_pass(const char* what, const fs::path& clip, int copies, const fs::path& root) {
  const fs::path dir = root / "deep" / clip.stem();
  fs::create_directories(dir);
  std::vector<vistrel::DeepReader::Job> jobs;
  std::vector<std::string> paths;
  double seconds = 0;
  for (int i = 0; i < copies; ++i) {
    const fs::path p = dir / ("copy" + std::to_string(i) + clip.extension().string());
    fs::create_hard_link(clip, p);
    const double len = tavlo_core::clip_facts(p.string()).first.duration();
    jobs.push_back({p.string(), len});
    paths.push_back(p.string());
    seconds += len;
  }
  auto t0 = Clock::now();
  vistrel::DeepReader reader(std::move(jobs), 2);
  while (!reader.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  long long errors = 0;
  for (const auto& r : reader.results()) errors += r.decode_errors;
  const double ours = seconds_since(t0);
  t0 = Clock::now();
  for (const auto& p : paths) {
    const auto r = tavlo_core::run({"ffmpeg", "-nostdin", "-v", "error", "-i", p, "-f", "null", "-"});
    if (!r.ok()) std::fprintf(stderr, "ffmpeg failed on %s: %s\n", p.c_str(), r.err.c_str());
  }
  const double theirs = seconds_since(t0);
  std::printf(
      "deep pass %-26s %2d clips %5.1f s media  %6.2f s = %5.1fx real time (%lld errors)   ffmpeg -f null %6.2f s = "
      "%5.1fx\n",
      what, copies, seconds, ours, ours > 0 ? seconds / ours : 0.0, errors, theirs,
      theirs > 0 ? seconds / theirs : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int clips = argc > 1 ? std::atoi(argv[1]) : 300;
  const int sample = argc > 2 ? std::atoi(argv[2]) : 12;
  const fs::path root = vistrel_test::temp_dir("card-bench");

  // A folder of camera files: H.264 in QuickTime with stereo sound, each at its
  // own timecode.
  const fs::path folder = root / "folder";
  fs::create_directories(folder);
  const auto mov = vistrel_test::make_fixture("card_bench_base.mov",
                                              {"-f",      "lavfi",     "-i",       "testsrc2=size=1280x720:rate=25",
                                               "-f",      "lavfi",     "-i",       "sine=f=440:d=2",
                                               "-t",      "2",         "-c:v",     "libx264",
                                               "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                               "-c:a",    "aac",       "-ac",      "2"});
  for (int i = 0; i < clips; ++i) {
    // Each clip its own timecode (a copy of the streams; made once, then cached).
    char name[32];
    std::snprintf(name, sizeof name, "C%04d.mov", i);
    const std::string tc = tavlo_core::frames_to_tc(10LL * 3600 * 25 + 50LL * i, 25);
    const auto clip = vistrel_test::make_fixture(std::string("card_bench_") + name,
                                                 {"-i", mov.string(), "-c", "copy", "-timecode", tc});
    fs::create_hard_link(clip, folder / name);
  }

  // A P2 card: picture MXF, four sound files and the clip metadata per clip.
  const fs::path card = root / "card";
  std::vector<vistrel_test::P2Clip> p2;
  for (int i = 0; i < clips; ++i) {
    vistrel_test::P2Clip c;
    char id[16];
    std::snprintf(id, sizeof id, "%04dQX", i);
    c.id = id;
    c.name = "PX" + std::string(id).substr(0, 4);
    c.picture = vistrel_test::p2_picture("25", 50, "10:00:00:00");
    c.sound = vistrel_test::p2_sound(2);
    c.frames = 50;
    c.start_tc = tavlo_core::frames_to_tc(10LL * 3600 * 25 + 50LL * i, 25);
    p2.push_back(c);
  }
  vistrel_test::make_p2_card(card, p2);

  std::size_t findings = 0;
  check(folder, &findings);  // warms the page cache and libavformat, as a second card would find them
  const double folder_s = check(folder, &findings);
  report("folder (H.264 .mov)", clips, folder_s, findings, ffprobe_per_clip(folder, sample));
  check(card, &findings);
  const double card_s = check(card, &findings);
  report("P2 card (MPEG-2 MXF)", clips, card_s, findings, ffprobe_per_clip(card / "CONTENTS" / "VIDEO", sample));
  std::printf("goal: %d clips in 3 s or less on this machine\n", clips);

  // The deep pass per codec, 1080p25, 4 s a clip.
  const std::vector<std::string> src = {
      "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "4"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = src;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  deep_pass("AVC-Intra 100 (MXF)",
            vistrel_test::make_fixture("deep_bench_avci.mxf",
                                       with({"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv422p10le",
                                             "-x264-params", "keyint=1:cabac=0", "-b:v", "110M", "-c:a", "pcm_s24le"})),
            4, root);
  deep_pass("XAVC-I (MXF)",
            vistrel_test::make_fixture("deep_bench_xavci.mxf",
                                       with({"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv422p10le",
                                             "-x264-params", "keyint=1", "-b:v", "110M", "-c:a", "pcm_s24le"})),
            4, root);
  deep_pass("H.264 long-GOP (MP4)",
            vistrel_test::make_fixture("deep_bench_h264.mp4",
                                       with({"-c:v", "libx264", "-preset", "veryfast", "-b:v", "25M", "-c:a", "aac"})),
            4, root);
  deep_pass("ProRes 422 HQ (MOV)",
            vistrel_test::make_fixture("deep_bench_prores.mov",
                                       with({"-c:v", "prores_ks", "-profile:v", "3", "-c:a", "pcm_s24le"})),
            4, root);
  std::printf("goal: the deep pass at least as fast as ffmpeg -f null on the same clips\n");
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
