// Speed figures of the clip browser, measured on the real App under a private Xvfb:
//  1. entering a folder of N clips up to the first arrangement of the list
//     (listing, sorting, building the rows, arranging the visible window), against
//     the bare listing of the same folder (readdir + one stat per entry);
//  2. the same through `enter_folder`, which also selects and probes the first clip;
//  3. the CPU the idle main loop uses with that folder shown, once the thumbnails
//     are in (user + system time of the whole process over a few seconds);
//  4. one wheel step: rows that enter or leave the arrangement, and its time;
//  5. a folder of 300 clips: entering to every codec label present (goal: within
//     2 s), and the CPU seconds the labels cost, against one ffprobe query per clip
//     as the list made them before (30 queries measured, scaled to 300; goal: at
//     most 1/10 of it).
// Usage: browser_bench [clips=500] [idle seconds=5]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

#include "services/tavlo_thumbs.h"
#include "tests/app/test_views/browser_test_view.h"
#include "tests/app/test_views/clip_row_test_view.h"
#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"
#include "vistrel/browser/browser.h"
#include "vistrel/browser/clip_row.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/routes/routes.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/app/app.h"
#include "vistrel/base/palette.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/browser/clip_row.h"
#include "vistrel/routes/routes_logic.h"
#include "bench/support/measure.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using vistrel_bench::ms_since;
using vistrel_bench::cpu_seconds;

double bare_listing_ms(const std::string& dir) {
  const auto t0 = Clock::now();
  auto names = vistrel::read_names(dir);
  struct stat st {};
  if (names)
    for (const auto& n : *names) ::stat((dir + "/" + n).c_str(), &st);
  return ms_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int n = argc > 1 ? std::atoi(argv[1]) : 500;
  const int idle_s = argc > 2 ? std::atoi(argv[2]) : 5;
  vistrel_test::ensure_display();

  const fs::path home = vistrel_test::private_home("browser-bench-home");

  // N real clips (copies of one short H.264 file), so thumbnails really get made.
  const fs::path clip = vistrel_test::make_fixture(
      "browser_bench_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=1", "-c:v", "libx264",
                                 "-pix_fmt", "yuv420p", "-preset", "ultrafast"});
  if (clip.empty()) return 1;
  const fs::path dir = vistrel_test::temp_dir("browser-bench-clips");
  char name[40];
  for (int i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "A%03dC%03d.mp4", i / 100, i);
    fs::copy_file(clip, dir / name);
  }

  vistrel::AppOptions o;
  o.modules.thumbs = vistrel_module_tavlo_thumbs();
  o.exit_on_shutdown = false;
  o.with_player = false;
  if (const char* bin = std::getenv("VISTREL_BIN_DIR")) o.exe_dir = bin;
  vistrel::App app(o);
  app.tk().pump_until([&] { return app.ready() && app.browser().folder() == vistrel::VOLUMES_ROOT; }, 30s);
  app.tk().pump(300ms);

  // Warm the file-system cache, then take the bare listing as the reference.
  bare_listing_ms(dir.string());
  const double listing = bare_listing_ms(dir.string());

  // 1. The steps of entering the folder up to the first arrangement.
  const auto t0 = Clock::now();
  vistrel::BrowserTestView::set_level(
      app.browser(), dir.string(), {},
      vistrel::BrowserTestView::clips_with_web(app.browser(), dir.string(), tavlo_core::list_media(dir.string())));
  vistrel::BrowserTestView::sort_listen(app.browser());
  vistrel::BrowserTestView::forget_selection(app.browser());
  app.browser().fill_list();
  vistrel::BrowserTestView::list_to_top(app.browser());
  app.tk().update_idletasks();
  const double entering = ms_since(t0);
  const int built_first = [&] {
    int k = 0;
    for (const auto& r : app.browser().rows()) k += r->built();
    return k;
  }();

  // 2. The whole `enter_folder`, first clip's probe included.
  const auto t1 = Clock::now();
  app.browser().enter_folder(dir.string());
  const double whole = ms_since(t1);

  // 3. Idle with the folder shown, after the thumbnails of the visible rows are in.
  app.tk().pump_until(
      [&] {
        for (int i = vistrel::BrowserTestView::view(app.browser()).first;
             i < vistrel::BrowserTestView::view(app.browser()).second; ++i)
          if (vistrel::ClipRowTestView::img(*app.browser().rows()[i]).empty()) return false;
        return !vistrel::BrowserTestView::thumb_maker(app.browser())->working();
      },
      120s);
  app.tk().pump(1s);
  const double c0 = cpu_seconds();
  const auto w0 = Clock::now();
  app.tk().pump(std::chrono::seconds(idle_s));
  const double idle_pct = 100.0 * (cpu_seconds() - c0) / (ms_since(w0) / 1000.0);

  // 4. One wheel step down from the middle of the list.
  vistrel::BrowserTestView::list(app.browser()).canvas.call("yview", "moveto", 0.4);
  app.browser().follow_view();
  app.tk().pump(200ms);
  const auto before = vistrel::BrowserTestView::view(app.browser());
  const std::string over =
      vistrel::BrowserTestView::build_row(app.browser(), static_cast<std::size_t>(before.first + 8)).path;
  const auto t2 = Clock::now();
  app.tk().call("event", "generate", over, "<Button-5>");
  app.browser().follow_view();
  const double step_ms = ms_since(t2);
  const auto after = vistrel::BrowserTestView::view(app.browser());
  const int moved = std::abs(after.first - before.first) + std::abs(after.second - before.second);

  std::printf("bare listing (readdir + stat)         %8.1f ms\n", listing);
  std::printf("entering up to the first arrangement  %8.1f ms  (%.1f x the bare listing; goal < 400 ms)\n", entering,
              entering / std::max(0.001, listing));
  std::printf("rows built for the first arrangement  %d of %zu\n", built_first, app.browser().rows().size());
  std::printf("enter_folder incl. the first clip     %8.1f ms\n", whole);
  std::printf("idle main loop, folder shown          %8.2f %% of one core over %d s (goal < 2 %%)\n", idle_pct, idle_s);
  std::printf(
      "one wheel step                        %8.2f ms, rows entering or leaving: %d (window %d..%d -> %d..%d)\n",
      step_ms, moved, before.first, before.second, after.first, after.second);

  // 5. Codec labels of a 300-clip folder.
  const fs::path card = vistrel_test::temp_dir("browser-bench-codecs");
  constexpr int CARD = 300;
  for (int i = 0; i < CARD; ++i) {
    std::snprintf(name, sizeof name, "B%03d.mp4", i);
    fs::copy_file(clip, card / name);
  }
  tavlo_core::forget_clip_facts();
  const double k0 = cpu_seconds() + cpu_seconds(RUSAGE_CHILDREN);
  const auto t3 = Clock::now();
  app.browser().enter_folder(card.string());
  const bool all = app.tk().pump_until(
      [&] {
        for (const auto& r : app.browser().rows()) {
          const auto m = vistrel::ClipRowTestView::mark_state(*r);
          if (!r->is_folder && (!m || m->first.empty())) return false;
        }
        return true;
      },
      120s);
  const double labels_ms = ms_since(t3);
  const double labels_cpu = cpu_seconds() + cpu_seconds(RUSAGE_CHILDREN) - k0;
  // The reference: one ffprobe query per clip (30 of them, scaled to the folder).
  const std::string ffprobe = tavlo_core::find_on_path("ffprobe");
  const double f0 = cpu_seconds(RUSAGE_CHILDREN);
  constexpr int SAMPLES = 30;
  for (int i = 0; i < SAMPLES && !ffprobe.empty(); ++i) {
    std::snprintf(name, sizeof name, "B%03d.mp4", i);
    tavlo_core::RunOptions ro;
    ro.limit = std::chrono::seconds(30);
    tavlo_core::run(vistrel::codec_query_argv(ffprobe, (card / name).string()), ro);
  }
  const double ffprobe_cpu = (cpu_seconds(RUSAGE_CHILDREN) - f0) * CARD / SAMPLES;
  std::printf("%d clips: every codec label present  %8.1f ms%s (goal within 2000 ms)\n", CARD, labels_ms,
              all ? "" : " NOT ALL");
  std::printf(
      "CPU for entering and the labels       %8.2f s against %.2f s for one ffprobe per clip (%.3f x; goal <= 0.1)\n",
      labels_cpu, ffprobe_cpu, labels_cpu / std::max(0.001, ffprobe_cpu));

  std::printf("clips                                 %d\n", n);
  app.shutdown();
  std::error_code ec;
  fs::remove_all(card, ec);
  fs::remove_all(dir, ec);
  fs::remove_all(home, ec);
  return 0;
}
