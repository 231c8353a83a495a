// Helpers of the browser's GUI tests: folders of clips built by the test, reading
// widget state, and pumping the real App's event loop until something holds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "services/tavlo_thumbs.h"
#include "tests/app/app_fixture.h"
#include "tests/support/fixtures.h"
#include "vistrel/browser/browser.h"
#include "vistrel/browser/clip_row.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/routes/routes.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/app/app.h"
#include "vistrel/base/palette.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/routes/routes_logic.h"
#include "vistrel/browser/clip_row.h"

namespace browser_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file of `bytes` bytes that takes no disk space.
inline void sparse(const fs::path& p, std::uintmax_t bytes = 1) {
  fs::create_directories(p.parent_path());
  { std::ofstream(p, std::ios::binary).put('\0'); }
  fs::resize_file(p, bytes);
}

// A small real H.264 clip of `seconds` seconds (made once, cached).
inline fs::path h264_clip(double seconds = 2.0) {
  const std::string d = std::to_string(seconds);
  return vistrel_test::make_fixture("browser_h264_" + d.substr(0, d.find('.') + 2) + ".mp4",
                                    {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=" + d, "-c:v",
                                     "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast"});
}

inline void copy_to(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

inline std::string text_of(const tk::Widget& w) { return w.exists() ? w.cget("-text") : std::string("<gone>"); }

// Names shown by the rows, in row order.
inline std::vector<std::string> row_names(vistrel::App& app) {
  std::vector<std::string> out;
  for (const auto& r : app.browser().rows()) out.push_back(vistrel::ClipRowTestView::name(*r));
  return out;
}

// The windows the list currently arranges, in arrangement order.
inline std::vector<std::string> arranged(vistrel::App& app) {
  return app.tk().call_list("pack", "slaves", vistrel::BrowserTestView::list(app.browser()).inner.path);
}

inline std::vector<std::string> base_names(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(fs::path(p).filename().string());
  return out;
}

// True when this process can read a folder whose permissions forbid it (root).
inline bool reads_despite_permissions(const fs::path& locked) { return ::access(locked.c_str(), R_OK) == 0; }

// One real App per test (the shared fixture: private X server, own home,
// preferences and caches), with the thumbnail module handed in as the launcher
// would, no engine. Rows sort by name, ascending, so that tests can state the order.
class BrowserApp : public app_test::AppFixture {
 protected:
  void SetUp() override {
    app_test::Start s;
    s.prefs_json = prefs_text();
    if (with_thumbs()) s.modules.thumbs = vistrel_module_tavlo_thumbs();
    start(s);
    // The start-up reveals the window and opens the start folder (the volumes view).
    ASSERT_TRUE(pump_until([&] { return app().ready() && app().browser().folder() == vistrel::VOLUMES_ROOT; }, 30s))
        << "the window did not start";
  }

  void TearDown() override {
    if (app_) app_->shutdown();
    AppFixture::TearDown();
    for (const auto& d : scratch_) {
      std::error_code ec;
      fs::permissions(d, fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(d, ec);
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  virtual std::string prefs_text() const { return R"({"list_sort": "name", "list_sort_desc": false})"; }
  virtual bool with_thumbs() const { return true; }

  fs::path scratch(const std::string& tag) {
    scratch_.push_back(vistrel_test::temp_dir("browser-" + tag));
    return scratch_.back();
  }
  std::string status() { return text_of(app().context().status_line()); }
  std::string status_colour() { return app().context().status_line().cget("-foreground"); }

 private:
  std::vector<fs::path> scratch_;
};

}  // namespace browser_test
