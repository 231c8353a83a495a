// Helpers of the dialogs' GUI tests: the real App on a private X server with its
// own home, started again in the same home to read what was saved, stand-in
// programs first on PATH that record their arguments, and small clips.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/app/app_fixture.h"
#include "tests/support/fixtures.h"
#include "vistrel/browser/browser.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/browser/clip_row.h"
#include "vistrel/dialogs/about_dialog.h"
#include "vistrel/dialogs/dialog_texts.h"
#include "vistrel/dialogs/dialogs.h"
#include "vistrel/dialogs/info_dialog.h"
#include "vistrel/dialogs/settings_dialog.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/routes/routes.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/app/app.h"
#include "vistrel/base/field_measurements.h"
#include "vistrel/base/geometry.h"
#include "vistrel/base/palette.h"
#include "vistrel/base/prefs.h"

namespace dialogs_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string text_of(const tk::Widget& w) { return w.exists() ? w.cget("-text") : std::string("<gone>"); }

using vistrel_test::read_file;

// A small H.264 clip without sound and without timecode.
inline fs::path plain_clip() {
  return vistrel_test::make_fixture("dialogs_plain.mp4",
                                    {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "2", "-c:v", "libx264",
                                     "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

// A small H.264 clip with one stereo sound track.
inline fs::path stereo_clip() {
  return vistrel_test::make_fixture("dialogs_stereo.mp4",
                                    {"-f",      "lavfi",     "-i",       "testsrc2=size=320x180:rate=25",
                                     "-f",      "lavfi",     "-i",       "sine=f=440:d=2",
                                     "-t",      "2",         "-c:v",     "libx264",
                                     "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                     "-c:a",    "aac",       "-ac",      "2"});
}

// MPEG-2 in MXF, interlaced top field first with motion, timecode 10:00:00:00.
inline fs::path interlaced_clip() {
  return vistrel_test::make_fixture(
      "dialogs_tff.mxf", {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=50", "-t", "4", "-vf",
                          "tinterlace=mode=interleave_top,setfield=tff", "-c:v", "mpeg2video", "-q:v", "2", "-flags",
                          "+ilme+ildct", "-top", "1", "-timecode", "10:00:00:00"});
}

// The App of each test, with a way to start it again in the same home.
class DialogApp : public app_test::AppFixture {
 protected:
  void SetUp() override { old_path_ = std::getenv("PATH") ? std::getenv("PATH") : ""; }

  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    if (app_) app_->shutdown();
    AppFixture::TearDown();
    for (const auto& d : scratch_) {
      std::error_code ec;
      fs::permissions(d, fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(d, ec);
    }
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
  }

  // Starts the App and waits until the start folder (the volumes view) is open.
  void start_and_wait(app_test::Start s = {}) {
    if (s.exe_dir.empty()) s.exe_dir = scratch("exe") / "bin";
    fs::create_directories(s.exe_dir);
    start_ = s;
    start(s);
    ASSERT_TRUE(pump_until([&] { return app().ready() && app().browser().folder() == vistrel::VOLUMES_ROOT; }, 30s))
        << "the window did not start";
  }

  // Ends the App orderly (it saves its preferences) and starts it again in the same home.
  void restart() {
    app_->shutdown();
    app_.reset();
    vistrel::AppOptions o;
    o.modules = start_.modules;
    o.exit_on_shutdown = false;
    o.with_player = start_.with_player;
    o.exe_dir = start_.exe_dir;
    app_ = std::make_unique<vistrel::App>(o);
    // The remembered folder opens this time.
    ASSERT_TRUE(pump_until([&] { return app().ready() && !app().browser().folder().empty(); }, 30s));
  }

  fs::path scratch(const std::string& tag) {
    scratch_.push_back(vistrel_test::temp_dir("dialogs-" + tag));
    return scratch_.back();
  }

  // A stand-in program `name` in `dir` that appends its name and then each of its
  // arguments as one line to `record` (shell built-ins only: PATH may hold nothing else).
  static void standin(const fs::path& dir, const std::string& name, const fs::path& record) {
    fs::create_directories(dir);
    const fs::path p = dir / name;
    vistrel_test::write_file(p, "#!/bin/sh\n{ printf '%s\\n' '" + name +
                                    "'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" + record.string() +
                                    "'\n");
    ::chmod(p.c_str(), 0755);
  }
  // Puts `dir` first on PATH (alone with `nur`), until the end of the test.
  void path_front(const fs::path& dir, bool only = false) {
    const std::string fresh = only ? dir.string() : dir.string() + ":" + old_path_;
    ::setenv("PATH", fresh.c_str(), 1);
  }
  // Waits until the record file holds `n` lines and answers them.
  std::vector<std::string> recorded(const fs::path& record, std::size_t n) {
    std::vector<std::string> rows;
    pump_until(
        [&] {
          rows.clear();
          std::istringstream in(read_file(record));
          for (std::string z; std::getline(in, z);) rows.push_back(z);
          return rows.size() >= n;
        },
        10s);
    return rows;
  }

  // Opens a folder whose first clip the browser selects and loads; waits for its facts.
  void load_clip(const fs::path& folder) {
    app().browser().enter_folder(folder.string());
    ASSERT_TRUE(app().browser().index().has_value()) << "no clip selected in " << folder;
    ASSERT_TRUE(pump_until([&] { return !app().player_view().loading(); })) << "the clip's facts never arrived";
    ASSERT_TRUE(app().player_view().project()) << status();
  }

  std::string status() { return text_of(app().context().status_line()); }
  std::string status_colour() { return app().context().status_line().cget("-foreground"); }
  vistrel::Dialogs& dialogs() { return app().dialogs(); }

  // The saved preferences file as JSON.
  vistrel::Prefs saved() { return vistrel::load_prefs(config_dir() / "prefs.json"); }

  app_test::Start start_;
  std::string old_path_;
  std::vector<fs::path> scratch_;
};

}  // namespace dialogs_test
