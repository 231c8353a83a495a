// Full screen with its floating set, and the monitor window: the real App with the
// real engine on a private X server with two monitors side by side, once without
// and once with a window manager (openbox). The user's side goes through the X
// server (xdotool clicks, keys and pointer motion); results are read from the X
// server (window places, stacking, pixels) and from the App.
#include "tests/player/window_host.h"  // first: GoogleTest before Xlib

#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/process.h"
#include "tests/app/player_view_support.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/screen_modes/monitor_window.h"
#include "vistrel/base/palette.h"
#include "tests/app/test_views/full_screen_test_view.h"
#include "tests/app/test_views/monitor_window_test_view.h"

using vistrel::FullScreenTestView;
using vistrel::MonitorWindowTestView;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using player_view_test::coded_clip;
using player_view_test::text_of;
using tavlo_player::Rect;
using window_test::eventually;

// ---- reading the X server

std::string title_of(Display* d, Window w) {
  std::string out;
  XTextProperty p{};
  if (XGetWMName(d, w, &p) && p.value) {
    out.assign(reinterpret_cast<const char*>(p.value), p.nitems);
    XFree(p.value);
  }
  return out;
}

// The window with exactly this title anywhere in the tree (0: none).
Window find_titled(Display* d, Window from, const std::string& title) {
  if (title_of(d, from) == title) return from;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, from, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = find_titled(d, children[i], title);
  if (children) XFree(children);
  return found;
}
Window find_titled(Display* d, const std::string& title) { return find_titled(d, DefaultRootWindow(d), title); }

// The ancestor of `w` that is a child of the root (its frame under a window manager).
Window top_of(Display* d, Window w) {
  for (;;) {
    const Window up = window_test::parent_of(d, w);
    if (!up || up == DefaultRootWindow(d)) return w;
    w = up;
  }
}

// Place in the root's stacking order, bottom first (-1: not found).
int stack_index(Display* d, Window w) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return -1;
  int at = -1;
  for (unsigned i = 0; i < n; ++i)
    if (children[i] == top_of(d, w)) at = static_cast<int>(i);
  if (children) XFree(children);
  return at;
}

std::optional<Rect> rect_of(Display* d, Window w) { return window_test::HostWindow::root_rect(d, w); }

// Whether a window with exactly this title shows on the screen.
bool shown_titled(Display* d, const std::string& title) {
  XSync(d, False);
  const Window w = find_titled(d, title);
  XWindowAttributes a{};
  return w && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// One pixel of the screen as the user sees it (0xRRGGBB).
std::optional<std::uint32_t> screen_pixel(Display* d, int x, int y) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  const std::uint32_t px = static_cast<std::uint32_t>(XGetPixel(img, 0, 0)) & 0xffffff;
  XDestroyImage(img);
  return px;
}

bool near_black(std::uint32_t px) { return ((px >> 16) & 0xff) < 24 && ((px >> 8) & 0xff) < 24 && (px & 0xff) < 24; }

bool inside(const Rect& r, const Rect& outer) {
  return r.x >= outer.x && r.y >= outer.y && r.x + r.w <= outer.x + outer.w && r.y + r.h <= outer.y + outer.h;
}

// A clip whose bytes are no media at all.
fs::path damaged_clip() {
  const fs::path p = vistrel_test::temp_dir("sm-damaged") / "broken [1]; $x.mp4";
  vistrel_test::write_file(p, std::string(4096, '\x5a'));
  return p;
}

// ---- the fixture: one real App per test, restartable on the same home

class ScreenModes : public ::testing::TestWithParam<bool> {  // param: a window manager runs
 protected:
  void SetUp() override {
    ASSERT_TRUE(window_test::prepare_display(GetParam())) << "no display with two monitors";
    ::setenv("TAVLO_PLAYER_AO", "null", 1);
    home_ = vistrel_test::private_home("sm-home");
    vistrel_test::write_file(home_ / ".config" / "Vistrel" / "prefs.json", prefs_text());
    d_ = std::make_unique<window_test::TestDisplay>();
    ASSERT_TRUE(d_->get());
    monitors_ = window_test::monitor_rects(d_->get());
    ASSERT_GE(monitors_.size(), 2u);
    start();
  }

  void TearDown() override {
    end();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  virtual std::string prefs_text() const { return R"({"list_sort": "name", "fs_hide_after": 0})"; }

  void start() {
    vistrel::AppOptions o;
    o.exit_on_shutdown = false;
    o.with_player = true;
    if (const char* bin = std::getenv("VISTREL_BIN_DIR")) o.exe_dir = bin;
    app_ = std::make_unique<vistrel::App>(o);
    ASSERT_TRUE(pump_until([&] { return app_->ready() && viewable("."); }, 30s)) << "the window did not start";
    ip().call("focus", "-force", ".");
    pump(150ms);
  }
  void end() {
    if (!app_) return;
    app_->shutdown();
    app_.reset();
  }

  vistrel::App& app() { return *app_; }
  tk::Interp& ip() { return app_->tk(); }
  vistrel::PlayerView& pv() { return app_->player_view(); }
  vistrel::FullScreen& fs() { return app_->full_screen(); }
  vistrel::MonitorWindow& mw() { return app_->monitor_window(); }
  tavlo_player::Player& player() { return *pv().player(); }
  Display* d() { return d_->get(); }
  bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    return app_->tk().pump_until(pred, limit);
  }
  void pump(std::chrono::milliseconds t) { app_->tk().pump(t); }
  bool viewable(const std::string& path) {
    try {
      return ip().call_int("winfo", "viewable", path) == 1;
    } catch (const tk::Error&) {
      return false;
    }
  }
  std::string wm_state(const std::string& path) {
    try {
      return ip().call("wm", "state", path);
    } catch (const tk::Error&) {
      return "<gone>";
    }
  }
  std::string status() { return text_of(app_->context().status_line()); }

  void load(const fs::path& clip) {
    pv().load(clip.string());
    EXPECT_TRUE(pump_until([&] { return !pv().loading(); })) << "the clip's facts never arrived";
    if (player().is_open()) player().wait_settled(20s);
    pump(200ms);
  }
  // Runs xdotool while the App goes on working (the X server answers both).
  void xdo_pumping(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    tavlo_core::Child::Options o;
    o.out = tavlo_core::Child::Output::Discard;
    auto child = tavlo_core::Child::start(argv, o);
    ASSERT_TRUE(child) << "xdotool did not start";
    pump_until([&] { return child->poll().has_value(); }, 10s);
    pump(150ms);
  }
  // A key through the X server to whatever window has the focus.
  void key(const std::string& key) { xdo_pumping({"key", key}); }
  void click(int x, int y) { xdo_pumping({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }
  // Whether both floating windows come to lie above the picture in the stacking
  // order (a message with the order when they do not).
  ::testing::AssertionResult floats_over_the_picture() {
    const Window picture = find_titled(d(), "Tavlo Player");
    const Window tc = find_titled(d(), "Vistrel tc");
    const Window controls = find_titled(d(), "Vistrel controls");
    if (!picture || !tc || !controls) return ::testing::AssertionFailure() << "a window is missing";
    if (eventually(
            [&] {
              return stack_index(d(), tc) > stack_index(d(), picture) &&
                     stack_index(d(), controls) > stack_index(d(), picture);
            },
            5s))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "picture " << stack_index(d(), picture) << ", tc " << stack_index(d(), tc)
                                         << ", controls " << stack_index(d(), controls);
  }
  // Drags a floating window by its grip, by (dx, dy) in two moves as a hand would.
  void drag_by_handle(const std::string& name, int dx, int dy) {
    const Rect handle = *tk_rect(FullScreenTestView::grip(fs(), name).path);
    const int gx = handle.x + handle.w / 2, gy = handle.y + handle.h / 2;
    xdo_pumping({"mousemove", std::to_string(gx), std::to_string(gy), "mousedown", "1", "mousemove",
                 std::to_string(gx + dx * 4 / 5), std::to_string(gy + dy * 4 / 5), "sleep", "0.2", "mousemove",
                 std::to_string(gx + dx), std::to_string(gy + dy), "sleep", "0.2", "mouseup", "1"});
  }
  std::optional<Rect> tk_rect(const std::string& path) {
    try {
      return Rect{int(ip().call_int("winfo", "rootx", path)), int(ip().call_int("winfo", "rooty", path)),
                  int(ip().call_int("winfo", "width", path)), int(ip().call_int("winfo", "height", path))};
    } catch (const tk::Error&) {
      return std::nullopt;
    }
  }
  std::optional<Rect> picture_rect() {
    const Window w = find_titled(d(), "Tavlo Player");
    return w ? rect_of(d(), w) : std::nullopt;
  }
  // The monitor holding the centre of `r`.
  Rect monitor_of(const Rect& r) {
    const int cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    for (const Rect& m : monitors_)
      if (cx >= m.x && cx < m.x + m.w && cy >= m.y && cy < m.y + m.h) return m;
    return monitors_.front();
  }
  // Until the keyboard is in a window whose path starts with `prefix`.
  bool focus_in(const std::string& prefix) {
    return pump_until([&] { return ip().call("focus").rfind(prefix, 0) == 0; }, 5s);
  }
  bool floats_ready() {
    return fs().floats().count("controls") && viewable(fs().floats().at("controls").path) &&
           fs().floats().count("tc") && viewable(fs().floats().at("tc").path);
  }
  bool enter_full() {
    fs().toggle_fullscreen();
    return pump_until([&] { return player().is_fullscreen() && floats_ready(); }) && (pump(300ms), true);
  }
  std::optional<Rect> pill_rect(const std::string& key) {
    auto it = FullScreenTestView::fs_btns(fs()).find(key);
    return it == FullScreenTestView::fs_btns(fs()).end() ? std::nullopt : tk_rect(it->second.path);
  }

  std::unique_ptr<window_test::TestDisplay> d_;
  std::vector<Rect> monitors_;
  fs::path home_;
  std::unique_ptr<vistrel::App> app_;
};

std::string wm_name(const ::testing::TestParamInfo<bool>& i) { return i.param ? "openbox" : "bare"; }

// ---------------------------------------------------------------- full screen

TEST_P(ScreenModes, WithoutClipFullScreenAndMonitorWindowOnlyWarn) {
  fs().toggle_fullscreen();
  EXPECT_EQ(status(), "Load a clip first.");
  EXPECT_FALSE(player().is_fullscreen());
  EXPECT_TRUE(fs().floats().empty());
  mw().toggle_free();
  EXPECT_FALSE(mw().free());
  EXPECT_EQ(wm_state("."), "normal");
  // Escape outside full screen changes nothing.
  key("Escape");
  EXPECT_EQ(wm_state("."), "normal");
}

TEST_P(ScreenModes, EnterAndLeaveByEveryRoute) {
  load(coded_clip("25", 50));
  ASSERT_TRUE(player().is_open());
  pump_until([&] { return vistrel::PlayerViewTestView::last_rect(pv()).has_value(); });
  const std::string main_geometry = ip().call("wm", "geometry", ".");
  ASSERT_TRUE(vistrel::PlayerViewTestView::last_rect(pv()));
  const Rect docked = *vistrel::PlayerViewTestView::last_rect(pv());
  const Rect monitor = monitor_of(docked);

  struct Weg {
    const char* name;
    std::function<void()> enter, leave;
  };
  const std::vector<Weg> ways = {
      {"F in, F out", [&] { key("f"); }, [&] { key("f"); }},
      {"menu in, Escape out",
       [&] {
         ip().call(vistrel::MenuKeysTestView::menubar(app().menu_keys()).path + ".view", "invoke", "Full screen");
       },
       [&] { key("Escape"); }},
      {"pill in, close button out", [&] { vistrel::PlayerViewTestView::fs_btn(pv()).invoke(); },
       [&] {
         auto r = pill_rect("close");
         ASSERT_TRUE(r);
         click(r->x + r->w / 2, r->y + r->h / 2);
       }},
      {"Ctrl+Shift+F in, menu out", [&] { key("ctrl+shift+f"); },
       [&] {
         ip().call(vistrel::MenuKeysTestView::menubar(app().menu_keys()).path + ".view", "invoke", "Full screen");
       }},
  };
  for (const auto& weg : ways) {
    SCOPED_TRACE(weg.name);
    ip().call("focus", "-force", ".");
    pump(100ms);
    weg.enter();
    ASSERT_TRUE(pump_until([&] { return player().is_fullscreen() && floats_ready(); }));
    EXPECT_EQ(status(), "Full screen \u2014 Esc or F to leave.");
    // The picture covers exactly its own monitor.
    EXPECT_TRUE(eventually([&] { return picture_rect() == monitor; }, 5s))
        << "picture at " << ::testing::PrintToString(picture_rect());
    // The floats stay on that monitor.
    for (const auto& [name, w] : fs().floats()) {
      auto r = tk_rect(w.path);
      ASSERT_TRUE(r);
      EXPECT_TRUE(inside(*r, monitor)) << name;
    }
    pump(300ms);
    weg.leave();
    ASSERT_TRUE(pump_until([&] { return !player().is_fullscreen(); }));
    pump_until([&] { return fs().floats().empty() && vistrel::PlayerViewTestView::last_rect(pv()).has_value(); });
    EXPECT_TRUE(fs().floats().empty());
    EXPECT_TRUE(FullScreenTestView::fs_btns(fs()).empty());
    // Nothing of the set shows (its windows may be kept, withdrawn, for the next time).
    EXPECT_FALSE(shown_titled(d(), "Vistrel controls"));
    EXPECT_FALSE(shown_titled(d(), "Vistrel tc"));
    EXPECT_TRUE(player().is_docked());
    EXPECT_EQ(wm_state("."), "normal");
    EXPECT_EQ(ip().call("wm", "geometry", "."), main_geometry);
    // Back over its area: the place and the pixels (the clip's black, not the panel).
    ASSERT_TRUE(vistrel::PlayerViewTestView::last_rect(pv()));
    EXPECT_EQ(*vistrel::PlayerViewTestView::last_rect(pv()), docked);
    EXPECT_TRUE(eventually([&] { return picture_rect() == docked; }, 5s));
    EXPECT_TRUE(eventually(
        [&] {
          auto px = screen_pixel(d(), docked.x + 3, docked.y + docked.h - 3);
          return px && near_black(*px);
        },
        5s));
  }
}

TEST_P(ScreenModes, FloatsLieAboveThePictureTakeClicksAndKeys) {
  load(coded_clip("25", 250));
  ASSERT_TRUE(enter_full());
  EXPECT_TRUE(floats_over_the_picture());

  // A click on the play button plays; one more pauses.
  auto play = pill_rect("play");
  ASSERT_TRUE(play);
  click(play->x + play->w / 2, play->y + play->h / 2);
  EXPECT_TRUE(pump_until([&] { return player().is_playing(); }, 5s));

  // While it plays the floating timecode shows what the big one shows.
  ASSERT_TRUE(pump_until([&] { return player().current_frame() > 5; }, 10s));
  pump(200ms);
  EXPECT_NE(text_of(FullScreenTestView::fs_tc(fs())), "--:--:--:--");
  EXPECT_EQ(text_of(FullScreenTestView::fs_tc(fs())), text_of(vistrel::PlayerViewTestView::tc_big(pv())));

  // The controls hold the keyboard, and a key reaches the App.
  EXPECT_TRUE(pump_until([&] { return ip().call("focus").rfind(".fs_controls", 0) == 0; }, 5s))
      << "focus on " << ip().call("focus");
  key("space");
  EXPECT_TRUE(pump_until([&] { return !player().is_playing(); }, 5s));
  player().wait_settled(5s);
  const auto before = player().current_frame();
  key("Right");
  player().wait_settled(5s);
  EXPECT_EQ(player().current_frame(), before + 1);
  // Escape in a float leaves full screen.
  key("Escape");
  EXPECT_TRUE(pump_until([&] { return !player().is_fullscreen() && fs().floats().empty(); }, 5s));
}

class ScreenModesFading : public ScreenModes {
  std::string prefs_text() const override { return R"({"list_sort": "name", "fs_hide_after": 1})"; }
};

TEST_P(ScreenModesFading, FloatsFadeAndComeBackOnPointerAndKey) {
  load(coded_clip("25", 50));
  ASSERT_TRUE(enter_full());
  const std::string controls = fs().floats().at("controls").path, tc = fs().floats().at("tc").path;
  const Rect monitor = *picture_rect();
  xdo_pumping({"mousemove", std::to_string(monitor.x + 40), std::to_string(monitor.y + monitor.h / 2)});
  // Faded: the controls withdrawn, the timecode kept (fs_hide_tc false).
  ASSERT_TRUE(pump_until([&] { return wm_state(controls) == "withdrawn"; }, 10s));
  EXPECT_FALSE(FullScreenTestView::visible(fs()));
  EXPECT_EQ(wm_state(tc), "normal");
  // Pointer motion over the picture brings them back.
  xdo_pumping({"mousemove", std::to_string(monitor.x + 80), std::to_string(monitor.y + monitor.h / 2 + 10)});
  EXPECT_TRUE(pump_until([&] { return wm_state(controls) == "normal" && viewable(controls); }, 5s));
  // Fading again, then a key.
  ASSERT_TRUE(pump_until([&] { return wm_state(controls) == "withdrawn"; }, 10s));
  key("Right");
  EXPECT_TRUE(pump_until([&] { return wm_state(controls) == "normal" && viewable(controls); }, 5s));
  EXPECT_TRUE(FullScreenTestView::visible(fs()));
}

// When the floating set fades the keyboard goes back to the main window; the
// main window must not come in front of the full-screen picture for that. Over
// several fades, nothing but the floats lies above the picture.
TEST_P(ScreenModesFading, AfterEachFadeOnlyTheFloatsLieAboveThePicture) {
  load(coded_clip("25", 50));
  ASSERT_TRUE(enter_full());
  const std::string controls = fs().floats().at("controls").path;
  const Window picture = find_titled(d(), "Tavlo Player");
  ASSERT_NE(picture, 0u);
  const Window main = static_cast<Window>(std::stoul(ip().call("wm", "frame", "."), nullptr, 16));
  const Window tc = top_of(d(), find_titled(d(), "Vistrel tc"));
  const Window ctl = top_of(d(), find_titled(d(), "Vistrel controls"));
  const Rect monitor = *picture_rect();
  // The viewable top-level windows above the picture, over any part of it,
  // other than the floats.
  auto others_above = [&] {
    std::vector<Window> found;
    XSync(d(), False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d(), DefaultRootWindow(d()), &root, &parent, &children, &n)) return found;
    const Window top = top_of(d(), picture);
    bool past = false;
    for (unsigned i = 0; i < n; ++i) {
      if (children[i] == top) {
        past = true;
        continue;
      }
      XWindowAttributes a{};
      if (!past || children[i] == tc || children[i] == ctl || !XGetWindowAttributes(d(), children[i], &a) ||
          a.map_state != IsViewable)
        continue;
      const bool over = a.x < monitor.x + monitor.w && a.x + a.width > monitor.x && a.y < monitor.y + monitor.h &&
                        a.y + a.height > monitor.y;
      if (over) found.push_back(children[i]);
    }
    if (children) XFree(children);
    return found;
  };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("fade " + std::to_string(round));
    ASSERT_TRUE(pump_until([&] { return wm_state(controls) == "withdrawn"; }, 10s));
    pump(600ms);  // room for a window manager to restack after the focus moved
    EXPECT_GT(stack_index(d(), picture), stack_index(d(), main)) << "the main window came in front";
    for (Window w : others_above()) {
      std::string names;
      Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (XQueryTree(d(), w, &root, &parent, &children, &n))
        for (unsigned i = 0; i < n; ++i) names += " '" + title_of(d(), children[i]) + "'";
      if (children) XFree(children);
      XWindowAttributes a{};
      XGetWindowAttributes(d(), w, &a);
      ADD_FAILURE() << "above the picture: '" << title_of(d(), w) << "'" << names << " at " << a.x << "," << a.y << " "
                    << a.width << "x" << a.height << " override " << a.override_redirect;
    }
    xdo_pumping({"mousemove", std::to_string(monitor.x + 40 + 20 * round), std::to_string(monitor.y + monitor.h / 2)});
    ASSERT_TRUE(pump_until([&] { return wm_state(controls) == "normal" && viewable(controls); }, 5s));
    EXPECT_TRUE(floats_over_the_picture());
  }
}

TEST_P(ScreenModes, GripDragMovesTheControlsAndThePlaceSurvivesARestart) {
  const fs::path clip = coded_clip("25", 50);
  load(clip);
  ASSERT_TRUE(enter_full());
  const std::string controls = fs().floats().at("controls").path;
  const Rect before = *tk_rect(controls);
  drag_by_handle("controls", -150, -250);
  pump(300ms);
  const Rect after = *tk_rect(controls);
  EXPECT_NEAR(after.x, before.x - 150, 3);
  EXPECT_NEAR(after.y, before.y - 250, 3);
  const Rect monitor = *picture_rect();
  fs().leave_fullscreen();
  const auto& t = app().context().prefs_table();
  ASSERT_TRUE(t.contains("fs_pos_controls_full"));
  EXPECT_EQ(t["fs_pos_controls_full"][0], "rel");
  EXPECT_EQ(t["fs_pos_controls_full"][1].get<int>(), after.x - monitor.x);
  EXPECT_TRUE(t.contains("fs_pos_controls"));
  const auto stored = t["fs_pos_controls_full"];

  end();
  start();
  load(clip);
  ASSERT_TRUE(enter_full());
  // The window manager frames the window when it likes (late under load); the
  // inside comes to the stored place all the same, not lower by the frame.
  const std::string again = fs().floats().at("controls").path;
  std::optional<Rect> place_again;
  EXPECT_TRUE(pump_until(
      [&] {
        place_again = tk_rect(again);
        return place_again && std::abs(place_again->x - after.x) <= 2 && std::abs(place_again->y - after.y) <= 2;
      },
      5s))
      << "back at " << ::testing::PrintToString(place_again) << " against " << ::testing::PrintToString(after);
  // Leaving again stores the same place: the window does not creep.
  fs().leave_fullscreen();
  EXPECT_EQ(app().context().prefs_table()["fs_pos_controls_full"], stored);
}

// Leaving keeps the set for the next time: entering again shows the same windows
// where the user left them, above the picture, with buttons and keys that work.
TEST_P(ScreenModes, EnteringAgainShowsTheKeptSetWhereItWasWorking) {
  load(coded_clip("25", 250));
  ASSERT_TRUE(enter_full());
  const std::string controls = fs().floats().at("controls").path;
  const std::string id = ip().call("winfo", "id", controls);
  drag_by_handle("controls", -100, -160);
  pump(300ms);
  const Rect there = *tk_rect(controls);
  key("Escape");
  ASSERT_TRUE(pump_until([&] { return !player().is_fullscreen() && fs().floats().empty(); }, 5s));
  EXPECT_TRUE(FullScreenTestView::keep_floats(fs()));
  EXPECT_FALSE(fs().floats_open());
  EXPECT_TRUE(FullScreenTestView::fs_btns(fs()).empty());
  EXPECT_FALSE(shown_titled(d(), "Vistrel controls"));
  EXPECT_FALSE(shown_titled(d(), "Vistrel tc"));
  // A frame step while the set is closed: the kept set shows the present state later.
  ip().call("focus", "-force", ".");
  pump(100ms);
  key("Right");
  player().wait_settled(5s);

  key("f");
  ASSERT_TRUE(pump_until([&] { return player().is_fullscreen() && floats_ready(); }));
  pump(300ms);
  EXPECT_FALSE(FullScreenTestView::keep_floats(fs()));
  EXPECT_EQ(ip().call("winfo", "id", fs().floats().at("controls").path), id) << "built anew";
  const Rect place_again = *tk_rect(controls);
  EXPECT_NEAR(place_again.x, there.x, 2);
  EXPECT_NEAR(place_again.y, there.y, 2);
  EXPECT_TRUE(floats_over_the_picture());
  EXPECT_TRUE(pump_until(
      [&] { return text_of(FullScreenTestView::fs_tc(fs())) == text_of(vistrel::PlayerViewTestView::tc_big(pv())); },
      5s))
      << text_of(FullScreenTestView::fs_tc(fs())) << " against " << text_of(vistrel::PlayerViewTestView::tc_big(pv()));
  // The buttons and the keys act, and the set follows what they did.
  auto play = pill_rect("play");
  ASSERT_TRUE(play);
  click(play->x + play->w / 2, play->y + play->h / 2);
  EXPECT_TRUE(pump_until([&] { return player().is_playing(); }, 5s));
  EXPECT_TRUE(pump_until(
      [&] {
        return FullScreenTestView::fs_btns(fs()).at("play").fill() !=
               FullScreenTestView::fs_btns(fs()).at("step_fwd").fill();
      },
      5s))
      << "the play button does not show playing";
  EXPECT_TRUE(focus_in(".fs_controls")) << "focus on " << ip().call("focus");
  key("space");
  EXPECT_TRUE(pump_until([&] { return !player().is_playing(); }, 5s));
  // Its close button leaves again.
  auto zu = pill_rect("close");
  ASSERT_TRUE(zu);
  click(zu->x + zu->w / 2, zu->y + zu->h / 2);
  EXPECT_TRUE(pump_until([&] { return !player().is_fullscreen() && fs().floats().empty(); }, 5s));
  EXPECT_FALSE(shown_titled(d(), "Vistrel controls"));
  // Quitting with the set kept leaves none of its windows behind.
  ASSERT_TRUE(FullScreenTestView::keep_floats(fs()));
  end();
  XSync(d(), False);
  EXPECT_TRUE(eventually([&] { return !find_titled(d(), "Vistrel tc") && !find_titled(d(), "Vistrel controls"); }, 5s));
}

// A kept set that no longer fits the timecode settings is built anew for them.
TEST_P(ScreenModes, TimecodeSettingsChangedOutsideFullScreenRebuildTheKeptSet) {
  load(coded_clip("25", 50));
  struct Fall {
    const char* name;
    std::function<void(vistrel::PrefValues&)> change;
    std::function<void()> check;
  };
  const std::vector<Fall> cases = {
      {"size", [](vistrel::PrefValues& p) { p.fs_tc_size = 40; },
       [&] {
         EXPECT_EQ(
             ip().call("font", "actual", ip().call(FullScreenTestView::fs_tc(fs()).path, "cget", "-font"), "-size"),
             "40");
       }},
      {"colour", [](vistrel::PrefValues& p) { p.fs_tc_color = "green"; },
       [&] {
         EXPECT_EQ(ip().call(FullScreenTestView::fs_tc(fs()).path, "cget", "-foreground"),
                   std::string(vistrel::tc_colour("green")));
       }},
      {"not shown", [](vistrel::PrefValues& p) { p.fs_show_tc = false; },
       [&] {
         EXPECT_FALSE(fs().floats().count("tc"));
         EXPECT_FALSE(shown_titled(d(), "Vistrel tc"));
         EXPECT_TRUE(shown_titled(d(), "Vistrel controls"));
       }},
  };
  for (const auto& fall : cases) {
    SCOPED_TRACE(fall.name);
    ASSERT_TRUE(pump_until([&] {
      if (!player().is_fullscreen()) fs().toggle_fullscreen();
      return player().is_fullscreen() && fs().floats().count("controls") && viewable(fs().floats().at("controls").path);
    }));
    pump(200ms);
    fs().leave_fullscreen();
    ASSERT_TRUE(FullScreenTestView::keep_floats(fs()));
    // As the settings dialog applies them.
    auto& p = app().context().prefs();
    const auto alt = p;
    fall.change(p);
    if (p.fs_tc_size != alt.fs_tc_size || p.fs_tc_color != alt.fs_tc_color) fs().rebuild_floats();
    fs().apply_fs_settings(vistrel::fs_settings(p));
    fs().toggle_fullscreen();
    ASSERT_TRUE(pump_until([&] {
      return player().is_fullscreen() && fs().floats().count("controls") && viewable(fs().floats().at("controls").path);
    }));
    pump(300ms);
    fall.check();
    fs().leave_fullscreen();
  }
}

// ---------------------------------------------------------------- the monitor window

TEST_P(ScreenModes, MonitorWindowKeepsAspectRedrawsAndReopensWhereItWas) {
  load(coded_clip("25", 50));  // 320 x 180
  vistrel::PlayerViewTestView::free_btn(pv()).invoke();
  ASSERT_TRUE(pump_until([&] { return mw().free() && !mw().opening_running() && FullScreenTestView::fs_tc(fs()); }));
  EXPECT_EQ(vistrel::PlayerViewTestView::free_btn(pv()).text(), "\u29C9  Dock");
  EXPECT_EQ(status(), "Monitor in its own window \u2014 drag its edge to resize.");
  EXPECT_EQ(wm_state("."), "withdrawn");
  // The strips: the timecode in the header, the transport in the bottom strip.
  EXPECT_EQ(FullScreenTestView::fs_tc(fs()).path.rfind(mw().head().path, 0), 0u);
  ASSERT_TRUE(FullScreenTestView::fs_btns(fs()).count("play"));
  EXPECT_EQ(FullScreenTestView::fs_btns(fs()).at("play").path.rfind(mw().bar().path, 0), 0u);
  EXPECT_TRUE(fs().floats().empty());
  // The picture lies over the picture area.
  auto area = tk_rect(mw().area().path);
  ASSERT_TRUE(area);
  EXPECT_TRUE(eventually(
      [&] {
        auto r = picture_rect();
        return r && inside(*r, *area);
      },
      5s));

  // Resized by hand to 652 wide: the height follows the 16:9 picture, and the
  // picture is drawn anew at its new size.
  const Window win = find_titled(d(), "Vistrel Monitor");
  ASSERT_TRUE(win);
  xdo_pumping({"windowsize", std::to_string(win), "652", "300"});
  const int head = MonitorWindowTestView::head_h(mw());
  const int wanted_h = 360 + 2 * vistrel::MonitorWindow::RAND + vistrel::MonitorWindow::BAR_H + head;
  EXPECT_TRUE(pump_until(
      [&] {
        auto r = tk_rect(mw().window().path);
        return r && r->w == 652 && std::abs(r->h - wanted_h) <= 1;
      },
      10s))
      << ::testing::PrintToString(tk_rect(mw().window().path));
  // The picture area is 2 pixels lower than the picture height (the gap under the
  // header strip): the frame fits into it.
  area = tk_rect(mw().area().path);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->w, 640);
  const auto [fx, fy, fw, fh] = vistrel::fit_in(320, 180, area->w, area->h);
  (void)fx, (void)fy;
  EXPECT_TRUE(pump_until(
      [&] {
        auto f = player().last_presented();
        return f.width == fw && f.height == fh;
      },
      10s))
      << "presented " << player().last_presented().width << "x" << player().last_presented().height << ", area "
      << area->w << "x" << area->h;

  // Moved to the second monitor, closed by Escape, opened again: where it was.
  ip().call("wm", "geometry", mw().window().path, "+" + std::to_string(monitors_[1].x + 140) + "+120");
  ASSERT_TRUE(pump_until(
      [&] {
        auto r = tk_rect(mw().window().path);
        return r && r->x >= monitors_[1].x;
      },
      10s));
  pump(200ms);
  const Rect there = *tk_rect(mw().window().path);
  ASSERT_TRUE(focus_in(".monitor")) << "focus on " << ip().call("focus");
  key("Escape");
  ASSERT_TRUE(pump_until([&] { return !mw().free(); }, 5s));
  EXPECT_EQ(wm_state("."), "normal");
  EXPECT_FALSE(ip().exists(".monitor"));
  EXPECT_EQ(vistrel::PlayerViewTestView::free_btn(pv()).text(), "\u29C9  Float");
  EXPECT_TRUE(
      pump_until([&] { return player().is_docked() && vistrel::PlayerViewTestView::last_rect(pv()).has_value(); }, 5s));
  const auto& t = app().context().prefs_table();
  ASSERT_TRUE(t.contains("free_rect"));
  EXPECT_EQ(t["free_rect"][2].get<int>(), 652);

  ip().call(vistrel::MenuKeysTestView::menubar(app().menu_keys()).path + ".view", "invoke",
            "Monitor in its own window");
  ASSERT_TRUE(pump_until([&] { return mw().free() && !mw().opening_running(); }));
  pump(300ms);
  const Rect place_again = *tk_rect(mw().window().path);
  EXPECT_GE(place_again.x, monitors_[1].x);
  EXPECT_NEAR(place_again.x, there.x, 2);
  EXPECT_NEAR(place_again.y, there.y, 2);
  EXPECT_EQ(place_again.w, 652);
  mw().toggle_free();
  EXPECT_EQ(wm_state("."), "normal");
}

TEST_P(ScreenModes, TheTwoModesReplaceEachOtherAndTheMainWindowComesBack) {
  load(coded_clip("25", 50));
  mw().toggle_free();
  ASSERT_TRUE(pump_until([&] { return mw().free() && !mw().opening_running(); }));
  // F in the monitor window: the window closes, full screen starts.
  ASSERT_TRUE(focus_in(".monitor")) << "focus on " << ip().call("focus");
  key("f");
  ASSERT_TRUE(pump_until([&] { return player().is_fullscreen() && floats_ready(); }));
  EXPECT_FALSE(mw().free());
  EXPECT_EQ(wm_state("."), "normal");
  // The monitor window from full screen: full screen ends first.
  ip().call(vistrel::MenuKeysTestView::menubar(app().menu_keys()).path + ".view", "invoke",
            "Monitor in its own window");
  ASSERT_TRUE(pump_until([&] { return mw().free() && !mw().opening_running(); }));
  EXPECT_FALSE(player().is_fullscreen());
  EXPECT_TRUE(fs().floats().empty());
  // "Restore main window" is the way back in any state.
  ip().call(vistrel::MenuKeysTestView::menubar(app().menu_keys()).path + ".view", "invoke", "Restore main window");
  EXPECT_EQ(wm_state("."), "normal");
  EXPECT_EQ(status(), "Main window restored.");
  mw().toggle_free();
  EXPECT_FALSE(mw().free());
  EXPECT_EQ(wm_state("."), "normal");
}

// Another clip, a damaged clip, and quitting, in each mode.
TEST_P(ScreenModes, LoadingAndQuittingInEachModeLeaveNoStrayWindow) {
  const fs::path a = coded_clip("25", 50), b = coded_clip("30", 60), broken = damaged_clip();
  for (const char* mode : {"full", "free"}) {
    SCOPED_TRACE(mode);
    load(a);
    const bool full = std::string(mode) == "full";
    if (full)
      ASSERT_TRUE(enter_full());
    else {
      mw().toggle_free();
      ASSERT_TRUE(pump_until([&] { return mw().free() && !mw().opening_running(); }));
    }
    load(b);
    pump(300ms);
    if (full) {
      EXPECT_TRUE(player().is_fullscreen());
      EXPECT_EQ(picture_rect(), monitor_of(*picture_rect()));
      EXPECT_TRUE(floats_ready());
    } else {
      EXPECT_TRUE(mw().free());
      EXPECT_TRUE(
          pump_until([&] { return FullScreenTestView::fs_tc(fs()) && FullScreenTestView::fs_tc(fs()).exists(); }));
      auto area = tk_rect(mw().area().path);
      EXPECT_TRUE(eventually(
          [&] {
            auto r = picture_rect();
            return r && area && inside(*r, *area);
          },
          5s));
    }
    load(broken);
    EXPECT_NE(status().find("Cannot read file"), std::string::npos) << status();
    // Still a way back, and it works.
    fs().go_back();
    EXPECT_TRUE(pump_until([&] { return !player().is_fullscreen() && !mw().free(); }, 5s));
    EXPECT_EQ(wm_state("."), "normal");
  }
  // Quitting in each mode: nothing of ours left on the X server.
  for (const char* mode : {"full", "free"}) {
    SCOPED_TRACE(mode);
    if (!app_) start();
    load(a);
    if (std::string(mode) == "full")
      ASSERT_TRUE(enter_full());
    else {
      mw().toggle_free();
      ASSERT_TRUE(pump_until([&] { return mw().free() && !mw().opening_running(); }));
    }
    end();
    XSync(d(), False);
    EXPECT_TRUE(eventually(
        [&] {
          return !find_titled(d(), "Vistrel tc") && !find_titled(d(), "Vistrel controls") &&
                 !find_titled(d(), "Vistrel Monitor") && !find_titled(d(), "Tavlo Player");
        },
        5s));
  }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, ScreenModes, ::testing::Values(false, true), wm_name);
INSTANTIATE_TEST_SUITE_P(WindowManager, ScreenModesFading, ::testing::Values(false, true), wm_name);

}  // namespace
