// Start-up figures of the main window, on the real App under a private Xvfb, with
// the real engine and the optional modules loaded as the launcher loads them:
//  1. construction of App up to the hidden window (goal: under 150 ms), the first
//     construction in the process and the median of the following ones;
//  2. the CPU the revealed, idle window uses with its three periodic jobs running
//     (user + system time of the whole process; goal: under 1 % of one core).
// Usage: startup_bench [rounds=10] [idle seconds=10]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/test_views/app_test_view.h"
#include "tests/support/fixtures.h"
#include "tests/support/modules.h"
#include "tests/support/xvfb.h"
#include "vistrel/browser/browser.h"
#include "vistrel/browser/clip_row.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/routes/routes.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/app/app.h"
#include "vistrel/base/palette.h"
#include "bench/support/measure.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using vistrel_bench::ms_since;
using vistrel_bench::cpu_seconds;

vistrel::AppOptions options(const fs::path& bin) {
  vistrel::AppOptions o;
  o.modules = {vistrel_test::load_module(tavlo::THUMBS_MODULE), vistrel_test::load_module(tavlo::LEVELS_MODULE),
               vistrel_test::load_module(tavlo::WEB_MODULE)};
  o.exe_dir = bin;
  o.exit_on_shutdown = false;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
  const int idle_s = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const char* bin_env = std::getenv("VISTREL_BIN_DIR");
  if (!bin_env) {
    std::fprintf(stderr, "VISTREL_BIN_DIR is not set\n");
    return 1;
  }
  const fs::path bin = bin_env;
  vistrel_test::ensure_display();
  fs::path home = vistrel_test::private_home("startup-bench");
  vistrel::Prefs p = vistrel::default_prefs();
  p["last_folder"] = home.string();  // an empty folder: nothing to probe at the reveal
  vistrel::save_prefs(p, home / ".config" / "Vistrel" / "prefs.json");

  // Tk's own start (X connection, fonts) for comparison: a bare interpreter with
  // one label, built and settled.
  double bare_first = 0;
  {
    auto t0 = Clock::now();
    tk::Interp bare;
    tk::make(tk::Widget{&bare, "."}, "label", "-text", "x", "-font", "Helvetica 13").pack();
    bare.update_idletasks();
    bare_first = ms_since(t0);
  }

  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    auto app = std::make_unique<vistrel::App>(options(bin));
    times.push_back(ms_since(t0));
  }
  const double first = times.front();
  std::vector<double> rest(times.begin() + 1, times.end());
  std::sort(rest.begin(), rest.end());
  const double median = rest[rest.size() / 2];
  std::printf("construction of App up to the hidden window (engine, thumbnails, levels, splash):\n");
  std::printf("  first %.1f ms, median of %zu more %.1f ms (goal < 150 ms): %s\n", first, rest.size(), median,
              std::max(first, median) < 150.0 ? "ok" : "OVER");
  std::printf("  for comparison, a bare Tk interpreter with one label, first in the process: %.1f ms\n", bare_first);

  auto app = std::make_unique<vistrel::App>(options(bin));
  // Past the splash and the reveal, then measure the quiet window.
  app->tk().pump_until([&] { return app->ready() && !vistrel::AppTestView::hidden(*app); }, 30s);
  app->tk().pump(2s);
  const double c0 = cpu_seconds();
  const auto t0 = Clock::now();
  app->tk().pump(std::chrono::seconds(idle_s));
  const double share = (cpu_seconds() - c0) / (ms_since(t0) / 1000.0) * 100.0;
  std::printf("idle window with the three periodic jobs, %d s: %.2f %% of one core (goal < 1 %%): %s\n", idle_s, share,
              share < 1.0 ? "ok" : "OVER");
  return 0;
}
