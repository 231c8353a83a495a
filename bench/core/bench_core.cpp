// Speed figures of the media core, printed (not asserted):
//  - list_media and count_content on a folder of 10,000 files and 300 sub-folders, warm;
//  - list_media on a P2 card root and on a Sony card root, warm;
//  - the probe in process against one ffprobe run per clip (1080p H.264 MOV; a mix
//    of MXF/ProRes/DNxHD), project_from_media uncached and cached;
//  - 300 codec labels for the list: CodecReader against one ffprobe query per clip,
//    two at a time (wall time and CPU seconds), all measured in the same run.
// Usage: bench_core <work folder>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "core/tavlo_core.h"
#include "bench/support/measure.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using vistrel_bench::ms_since;
using vistrel_bench::median;
using vistrel_bench::cpu_seconds;

// Creates the parent folders first, so callers can name a deep path on an empty work folder. The
// file holds a single byte, which is enough for listings that go by names and folder layout.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Median of `runs` timings in milliseconds, after one warm-up call.
double median_ms(int runs, const std::function<void()>& fn) {
  fn();
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  // With the 15 runs used in main this is t[7], the true middle of the sorted times; an even count
  // would give the upper of the two middle values.
  return t[t.size() / 2];
}

// Builds the folder once and reuses it on later runs. The .complete marker is written last, so a
// folder without it was interrupted halfway and is deleted and rebuilt.
fs::path big_folder(const fs::path& work) {
  const fs::path dir = work / "big";
  if (fs::exists(dir / ".complete")) return dir;
  fs::remove_all(dir);
  const char* ext[] = {".mov", ".MXF", ".mp4", ".txt", ".wav"};
  // The index modulo 5 picks the extension, giving 2,000 files of each kind; i = 7 makes
  // clip_7.mp4.
  for (int i = 0; i < 10000; ++i) touch(dir / ("clip_" + std::to_string(i) + ext[i % 5]));
  for (int i = 0; i < 300; ++i) fs::create_directories(dir / ("folder_" + std::to_string(i)));
  touch(dir / ".complete");
  return dir;
}

// Lays out 300 clips as a P2 card does: per clip one video file, two audio files and one XML,
// 1,200 files in all, tied together by a shared id.
fs::path p2_card(const fs::path& work) {
  const fs::path card = work / "P2CARD";
  if (fs::exists(card / "CONTENTS/VIDEO")) return card;
  for (int i = 0; i < 300; ++i) {
    char id[16];
    // Zero padding keeps ids at six characters: i = 7 gives 0007AB, whose audio files become
    // 0007AB00.MXF and 0007AB01.MXF.
    std::snprintf(id, sizeof id, "%04dAB", i);
    touch(card / "CONTENTS/VIDEO" / (std::string(id) + ".MXF"));
    touch(card / "CONTENTS/AUDIO" / (std::string(id) + "00.MXF"));
    touch(card / "CONTENTS/AUDIO" / (std::string(id) + "01.MXF"));
    touch(card / "CONTENTS/CLIP" / (std::string(id) + ".XML"));
  }
  for (const char* d : {"ICON", "PROXY", "VOICE"}) fs::create_directories(card / "CONTENTS" / d);
  return card;
}

// The clips run from C1000 to C1299, so each number has four digits, and xdroot/clip is
// deliberately spelled in lower case to match the label printed in main.
fs::path sony_card(const fs::path& work) {
  const fs::path card = work / "sonycard";
  if (fs::exists(card / "xdroot/clip")) return card;
  for (int i = 0; i < 300; ++i) touch(card / "xdroot/clip" / ("C" + std::to_string(1000 + i) + ".MXF"));
  for (const char* d : {"General", "Edit", "Sub", "Take"}) fs::create_directories(card / "xdroot" / d);
  return card;
}

// Returns true when the clip is there, whether made now or by an earlier run. ffmpeg writes to a
// part file that is renamed only on success, so an aborted encode never passes for a finished
// clip.
bool make_media(const fs::path& out, const std::vector<std::string>& args) {
  if (fs::exists(out)) return true;
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-y", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The marker goes in front of the name because ffmpeg chooses the container from the extension,
  // which must stay .mov or .mxf.
  const fs::path part = out.parent_path() / ("part-" + out.filename().string());
  argv.push_back(part.string());
  const auto r = tavlo_core::run(argv);
  if (!r.ok()) {
    std::fprintf(stderr, "making %s failed: %s%s\n", out.c_str(), r.error.c_str(), r.err.c_str());
    return false;
  }
  fs::rename(part, out);
  return true;
}

// Both inputs are endless generators, so the closing -t 2 bounds the output. It follows the last
// input and therefore counts as an output option, as do the codec options that with() appends.
const std::vector<std::string> kPicture1080{
    "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "2"};

// Takes the first list by value, so the shared picture arguments stay unchanged for the next
// recipe.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// 1080p H.264 in a MOV, and a mix of MXF/ProRes/DNxHD as cameras and editors write them.
fs::path h264_clip(const fs::path& work) {
  const fs::path clip = work / "h264_1080.mov";
  // The semicolon in the timecode asks for drop-frame counting, which goes with the 30000/1001
  // rate.
  make_media(clip, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30000/1001", "-f", "lavfi", "-i", "sine", "-t",
                    "10", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-timecode", "01:00:00;00"});
  return clip;
}

std::vector<fs::path> mix_clips(const fs::path& work) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> recipes{
      {"dnxhd_1080.mxf",
       {"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s16le", "-timecode", "10:00:00:00"}},
      {"prores_1080.mov", {"-c:v", "prores_ks", "-profile:v", "3", "-c:a", "pcm_s24le", "-timecode", "10:00:00:00"}},
      {"xdcam_1080i.mxf", {"-c:v", "mpeg2video", "-b:v", "50M",       "-minrate",  "50M",        "-maxrate",
                           "50M",  "-bufsize",   "17M",  "-pix_fmt",  "yuv422p",   "-flags",     "+ilme+ildct",
                           "-top", "1",          "-c:a", "pcm_s24le", "-timecode", "10:00:00:00"}},
  };
  std::vector<fs::path> out;
  // A recipe that ffmpeg cannot encode is left out, and the remaining clips are still measured.
  for (const auto& [name, codec] : recipes)
    if (make_media(work / name, with(kPicture1080, codec))) out.push_back(work / name);
  return out;
}

// In-process probe against one ffprobe run per clip, interleaved so both see
// the same load on the machine.
void bench_probe(const std::string& label, const std::vector<fs::path>& clips) {
  std::vector<double> ffprobe, inproc, cold, warm;
  // Round 0 is discarded, leaving seven samples per clip; the mix of three clips therefore gives
  // up to 21 values pooled into one median.
  for (int round = 0; round < 8; ++round) {
    for (const auto& c : clips) {
      auto t = Clock::now();
      (void)tavlo_core::probe_media(c.string());
      const double a = ms_since(t);
      t = Clock::now();
      (void)tavlo_core::probe_media_in_process(c.string());
      const double b = ms_since(t);
      // Clears the cached facts so that the next call has to do the full work. The call after it
      // is made without clearing and gives the cached figure, so the order of the two matters.
      tavlo_core::forget_clip_facts();
      t = Clock::now();
      (void)tavlo_core::project_from_media(c.string());
      const double d = ms_since(t);
      t = Clock::now();
      (void)tavlo_core::project_from_media(c.string());
      const double e = ms_since(t);
      if (round == 0) continue;  // warm-up
      ffprobe.push_back(a);
      inproc.push_back(b);
      cold.push_back(d);
      warm.push_back(e);
    }
  }
  const double f = median(ffprobe), i = median(inproc);
  std::printf("%-46s %10.2f\n", ("ffprobe run, " + label).c_str(), f);
  // A ratio below 1 means faster than ffprobe: 5 ms against 50 ms prints 0.100x.
  std::printf("%-46s %10.2f  (%.3fx of ffprobe)\n", ("in-process probe, " + label).c_str(), i, i / f);
  std::printf("%-46s %10.2f  (%.3fx of ffprobe)\n", ("project_from_media uncached, " + label).c_str(), median(cold),
              median(cold) / f);
  std::printf("%-46s %10.3f  (facts cached by the list)\n", ("project_from_media cached, " + label).c_str(),
              median(warm));
}

// 300 codec labels for the list: CodecReader (two workers, in process) against
// today's one ffprobe query per clip, two at a time.
void bench_codec_labels(const fs::path& work, const std::vector<fs::path>& sources) {
  const fs::path dir = work / "codec300";
  if (!fs::exists(dir / ".complete")) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Hard links: 300 clip identities without 300 copies of the bytes.
    for (int i = 0; i < 300; ++i) {
      // The sources are dealt out in turn: with four of them, clip0, clip4 and clip8 link to the
      // same one. The list must not be empty, as its size is the divisor.
      const fs::path& src = sources[static_cast<std::size_t>(i) % sources.size()];
      // Hard links work only within one file system, which holds here because the sources lie in
      // the same work folder.
      fs::create_hard_link(src, dir / ("clip" + std::to_string(i) + src.extension().string()));
    }
    std::ofstream(dir / ".complete") << "x";
  }
  std::vector<std::string> paths;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != ".complete") paths.push_back(e.path().string());
  // Directory order is unspecified, and the count of visible clips below compares paths with
  // paths[30]. The order is by text, so clip10 comes before clip2.
  std::sort(paths.begin(), paths.end());

  // The earlier probe benchmark may have left facts for clips behind; clearing them makes the
  // reader start cold.
  tavlo_core::forget_clip_facts();
  // RUSAGE_SELF covers all threads of the process, so the reader's in-process workers are counted
  // too.
  double cpu0 = cpu_seconds(RUSAGE_SELF);
  auto t0 = Clock::now();
  double visible_ms = 0;
  {
    // The inner scope destroys the reader before the clock is read, so its shutdown is part of the
    // measured time.
    tavlo_core::CodecReader reader;
    // The flag marks the first 30 paths, the same ones whose arrival is timed below as the visible
    // part of the list.
    for (std::size_t i = 0; i < paths.size(); ++i) reader.request(paths[i], i < 30);
    std::size_t got = 0, visible = 0;
    // Counts answers, not distinct paths, so it relies on one answer per request.
    while (got < paths.size()) {
      for (const auto& a : reader.collect()) {
        ++got;
        // Exactly 30 sorted paths are smaller than paths[30]. The counter moves only for those,
        // and the time is taken once, when the last of them arrives in whatever order.
        if (a.path < paths[30] && ++visible == 30) visible_ms = ms_since(t0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  const double ours_ms = ms_since(t0), ours_cpu = cpu_seconds(RUSAGE_SELF) - cpu0;

  // Looked up before the clock starts, so the search of the path is not charged to the queries.
  const std::string ffprobe = tavlo_core::find_on_path("ffprobe");
  // The ffprobe work happens in child processes, which RUSAGE_CHILDREN counts once they have been
  // waited for. The starting value is subtracted because earlier ffmpeg and ffprobe runs are
  // already in that total.
  cpu0 = cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN);
  t0 = Clock::now();
  {
    // Each thread takes every second path, 0, 2, 4 and 1, 3, 5, so the two never share a clip and
    // need no lock.
    auto query = [&](std::size_t from) {
      for (std::size_t i = from; i < paths.size(); i += 2)
        tavlo_core::run({ffprobe, "-v", "error", "-select_streams", "v:0", "-print_format", "json", "-show_entries",
                         "stream=codec_name,profile,pix_fmt,bit_rate:format=bit_rate,duration:format_tags="
                         "company_name,product_name",
                         paths[i]});
    };
    std::thread a(query, 0), b(query, 1);
    a.join();
    b.join();
  }
  const double today_ms = ms_since(t0), today_cpu = cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN) - cpu0;
  std::printf("%-46s %10.0f  (first 30 visible after %.0f ms; %.2f CPU s)\n", "300 codec labels, CodecReader, wall ms",
              ours_ms, visible_ms, ours_cpu);
  std::printf("%-46s %10.0f  (%.2f CPU s)\n", "300 codec labels, ffprobe per clip x2, wall ms", today_ms, today_cpu);
  std::printf("%-46s %10.3f  (CPU %.3f)   [goal: all within 2 s, CPU <= 0.1]\n", "  ratio CodecReader / ffprobe",
              ours_ms / today_ms, ours_cpu / today_cpu);
}

}  // namespace

// Builds the folder fixtures first, outside any timing, then prints the listing figures, and only
// then makes the encoded clips for the probe and label figures. The work folder is kept, so a
// second run with the same folder skips most of the preparation.
int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "vistrel-bench-core";
  fs::create_directories(work);
  const auto big = big_folder(work).string();
  const auto p2 = p2_card(work).string();
  const auto sony = sony_card(work).string();

  std::printf("%-46s %10s\n", "core", "median ms");
  {
    std::size_t n = 0;
    const double ms = median_ms(15, [&] { n = tavlo_core::list_media(big).size(); });
    std::printf("%-46s %10.2f  (%zu files)\n", "list_media, 10,000 files + 300 folders", ms, n);
  }
  {
    tavlo_core::Content in;
    const double ms = median_ms(15, [&] { in = tavlo_core::count_content(big); });
    std::printf("%-46s %10.2f  (%d films, %d folders)\n", "count_inhalt, 10,000 files + 300 folders", ms, in.films,
                in.folders);
  }
  for (const auto& [label, root] : {std::pair{"list_media, P2 card root (300 clips)", p2},
                                    std::pair{"list_media, Sony card root, lower case", sony}}) {
    std::size_t n = 0;
    // The root is copied into the lambda by name because C++17 does not allow capturing a
    // structured binding directly. The copy is made before the timing starts.
    const double ms = median_ms(15, [&, r = root] { n = tavlo_core::list_media(r).size(); });
    std::printf("%-46s %10.2f  (%zu clips)\n", label, ms, n);
  }
  {
    tavlo_core::Content in;
    const double ms = median_ms(15, [&] { in = tavlo_core::count_content(p2); });
    std::printf("%-46s %10.2f  (%d films)\n", "count_inhalt, P2 card root", ms, in.films);
  }

  // The remaining figures are all ratios against ffprobe, so without it the run ends here
  // successfully with the listing figures already printed.
  if (tavlo_core::find_on_path("ffprobe").empty()) {
    std::printf("ffprobe not found: probe figures skipped\n");
    return 0;
  }
  const fs::path h264 = h264_clip(work);
  const std::vector<fs::path> mix = mix_clips(work);
  bench_probe("1080p H.264 MOV", {h264});
  bench_probe("MXF/ProRes/DNxHD mix", mix);
  std::vector<fs::path> sources = mix;
  // The H.264 clip is added even when no recipe of the mix succeeded, so the list passed on is
  // never empty.
  sources.push_back(h264);
  bench_codec_labels(work, sources);
  return 0;
}
