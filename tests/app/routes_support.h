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

namespace routes_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using player_view_test::text_of;

// A short clip with picture and sound (H.264 + AAC in MP4).
inline fs::path clip_mit_ton(double sekunden = 2.0, const std::string& groesse = "320x180",
                             const std::string& tag = "") {
  const std::string d = std::to_string(sekunden);
  return vistrel_test::make_fixture(
      "routes_clip_" + groesse + "_" + std::to_string(static_cast<int>(sekunden * 10)) + tag + ".mp4",
      {"-f", "lavfi", "-i", "testsrc2=s=" + groesse + ":r=25:d=" + d, "-f", "lavfi", "-i", "sine=f=440:d=" + d,
       "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// Interlaced-looking material for the deinterlaced kind.
inline fs::path clip_interlaced() {
  return vistrel_test::make_fixture(
      "routes_interlaced.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=2", "-vf", "setfield=tff",
                                "-c:v", "libx264", "-preset", "ultrafast", "-flags", "+ildct+ilme", "-pix_fmt",
                                "yuv420p"});
}

// One stream entry of a file as ffprobe reports it ("codec_name=h264" lines).
inline std::string probe(const fs::path& datei, const std::string& stream, const std::string& felder) {
  tavlo_core::RunOptions o;
  o.limit = std::chrono::seconds(30);
  const auto r = tavlo_core::run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                  "stream=" + felder, "-of", "default=nw=1:nk=1", datei.string()},
                                 o);
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  for (auto& c : out)
    if (c == '\n') c = ',';
  return out;
}

inline std::vector<std::string> namen_in(const fs::path& ordner) {
  std::vector<std::string> n;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(ordner, ec)) n.push_back(e.path().filename().string());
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
    starten();
  }

  void TearDown() override {
    beenden();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  void starten() {
    vistrel::AppOptions o;
    o.modules = module_;
    o.exit_on_shutdown = false;
    o.with_player = true;
    if (const char* bin = std::getenv("VISTREL_BIN_DIR")) o.exe_dir = bin;
    app_ = std::make_unique<vistrel::App>(o);
    ASSERT_TRUE(pump_until([&] { return app_->bereit() && app_->browser().folder() == vistrel::VOLUMES_WURZEL; }, 30s))
        << "the window did not start";
    pump(100ms);
  }

  void beenden() {
    if (app_) {
      app_->_shutdown();
      app_.reset();
    }
  }

  vistrel::App& app() { return *app_; }
  vistrel::Routes& routes() { return app_->routes(); }
  vistrel::OfferDialog& dialog() { return app_->routes().offer_dialog(); }
  vistrel::ViewingCopy& kopie() { return app_->routes().viewing_copy(); }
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
    EXPECT_TRUE(app_->tk().pump_until([&] { return !app_->player_view().laedt(); }, 20s))
        << "the clip's facts never arrived";
    if (app_->player_view().player() && app_->player_view().player()->is_open())
      app_->player_view().player()->wait_settled(20s);
  }

  // Runs `bei_offen` from inside the question's nested loop each time a question
  // window is open (polled every 30 ms while `dauer` lasts, or until `bei_offen`
  // answers false). The job keeps polling on the Tk timer, so it also reaches
  // questions opened by timers.
  struct Beobachter {
    std::function<bool()> bei_offen;   // false: stop watching
    int fenster = 0;                    // question windows seen
    std::string zuletzt;                // path of the window last seen
    bool aus = false;
  };
  std::shared_ptr<Beobachter> beobachten(std::function<bool()> bei_offen) {
    auto b = std::make_shared<Beobachter>();
    b->bei_offen = std::move(bei_offen);
    schritt(b);
    return b;
  }

  // Presses the button with value `wert` of the window now open.
  bool druecken(const std::string& wert_text) {
    for (const auto& k : dialog().knoepfe())
      if (k.text() == wert_text) {
        k.invoke();
        return true;
      }
    return false;
  }

  std::string titel() { return dialog().texte().empty() ? "" : text_of(dialog().texte()[0]); }

  // The optional modules the App gets at its start (none unless a test sets them before SetUp).
  vistrel::AppModules module_;

 private:
  void schritt(std::shared_ptr<Beobachter> b) {
    if (b->aus || !app_) return;
    if (dialog().offen() && dialog().fenster().path != b->zuletzt) {
      b->zuletzt = dialog().fenster().path;
      ++b->fenster;
      if (!b->bei_offen()) {
        b->aus = true;
        return;
      }
    } else if (!dialog().offen()) {
      b->zuletzt.clear();
    }
    app_->tk().after(30, [this, b] { schritt(b); });
  }

  fs::path home_;
  std::unique_ptr<vistrel::App> app_;
};

}  // namespace routes_test
