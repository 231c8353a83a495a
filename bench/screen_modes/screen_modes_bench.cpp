// Full screen against its peer, measured in one run:
// - entering and leaving full screen (F) to the first frame presented at the new
//   size, against mpv's own `cycle fullscreen` with vo=x11 to its first frame at
//   the new size (goal: ratio <= 1.2);
// - the main tick with the floating set shown and the clip playing (goal: median
//   under 3 ms);
// - idle, paused, with the floating set faded (goal: under 1 % of one core).
#include <mpv/client.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/app/test_views/app_test_view.h"
#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/app/app.h"
#include "bench/support/measure.h"
#include "tests/app/test_views/full_screen_test_view.h"

namespace {

using vistrel_bench::ms_since;
using vistrel_bench::median;
using vistrel_bench::cpu_seconds;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path hd_clip() {
  return vistrel_test::make_fixture(
      "sm_bench_1080p25.mp4", {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=20", "-c:v", "libx264", "-preset",
                               "veryfast", "-g", "50", "-pix_fmt", "yuv420p"});
}

// mpv with its own X11 window: `cycle fullscreen` until its picture has been
// drawn at the new size (osd-width follows the window's drawable size).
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
                                                                        {"pause", "yes"},
                                                                        {"hwdec", "no"},
                                                                        {"geometry", "960x540+120+120"},
                                                                        {"force-window", "yes"},
                                                                        {"osd-level", "0"}})
      mpv_set_option_string(h_, k, v);
    mpv_initialize(h_);
  }
  ~Mpv() { mpv_terminate_destroy(h_); }
  bool load(const std::string& clip) {
    const char* args[] = {"loadfile", clip.c_str(), "replace", nullptr};
    mpv_command(h_, args);
    const auto end = Clock::now() + 20s;
    while (Clock::now() < end)
      if (mpv_wait_event(h_, 0.5)->event_id == MPV_EVENT_PLAYBACK_RESTART) return true;
    return false;
  }
  std::int64_t osd_width() {
    std::int64_t w = 0;
    mpv_get_property(h_, "osd-width", MPV_FORMAT_INT64, &w);
    return w;
  }
  // One toggle, until the picture is drawn at a width other than `before`.
  double toggle_ms() {
    const std::int64_t before = osd_width();
    const auto t0 = Clock::now();
    const char* args[] = {"cycle", "fullscreen", nullptr};
    mpv_command(h_, args);
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end && osd_width() == before) mpv_wait_event(h_, 0.002);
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
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  vistrel_test::ensure_display();
  ::setenv("TAVLO_PLAYER_AO", "null", 1);
  const fs::path clip = hd_clip();
  if (clip.empty()) return 1;
  const fs::path home = vistrel_test::private_home("sm-bench-home");
  vistrel_test::write_file(home / ".config" / "Vistrel" / "prefs.json", R"({"fs_hide_after": 1})");

  std::vector<double> peer;
  {
    std::setlocale(LC_NUMERIC, "C");
    Mpv mpv;
    if (!mpv.load(clip.string())) std::fprintf(stderr, "mpv did not load the clip\n");
    mpv.toggle_ms(), mpv.toggle_ms();  // warm
    for (int i = 0; i < rounds; ++i) peer.push_back(mpv.toggle_ms() + mpv.toggle_ms());
  }

  vistrel::AppOptions o;
  o.exit_on_shutdown = false;
  if (const char* bin = std::getenv("VISTREL_BIN_DIR")) o.exe_dir = bin;
  vistrel::App app(o);
  tk::Interp& ip = app.tk();
  ip.pump_until([&] { return app.ready(); }, 30s);
  app.player_view().load(clip.string());
  ip.pump_until([&] { return !app.player_view().loading(); }, 30s);  // the facts arrive through the loop
  auto* p = app.player_view().player();
  if (!p || !p->is_open()) {
    std::fprintf(stderr, "the clip did not open\n");
    return 1;
  }
  p->wait_settled(20s);
  ip.pump(300ms);
  std::vector<double> calls;  // how long the toggle itself holds the main thread
  auto width_changes = [&](std::function<void()> toggle) {
    const auto before = p->last_presented();
    const auto t0 = Clock::now();
    toggle();
    calls.push_back(ms_since(t0));
    // The engine paints on its own thread: the time of the first frame at the new
    // size, not when the loop noticed it (after a change of size mpv draws the
    // paused picture once more, a few ms later, which a look may find instead).
    // Looked at every 50 ms only: each look copies the whole picture, which at a
    // test's 10 ms heartbeat would compete with the engine it measures.
    const auto end = Clock::now() + 10s;
    auto now = p->last_presented();
    while (now.width == before.width && Clock::now() < end) {
      ip.pump(50ms);
      now = p->last_presented();
    }
    if (now.width == before.width) return ms_since(t0);
    return std::chrono::duration<double, std::milli>(now.size_since - t0).count();
  };
  auto f = [&] { app.full_screen().toggle_fullscreen(); };
  width_changes(f), width_changes(f);  // warm
  std::vector<double> ours, ins, outs;
  calls.clear();
  for (int i = 0; i < rounds; ++i) {
    ins.push_back(width_changes(f));
    ip.pump(200ms);
    outs.push_back(width_changes(f));
    ours.push_back(ins.back() + outs.back());
    ip.pump(200ms);
  }
  std::vector<double> call_in, call_out;
  for (std::size_t i = 0; i < calls.size(); ++i) (i % 2 ? call_out : call_in).push_back(calls[i]);
  report("enter + leave full screen to the new frame, ms", median(ours), median(peer), "ratio <= 1.2");
  std::printf("  %-46s enter %6.1f ms (call %5.1f)   leave %6.1f ms (call %5.1f)\n", "  of which", median(ins),
              median(call_in), median(outs), median(call_out));

  // The tick with the floating set shown while playing.
  app.full_screen().toggle_fullscreen();
  ip.pump_until([&] { return app.full_screen().floats_open(); }, 10s);
  p->play(1.0);
  std::vector<double> ticks;
  for (int i = 0; i < 60; ++i) {
    app.full_screen().activity();
    app.full_screen().fs_wake();
    const auto t0 = Clock::now();
    vistrel::AppTestView::tick_body(app);
    ticks.push_back(ms_since(t0));
    ip.pump(20ms);
  }
  std::printf("  %-46s median %6.2f ms   (goal < 3 ms)\n", "tick with the floating set shown, playing", median(ticks));

  // Idle, paused, the set faded.
  p->pause();
  ip.pump_until([&] { return !vistrel::FullScreenTestView::visible(app.full_screen()); }, 10s);
  const double c0 = cpu_seconds();
  const auto t0 = Clock::now();
  ip.pump(5s);
  const double share = (cpu_seconds() - c0) / (ms_since(t0) / 1000.0) * 100.0;
  std::printf("  %-46s %6.2f %% of one core   (goal < 1 %%)\n", "idle, paused, floating set faded", share);
  app.shutdown();
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
