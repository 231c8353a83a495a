// The web player against mpv, on a 1080p VP9 WebM, in one run:
//   - helper start: starting vistrel-webview until it is ready (paid once per open
//     of the web window, since closing ends the helper);
//   - open to first picture: `WebPlayer::open` (page, load) until the video element
//     has a decoded picture (readyState >= 2, videoWidth > 0), with the helper
//     already running (it stays from the first open to the end of the run), and
//     the first open of a run, which also starts the helper;
//   - mpv --vo=x11 --frames=1 on the same file: process start to exit after the
//     first picture was shown.
// Medians of alternating turns; the goal is web <= 2x mpv.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"
#include "web/channel.h"
#include "web/vistrelweb.h"
#include "bench/support/measure.h"

namespace {

using vistrel_bench::ms_since;
using vistrel_bench::median;

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  const int turns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  vistrel_test::ensure_display();
  const auto clip = vistrel_test::make_fixture(
      "bench_web_1080p_vp9.webm", {"-f",        "lavfi",    "-i",        "testsrc2=size=1920x1080:rate=25",
                                   "-f",        "lavfi",    "-i",        "sine=frequency=440:sample_rate=48000",
                                   "-t",        "5",        "-c:v",      "libvpx-vp9",
                                   "-deadline", "realtime", "-cpu-used", "8",
                                   "-b:v",      "4M",       "-c:a",      "libopus"});
  if (clip.empty()) return 1;
  const std::string clipboard = vistrel_test::temp_dir("web-bench").string();

  std::vector<double> start, web, mpv;
  double cold = 0;
  auto p = vistrelweb::make_web_player({}, 25.0, clipboard);
  auto open = [&]() -> double {
    const auto t0 = Clock::now();
    if (!p->open(clip.string(), 25.0, "Vistrel Web", true, true)) return -1;
    while (ms_since(t0) < 30000) {
      auto a = p->evaluate("v.readyState >= 2 && v.videoWidth > 0");
      if (a && *a == "true") {
        const double t = ms_since(t0);
        p->close();
        return t;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  };
  if ((cold = open()) < 0) {
    std::fprintf(stderr, "no picture in the web view\n");
    return 1;
  }
  for (int i = 0; i < turns; ++i) {
    {
      const auto t0 = Clock::now();
      std::string error;
      auto k = vistrelweb::Channel::start({}, &error);
      if (!k) {
        std::fprintf(stderr, "helper: %s\n", error.c_str());
        return 1;
      }
      start.push_back(ms_since(t0));
      k->end();
    }
    {
      const double t = open();
      if (t < 0) {
        std::fprintf(stderr, "no picture in the web view\n");
        return 1;
      }
      web.push_back(t);
    }
    {
      const auto t0 = Clock::now();
      auto r = tavlo_core::run(
          {"mpv", "--no-config", "--vo=x11", "--ao=null", "--frames=1", "--really-quiet", clip.string()});
      if (!r.ok()) {
        std::fprintf(stderr, "mpv: %s %s\n", r.error.c_str(), r.err.c_str());
        return 1;
      }
      mpv.push_back(ms_since(t0));
    }
  }
  const double s = median(start), w = median(web), m = median(mpv);
  std::printf("web player, 1080p VP9 WebM, %d turns (medians)\n", turns);
  std::printf("  helper start (vistrel-webview ready)        %8.1f ms\n", s);
  std::printf("  web: first open of the run (incl. start)    %8.1f ms  (once)\n", cold);
  std::printf("  web: open to first picture                  %8.1f ms\n", w);
  std::printf("  mpv --vo=x11 --frames=1 (start to exit)     %8.1f ms\n", m);
  std::printf("  ratio web / mpv                             %8.2f   (goal <= 2.00)\n", m > 0 ? w / m : 0.0);
  p->end();
  return 0;
}
