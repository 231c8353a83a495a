// Helpers of the routes' GUI tests: a real App with the real engine on a private X
// server that can be restarted in the same home, clips made with ffmpeg, answering
// the modal question from inside its nested event loop, and reading media with
// ffprobe.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/process.h"
#include "tests/app/player_view_support.h"
#include "vistrel/routes/offer_dialog.h"
#include "vistrel/routes/render_logic.h"
#include "vistrel/routes/viewing_copy.h"
#include "tests/app/test_views/routes_test_view.h"
#include "tests/app/test_views/offer_dialog_test_view.h"

namespace routes_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using player_view_test::text_of;

// A short clip with picture and sound (H.264 + AAC in MP4).
inline fs::path clip_with_sound(double seconds = 2.0, const std::string& size = "320x180",
                                const std::string& tag = "") {
  const std::string d = std::to_string(seconds);
  return vistrel_test::make_fixture(
      "routes_clip_" + size + "_" + std::to_string(static_cast<int>(seconds * 10)) + tag + ".mp4",
      {"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25:d=" + d, "-f", "lavfi", "-i", "sine=f=440:d=" + d, "-c:v",
       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// Interlaced-looking material for the deinterlaced kind.
inline fs::path clip_interlaced() {
  return vistrel_test::make_fixture(
      "routes_interlaced.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=2", "-vf", "setfield=tff", "-c:v",
                                "libx264", "-preset", "ultrafast", "-flags", "+ildct+ilme", "-pix_fmt", "yuv420p"});
}

// One stream entry of a file as ffprobe reports it ("codec_name=h264" lines).
inline std::string probe(const fs::path& file, const std::string& stream, const std::string& fields) {
  tavlo_core::RunOptions o;
  o.limit = std::chrono::seconds(30);
  const auto r = tavlo_core::run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                  "stream=" + fields, "-of", "default=nw=1:nk=1", file.string()},
                                 o);
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  for (auto& c : out)
    if (c == '\n') c = ',';
  return out;
}

inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> n;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

// A real App with the engine whose render folder is ~/Render, restartable in the
// same home.
class RoutesApp : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_test::use_test_display();
    home_ = vistrel_test::private_home("routes-home");
    vistrel_test::write_file(home_ / ".config" / "Vistrel" / "prefs.json",
                             R"({"list_sort": "name", "preview_dir": "~/Render"})");
    start();
  }

  void TearDown() override {
    end();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  void start() {
    vistrel::AppOptions o;
    o.modules = module_;
    o.exit_on_shutdown = false;
    o.with_player = true;
    if (const char* bin = std::getenv("VISTREL_BIN_DIR")) o.exe_dir = bin;
    app_ = std::make_unique<vistrel::App>(o);
    ASSERT_TRUE(pump_until([&] { return app_->ready() && app_->browser().folder() == vistrel::VOLUMES_ROOT; }, 30s))
        << "the window did not start";
    pump(100ms);
  }

  void end() {
    if (app_) {
      app_->shutdown();
      app_.reset();
    }
  }

  vistrel::App& app() { return *app_; }
  vistrel::Routes& routes() { return app_->routes(); }
  vistrel::OfferDialog& dialog() { return vistrel::RoutesTestView::offer_dialog(app_->routes()); }
  vistrel::ViewingCopy& copy() { return app_->routes().viewing_copy(); }
  tk::Interp& ip() { return app_->tk(); }
  bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    return app_->tk().pump_until(pred, limit);
  }
  void pump(std::chrono::milliseconds d) { app_->tk().pump(d); }
  std::string status() { return text_of(app_->context().status_line()); }
  fs::path render() const { return home_ / "Render"; }
  const fs::path& home() const { return home_; }

  void load(const fs::path& clip) {
    app_->player_view().load(clip.string());
    // The clip's facts are read off the main thread and arrive through the loop.
    EXPECT_TRUE(app_->tk().pump_until([&] { return !app_->player_view().loading(); }, 20s))
        << "the clip's facts never arrived";
    if (app_->player_view().player() && app_->player_view().player()->is_open())
      app_->player_view().player()->wait_settled(20s);
  }

  // Runs `when_open` from inside the question's nested loop each time a question
  // window is open (polled every 30 ms while `duration` lasts, or until `when_open`
  // answers false). The job keeps polling on the Tk timer, so it also reaches
  // questions opened by timers.
  struct Watcher {
    std::function<bool()> when_open;  // false: stop watching
    int window = 0;                   // question windows seen
    std::string last;                 // path of the window last seen
    bool off = false;
  };
  std::shared_ptr<Watcher> watch(std::function<bool()> when_open) {
    auto b = std::make_shared<Watcher>();
    b->when_open = std::move(when_open);
    step(b);
    return b;
  }

  // Presses the button with value `value` of the window now open.
  bool press(const std::string& value_text) {
    for (const auto& k : vistrel::OfferDialogTestView::buttons(dialog()))
      if (k.text() == value_text) {
        k.invoke();
        return true;
      }
    return false;
  }

  std::string title() {
    return vistrel::OfferDialogTestView::texts(dialog()).empty()
               ? ""
               : text_of(vistrel::OfferDialogTestView::texts(dialog())[0]);
  }

  // The optional modules the App gets at its start (none unless a test sets them before SetUp).
  vistrel::AppModules module_;

 private:
  void step(std::shared_ptr<Watcher> b) {
    if (b->off || !app_) return;
    if (vistrel::OfferDialogTestView::open(dialog()) &&
        vistrel::OfferDialogTestView::window(dialog()).path != b->last) {
      b->last = vistrel::OfferDialogTestView::window(dialog()).path;
      ++b->window;
      if (!b->when_open()) {
        b->off = true;
        return;
      }
    } else if (!vistrel::OfferDialogTestView::open(dialog())) {
      b->last.clear();
    }
    app_->tk().after(30, [this, b] { step(b); });
  }

  fs::path home_;
  std::unique_ptr<vistrel::App> app_;
};

}  // namespace routes_test
