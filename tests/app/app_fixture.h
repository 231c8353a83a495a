// A shared fixture for GUI tests of the App: a private X server, a fresh home with
// its own XDG_CONFIG_HOME / XDG_CACHE_HOME, the real App built in this process
// (it does not end the process at shutdown), and pumping of the Tk event loop.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/app/test_views/app_test_view.h"
#include "tests/app/test_views/browser_test_view.h"
#include "tests/app/test_views/clip_row_test_view.h"
#include "tests/app/test_views/context_test_view.h"
#include "tests/app/test_views/field_measurements_test_view.h"
#include "tests/app/test_views/menu_keys_test_view.h"
#include "tests/app/test_views/notices_test_view.h"
#include "tests/app/test_views/player_view_test_view.h"
#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"
#include "vistrel/browser/browser.h"
#include "vistrel/browser/clip_row.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/routes/routes.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/app/app.h"
#include "vistrel/app/menu_keys.h"
#include "vistrel/base/palette.h"

namespace app_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Start {
  std::optional<std::string> prefs_json;  // written as prefs.json before the start
  std::string start_folder;               // as if given on the command line
  std::string start_file;                 // a command-line argument that is no folder
  vistrel::AppModules modules;
  bool with_player = false;  // the engine is not needed by most shell tests
  bool with_logo = false;    // false: the exe folder has no logo, so no splash
  fs::path exe_dir;          // overrides the folder the lookups start from
};

class AppFixture : public ::testing::Test {
 protected:
  void TearDown() override { app_.reset(); }

  // A fresh home and the App built in it; fails the test when Tk cannot start.
  void start(const Start& s = {}) {
    vistrel_test::ensure_display();
    home_ = vistrel_test::private_home("app-home");
    if (s.prefs_json) vistrel_test::write_file(config_dir() / "prefs.json", *s.prefs_json);
    vistrel::AppOptions o;
    o.modules = s.modules;
    o.start_folder = s.start_folder;
    o.start_file = s.start_file;
    o.exit_on_shutdown = false;
    o.with_player = s.with_player;
    if (!s.exe_dir.empty()) {
      o.exe_dir = s.exe_dir;
    } else if (s.with_logo) {
      // The build tree: bin/ with Resources/vistrel_logo.png beside it.
      const char* bin = std::getenv("VISTREL_BIN_DIR");
      o.exe_dir = bin ? fs::path(bin) : fs::path();
    } else {
      o.exe_dir = home_ / "bin";
    }
    app_ = std::make_unique<vistrel::App>(o);
  }

  vistrel::App& app() { return *app_; }
  tk::Interp& ip() { return app_->tk(); }
  fs::path config_dir() const { return home_ / ".config" / "Vistrel"; }
  const fs::path& home() const { return home_; }

  void pump(std::chrono::milliseconds d) { app_->tk().pump(d); }
  bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    return app_->tk().pump_until(pred, limit);
  }
  // Until the start is through and the window has been revealed.
  bool until_revealed(std::chrono::milliseconds limit = 20s) {
    return pump_until([&] { return app_->ready() && !vistrel::AppTestView::hidden(*app_) && viewable("."); }, limit);
  }
  bool viewable(const std::string& path) {
    try {
      return ip().call_int("winfo", "viewable", path) == 1;
    } catch (const tk::Error&) {
      return false;
    }
  }

  std::unique_ptr<vistrel::App> app_;
  fs::path home_;
};

}  // namespace app_test
