// The colour transform's cost in the engine, measured with and without it in one
// run on the same clip: 1x playback of 10-bit 4:2:2 (frames presented, CPU), frame
// steps, and the time from switching the transform while paused to the new
// picture. For the choice of mechanism: OpenColorIO's CPU processor applied to a
// rendered frame, against the baked LUT's cost in the same playback, and the
// largest difference of the baked LUT from the processor over a grid of code values.
#include <sys/resource.h>

#include <OpenColorIO/OpenColorIO.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "bench/support/measure.h"
#include "core/colour.h"
#include "player/tavlo_player.h"
#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vistrel_bench::cpu_seconds;
using vistrel_bench::median;
using vistrel_bench::ms_since;
namespace colour = tavlo_core::colour;
namespace fs = std::filesystem;

constexpr int SECONDS = 8;

// ProRes 422 HQ (10-bit 4:2:2) of a moving test picture, `size` at 25 fps.
fs::path clip(const std::string& size) {
  return vistrel_test::make_fixture("bench_colour_prores_hq_" + size + ".mov",
                                    {"-f", "lavfi", "-i",
                                     "testsrc2=s=" + size + ":r=25:d=" + std::to_string(SECONDS), "-vf",
                                     "format=yuv422p10le,setparams=colorspace=bt709:range=tv", "-c:v", "prores_ks",
                                     "-profile:v", "3"});
}

struct Playback {
  std::uint64_t presented = 0;
  double cpu = 0;
  double wall = 0;
};

Playback play_through(tavlo_player::Player& p) {
  p.seek_frame(0);
  p.wait_settled(20s);
  const auto s0 = p.last_presented().serial;
  const double c0 = cpu_seconds();
  const auto t0 = Clock::now();
  p.play(1.0);
  while (p.is_playing() && ms_since(t0) < 60000) std::this_thread::sleep_for(20ms);
  Playback r;
  r.wall = ms_since(t0) / 1000.0;
  r.cpu = cpu_seconds() - c0;
  r.presented = p.last_presented().serial - s0;
  return r;
}

// Steps with and without the transform in turn, so that a change of the
// machine's load hits both alike: (with, without) in milliseconds.
std::pair<std::vector<double>, std::vector<double>> steps(tavlo_player::Player& p, const std::string& cube,
                                                          int count) {
  std::vector<double> with, without;
  p.seek_frame(10);
  p.wait_settled(20s);
  for (int i = 0; i < count; ++i) {
    const bool look = i % 2 == 0;
    p.show_colour(look ? cube : "");
    p.wait_settled(20s);
    const auto t0 = Clock::now();
    p.step(i % 4 < 2 ? 1 : -1);
    p.wait_settled(20s);
    (look ? with : without).push_back(ms_since(t0));
  }
  return {with, without};
}

// From show_colour to a new picture presented, while paused: the first use of
// each table (read from its file) and the later ones (kept by the engine).
struct Switches {
  std::vector<double> first, again;
};
Switches switches(tavlo_player::Player& p, const std::string& shown, const std::vector<std::string>& cubes,
                  int rounds) {
  Switches ms;
  std::set<std::string> used{shown};
  p.seek_frame(20);
  p.wait_settled(20s);
  for (int i = 0; i < rounds; ++i) {
    const auto before = p.last_presented().serial;
    const auto t0 = Clock::now();
    const std::string& cube = cubes[static_cast<std::size_t>(i + 1) % cubes.size()];  // never the one shown
    p.show_colour(cube);
    while (p.last_presented().serial == before && ms_since(t0) < 5000) std::this_thread::sleep_for(1ms);
    p.wait_settled(5s);
    (used.insert(cube).second ? ms.first : ms.again).push_back(ms_since(t0));
  }
  return ms;
}

// From a choice never baked before to its picture, while paused: the whole path
// of a menu choice (the bake the window runs on a worker, then the engine's first
// use of the table), each round in a fresh folder so that every bake is new.
std::vector<double> new_choices(tavlo_player::Player& p, int rounds) {
  std::vector<double> ms;
  p.seek_frame(20);
  p.wait_settled(20s);
  for (int round = 0; round < rounds; ++round) {
    const std::string folder = vistrel_test::temp_dir("colour_bench_new_" + std::to_string(round)).string();
    for (const char* camera : {"slog3-sgamut3", "slog3-venice-sgamut3", "clog2-cgamut", "clog3-cgamut", "log3g10-rwg"}) {
      const auto before = p.last_presented().serial;
      const auto t0 = Clock::now();
      std::string error;
      const auto baked = colour::bake(colour::Choice::of_camera(camera), folder, &error);
      if (!baked || !p.show_colour(baked->file)) continue;
      while (p.last_presented().serial == before && ms_since(t0) < 5000) std::this_thread::sleep_for(1ms);
      p.wait_settled(5s);
      ms.push_back(ms_since(t0));
    }
  }
  return ms;
}

void report(const char* what, double with, double without, const char* goal) {
  std::printf("  %-52s with %8.2f  without %8.2f  ratio %.2f  (goal %s)\n", what, with, without,
              without > 0 ? with / without : 0.0, goal);
}

void bench_size(const std::string& size, const std::string& cube, const std::vector<std::string>& cubes) {
  const fs::path file = clip(size);
  auto p = tavlo_player::make_player();
  p->open(file.string());
  p->wait_settled(20s);
  const auto frames = p->info().total_frames;
  p->show_colour("");
  const Playback plain = play_through(*p);
  p->show_colour(cube);
  const Playback look = play_through(*p);
  const auto [look_steps, plain_steps] = steps(*p, cube, 40);
  p->show_colour(cube);
  const auto switch_ms = switches(*p, cube, cubes, 12);
  const auto new_ms = new_choices(*p, 2);
  std::printf("%s 10-bit 4:2:2 ProRes HQ, %lld frames at 25 fps:\n", size.c_str(), static_cast<long long>(frames));
  std::printf("  frames presented at 1x: with %llu, without %llu (of %lld after the first)\n",
              static_cast<unsigned long long>(look.presented), static_cast<unsigned long long>(plain.presented),
              static_cast<long long>(frames - 1));
  report("CPU seconds of the playback", look.cpu, plain.cpu, size == "1920x1080" ? "<= 1.3" : "report only");
  report("frame step, median ms", median(look_steps), median(plain_steps), "<= 1.2");
  for (const auto& [what, ms] : {std::pair{"first use of a table", switch_ms.first}, {"again", switch_ms.again}})
    if (!ms.empty())
      std::printf("  switching the transform while paused, %s: median %.1f ms, longest %.1f ms (goal: within 100 ms)\n",
                  what, median(ms), *std::max_element(ms.begin(), ms.end()));
  if (!new_ms.empty())
    std::printf("  a choice not baked before, from the choice to its picture (bake and first use): median %.1f ms, "
                "longest %.1f ms\n",
                median(new_ms), *std::max_element(new_ms.begin(), new_ms.end()));
}

// OpenColorIO's CPU processor on one BGRA-sized float frame: the other mechanism.
void bench_cpu_processor() {
  namespace OCIO = OCIO_NAMESPACE;
  auto group = OCIO::GroupTransform::Create();
  for (const char* style : {"SONY_SLOG3-SGAMUT3.CINE_to_ACES2065-1",
                            "ACES-OUTPUT - ACES2065-1_to_CIE-XYZ-D65 - SDR-VIDEO_1.0",
                            "DISPLAY - CIE-XYZ-D65_to_REC.1886-REC.709"}) {
    auto b = OCIO::BuiltinTransform::Create();
    b->setStyle(style);
    group->appendTransform(b);
  }
  auto cpu = OCIO::Config::CreateRaw()->getProcessor(group)->getDefaultCPUProcessor();
  for (auto [w, h] : {std::pair{960, 540}, std::pair{1920, 1080}}) {
    std::vector<float> rgb(static_cast<std::size_t>(w) * h * 3, 0.4f);
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = Clock::now();
      OCIO::PackedImageDesc image(rgb.data(), w, h, 3);
      cpu->apply(image);
      ms.push_back(ms_since(t0));
    }
    std::printf("  OpenColorIO CPU processor on one %dx%d frame: median %.1f ms (a frame lasts 40 ms at 25 fps)\n", w,
                h, median(ms));
  }
}

// The baked table against the processor on a grid of 10-bit code values (the
// table read trilinearly: lut3d's tetrahedral reading is at least as close).
void bench_accuracy(const std::string& camera, const std::string& cube) {
  const colour::Choice choice = colour::Choice::of_camera(camera);
  std::vector<float> table;
  int n = 0;
  if (std::FILE* in = std::fopen(cube.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, in)) {
      float r, g, b;
      if (std::sscanf(line, "LUT_3D_SIZE %d", &n) == 1) continue;
      if (std::sscanf(line, "%f %f %f", &r, &g, &b) == 3) table.insert(table.end(), {r, g, b});
    }
    std::fclose(in);
  }
  if (n < 2 || table.size() != static_cast<std::size_t>(n) * n * n * 3) return;
  std::vector<float> points;
  for (int r = 64; r <= 940; r += 24)
    for (int g = 64; g <= 940; g += 24)
      for (int b = 64; b <= 940; b += 24) points.insert(points.end(), {r / 1023.0f, g / 1023.0f, b / 1023.0f});
  std::vector<float> exact = points;
  std::string error;
  if (!colour::apply_exact(choice, exact, &error)) return;
  std::vector<double> diffs;
  for (std::size_t i = 0; i < points.size(); i += 3) {
    float f[3];
    int lo[3];
    for (int c = 0; c < 3; ++c) {
      const float x = points[i + c] * static_cast<float>(n - 1);
      lo[c] = std::min(static_cast<int>(x), n - 2);
      f[c] = x - static_cast<float>(lo[c]);
    }
    for (int c = 0; c < 3; ++c) {
      double v = 0;
      for (int k = 0; k < 8; ++k) {
        const int dr = k & 1, dg = (k >> 1) & 1, db = (k >> 2) & 1;
        const double w = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
        v += w * table[(static_cast<std::size_t>((lo[2] + db) * n + lo[1] + dg) * n + lo[0] + dr) * 3 + c];
      }
      diffs.push_back(std::fabs(v - std::clamp(exact[i + c], 0.0f, 1.0f)) * 255.0);
    }
  }
  std::sort(diffs.begin(), diffs.end());
  std::printf("  baked %d-point LUT against the processor, %zu points of 10-bit code values (%s): median %.2f, "
              "99th percentile %.2f, largest %.2f code values of 8 bits\n",
              n, points.size() / 3, choice.label().c_str(), diffs[diffs.size() / 2], diffs[diffs.size() * 99 / 100],
              diffs.back());
}

}  // namespace

// Sizes to play (default: 1920x1080 and 3840x2160), e.g. `run build 1920x1080`
// for the goal's size alone when repeating runs.
int main(int argc, char** argv) {
  vistrel_test::ensure_display();
  setenv("TAVLO_PLAYER_AO", "null", 1);
  const std::string folder = (vistrel_test::temp_dir("colour_bench")).string();
  std::vector<std::string> cubes;
  for (const char* camera : {"slog3-sgamut3cine", "vlog-vgamut", "logc3-awg"}) {
    std::string error;
    const auto t0 = Clock::now();
    const auto baked = colour::bake(colour::Choice::of_camera(camera), folder, &error);
    if (!baked) {
      std::fprintf(stderr, "bake %s: %s\n", camera, error.c_str());
      return 1;
    }
    std::printf("baking %s: %.0f ms (on a worker, once per choice and run)\n", camera, ms_since(t0));
    cubes.push_back(baked->file);
  }
  std::vector<std::string> sizes(argv + 1, argv + argc);
  if (sizes.empty()) sizes = {"1920x1080", "3840x2160"};
  for (const auto& size : sizes) bench_size(size, cubes[0], cubes);
  std::printf("the other mechanism:\n");
  bench_cpu_processor();
  bench_accuracy("slog3-sgamut3cine", cubes[0]);
  return 0;
}
