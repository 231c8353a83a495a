// The web route inside the window against mpv, on a 1080p VP9 WebM, in one run:
//   - choice "web" to first picture: what the offer does after its "Web player"
//     button (`offer_web`: the stepping rate from ffprobe, the page, the
//     docking) until the video element in the web view has a decoded picture
//     (readyState >= 2, videoWidth > 0); the helper is already running (it stays
//     from the first open to the end of the run), the first choice of the run is
//     shown apart;
//   - mpv --vo=x11 --frames=1 on the same file: process start to exit after the
//     first picture was shown.
// Medians of alternating turns; the goal is web <= 2x mpv.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/process.h"
#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/web_route.h"
#include "vistrel/app/app.h"
#include "web/vistrelweb.h"
#include "bench/support/measure.h"
#include "tests/support/modules.h"
#include "tests/app/test_views/web_route_test_view.h"

namespace {

using vistrel_bench::ms_since;
using vistrel_bench::median;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// From the choice to the first picture; -1 when none came within 30 s.
double choose(vistrel::App& app, const fs::path& clip) {
  auto& web = app.routes().web();
  const auto t0 = Clock::now();
  if (!web.offer_web(clip.string())) return -1;
  bool picture = false;
  app.tk().pump_until(
      [&] {
        auto a = vistrel::WebRouteTestView::web_player(web)->evaluate("v.readyState >= 2 && v.videoWidth > 0");
        return picture = a && *a == "true";
      },
      30s);
  const double t = ms_since(t0);
  app.routes().close_web();
  return picture ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int turns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  vistrel_test::ensure_display();
  ::setenv("TAVLO_PLAYER_AO", "null", 1);
  const fs::path home = vistrel_test::private_home("web-route-bench");
  // No tools page during the measurement.
  ::setenv("VISTREL_PROMO_URL", "http://127.0.0.1:9/closed", 1);
  const auto clip = vistrel_test::make_fixture(
      "bench_web_1080p_vp9.webm", {"-f",        "lavfi",    "-i",        "testsrc2=size=1920x1080:rate=25",
                                   "-f",        "lavfi",    "-i",        "sine=frequency=440:sample_rate=48000",
                                   "-t",        "5",        "-c:v",      "libvpx-vp9",
                                   "-deadline", "realtime", "-cpu-used", "8",
                                   "-b:v",      "4M",       "-c:a",      "libopus"});
  if (clip.empty()) return 1;

  vistrel::AppOptions o;
  o.modules.web = vistrel_test::load_module(tavlo::WEB_MODULE);
  if (!o.modules.web) {
    std::fprintf(stderr, "libvistrelweb.so not found in VISTREL_BIN_DIR\n");
    return 1;
  }
  o.exit_on_shutdown = false;
  o.with_player = true;
  if (const char* bin = std::getenv("VISTREL_BIN_DIR")) o.exe_dir = bin;
  auto app = std::make_unique<vistrel::App>(o);
  if (!app->tk().pump_until([&] { return app->ready(); }, 30s)) {
    std::fprintf(stderr, "the window did not start\n");
    return 1;
  }
  app->player_view().load(clip.string());
  app->tk().pump_until([&] { return !app->player_view().loading(); }, 30s);

  const double cold = choose(*app, clip);
  if (cold < 0) {
    std::fprintf(stderr, "no picture in the web view\n");
    return 1;
  }
  std::vector<double> web, mpv;
  for (int i = 0; i < turns; ++i) {
    const double t = choose(*app, clip);
    if (t < 0) {
      std::fprintf(stderr, "no picture in the web view\n");
      return 1;
    }
    web.push_back(t);
    const auto t0 = Clock::now();
    auto r =
        tavlo_core::run({"mpv", "--no-config", "--vo=x11", "--ao=null", "--frames=1", "--really-quiet", clip.string()});
    if (!r.ok()) {
      std::fprintf(stderr, "mpv: %s %s\n", r.error.c_str(), r.err.c_str());
      return 1;
    }
    mpv.push_back(ms_since(t0));
  }
  const double w = median(web), m = median(mpv);
  std::printf("web route in the window, 1080p VP9 WebM, %d turns (medians)\n", turns);
  std::printf("  choice \"web\": first of the run (incl. helper start) %8.1f ms  (once)\n", cold);
  std::printf("  choice \"web\" to first picture                      %8.1f ms\n", w);
  std::printf("  mpv --vo=x11 --frames=1 (start to exit)            %8.1f ms\n", m);
  std::printf("  ratio web / mpv                                    %8.2f   (goal <= 2.00)\n", m > 0 ? w / m : 0.0);
  app->shutdown();
  app.reset();
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
