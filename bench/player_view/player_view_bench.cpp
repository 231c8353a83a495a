// The player view against its peers, measured in one run:
// - a click on a clip row to the first frame of a 1080p H.264 clip docked in the
//   window, against one ffprobe run of the file plus libmpv's own
//   loadfile-to-first-frame in a running process (goal: ratio <= 0.7: the clip's
//   facts come from the clip-facts cache or an in-process read, off the main thread);
// - the next clip with the Down key, against the same sum;
// - the main tick with a clip playing (goal: median under 3 ms);
// - an idle paused window (goal: under 1 % of one core).
#include <mpv/client.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/process.h"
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
#include "vistrel/browser/clip_row.h"
#include "bench/support/measure.h"

namespace {

using vistrel_bench::ms_since;
using vistrel_bench::median;
using vistrel_bench::cpu_seconds;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path hd_clip() {
  return vistrel_test::make_fixture(
      "pv_bench_1080p25.mp4",
      {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=20", "-f", "lavfi", "-i", "sine=d=20", "-c:v", "libx264",
       "-preset", "veryfast", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

const tavlo::ModuleDescriptor* levels_module() { return vistrel_test::load_module(tavlo::LEVELS_MODULE); }

// One ffprobe run of the file, as the probe makes it.
double ffprobe_ms(const fs::path& clip) {
  const auto t0 = Clock::now();
  tavlo_core::RunOptions o;
  auto r = tavlo_core::run({tavlo_core::find_on_path("ffprobe"), "-v", "error", "-print_format", "json", "-show_format",
                            "-show_streams", clip.string()},
                           o);
  (void)r;
  return ms_since(t0);
}

// libmpv in a running process: loadfile to the first frame shown.
class Mpv {
 public:
  Mpv() : h_(mpv_create()) {
    for (auto [k, v] : std::vector<std::pair<const char*, const char*>>{{"vo", "x11"},
                                                                        {"ao", "null"},
                                                                        {"config", "no"},
                                                                        {"terminal", "no"},
                                                                        {"osc", "no"},
                                                                        {"input-default-bindings", "no"},
                                                                        {"keep-open", "always"},
                                                                        {"idle", "yes"},
                                                                        {"pause", "yes"},
                                                                        {"hwdec", "no"},
                                                                        {"geometry", "960x540+120+120"},
                                                                        {"force-window", "yes"},
                                                                        {"osd-level", "0"}})
      mpv_set_option_string(h_, k, v);
    mpv_initialize(h_);
  }
  ~Mpv() { mpv_terminate_destroy(h_); }
  double load_ms(const std::string& clip) {
    while (mpv_wait_event(h_, 0)->event_id != MPV_EVENT_NONE) {
    }
    const auto t0 = Clock::now();
    const char* args[] = {"loadfile", clip.c_str(), "replace", nullptr};
    mpv_command(h_, args);
    const auto end = Clock::now() + 20s;
    while (Clock::now() < end)
      if (mpv_wait_event(h_, 0.5)->event_id == MPV_EVENT_PLAYBACK_RESTART) break;
    return ms_since(t0);
  }

 private:
  mpv_handle* h_;
};

void report(const char* what, double ours, double peer, const char* goal) {
  std::printf("  %-46s vistrel %9.2f   peer %9.2f   ratio %5.2f   (goal %s)\n", what, ours, peer,
              peer > 0 ? ours / peer : 0.0, goal);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  vistrel_test::ensure_display();
  ::setenv("TAVLO_PLAYER_AO", "null", 1);
  const fs::path clip = hd_clip();
  if (clip.empty()) return 1;
  const fs::path home = vistrel_test::private_home("pv-bench-home");
  const fs::path dir = vistrel_test::temp_dir("pv-bench-clips");
  const int clips = rounds * 2 + 2;
  for (int i = 0; i < clips; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "c%03d.mp4", i);
    fs::create_hard_link(clip, dir / name);
  }

  // The peers: one ffprobe run plus libmpv's own loadfile-to-first-frame.
  std::vector<double> peer;
  {
    std::setlocale(LC_NUMERIC, "C");
    Mpv mpv;
    mpv.load_ms(clip.string());  // warm
    for (int i = 0; i < rounds; ++i) peer.push_back(ffprobe_ms(clip) + mpv.load_ms((dir / "c000.mp4").string()));
  }

  vistrel::AppOptions o;
  o.modules.levels = levels_module();
  o.exit_on_shutdown = false;
  if (const char* bin = std::getenv("VISTREL_BIN_DIR")) o.exe_dir = bin;
  vistrel::App app(o);
  tk::Interp& ip = app.tk();
  ip.pump_until([&] { return app.ready() && !app.browser().folder().empty(); }, 30s);
  app.browser().enter_folder(dir.string());
  ip.pump_until([&] { return app.player_view().player() && app.player_view().player()->is_open(); }, 30s);
  app.player_view().player()->wait_settled(20s);
  ip.pump(300ms);

  // Waits until the engine has presented a picture of the newly opened clip.
  auto first_frame = [&](std::uint64_t before) {
    ip.pump_until(
        [&] {
          return app.player_view().player()->is_open() && app.player_view().player()->last_presented().serial > before;
        },
        30s);
  };

  std::vector<double> click, down;
  for (int i = 0; i < rounds; ++i) {
    // A click on a row other than the selected one.
    const int target = (app.browser().index().value_or(0) + 2) % static_cast<int>(app.browser().clips().size());
    const auto& row = app.browser().rows().at(app.browser().subfolders().size() + static_cast<std::size_t>(target));
    ip.update_idletasks();
    const std::uint64_t before = app.player_view().player()->last_presented().serial;
    const auto t0 = Clock::now();
    ip.call("event", "generate", row->widget().path, "<Button-1>", "-x", 10, "-y", 10);
    first_frame(before);
    click.push_back(ms_since(t0));
    ip.pump(200ms);

    const std::uint64_t before2 = app.player_view().player()->last_presented().serial;
    const auto t1 = Clock::now();
    ip.call("focus", "-force", ".");
    ip.call("event", "generate", ".", "<Down>");
    first_frame(before2);
    down.push_back(ms_since(t1));
    ip.pump(200ms);
  }
  std::printf("player view (%d rounds, 1080p H.264)\n", rounds);
  report("row click to first docked frame, median ms", median(click), median(peer), "<= 0.7");
  report("Down key to first docked frame, median ms", median(down), median(peer), "<= 0.7");

  // The tick with a clip playing, timed on the main thread.
  app.player_view().player()->play(1.0);
  std::vector<double> ticks;
  for (int i = 0; i < 60; ++i) {
    ip.pump(40ms);
    const auto t0 = Clock::now();
    vistrel::AppTestView::tick_body(app);
    ticks.push_back(ms_since(t0));
  }
  std::printf("  %-46s median %6.3f ms   (goal < 3 ms)\n", "tick with a clip playing", median(ticks));

  // An idle paused window: CPU of the whole process over a few seconds.
  app.player_view().player()->pause();
  ip.pump(500ms);
  const double c0 = cpu_seconds();
  const auto w0 = Clock::now();
  ip.pump(5s);
  const double share = (cpu_seconds() - c0) / (ms_since(w0) / 1000.0) * 100.0;
  std::printf("  %-46s %6.2f %% of one core   (goal < 1 %%)\n", "idle paused window", share);

  app.shutdown();
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::remove_all(home, ec);
  return 0;
}
