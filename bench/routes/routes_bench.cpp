// Render speed of viewing copies, measured in one run on a 20 s 1080p25 clip:
// - the viewing copy as the window renders it (progress window, 400 ms checks)
//   against ffmpeg with libx265 "-preset fast" (goal: at least 3x faster);
// - the editing copy against ffmpeg with prores_ks (goal: at least 3x faster);
// - the window's own processor time while a render runs, the progress window's
//   updates included (goal: under 1 % of one core).
// Speeds are printed as multiples of real time.
#include <sys/resource.h>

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
#include "vistrel/routes/routes.h"
#include "vistrel/routes/viewing_copy.h"
#include "vistrel/app/app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double CLIP_S = 20.0;

double cpu_self() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// ffmpeg CLI with the given video arguments; the wall time in seconds.
double ffmpeg_time(const fs::path& clip, const std::vector<std::string>& video, const fs::path& off) {
  std::vector<std::string> argv = {"ffmpeg", "-y", "-nostdin", "-loglevel", "error", "-i", clip.string()};
  argv.insert(argv.end(), video.begin(), video.end());
  argv.push_back(off.string());
  const auto t0 = Clock::now();
  const auto r = tavlo_core::run(argv);
  const double t = since(t0);
  if (!r.ok()) std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
  return t;
}

struct Measurement {
  double wand = 0.0;  // seconds
  double cpu = 0.0;   // the window's own processor seconds
};

Measurement app_render(vistrel::App& app, const fs::path& clip, const std::string& art) {
  auto& routes = app.routes();
  app.context().prefs().preview_quality = art;
  const std::string target = routes.viewing_copy_path(clip.string());
  std::error_code ec;
  fs::remove(target, ec);
  const double c0 = cpu_self();
  const auto t0 = Clock::now();
  routes.start_viewing_copy(clip.string(), target);
  // The loop as the program runs it: waiting for events only (the check every 400 ms
  // ends the render), without a test's short heartbeat, which would cost more than
  // the window itself.
  while (routes.viewing_copy().running()) app.tk().do_one_event(true);
  Measurement m{since(t0), cpu_self() - c0};
  if (!fs::exists(target)) std::fprintf(stderr, "the %s copy was not made\n", art.c_str());
  return m;
}

}  // namespace

int main() {
  vistrel_test::ensure_display();
  const fs::path home = vistrel_test::private_home("routes-bench");
  vistrel_test::write_file(home / ".config" / "Vistrel" / "prefs.json", R"({"preview_dir": "~/Render"})");
  const fs::path clip = vistrel_test::make_fixture(
      "routes_bench_1080p25.mp4",
      {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=20", "-f", "lavfi", "-i", "sine=d=20", "-c:v", "libx264",
       "-preset", "veryfast", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac"});

  vistrel::AppOptions o;
  o.exit_on_shutdown = false;
  o.with_player = false;
  if (const char* bin = std::getenv("VISTREL_BIN_DIR")) o.exe_dir = bin;
  auto app = std::make_unique<vistrel::App>(o);
  app->tk().pump_until([&] { return app->ready(); }, 30s);

  const Measurement view = app_render(*app, clip, "view");
  const Measurement edit = app_render(*app, clip, "edit");
  const double x265 =
      ffmpeg_time(clip, {"-c:v", "libx265", "-preset", "fast", "-tag:v", "hvc1", "-c:a", "aac"}, home / "x265.mov");
  const double ks = ffmpeg_time(
      clip, {"-c:v", "prores_ks", "-profile:v", "1", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le"}, home / "ks.mov");
  app->shutdown();
  app.reset();

  std::printf("clip: 20 s 1080p25 H.264 + AAC\n");
  std::printf("viewing copy (libx264 veryfast crf 20)  %6.1f s  %5.2fx real time\n", view.wand, CLIP_S / view.wand);
  std::printf("libx265 -preset fast (ffmpeg CLI)        %6.1f s  %5.2fx real time\n", x265, CLIP_S / x265);
  std::printf("  viewing copy vs libx265 fast: %.2fx faster (goal >= 3)\n", x265 / view.wand);
  std::printf("editing copy (prores_aw LT)             %6.1f s  %5.2fx real time\n", edit.wand, CLIP_S / edit.wand);
  std::printf("prores_ks LT (ffmpeg CLI)               %6.1f s  %5.2fx real time\n", ks, CLIP_S / ks);
  std::printf("  editing copy vs prores_ks: %.2fx faster (goal >= 3)\n", ks / edit.wand);
  const double fraction = 100.0 * (view.cpu + edit.cpu) / (view.wand + edit.wand);
  std::printf("window while rendering (progress window, checks): %.2f %% of one core (goal < 1 %%)\n", fraction);
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
