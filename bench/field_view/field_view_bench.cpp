// The field view at stepping speed, measured in one run on 4 s of long-GOP H.264
// 1080i25 (top field first), 50 single frame steps forward from a paused picture:
// - the engine's own field (cut from the decoded frame in the engine): from the
//   step until the picture of the new frame, showing its second field, reached
//   the window;
// - the ffmpeg still of the same field (one ffmpeg run per frame, laid over the
//   picture): from the step until the still of the new frame lies over it.
// Goal: the engine's median at most 1.5 frame periods (60 ms) and at least 5x
// faster than the ffmpeg still. The same steps without the field view are
// printed beside them: what the field itself adds to a step.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "player/tavlo_player.h"
#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/routes/field_view.h"
#include "vistrel/routes/routes.h"
#include "vistrel/app/app.h"
#include "vistrel/base/field_measurements.h"
#include "bench/support/app_with_clip.h"
#include "bench/support/measure.h"
#include "tests/app/test_views/routes_test_view.h"
#include "tests/app/test_views/field_view_test_view.h"

namespace {

using vistrel_bench::median;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vistrel::FieldMode;

constexpr int STEPS = 50;
constexpr std::int64_t START = 10;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Pauses at START with the second field shown; false when it never is.
bool ready(vistrel::App& app, bool with_engine) {
  auto& field = vistrel::RoutesTestView::field_view(app.routes());
  auto* player = app.player_view().player();
  vistrel::FieldViewTestView::allow_engine(field, with_engine);
  app.routes().set_field_view(FieldMode::Full);
  player->seek_frame(START);
  player->wait_settled(20s);
  app.routes().set_field_view(FieldMode::Second);
  return app.tk().pump_until(
      [&] {
        const auto& g = vistrel::FieldViewTestView::shown(field);
        return g && std::get<1>(*g) == START &&
               (with_engine ? vistrel::FieldViewTestView::engine_field_on(field)
                            : vistrel::FieldViewTestView::still_shown(field));
      },
      180s);
}

// Step to the engine's picture in the window (with `field`: the step's picture
// carries the field).
std::vector<double> engine_steps(vistrel::App& app, bool field_on = true) {
  std::vector<double> t;
  auto* player = app.player_view().player();
  auto& field = vistrel::RoutesTestView::field_view(app.routes());
  for (int i = 0; i < STEPS; ++i) {
    const auto before = player->last_presented().serial;
    const auto t0 = Clock::now();
    app.player_view().step(1);
    if (!player->wait_settled(10s)) break;
    const auto picture = player->last_presented();
    if (picture.serial == before) break;
    app.routes().follow_field();  // the tick's bookkeeping: nothing to make
    if (vistrel::FieldViewTestView::engine_field_on(field) != field_on) break;
    t.push_back(ms(picture.presented_at - t0));
  }
  return t;
}

// Step to the ffmpeg still of the new frame over the picture (the tick's step run
// at once, not on the 90 ms timer, so only ffmpeg's time is counted).
std::vector<double> ffmpeg_steps(vistrel::App& app) {
  std::vector<double> t;
  auto& field = vistrel::RoutesTestView::field_view(app.routes());
  for (int i = 0; i < STEPS; ++i) {
    const auto t0 = Clock::now();
    app.player_view().step(1);
    const std::int64_t target = START + i + 1;
    bool da = false;
    while (Clock::now() - t0 < 30s) {
      app.routes().follow_field();
      const auto& g = vistrel::FieldViewTestView::shown(field);
      if (g && std::get<1>(*g) == target && vistrel::FieldViewTestView::still_shown(field)) {
        da = true;
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    if (!da) break;
    t.push_back(ms(Clock::now() - t0));
  }
  return t;
}

}  // namespace

int main() {
  vistrel_test::ensure_display();
  const fs::path home = vistrel_test::private_home("field-bench");
  const fs::path clip = vistrel_test::h264_1080i(4);

  auto app = vistrel_bench::app_with_clip(clip);
  if (!app) return 1;
  auto* player = app->player_view().player();

  std::vector<double> whole, engine, ffmpeg;
  app->routes().set_field_view(FieldMode::Full);
  player->seek_frame(START);
  player->wait_settled(20s);
  whole = engine_steps(*app, false);
  if (ready(*app, true)) engine = engine_steps(*app);
  if (ready(*app, false)) ffmpeg = ffmpeg_steps(*app);
  const auto [w, h] = std::pair{player->info().width, player->info().height};
  app->routes().set_field_view(FieldMode::Full);
  app->shutdown();
  app.reset();

  const double g = median(whole), e = median(engine), f = median(ffmpeg);
  std::printf("clip: 4 s H.264 %dx%d 25i, top field first, GOP 50; F2, %d single steps forward\n", w, h, STEPS);
  std::printf("full frame, no field view (reference) median %7.1f ms over %zu steps\n", g, whole.size());
  std::printf("engine field (in the decoded frame)   median %7.1f ms over %zu steps\n", e, engine.size());
  std::printf("ffmpeg still (feld_standbild + still)  median %7.1f ms over %zu steps\n", f, ffmpeg.size());
  if (engine.size() == STEPS && ffmpeg.size() == STEPS && e > 0) {
    std::printf("  engine: %.2f frame periods (goal <= 1.5, i.e. 60 ms)\n", e / 40.0);
    std::printf("  engine vs ffmpeg still: %.1fx faster (goal >= 5)\n", f / e);
  } else {
    std::printf("  incomplete run: no ratio\n");
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
