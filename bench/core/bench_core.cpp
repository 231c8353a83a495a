// Speed figures of the media core, printed (not asserted):
//  - list_media and count_inhalt on a folder of 10,000 files and 300 sub-folders, warm;
//  - list_media on a P2 card root and on a Sony card root, warm;
//  - project_from_media against the bare ffprobe call it makes, measured in the same run.
// Usage: bench_core <work folder>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "core/tavlo_core.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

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
  return t[t.size() / 2];
}

fs::path big_folder(const fs::path& work) {
  const fs::path dir = work / "big";
  if (fs::exists(dir / ".complete")) return dir;
  fs::remove_all(dir);
  const char* ext[] = {".mov", ".MXF", ".mp4", ".txt", ".wav"};
  for (int i = 0; i < 10000; ++i) touch(dir / ("clip_" + std::to_string(i) + ext[i % 5]));
  for (int i = 0; i < 300; ++i) fs::create_directories(dir / ("folder_" + std::to_string(i)));
  touch(dir / ".complete");
  return dir;
}

fs::path p2_card(const fs::path& work) {
  const fs::path card = work / "P2CARD";
  if (fs::exists(card / "CONTENTS/VIDEO")) return card;
  for (int i = 0; i < 300; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "%04dAB", i);
    touch(card / "CONTENTS/VIDEO" / (std::string(id) + ".MXF"));
    touch(card / "CONTENTS/AUDIO" / (std::string(id) + "00.MXF"));
    touch(card / "CONTENTS/AUDIO" / (std::string(id) + "01.MXF"));
    touch(card / "CONTENTS/CLIP" / (std::string(id) + ".XML"));
  }
  for (const char* d : {"ICON", "PROXY", "VOICE"}) fs::create_directories(card / "CONTENTS" / d);
  return card;
}

fs::path sony_card(const fs::path& work) {
  const fs::path card = work / "sonycard";
  if (fs::exists(card / "xdroot/clip")) return card;
  for (int i = 0; i < 300; ++i) touch(card / "xdroot/clip" / ("C" + std::to_string(1000 + i) + ".MXF"));
  for (const char* d : {"General", "Edit", "Sub", "Take"}) fs::create_directories(card / "xdroot" / d);
  return card;
}

fs::path probe_clip(const fs::path& work) {
  const fs::path clip = work / "probe.mov";
  if (fs::exists(clip)) return clip;
  const auto r = tavlo_core::run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                  "testsrc2=size=1280x720:rate=30000/1001", "-f", "lavfi", "-i", "sine", "-t", "10",
                                  "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-timecode", "01:00:00;00",
                                  clip.string()});
  if (!r.ok()) std::fprintf(stderr, "making the probe clip failed: %s%s\n", r.error.c_str(), r.err.c_str());
  return clip;
}

}  // namespace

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
    tavlo_core::Inhalt in;
    const double ms = median_ms(15, [&] { in = tavlo_core::count_inhalt(big); });
    std::printf("%-46s %10.2f  (%d films, %d folders)\n", "count_inhalt, 10,000 files + 300 folders", ms, in.films,
                in.folders);
  }
  for (const auto& [label, root] : {std::pair{"list_media, P2 card root (300 clips)", p2},
                                    std::pair{"list_media, Sony card root, lower case", sony}}) {
    std::size_t n = 0;
    const double ms = median_ms(15, [&, r = root] { n = tavlo_core::list_media(r).size(); });
    std::printf("%-46s %10.2f  (%zu clips)\n", label, ms, n);
  }
  {
    tavlo_core::Inhalt in;
    const double ms = median_ms(15, [&] { in = tavlo_core::count_inhalt(p2); });
    std::printf("%-46s %10.2f  (%d films)\n", "count_inhalt, P2 card root", ms, in.films);
  }

  const auto clip = probe_clip(work).string();
  const std::string ffprobe = tavlo_core::find_on_path("ffprobe");
  if (ffprobe.empty()) {
    std::printf("ffprobe not found: probe figures skipped\n");
    return 0;
  }
  // Interleaved, so both see the same load on the machine.
  std::vector<double> bare, full;
  for (int i = 0; i < 12; ++i) {
    const auto a = Clock::now();
    tavlo_core::run({ffprobe, "-v", "error", "-print_format", "json", "-show_format", "-show_streams", clip});
    const auto b = Clock::now();
    (void)tavlo_core::project_from_media(clip);
    const auto c = Clock::now();
    if (i == 0) continue;  // warm-up
    bare.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    full.push_back(std::chrono::duration<double, std::milli>(c - b).count());
  }
  std::sort(bare.begin(), bare.end());
  std::sort(full.begin(), full.end());
  const double m_bare = bare[bare.size() / 2], m_full = full[full.size() / 2];
  std::printf("%-46s %10.2f\n", "bare ffprobe call", m_bare);
  std::printf("%-46s %10.2f  (%.1f %% over bare ffprobe)\n", "project_from_media", m_full,
              (m_full / m_bare - 1.0) * 100.0);
  return 0;
}
