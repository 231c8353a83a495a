// Helpers of the player view's GUI tests: one real App with the real engine and
// the real level reader on a private X server, frame-coded clips, and reading
// widget state.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/test_views/app_test_view.h"
#include "tests/app/test_views/browser_test_view.h"
#include "tests/app/test_views/clip_row_test_view.h"
#include "tests/app/test_views/context_test_view.h"
#include "tests/app/test_views/field_measurements_test_view.h"
#include "tests/app/test_views/menu_keys_test_view.h"
#include "tests/app/test_views/notices_test_view.h"
#include "tests/app/test_views/player_view_test_view.h"
#include "tests/player/engine_support.h"
#include "tests/support/fixtures.h"
#include "services/tavlo_thumbs.h"
#include "tests/support/modules.h"
#include "tests/support/xvfb.h"
#include "vistrel/browser/browser.h"
#include "vistrel/browser/clip_row.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/routes/routes.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/app/app.h"
#include "vistrel/app/menu_keys.h"
#include "vistrel/base/geometry.h"
#include "vistrel/base/palette.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/routes/routes_logic.h"

namespace player_view_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A frame-coded H.264 clip (every frame shows its own index) with optional sound
// tracks of a steady tone.
inline fs::path coded_clip(const std::string& rate, int frames, int tracks = 0, const std::string& tag = "") {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=black:s=320x180:r=" + rate};
  for (int t = 0; t < tracks; ++t) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=" + std::to_string(400 + 50 * t) + ":d=8"});
  }
  args.insert(args.end(), {"-frames:v", std::to_string(frames), "-map", "0:v"});
  for (int t = 0; t < tracks; ++t) args.insert(args.end(), {"-map", std::to_string(t + 1) + ":a"});
  args.insert(args.end(), {"-vf", engine_test::index_pattern(), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                           "yuv420p", "-g", "10"});
  if (tracks > 0) args.insert(args.end(), {"-c:a", "aac", "-ac", "1", "-shortest"});
  std::string r = rate;
  for (auto& ch : r)
    if (ch == '/') ch = '_';
  return vistrel_test::make_fixture(
      "pv_coded_" + r + "_" + std::to_string(frames) + "_a" + std::to_string(tracks) + tag + ".mp4", args);
}

// The level module's descriptor, loaded as the launcher loads it.
inline const tavlo::ModuleDescriptor* levels_module() { return vistrel_test::load_module(tavlo::LEVELS_MODULE); }

inline std::string text_of(const tk::Widget& w) { return w.exists() ? w.cget("-text") : std::string("<gone>"); }

// One real App per test with the engine and the level reader, revealed and idle.
class PlayerViewApp : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_test::use_test_display();
    home_ = vistrel_test::private_home("pv-home");
    vistrel_test::write_file(home_ / ".config" / "Vistrel" / "prefs.json", prefs_text());
    vistrel::AppOptions o;
    o.modules.levels = levels_module();
    if (with_thumbs()) o.modules.thumbs = vistrel_module_tavlo_thumbs();
    o.exit_on_shutdown = false;
    o.with_player = true;
    if (const char* bin = std::getenv("VISTREL_BIN_DIR")) o.exe_dir = bin;
    app_ = std::make_unique<vistrel::App>(o);
    ASSERT_TRUE(pump_until([&] { return app_->ready() && app_->browser().folder() == vistrel::VOLUMES_ROOT; }, 30s))
        << "the window did not start";
    app_->tk().call("focus", "-force", ".");
    pump(100ms);
  }

  void TearDown() override {
    if (app_) {
      app_->shutdown();
      app_.reset();
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  virtual std::string prefs_text() const { return R"({"list_sort": "name", "list_sort_desc": false})"; }
  // The list's thumbnail maker, for tests that look at the list's pictures.
  virtual bool with_thumbs() const { return false; }

  vistrel::App& app() { return *app_; }
  tk::Interp& ip() { return app_->tk(); }
  bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    return app_->tk().pump_until(pred, limit);
  }
  void pump(std::chrono::milliseconds d) { app_->tk().pump(d); }
  std::string status() { return text_of(app_->context().status_line()); }
  std::string status_colour() { return app_->context().status_line().cget("-foreground"); }

  // Loads a clip as a click on its row would, and lets the engine settle.
  void load(const fs::path& clip) {
    app_->player_view().load(clip.string());
    EXPECT_TRUE(pump_until([&] { return !app_->player_view().loading(); })) << "the clip's facts never arrived";
    if (app_->player_view().player() && app_->player_view().player()->is_open())
      app_->player_view().player()->wait_settled(20s);
    pump(150ms);
  }

  // Sends a key to the focused window as the X server would.
  void key(const std::string& sequence) {
    ip().call("focus", "-force", ".");
    ip().call("event", "generate", ".", sequence, "-when", "now");
    // A key that selects a clip starts a load whose facts arrive through the loop.
    EXPECT_TRUE(pump_until([&] { return !app_->player_view().loading(); }));
    if (app_->player_view().player() && app_->player_view().player()->is_open())
      app_->player_view().player()->wait_settled(20s);
    pump(30ms);
  }

  // The frame index the engine has on screen (frame-coded clips): waits for the
  // engine's settled state with the picture of `target` presented (bounded only
  // against a hang), so a loaded machine cannot catch the picture before it lands.
  std::optional<int> shown(std::int64_t target) {
    tavlo_player::Player& p = *app_->player_view().player();
    std::optional<int> visible;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    do {
      p.wait_settled(20s);
      visible = engine_test::decode_index(p.last_presented());
      if (visible && *visible == target) break;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < limit);
    return visible;
  }

 private:
  fs::path home_;
  std::unique_ptr<vistrel::App> app_;
};

}  // namespace player_view_test
