// Full-screen mode and the floating set over the picture (see full_screen.h).
#include "vistrel/screen_modes/full_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "vistrel/screen_modes/player_for_screen_modes.h"
#include "vistrel/base/text.h"
#include "vistrel/screen_modes/monitor_window.h"
#include "vistrel/base/palette.h"

namespace vistrel {

namespace {

std::vector<std::string> pad(int a, int b) { return {std::to_string(a), std::to_string(b)}; }

// Destroys the windows that still exist; one already gone is no error.
void destroy(std::map<std::string, tk::Widget>& window) {
  // Each window has its own try, so one that fails does not keep the others from being destroyed.
  // The map still holds its entries afterwards; the callers drop them.
  for (auto& [name, w] : window) {
    try {
      if (w.exists()) w.destroy();
    } catch (...) {
    }
  }
}

constexpr int CONTROLS_B = 436;  // the transport holder's width
constexpr int CONTROLS_H = 62;   // the floating controls' height
constexpr int FLOAT_LEVEL = 26;  // one above the full-screen picture

// The engine is told by title which window is meant, so the title set in _make_float() and the one
// passed to set_window_level() and chrome_off() must be the same string: "tc" gives "Vistrel tc".
std::string title(const std::string& name) { return "Vistrel " + name; }

}  // namespace

FullScreen::FullScreen(Context& cx) : _cx(cx), _settings(fs_settings(cx.prefs())) {}

FullScreen::~FullScreen() = default;

// Both objects are only pointed to and must outlive their use here. Until this has run both
// pointers are null.
void FullScreen::connect(PlayerForScreenModes& player_view, MonitorWindow& monitor_window) {
  _player_view = &player_view;
  _monitor_window = &monitor_window;
}

// ---------------------------------------------------------------- the mode

bool FullScreen::_in_full_screen() const {
  // An engine that throws counts as not being in full screen.
  try {
    auto* p = _player_view ? _player_view->player() : nullptr;
    return p && p->is_fullscreen();
  } catch (...) {
    return false;
  }
}

void FullScreen::toggle_fullscreen() {
  auto* p = _player_view ? _player_view->player() : nullptr;
  if (!p || !p->is_open()) {
    _cx.say("Load a clip first.", true);
    return;
  }
  if (p->is_fullscreen()) {
    leave_fullscreen();
    return;
  }
  // One mode at a time: the picture leaves the monitor window for the screen.
  if (_monitor_window && _monitor_window->free()) _monitor_window->toggle_free();
  _enter_fullscreen();
}

void FullScreen::_enter_fullscreen() {
  auto* p = _player_view ? _player_view->player() : nullptr;
  if (!p) return;
  bool ok = false;
  try {
    ok = p->set_fullscreen(true, win_title());
  } catch (...) {
    _cx.log_exception("full screen");
  }
  if (!ok) {
    _cx.say("Full screen failed \u2014 see terminal.", true);
    return;
  }
  // Built only after the engine has switched: _reference_rect() asks for the covered monitor's
  // rectangle only while is_fullscreen() is true, and the windows are placed by that rectangle.
  build_floats(ScreenMode::Full);
  fs_wake();
  _cx.say("Full screen \u2014 Esc or F to leave.");
}

void FullScreen::leave_fullscreen() {
  auto* p = _player_view ? _player_view->player() : nullptr;
  if (!p || !p->is_fullscreen()) return;
  // The places are read while the picture still covers its monitor. The picture
  // goes back first: the engine starts its rendering at the docked size only once
  // the picture has that size, and putting the set away then runs beside it.
  remember_places();
  try {
    p->set_fullscreen(false);
  } catch (...) {
    _cx.log_exception("full screen");
  }
  // Needs no test for null, since p was reached through _player_view.
  _player_view->reposition();
  put_away_floats();
  try {
    _cx.tk().call("wm", "deiconify", ".");
    _cx.tk().call("raise", ".");
    _cx.tk().call("focus", "-force", ".");
  } catch (const tk::Error&) {
  }
  _cx.say("");
}

void FullScreen::go_back() {
  if (_monitor_window && _monitor_window->free())
    _monitor_window->toggle_free();
  else
    leave_fullscreen();
}

// ---------------------------------------------------------------- geometry

FullScreen::Area FullScreen::_usable_area() const {
  // Asks the engine first, then Tk for the whole screen, and at last takes a fixed size, so a
  // caller gets an area in any case. The last field is the bottom edge, not a height: top 30 and
  // bottom 1080 leave 1050 rows. In the two fallbacks the top is 0 and both are the same.
  try {
    auto* p = _player_view ? _player_view->player() : nullptr;
    if (p) {
      if (auto u = p->screen_usable(); u && u->width > 0 && u->bottom > u->top)
        return {u->x, u->top, u->width, u->bottom};
    }
  } catch (...) {
  }
  try {
    return {0, 0, static_cast<int>(_cx.tk().call_int("winfo", "screenwidth", ".")),
            static_cast<int>(_cx.tk().call_int("winfo", "screenheight", "."))};
  } catch (const tk::Error&) {
    return {0, 0, 1920, 1080};
  }
}

Box FullScreen::_reference_rect() const {
  // The rectangle that the windows are centred in and that "rel" places are counted from: the
  // monitor window's picture area in free mode, else the monitor that the picture covers, else
  // Tk's screen.
  if (_mode == ScreenMode::Free && _monitor_window && _monitor_window->free()) {
    // An area of 50 by 40 or less is not used as a reference; the last known one stands in for it.
    if (auto k = _monitor_window->area_box(); k && k->b > 50 && k->h > 40) return *k;
    if (_reference) return *_reference;
  }
  // Full screen: the monitor the picture covers.
  try {
    auto* p = _player_view ? _player_view->player() : nullptr;
    if (p && p->is_fullscreen()) {
      if (auto r = p->screen_rect(); r && r->w > 0 && r->h > 0)
        return {double(r->x), double(r->y), double(r->w), double(r->h)};
    }
  } catch (...) {
  }
  try {
    return {0, 0, double(_cx.tk().call_int("winfo", "screenwidth", ".")),
            double(_cx.tk().call_int("winfo", "screenheight", "."))};
  } catch (const tk::Error&) {
    return {0, 0, 1920, 1080};
  }
}

// A place clamped to the usable area of the picture's monitor, which need not
// start at the screen's left edge.
std::array<int, 2> FullScreen::_on_usable_area(double x, double y, double b, double h) const {
  const Area f = _usable_area();
  // The x goes in counted from the area's left edge and gets that edge added again: on a monitor
  // starting at 1920, x 2000 is clamped as 80. The y needs no such step, as top and bottom are
  // passed as screen rows.
  auto [px, py] = onto_screen(x - f.x, y, b, h, f.width, f.bottom, 24, f.top);
  return {px + f.x, py};
}

// Gives the place of the window's inside on the screen. Under a window manager's frame this is not
// the corner that `wm geometry` sets, which is why _look_up() works with both. A window that is
// gone gives nullopt, and the callers then skip it.
std::optional<Box> screen_box(const tk::Widget& w) {
  try {
    if (!w.exists()) return std::nullopt;
    return Box{double(w.winfo_int("rootx")), double(w.winfo_int("rooty")), double(w.winfo_int("width")),
               double(w.winfo_int("height"))};
  } catch (const tk::Error&) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------- building

void FullScreen::_alpha(const tk::Widget& w, double a) {
  try {
    if (w.exists()) _cx.tk().call("wm", "attributes", w.path, "-alpha", a);
  } catch (const tk::Error&) {
  }
}

// Makes one window of the set and returns the panel inside it, which the caller fills; the window
// itself is entered in _floats, where the other methods find it by name.
tk::Widget FullScreen::_make_float(const std::string& name, int width, int height, std::array<int, 2> standard) {
  tk::Interp& ip = _cx.tk();
  const std::string path = ".fs_" + name;
  // The path is fixed for each name, and Tk refuses to create a window whose path is taken, so a
  // leftover has to go first.
  if (ip.exists(path)) ip.call("destroy", path);
  ip.call("toplevel", path, "-background", c(PANEL), "-highlightthickness", 0, "-borderwidth", 0);
  tk::Widget w{&ip, path};
  ip.call("wm", "title", path, title(name));
  // The controls keep their frame for the window manager's keyboard focus; the
  // engine takes its decoration away. The timecode needs neither.
  if (name != "controls") ip.call("wm", "overrideredirect", path, 1);
  // Reported once for each name, since later rebuilds come through here again.
  if (!_round_reported.count(name)) {
    // X11 has no per-window transparent background without a compositor: square corners.
    std::fprintf(stderr, "Schwebefenster %s: runde Ecken %s\n", name.c_str(), "nein");
    _round_reported.insert(name);
  }
  // A stored value of 0 or less would make the window invisible, so 0.86 takes its place.
  _alpha(w, _cx.prefs().fs_alpha > 0 ? _cx.prefs().fs_alpha : 0.86);
  _place(name, w, width, height, standard);
  // The size asked for is kept, because _show_kept() places the window again without measuring its
  // contents.
  _sizes[name] = {width, height};

  // Inside: the rounded panel with the grip at its left.
  tk::Widget panel = tk::rounded_frame(w, {.fill = c(PANEL), .outline = c(BORDER), .border_width = 1, .radius = 18});
  // The full relative size less 4 pixels leaves an edge of 2 on each side: in a window of 436 by
  // 62 the panel is 432 by 58.
  panel.place("-x", 2, "-y", 2, "-relwidth", 1.0, "-relheight", 1.0, "-width", -4, "-height", -4);
  tk::Widget handle = tk::label(panel, {.text = "\u28FF", .fg = c(PLACE), .font = helvetica(14), .width_px = 20});
  _cx.configure(handle, {{"-cursor", "fleur"}});
  handle.pack("-side", "left", "-padx", pad(10, 2));
  handle.bind("<ButtonPress-1>", [this, name](tk::Event& e) { _drag_start(name, e); });
  handle.bind("<B1-Motion>", [this, name](tk::Event& e) { _drag_move(name, e); });
  handle.bind("<ButtonRelease-1>", [this, name](tk::Event&) { _drag_end(name); });
  _grips[name] = handle;
  _floats[name] = w;
  return panel;
}

std::array<int, 2> FullScreen::_default_place(const std::string& name, int width, int height, const Box& ref) const {
  // Over a picture of 1920 by 1080 the controls (436 by 62) go to x (1920 - 436) / 2 = 742 and y
  // 1080 - 62 - 26 = 992. The timecode is centred too, 24 below the top.
  return {int(ref.x + (ref.b - width) / 2), name == "controls" ? int(ref.y + ref.h - height - 26) : int(ref.y + 24)};
}

// The remembered place of this mode if it still lies on the screen, else the
// standard one; then a look a little later whether a window manager moved it.
void FullScreen::_place(const std::string& name, const tk::Widget& w, int width, int height,
                        std::array<int, 2> standard) {
  tk::Interp& ip = _cx.tk();
  std::array<int, 2> ort = standard;
  const Box ref = _reference_rect();
  // A place is stored for each mode, so Off, which has none of its own, is read as Full.
  const ScreenMode mode = _mode == ScreenMode::Off ? ScreenMode::Full : _mode;
  try {
    const Prefs& t = _cx.prefs_table();
    const std::string key = float_place_key(name, mode);
    // An entry looks like ["rel", 742, 992]: "rel" counts from the reference's corner, "abs" from
    // the screen's. An entry of another shape is passed over and the standard place stands.
    if (t.contains(key) && t[key].is_array() && t[key].size() >= 3 && t[key][0].is_string() && t[key][1].is_number() &&
        t[key][2].is_number()) {
      const std::string art = t[key][0].get<std::string>();
      double x = t[key][1].get<double>(), y = t[key][2].get<double>();
      if (art == "rel") x += ref.x, y += ref.y;
      const double sw = double(ip.call_int("winfo", "screenwidth", "."));
      const double sh = double(ip.call_int("winfo", "screenheight", "."));
      // The whole window must lie on the screen: controls 436 wide on a screen of 1920 may start
      // at x 0 to 1484. A place outside, perhaps stored with a larger screen, is not used.
      if ((art == "rel" || art == "abs") && x >= 0 && x <= sw - width && y >= 0 && y <= sh - height && x >= -40 &&
          x <= sw - 100 && y <= sh - 40)
        ort = {int(x), int(y)};
    }
  } catch (...) {
  }
  ort = _on_usable_area(ort[0], ort[1], width, height);
  ip.call("wm", "geometry", w.path, textf("%dx%d+%d+%d", width, height, ort[0], ort[1]));
  // A drag, align_floats() and put_away_floats() raise _moves; a look set up before that then does
  // nothing, instead of pulling the window back. With 11 as the rest there are up to 12 looks, 250
  // ms apart, the last after about 3 seconds.
  const int situation = _moves;
  ip.after(250, [this, name, situation, x = ort[0], y = ort[1]] {
    if (situation == _moves) _look_up(name, x, y, 11);
  });
}

void FullScreen::_look_up(const std::string& name, int x, int y, int rest) {
  auto it = _floats.find(name);
  // A window that is gone or being dragged ends the looks for good, as no further one is set up.
  if (it == _floats.end() || !it->second.exists() || _fs_drag) return;
  auto k = screen_box(it->second);
  if (!k) return;
  if (std::abs(k->x - x) > 2 || std::abs(k->y - y) > 2) {
    // `wm geometry` places the frame's corner, the place is the inside's: while a
    // window manager's frame (its title bar, until the decoration is taken away)
    // lies around the window, the inside sits lower by the frame's offset, and a
    // place read from there would creep by it on every restart. The frame is
    // moved by what the inside is off.
    try {
      tk::Interp& ip = _cx.tk();
      int gb = 0, gh = 0, gx = int(k->x), gy = int(k->y);
      const std::string g = ip.call("wm", "geometry", it->second.path);
      // The signs belong to the last two numbers: "436x62+742+992" is read as 436, 62, 742 and
      // 992. If the text does not have all four, the inside's place is used for the frame's.
      if (std::sscanf(g.c_str(), "%dx%d%d%d", &gb, &gh, &gx, &gy) != 4) gx = int(k->x), gy = int(k->y);
      // With y 992 wanted, the frame at 992 and the inside at 1020, the frame goes to 992 + 992 -
      // 1020 = 964, which brings the inside to 992.
      ip.call("wm", "geometry", it->second.path, textf("%+d%+d", gx + x - int(k->x), gy + y - int(k->y)));
    } catch (const tk::Error&) {
      return;
    }
  }
  // The window manager may reparent or take the decoration away late (under
  // load, after the first looks): keep looking for a while.
  if (rest <= 0) return;
  const int situation = _moves;
  _cx.tk().after(250, [this, name, x, y, rest, situation] {
    if (situation == _moves) _look_up(name, x, y, rest - 1);
  });
}

void FullScreen::_build_transport(const tk::Widget& holder, ScreenMode mode) {
  struct Button {
    const char* key;
    const char* text;
    int width;
    std::function<void()> action;
  };
  // The buttons keep this pointer and use it without a test, so connect() must come before a set
  // is built, and the player view must outlive the buttons, those of a kept set included.
  PlayerForScreenModes* pv = _player_view;
  const Button buttons[] = {
      {"back", "\u25C0\u25C0", 44, [pv] { pv->shuttle(false); }}, {"step_back", "\u25C0|", 40, [pv] { pv->step(-1); }},
      {"play", "\u25B6 \u23F8", 64, [pv] { pv->toggle_play(); }}, {"step_fwd", "|\u25B6", 40, [pv] { pv->step(1); }},
      {"fwd", "\u25B6\u25B6", 44, [pv] { pv->shuttle(true); }},
  };
  for (const auto& k : buttons) {
    auto action = k.action;
    tk::Pill p = _cx.pill(
        holder, k.text,
        [this, action] {
          // Renews the hide time before the action; fs_wake() renews it again afterwards and shows
          // the set if it was hidden.
          activity();
          action();
          fs_wake();
        },
        "dark", k.width, 34, helvetica(11, true));
    _cx.configure(p, {{"-radius", "17"}});
    p.pack("-side", "left", "-padx", pad(0, 2), "-pady", 5);
    // These keys are the names by which set_button() finds a button.
    _fs_btns[k.key] = p;
  }
  // Sign and action of this button are settled when it is built, so a set made for full screen
  // cannot serve the free mode. This is one reason why only full-screen sets are kept.
  const bool full = mode == ScreenMode::Full;
  tk::Pill zu = _cx.pill(
      holder, full ? "\u2715" : "\u29C9",
      [this, full] {
        // After the click's own handling: the button goes with the set.
        _cx.tk().after_idle([this, full] {
          if (full)
            leave_fullscreen();
          else if (_monitor_window && _monitor_window->free())
            _monitor_window->toggle_free();
        });
      },
      "ghost", 34, 34, helvetica(12));
  zu.pack("-side", "right", "-padx", pad(6, 10));
  _fs_btns["close"] = zu;
  _fs_speed =
      tk::label(holder, {.text = "\u2016", .fg = c(MARK), .font = menlo(13, true), .anchor = "e", .width_px = 44});
  _fs_speed.pack("-side", "right", "-padx", pad(4, 2));
}

// What a kept set is judged by: timecode shown or not, its size and colour, and the reference
// rectangle. The opacity is left out, since _show_kept() sets it anew in any case.
FullScreen::Kind FullScreen::_kind(const Box& ref) const {
  const PrefValues& p = _cx.prefs();
  return {p.fs_show_tc, std::clamp(p.fs_tc_size, TC_MIN, TC_MAX), p.fs_tc_color, {ref.x, ref.y, ref.b, ref.h}};
}

void FullScreen::build_floats(ScreenMode mode) {
  tk::Interp& ip = _cx.tk();
  // The two delayed steps below remember this count. Another build or put_away_floats() raises it,
  // and steps that are still pending then do nothing to a set they were not meant for.
  ++_build_count;
  _mode = mode == ScreenMode::Off ? ScreenMode::Full : mode;
  const Box ref = _reference_rect();
  _reference = ref;
  // In free mode the timecode and the transport go into the monitor window's head and bar instead
  // of windows of their own, and _floats gets no entries.
  const bool strips = _mode == ScreenMode::Free && _monitor_window && _monitor_window->free();
  // A kept set is tried in full screen only. _show_kept() either brings it back whole or throws it
  // away and returns false, so that a new one is built.
  if (strips || _mode != ScreenMode::Full || !_show_kept(ref)) _rebuild(ref, strips);
  // The labels start with placeholders, so the player view is asked for its display.
  if (_player_view) _player_view->refresh_display();
  const int build_count = _build_count;
  ip.after(80, [this, build_count] {
    if (build_count == _build_count) floats_to_top();
  });
  ip.after(160, [this, build_count] {
    if (build_count == _build_count) fs_focus();
  });
  _fs_last_move = now_seconds_view();
  _fs_visible = true;
}

void FullScreen::_rebuild(const Box& ref, bool strips) {
  tk::Interp& ip = _cx.tk();
  // The strips live in the monitor window; windows of their own replace a kept set.
  if (!strips) _discard_kept();
  _fs_btns.clear();
  _fs_tc = {};
  _fs_speed = {};
  // Stored with the set, so that _show_kept() can later tell whether it still fits.
  _built_for = _kind(ref);
  try {
    if (_cx.prefs().fs_show_tc) {
      const int size = std::clamp(_cx.prefs().fs_tc_size, TC_MIN, TC_MAX);
      const std::string font = menlo(size, true);
      int tb = 0, th = 0;
      try {
        tb = int(ip.call_int("font", "measure", font, "00:00:00:00"));
        th = int(ip.call_int("font", "metrics", font, "-linespace"));
      } catch (const tk::Error&) {
        // Tk could not measure the font, so the size is estimated from the point size: 30 gives
        // 183 by 39.
        tb = int(size * 6.1);
        th = int(size * 1.3);
      }
      tk::Widget holder;
      if (strips) {
        const tk::Widget& head = _monitor_window->head();
        // The strips stay when a set is removed, because _destroy_window() only knows the windows
        // in _floats. What an earlier build put into the head is cleared here, and the bar
        // likewise below.
        for (const auto& kind : head.children()) ip.call("destroy", kind);
        holder = tk::plain_frame(head, c(PANEL));
        holder.place("-relx", 0.5, "-rely", 0.5, "-anchor", "center");
      } else {
        const int b = tb + HANDLE_B + 26, h = th + 16;
        holder = _make_float("tc", b, h, _default_place("tc", b, h, ref));
      }
      _fs_tc = tk::label(holder,
                         {.text = "--:--:--:--", .fg = std::string(tc_colour(_cx.prefs().fs_tc_color)), .font = font});
      _fs_tc.pack("-side", "left", "-padx", pad(2, 10), "-pady", 2);
    }
    tk::Widget holder;
    if (strips) {
      const tk::Widget& bar = _monitor_window->bar();
      for (const auto& kind : bar.children()) ip.call("destroy", kind);
      holder = tk::plain_frame(bar, c(PANEL), CONTROLS_B, MonitorWindow::BAR_H - 6);
      // Without this the frame would shrink to fit its buttons and lose the width and height given
      // to it.
      ip.call("pack", "propagate", holder.path, 0);
      holder.place("-relx", 0.5, "-rely", 0.5, "-anchor", "center");
    } else {
      holder = _make_float("controls", CONTROLS_B, CONTROLS_H, _default_place("controls", CONTROLS_B, CONTROLS_H, ref));
    }
    _build_transport(holder, _mode);
  } catch (...) {
    _cx.log_exception("floats");
  }
  // Done last, when the panels have their contents, so that buttons and labels get the bindings as
  // well. It also runs after a failure, for the windows that were made.
  for (const auto& [name, w] : _floats) _bind_wake(w);
}

bool FullScreen::_show_kept(const Box& ref) {
  if (!_keep) return false;
  // One difference or one missing window is enough to discard the whole set: a set made for a
  // monitor of 1920 by 1080 is not used on one of 2560 by 1440.
  bool whole = _keep->kind == _kind(ref);
  for (const auto& [name, w] : _keep->floats) whole = whole && w.exists() && _keep->sizes.count(name);
  if (!whole) {
    _discard_kept();
    return false;
  }
  // Taken out of _keep before the fields are filled, so that a later _discard_kept() cannot
  // destroy the windows now on show.
  Set set = std::move(*_keep);
  _keep.reset();
  _floats = std::move(set.floats);
  _grips = std::move(set.grips);
  _fs_btns = std::move(set.btns);
  _sizes = std::move(set.sizes);
  _fs_tc = set.tc;
  _fs_speed = set.speed;
  _built_for = set.kind;
  if (_fs_tc) _cx.configure(_fs_tc, {{"-text", "--:--:--:--"}});
  const double a = _cx.prefs().fs_alpha > 0 ? _cx.prefs().fs_alpha : 0.86;
  // In the order they were made, so the controls end above the timecode as before.
  for (const char* name : {"tc", "controls"}) {
    auto it = _floats.find(name);
    if (it == _floats.end()) continue;
    const auto [b, h] = _sizes[name];
    try {
      // The set may have been put away while it was hidden, with an opacity of 0, and the setting
      // may have changed since.
      _alpha(it->second, a);
      _place(name, it->second, b, h, _default_place(name, b, h, ref));
      // Shown only after it has been placed, so that it does not appear at its old place first.
      _cx.tk().call("wm", "deiconify", it->second.path);
    } catch (const tk::Error&) {
      _cx.log_exception("floats");
    }
  }
  return true;
}

void FullScreen::_discard_kept() {
  if (!_keep) return;
  destroy(_keep->floats);
  _keep.reset();
}

void FullScreen::_bind_wake(const tk::Widget& w) {
  // Bound on every widget: a click on a button does not reach its window.
  _cx.bind_deep(w, "<ButtonPress-1>", [this](tk::Event&) { fs_wake(); });
  _cx.bind_deep(w, "<Motion>", [this](tk::Event&) { fs_wake(); });
  _cx.bind_deep(w, "<ButtonRelease-1>", [this](tk::Event&) {
    if (_fs_drag) _drag_end(std::get<0>(*_fs_drag));
  });
}

void FullScreen::rebuild_floats() {
  ++_rebuilds;
  const ScreenMode mode = _mode == ScreenMode::Off ? ScreenMode::Full : _mode;
  _destroy_window();
  const bool free = _monitor_window && _monitor_window->free();
  // If neither mode is active the set is just removed; entering a mode builds the next one.
  if (free || _in_full_screen()) {
    build_floats(free ? ScreenMode::Free : mode);
    fs_wake();
  }
}

void FullScreen::apply_fs_settings(const FsSettings& e) {
  _settings = e;
  // Without a set on show there is nothing to change now. A kept one is compared with the
  // preferences when it is next wanted.
  if (_floats.empty()) return;
  // Hidden windows keep their opacity of 0; fs_wake() sets it when it brings them back.
  if (_fs_visible)
    for (const auto& [name, w] : _floats) _alpha(w, e.alpha > 0 ? e.alpha : 0.86);
  // Whether there is a timecode window is the one setting here that changes which windows exist,
  // so only this needs a rebuild.
  if ((_floats.count("tc") > 0) != e.show_tc) rebuild_floats();
  fs_wake();
}

void FullScreen::align_floats() {
  if (_floats.empty()) return;
  ++_moves;  // a check of the first place would undo this
  const Box ref = _reference_rect();
  for (const auto& [name, w] : _floats) {
    auto k = screen_box(w);
    if (!k) continue;
    // The same places as in _default_place(), but worked out from the size that the window really
    // has.
    const double x = ref.x + (ref.b - k->b) / 2;
    const double y = name == "controls" ? ref.y + ref.h - k->h - 26 : ref.y + 24;
    const auto ort = _on_usable_area(x, y, k->b, k->h);
    try {
      _cx.tk().call("wm", "geometry", w.path, textf("+%d+%d", ort[0], ort[1]));
    } catch (const tk::Error&) {
    }
  }
  // follow_floats() measures the next movement from here.
  _reference = ref;
  floats_to_top();
}

// ---------------------------------------------------------------- following, fading, focus

void FullScreen::follow_floats() {
  // Only floating windows over an open monitor window follow it; with one mode at
  // a time this does not arise, and the step stays cheap.
  if (_floats.empty() || !_monitor_window || !_monitor_window->free() || _mode == ScreenMode::Free ||
      _monitor_window->opening_running())
    return;
  auto fresh = _monitor_window->window_box();
  if (!fresh) return;
  // The first call has nothing to compare with and only notes where the monitor window is.
  if (!_reference) {
    _reference = fresh;
    return;
  }
  const Box alt = *_reference;
  if (alt.x == fresh->x && alt.y == fresh->y && alt.b == fresh->b && alt.h == fresh->h) return;
  _reference = fresh;
  for (const auto& [name, w] : _floats) {
    auto k = screen_box(w);
    // A window that lay outside the old rectangle was not over the monitor window and stays where
    // it is.
    if (!k || !lies_inside(k, alt)) continue;
    // Half of the growth is added to keep the windows centred: from x 100, width 800 to x 150,
    // width 1000 they move by 50 + 100 = 150. Vertically the timecode keeps its distance from the
    // top edge, the controls theirs from the bottom edge.
    const double dx = fresh->x - alt.x + (fresh->b - alt.b) / 2;
    const double dy = fresh->y - alt.y + (name == "controls" ? fresh->h - alt.h : 0);
    try {
      _cx.tk().call("wm", "geometry", w.path, textf("+%d+%d", int(k->x + dx), int(k->y + dy)));
    } catch (const tk::Error&) {
    }
  }
}

bool FullScreen::_pointer_counts(int x, int y) const {
  const Box ref = _reference_rect();
  auto inside = [x, y](const Box& k) { return x >= k.x && x <= k.x + k.b && y >= k.y && y <= k.y + k.h; };
  // Movement on another monitor does not count, unless it is over one of the floating windows.
  // Without a usable rectangle any movement counts.
  if (ref.b <= 0 || ref.h <= 0 || inside(ref)) return true;
  for (const auto& [name, w] : _floats)
    if (auto k = screen_box(w); k && inside(*k)) return true;
  return false;
}

void FullScreen::fs_tick() {
  if (_floats.empty()) return;
  try {
    // The pointer is asked for on each tick, so movement outside the set's own widgets is noticed
    // too.
    const auto xy = _cx.tk().call_list("winfo", "pointerxy", ".");
    if (xy.size() == 2) {
      const std::pair<int, int> pointer{std::atoi(xy[0].c_str()), std::atoi(xy[1].c_str())};
      if (pointer != _fs_pointer) {
        _fs_pointer = pointer;
        if (_pointer_counts(pointer.first, pointer.second)) fs_wake();
      }
    }
  } catch (const tk::Error&) {
  }
  const double to = _cx.prefs().fs_hide_after;
  const double now = now_seconds_view();
  const double loading_until = _player_view ? _player_view->loading_until() : 0.0;
  // A time of 0 or less means that the set never hides, and while a clip is loading it stays. With
  // 3 seconds and the last movement at 10.0, the first tick at 13.0 or later hides it.
  if (!_fs_visible || to <= 0 || now < loading_until || now - _fs_last_move < to) return;
  // The keyboard stays with the application while the controls are away.
  try {
    _cx.tk().call("focus", "-force", ".");
  } catch (const tk::Error&) {
  }
  for (const auto& [name, w] : _floats) {
    // The timecode may stay on show by preference. _fs_visible still becomes false below, so it
    // then says that the controls are away, not that the screen is empty.
    if (name == "tc" && !_cx.prefs().fs_hide_tc) continue;
    _alpha(w, 0.0);
    try {
      // A window at opacity 0 would still take clicks meant for the picture, and without a
      // compositor it would still be seen, so it is withdrawn as well.
      if (w.exists()) _cx.tk().call("wm", "withdraw", w.path);
    } catch (const tk::Error&) {
    }
  }
  _fs_visible = false;
}

void FullScreen::fs_wake() {
  _fs_last_move = now_seconds_view();
  // This runs on each pointer motion over the set, so while the set is visible it only renews the
  // time.
  if (_floats.empty() || _fs_visible) return;
  const double a = _cx.prefs().fs_alpha > 0 ? _cx.prefs().fs_alpha : 0.86;
  for (const auto& [name, w] : _floats) {
    try {
      // The state is asked first because the timecode may never have been withdrawn.
      if (w.exists() && _cx.tk().call("wm", "state", w.path) == "withdrawn") _cx.tk().call("wm", "deiconify", w.path);
    } catch (const tk::Error&) {
    }
    _alpha(w, a);
  }
  _fs_visible = true;
  // Windows that come back need their level and stacking order again, and the keyboard returns
  // from the main window, where fs_tick() sent it.
  floats_to_top();
  fs_focus();
}

void FullScreen::floats_to_top() {
  auto* p = _player_view ? _player_view->player() : nullptr;
  if (!p) return;
  try {
    // The window level and the missing decoration matter only above a full-screen picture; the
    // raise below is done in both modes.
    if (p->is_fullscreen()) {
      if (_floats.count("controls")) p->chrome_off(title("controls"), false);
      for (const auto& [name, w] : _floats) p->set_window_level(title(name), FLOAT_LEVEL);
    }
    for (const auto& [name, w] : _floats)
      if (w.exists()) _cx.tk().call("raise", w.path);
  } catch (...) {
    _cx.log_exception("layout");
  }
}

void FullScreen::fs_focus() {
  tk::Widget target;
  if (_mode == ScreenMode::Free && _monitor_window && _monitor_window->free())
    target = _monitor_window->window();
  else if (auto it = _floats.find("controls"); it != _floats.end())
    target = it->second;
  try {
    // A hidden target is left alone: it would take the keyboard from the main window, which holds
    // it while the controls are away.
    if (!target.exists() || _cx.tk().call("wm", "state", target.path) == "withdrawn") return;
    _cx.tk().call("raise", target.path);
    _cx.tk().call("focus", "-force", target.path);
  } catch (const tk::Error&) {
  }
}

// Only renews the hide time; unlike fs_wake() it does not bring a hidden set back.
void FullScreen::activity() { _fs_last_move = now_seconds_view(); }

// ---------------------------------------------------------------- dragging

void FullScreen::_drag_start(const std::string& name, const tk::Event& e) {
  auto it = _floats.find(name);
  if (it == _floats.end()) return;
  auto k = screen_box(it->second);
  if (!k) return;
  // Keeps where in the window the pointer took hold: pointer 800, 1000 over a window at 742, 992
  // gives 58 and 8. _drag_move() subtracts these, so the grip stays under the pointer.
  _fs_drag = std::make_tuple(name, e.root_x - int(k->x), e.root_y - int(k->y));
  // Ends the looks of _look_up(), which would move the window back to its first place.
  ++_moves;
}

void FullScreen::_drag_move(const std::string& name, const tk::Event& e) {
  if (!_fs_drag || std::get<0>(*_fs_drag) != name) return;
  auto it = _floats.find(name);
  if (it == _floats.end()) return;
  auto k = screen_box(it->second);
  if (!k) return;
  // Clamped at each step of the drag, not just at its end.
  const auto ort = _on_usable_area(e.root_x - std::get<1>(*_fs_drag), e.root_y - std::get<2>(*_fs_drag), k->b, k->h);
  try {
    _cx.tk().call("wm", "geometry", it->second.path, textf("+%d+%d", ort[0], ort[1]));
  } catch (const tk::Error&) {
  }
  fs_wake();
}

void FullScreen::_drag_end(const std::string& name) {
  if (!_fs_drag || std::get<0>(*_fs_drag) != name) return;
  _fs_drag.reset();
  floats_to_top();
  fs_focus();
  auto it = _floats.find(name);
  if (it == _floats.end()) return;
  try {
    // The place the window was asked to take; the server may not have answered yet.
    _cx.tk().call("update", "idletasks");
  } catch (const tk::Error&) {
  }
  if (auto k = screen_box(it->second)) {
    _cx.remember_pref(("fs_pos_" + name).c_str(), Prefs::array({int(k->x), int(k->y)}));
    _cx.save_prefs();
  }
}

// ---------------------------------------------------------------- remembering and removing

void FullScreen::remember_places() {
  // Has to run before put_away_floats(), which empties _floats and sets the mode to Off.
  const ScreenMode mode = _mode == ScreenMode::Off ? ScreenMode::Full : _mode;
  const Box ref = _reference_rect();
  // Written only when a place changed: the write waits for the disk, and leaving
  // the mode with the set where it was is the common case.
  bool changed = false;
  auto remember = [&](const std::string& key, Prefs value) {
    const Prefs& t = _cx.prefs_table();
    if (t.contains(key) && t[key] == value) return;
    _cx.remember_pref(key.c_str(), std::move(value));
    changed = true;
  };
  for (const auto& [name, w] : _floats) {
    auto k = screen_box(w);
    if (!k) continue;
    // A window over the picture is stored relative to it, so it finds the same spot on another
    // monitor: x 2662 on a monitor starting at 1920 becomes 742. One outside is stored in screen
    // coordinates. _place() reads both forms.
    remember(float_place_key(name, mode), lies_inside(k, ref)
                                              ? Prefs::array({"rel", int(k->x - ref.x), int(k->y - ref.y)})
                                              : Prefs::array({"abs", int(k->x), int(k->y)}));
  }
  if (mode == ScreenMode::Free && _monitor_window && _monitor_window->free()) {
    if (auto k = _monitor_window->window_box()) {
      // The place as `wm geometry` takes it back: the frame's corner under a window
      // manager, not the inside's.
      int x = int(k->x), y = int(k->y);
      try {
        const std::string g = _cx.tk().call("wm", "geometry", _monitor_window->window().path);
        int gb = 0, gh = 0;
        // A partial match may already have overwritten x, so both values are set back to the
        // inside's place.
        if (std::sscanf(g.c_str(), "%dx%d%d%d", &gb, &gh, &x, &y) != 4) x = int(k->x), y = int(k->y);
      } catch (const tk::Error&) {
      }
      remember("free_rect", Prefs::array({x, y, int(k->b)}));
    }
  }
  if (changed) _cx.save_prefs();
}

void FullScreen::_destroy_window() {
  destroy(_floats);
  _forget();
}

void FullScreen::_forget() {
  // Drops the handles without touching the windows, which by now are either destroyed or moved
  // into _keep. Clearing also matters after the move, since a moved-from map need not be empty.
  _floats.clear();
  _grips.clear();
  _sizes.clear();
  _fs_btns.clear();
  _fs_tc = {};
  _fs_speed = {};
}

void FullScreen::put_away_floats() {
  // Raising both counts stops the pending raise, focus and place checks, which would otherwise act
  // on a set that is no longer shown.
  ++_build_count;
  ++_moves;
  auto* p = _player_view ? _player_view->player() : nullptr;
  try {
    if (p) {
      // Done while _floats still has the names, from which the titles for the engine are made.
      p->detach_child();
      for (const auto& [name, w] : _floats) p->set_window_level(title(name), 0);
    }
  } catch (...) {
  }
  // A full-screen set is only withdrawn and kept with its widgets, so that entering again need not
  // build it. In any other case the windows are destroyed; for the strips only the handles are
  // dropped.
  if (_mode == ScreenMode::Full && !_floats.empty()) {
    for (const auto& [name, w] : _floats) {
      try {
        if (w.exists()) _cx.tk().call("wm", "withdraw", w.path);
      } catch (const tk::Error&) {
      }
    }
    _discard_kept();
    _keep = Set{std::move(_floats), std::move(_grips), std::move(_fs_btns), std::move(_sizes), _fs_tc,
                _fs_speed,          _built_for};
    _forget();
  } else {
    _destroy_window();
  }
  _fs_drag.reset();
  // Reset only now, because the choice above between keeping and destroying depends on the mode.
  _mode = ScreenMode::Off;
  _fs_visible = false;
}

void FullScreen::clear_floats() {
  // The set may just have been moved into _keep, so the discard has to come second; afterwards no
  // hidden window is left.
  put_away_floats();
  _discard_kept();
}

void FullScreen::restore_frame() {
  auto* p = _player_view ? _player_view->player() : nullptr;
  if (!p) return;
  try {
    if (p->is_fullscreen()) {
      // In full screen the picture is put back over its whole monitor and the set, which is not
      // rebuilt, is raised above it.
      if (auto r = p->screen_rect()) p->set_frame_rect(r->x, r->y, r->w, r->h);
      floats_to_top();
    } else if (_monitor_window && _monitor_window->free()) {
      _player_view->reposition();
      // Renewed before the rebuild, because _reference_rect() falls back on it when the area is
      // too small.
      if (auto k = _monitor_window->area_box()) _reference = k;
      _mode = ScreenMode::Free;
      rebuild_floats();
    }
  } catch (...) {
    _cx.log_exception("layout");
  }
}

// ---------------------------------------------------------------- the player view's display

void FullScreen::show_tc(const std::string& tc) {
  // There is no label while the timecode is switched off or no set is shown.
  if (_fs_tc) _cx.configure(_fs_tc, {{"-text", tc}});
}

void FullScreen::show_tempo(const std::string& text) { _cx.configure(_fs_speed, {{"-text", text}}); }

void FullScreen::set_button(const std::string& key,
                            std::initializer_list<std::pair<std::string_view, std::string>> options) {
  // A key without a button is ignored, so the player view may report its state between the modes
  // too, when the map is empty.
  auto it = _fs_btns.find(key);
  if (it != _fs_btns.end()) _cx.configure(it->second, options);
}

}  // namespace vistrel
