// Speed figures of finding split recordings, printed (not asserted):
//  - the candidates of a listing of 10,000 names (chapters, numbered streams,
//    Canon XF pieces and plain clips), names only;
//  - the candidates of a P2 card of 600 clips (200 recordings of three pieces),
//    one metadata read per clip;
//  - find_recording on a piece of that card, warm (its pieces' facts cached).
// Usage: bench_recording <work folder>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/measure.h"
#include "core/process.h"
#include "core/recording.h"

namespace fs = std::filesystem;

namespace {

using vistrel_bench::median;
using vistrel_bench::ms_since;

// Median of `runs` timings in milliseconds, after one warm-up call.
double median_ms(int runs, const std::function<void()>& fn) {
  fn();
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    t.push_back(ms_since(start));
  }
  return median(t);
}

std::string padded(int n, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, n);
  return text;
}

// 2,500 names of each kind: GoPro files of three chapters, numbered streams,
// Canon XF clips of two pieces, plain clips.
std::vector<std::string> ten_thousand_names() {
  std::vector<std::string> names;
  for (int i = 0; i < 2500; ++i) {
    names.push_back("/media/card/DCIM/100GOPRO/GH" + padded(i % 3 + 1, 2) + padded(i / 3, 4) + ".MP4");
    names.push_back("/media/card/PRIVATE/AVCHD/BDMV/STREAM/" + padded(i, 5) + ".MTS");
    names.push_back("/media/card/CONTENTS/CLIPS001/AA" + padded(i / 2, 4) + padded(i % 2 + 1, 2) + ".MXF");
    names.push_back("/media/card/footage/take_" + std::to_string(i) + ".mov");
  }
  return names;
}

std::string id_of(int n) { return "060A2B340101010501010D43130000" + padded(n, 6); }

fs::path p2_card(const fs::path& work, const fs::path& picture) {
  const fs::path card = work / "card";
  if (fs::exists(card / ".complete")) return card;
  fs::remove_all(card);
  for (const char* d : {"VIDEO", "AUDIO", "CLIP"}) fs::create_directories(card / "CONTENTS" / d);
  for (int i = 0; i < 600; ++i) {
    const std::string stem = padded(i, 4) + "AB";
    fs::create_hard_link(picture, card / "CONTENTS" / "VIDEO" / (stem + ".MXF"));
    const int piece = i % 3;
    std::string links;
    if (piece > 0) links += "<Previous><GlobalClipID>" + id_of(i - 1) + "</GlobalClipID></Previous>";
    if (piece < 2) links += "<Next><GlobalClipID>" + id_of(i + 1) + "</GlobalClipID></Next>";
    std::ofstream(card / "CONTENTS" / "CLIP" / (stem + ".XML"))
        << "<?xml version=\"1.0\"?><P2Main><ClipContent><ClipName>" << stem << "</ClipName><GlobalClipID>" << id_of(i)
        << "</GlobalClipID><Duration>10</Duration><Relation><Connection>" << links
        << "</Connection></Relation><EssenceList><Video><StartTimecode>10:00:" << padded(piece * 10 / 25, 2) << ":"
        << padded(piece * 10 % 25, 2) << "</StartTimecode></Video></EssenceList></ClipContent></P2Main>\n";
  }
  std::ofstream(card / ".complete") << "x";
  return card;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench-recording";
  fs::create_directories(work);

  const auto names = ten_thousand_names();
  std::size_t groups = 0;
  const double names_ms = median_ms(9, [&] { groups = tavlo_core::spanned_candidates(names).size(); });
  std::printf("candidates of 10,000 names:            %8.2f ms (%zu groups)\n", names_ms, groups);

  const fs::path picture = work / "picture.mxf";
  if (!fs::exists(picture)) {
    const auto r = tavlo_core::run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "testsrc2=size=320x180:rate=25", "-frames:v", "10", "-c:v", "mpeg2video", "-f",
                                    "mxf", picture.string()});
    if (!r.ok()) {
      std::printf("ffmpeg failed: %s%s\n", r.error.c_str(), r.err.c_str());
      return 1;
    }
  }
  const fs::path card = p2_card(work, picture);
  std::vector<std::string> clips;
  for (const auto& e : fs::directory_iterator(card / "CONTENTS" / "VIDEO")) clips.push_back(e.path().string());
  const double card_ms = median_ms(9, [&] { groups = tavlo_core::spanned_candidates(clips).size(); });
  std::printf("candidates of a P2 card of 600 clips:  %8.2f ms (%zu groups)\n", card_ms, groups);
  std::size_t pieces = 0;
  const std::string asked = (card / "CONTENTS" / "VIDEO" / "0301AB.MXF").string();
  const double find_ms = median_ms(9, [&] { pieces = tavlo_core::find_recording(asked).pieces.size(); });
  std::printf("find_recording on that card, warm:     %8.2f ms (%zu pieces)\n", find_ms, pieces);
  return 0;
}
