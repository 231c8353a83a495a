// Frame grabs and scopes in the real App on 1080p25 H.264:
// - scopes on during playback: every frame still presented (the picture
//   serials against the clip's rate), the scope pictures shown per second
//   (goal >= 10) and the CPU the scopes spent on their threads (goal <= 15 % of
//   one core), with the process's CPU with the scopes closed and open beside it;
// - a 16-bit PNG grab of a 1080p frame: from "Save" to the file written (goal
//   <= 1 s), and the longest the event loop went without running a 10 ms timer
//   meanwhile (the window's responsiveness).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bench/support/app_with_clip.h"
#include "bench/support/measure.h"
#include "core/still_image.h"
#include "player/tavlo_player.h"
#include "tests/app/test_views/scopes_test_view.h"
#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"
#include "vistrel/app/app.h"
#include "vistrel/grabs/frame_grab.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/scopes/scopes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto RUN = 6s;

struct Playback {
  double seconds = 0;
  std::uint64_t presented = 0;  // pictures that reached the window
  std::uint64_t scope_updates = 0;
  double cpu = 0;         // CPU seconds of the process
  double scopes_cpu = 0;  // of that, the scopes' own (main thread and worker)
};

Playback play(vistrel::App& app) {
  auto* player = app.player_view().player();
  auto& scopes = app.scopes();
  player->seek_frame(0);
  player->wait_settled(20s);
  const auto serial0 = player->last_presented().serial;
  const auto updates0 = vistrel::ScopesTestView::updates(scopes);
  const double cpu0 = vistrel_bench::cpu_seconds();
  const double scopes0 = vistrel::ScopesTestView::cpu_seconds(scopes);
  const auto t0 = Clock::now();
  app.player_view().toggle_play();
  app.tk().pump(RUN);
  app.player_view().toggle_play();
  Playback p;
  p.seconds = vistrel_bench::ms_since(t0) / 1000.0;
  p.cpu = vistrel_bench::cpu_seconds() - cpu0;
  p.scopes_cpu = vistrel::ScopesTestView::cpu_seconds(scopes) - scopes0;
  p.presented = player->last_presented().serial - serial0;
  p.scope_updates = vistrel::ScopesTestView::updates(scopes) - updates0;
  return p;
}

}  // namespace

int main() {
  vistrel_test::ensure_display();
  const fs::path home = vistrel_test::private_home("grabs-bench");
  const fs::path clip = vistrel_test::make_fixture(
      // Grain on the test picture: a camera-like frame that compresses like one.
      "bench_1080p25_10s_grain.mp4",
      {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25", "-frames:v", "250", "-vf", "noise=alls=12:allf=t", "-c:v",
       "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "25"});

  auto app = vistrel_bench::app_with_clip(clip);
  if (!app) return 1;
  auto* player = app->player_view().player();

  const Playback without = play(*app);
  app->scopes().toggle();
  const Playback with = play(*app);
  app->scopes().toggle();

  // The grab, with a 10 ms timer measuring the loop's longest gap meanwhile.
  const fs::path out = home / "grabs";
  fs::create_directories(out);
  player->seek_frame(100);
  player->wait_settled(20s);
  double longest_gap = 0;
  auto last = Clock::now();
  bool measuring = true;
  std::function<void()> beat = [&] {
    const auto now = Clock::now();
    longest_gap = std::max(longest_gap, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
    if (measuring) app->tk().after(10, beat);
  };
  app->tk().after(10, beat);
  const auto t0 = Clock::now();
  last = t0;
  app->frame_grab().save(vistrel::GrabFormat::Png16, false, out);
  app->tk().pump_until([&] { return app->frame_grab().pending() == 0; }, 30s);
  const double grab_ms = vistrel_bench::ms_since(t0);
  measuring = false;
  app->tk().pump(30ms);
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::directory_iterator(out)) bytes += e.file_size();
  // Where the time goes: the decode and conversion, then the encoding.
  const auto source = player->grab_source(false);
  auto t1 = Clock::now();
  const auto image = source ? tavlo_player::grab_frame(*source) : std::nullopt;
  const double decode_ms = vistrel_bench::ms_since(t1);
  t1 = Clock::now();
  const std::string png =
      image ? tavlo_core::encode_png({image->width, image->height, &image->rgb}, 16, {}) : std::string();
  const double encode_ms = vistrel_bench::ms_since(t1);

  app->shutdown();
  app.reset();

  auto per_second = [](std::uint64_t n, double s) { return s > 0 ? n / s : 0.0; };
  std::printf("clip: 10 s H.264 1920x1080 25p with grain; playback %.1f s each, scopes closed then open (waveform)\n",
              with.seconds);
  std::printf("pictures presented: %.1f/s scopes closed, %.1f/s scopes open (the clip: 25/s)\n",
              per_second(without.presented, without.seconds), per_second(with.presented, with.seconds));
  std::printf("scope updates:      %.1f/s (goal >= 10)\n", per_second(with.scope_updates, with.seconds));
  std::printf("scopes' own CPU:    %.1f %% of one core (goal <= 15; their threads' CPU clocks)\n",
              with.scopes_cpu / with.seconds * 100.0);
  std::printf("process CPU:        %.1f %% closed, %.1f %% open (noisy: the machine is shared)\n",
              without.cpu / without.seconds * 100.0, with.cpu / with.seconds * 100.0);
  std::printf("16-bit PNG grab of a 1080p frame: %.0f ms to the file (%.1f MB; goal <= 1000 ms), the loop's longest "
              "gap meanwhile %.0f ms\n",
              grab_ms, bytes / 1e6, longest_gap);
  std::printf("  of which: decode and 16-bit conversion %.0f ms, PNG encoding %.0f ms\n", decode_ms, encode_ms);
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
