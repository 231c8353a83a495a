// The monitor window (see monitor_window.h).
#include "vistrel/screen_modes/monitor_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "vistrel/screen_modes/player_for_screen_modes.h"
#include "vistrel/base/text.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/base/palette.h"

namespace vistrel {

namespace {

// Moves the picture between the main window and a separate Tk toplevel, and keeps that toplevel at
// the clip's aspect. toggle_free drives both directions: opening picks a rectangle, builds the
// window, docks the engine into it by title and adds the floating set after a wait for a real
// size; closing undoes this. While the window is open, size events pass through _configured, which
// corrects the height and then has the floats aligned. Delayed work tied to one window compares
// _series, which _build and _destroy both raise. Until connect has run, toggle_free does nothing.
constexpr const char* PATH = ".monitor";
constexpr const char* TITLE = "Vistrel Monitor";

}  // namespace

MonitorWindow::MonitorWindow(Context& cx) : _cx(cx) {}

MonitorWindow::~MonitorWindow() = default;

void MonitorWindow::connect(PlayerForScreenModes& player_view, FullScreen& full_screen) {
  _player_view = &player_view;
  _full_screen = &full_screen;
}

// Asks Tk as well as the handle, because the toplevel can vanish without _destroy having cleared
// the member.
bool MonitorWindow::free() const {
  return static_cast<bool>(_monitor_window) && _monitor_window.ip->exists(_monitor_window.path);
}

std::optional<Box> MonitorWindow::area_box() const { return free() ? screen_box(_area) : std::nullopt; }

std::optional<Box> MonitorWindow::window_box() const { return screen_box(_monitor_window); }

// ---------------------------------------------------------------- opening and closing

void MonitorWindow::toggle_free() {
  if (!_player_view || !_full_screen) return;
  if (free()) {
    // The places are stored first, while the floats are still up, and the floats go before the
    // window they stand over.
    _full_screen->remember_places();
    _full_screen->put_away_floats();
    _destroy();
    return;
  }
  auto* p = _player_view->player();
  if (!p || !p->is_open()) {
    _cx.say("Load a clip first.", true);
    return;
  }
  // One mode at a time: the picture comes back from the screen first.
  if (p->is_fullscreen()) _full_screen->leave_fullscreen();

  tk::Interp& ip = _cx.tk();
  const auto& clip = _player_view->project();
  const tavlo_core::LogProject* rec = clip ? &*clip : nullptr;
  const bool with_size = rec && rec->width > 0 && rec->height > 0;
  Box rect;
  const auto space = _player_view->monitor_box();
  // An area of 200x140 or smaller is no use as a template, so the fallback below takes over.
  // Otherwise the clip is fitted into the area and the new window starts at the fitted picture's
  // corner.
  if (space && space->w > 200 && space->h > 140) {
    rect = {double(space->x), double(space->y), double(space->w), double(space->h)};
    if (with_size) {
      const auto [dx, dy, w, h] = fit_in(rec->width, rec->height, space->w, space->h);
      rect = {double(space->x + dx), double(space->y + dy), double(w), double(h)};
    }
  } else {
    // Half the clip's width, or 960 when no width is known. The height follows from the clip's
    // aspect.
    const int b = (rec && rec->width > 0 ? rec->width : 1920) / 2;
    rect = {240, 160, double(b), double(picture_height(b, rec))};
    std::fprintf(stderr, "  Monitorkasten meldet %dx%d \u2014 Rueckfall %dx%d\n", space ? space->w : 0,
                 space ? space->h : 0, b, int(rect.h));
  }
  try {
    const Prefs& t = _cx.prefs_table();
    // A missing or malformed entry leaves the rectangle computed above in force; a height is not
    // read, since it follows from the width.
    if (t.contains("free_rect") && t["free_rect"].is_array() && t["free_rect"].size() >= 3 &&
        t["free_rect"][0].is_number() && t["free_rect"][1].is_number() && t["free_rect"][2].is_number()) {
      const double x = t["free_rect"][0].get<double>(), y = t["free_rect"][1].get<double>();
      const double b = t["free_rect"][2].get<double>();
      const double sw = double(ip.call_int("winfo", "screenwidth", "."));
      const double sh = double(ip.call_int("winfo", "screenheight", "."));
      // Rejects a stored place that would leave too little of the window within reach. On a
      // 1920x1080 screen x may run from -40 to 1800 and y from 0 to 1000.
      if (b > 200 && x >= -40 && x <= sw - 120 && y >= 0 && y <= sh - 80) {
        // The stored width is that of the whole window, while rect holds the picture's size: 972
        // stored gives 960 here, and _build adds the 12 back.
        const int pb = int(b) - 2 * RAND;
        rect = {x, y, double(pb), double(picture_height(pb, rec))};
      }
    }
  } catch (...) {
  }

  // Stays set until the settled callback below runs; the failure path has to clear it itself
  // because that callback is then never scheduled.
  _transition = true;
  try {
    _build(rect);
    ip.update_idletasks();
  } catch (...) {
    _cx.log_exception("monitor window");
    _transition = false;
    _destroy();
    return;
  }
  try {
    // _destroy sets the level back to 0. A failure here does not stop the opening.
    p->set_window_level(TITLE, 3);
  } catch (...) {
  }
  try {
    if (!p->dock_to(TITLE)) std::fprintf(stderr, "dock: no window \"%s\"\n", TITLE);
  } catch (...) {
    _cx.log_exception("dock");
  }
  _player_view->reposition();
  ip.update_idletasks();
  // Taken after _build has raised the counter, so it names this window.
  const int series = _series;
  _when_window_settled([this, series] {
    // Cleared before the check, so closing the window during the wait does not leave the opening
    // flag set.
    _transition = false;
    if (series != _series || !free()) return;
    _full_screen->build_floats(ScreenMode::Free);
    _full_screen->fs_wake();
    _player_view->reposition();
  });
  _player_view->free_button(true);
  _shade_main(true);
  _cx.remember_pref("free_monitor", true);
  _cx.save_prefs();
  _cx.say("Monitor in its own window \u2014 drag its edge to resize.");
}

void MonitorWindow::_destroy() {
  // The handle is copied and the members are emptied first, so free() already answers false for
  // whatever runs during the teardown, while w still reaches the real window.
  tk::Widget w = _monitor_window;
  _monitor_window = {};
  _head = _bar = _area = {};
  _wanted.reset();
  _last_monitor_size.reset();
  ++_series;
  // The picture leaves the window before the window goes: X destroys the children
  // of a destroyed window, and the picture is one of them.
  if (auto* p = _player_view ? _player_view->player() : nullptr) {
    try {
      p->set_window_level(TITLE, 0);
      if (!p->dock_to(win_title())) std::fprintf(stderr, "dock: no window \"%s\"\n", win_title().c_str());
    } catch (...) {
      _cx.log_exception("dock");
    }
  }
  try {
    if (w.exists()) w.destroy();
  } catch (...) {
  }
  if (_player_view) {
    _player_view->free_button(false);
    _player_view->monitor_hint("");
  }
  _shade_main(false);
  if (_player_view) _player_view->reposition();
  _cx.say("");
}

void MonitorWindow::_build(const Box& rect) {
  tk::Interp& ip = _cx.tk();
  // Tk refuses to create a widget under a path that is already taken.
  if (ip.exists(PATH)) ip.call("destroy", PATH);
  ++_series;
  // The header grows with the timecode size: 26 gives 39 + 10 = 49 pixels, and sizes below 16 end
  // at the minimum of 34.
  _head_h = std::max(34, int(_cx.prefs().fs_tc_size * 1.5) + 10);
  ip.call("toplevel", PATH, "-background", c(PANEL), "-highlightthickness", 0, "-borderwidth", 0);
  _monitor_window = tk::Widget{&ip, PATH};
  ip.call("wm", "title", PATH, TITLE);
  const std::string path = PATH;
  _head = tk::make(_monitor_window, "frame", "-background", c(PANEL), "-height", _head_h, "-borderwidth", 0,
                   "-highlightthickness", 0);
  _head.pack("-side", "top", "-fill", "x", "-padx", RAND, "-pady", std::vector<std::string>{std::to_string(RAND), "0"});
  // Without this the strip would shrink or grow to fit whatever is packed into it, and _extra_h
  // would no longer match the real height.
  ip.call("pack", "propagate", _head.path, 0);
  _bar = tk::make(_monitor_window, "frame", "-background", c(PANEL), "-height", BAR_H, "-borderwidth", 0,
                  "-highlightthickness", 0);
  _bar.pack("-side", "bottom", "-fill", "x", "-padx", RAND, "-pady",
            std::vector<std::string>{"0", std::to_string(RAND)});
  ip.call("pack", "propagate", _bar.path, 0);
  _area = tk::make(_monitor_window, "frame", "-background", "#000000", "-borderwidth", 0, "-highlightthickness", 0);
  _area.pack("-fill", "both", "-expand", 1, "-padx", RAND, "-pady", std::vector<std::string>{"2", "0"});
  ip.call("pack", "propagate", PATH, 0);
  ip.call("wm", "minsize", PATH, 320, 200);

  // From picture size to window size: with a 49 pixel header, a 960x540 picture needs 972x647.
  const int b = int(rect.b) + 2 * RAND, h = int(rect.h) + _extra_h();
  // Set before the geometry request, so that _configured ignores sizes reported on the way to the
  // wanted one.
  _set_wanted(b, h);
  ip.call("wm", "geometry", PATH, textf("%dx%d+%d+%d", b, h, int(rect.x), int(rect.y)));
  const int series = _series;
  ip.after(150, [this, series] {
    if (series == _series) _recheck(1);
  });
  // The close button takes the same path as the menu; since the window is open, toggle_free closes
  // it.
  ip.call("wm", "protocol", PATH, "WM_DELETE_WINDOW",
          ip.command([this](const std::vector<std::string>&) { toggle_free(); }, path));
  _monitor_window.bind("<Configure>", [this, path](tk::Event& e) {
    // A binding on a toplevel also receives the events of its descendants, and their sizes must
    // not be taken for the window's.
    if (e.widget == path) _configured(e);
  });
  // The keys of the window are the application's (bound on "all"; Escape closes it).
  ip.after(120, [this, series] {
    try {
      if (series == _series && free()) _cx.tk().call("focus", "-force", _monitor_window.path);
    } catch (const tk::Error&) {
    }
  });
}

// ---------------------------------------------------------------- the wanted size and the aspect

void MonitorWindow::_set_wanted(int b, int h) {
  _wanted = std::make_pair(b, h);
  _anchor(b, h);
}

void MonitorWindow::_anchor(int b, int h) {
  // If Tk ever computes the size from the requests again, it lands here, not on an
  // empty window's natural size.
  try {
    if (!free()) return;
    // Skips the configure call when the request already matches, so repeated size events cause no
    // needless geometry work.
    if (_monitor_window.winfo_int("reqwidth") != b || _monitor_window.winfo_int("reqheight") != h)
      _monitor_window.configure("-width", b, "-height", h);
  } catch (const tk::Error&) {
  }
}

// Runs 150 ms after the build with start 1 and asks for the size once more if it was missed. The
// second pass, another 150 ms later, gives up: it drops the wanted size and anchors what the
// window really has, so later resizes are handled again.
void MonitorWindow::_recheck(int start) {
  if (!_wanted || !free()) return;
  int b = 0, h = 0;
  try {
    b = int(_monitor_window.winfo_int("width"));
    h = int(_monitor_window.winfo_int("height"));
  } catch (const tk::Error&) {
    return;
  }
  // Up to 2 pixels off counts as arrived: for 972 wanted, 974 passes and 975 does not.
  if (std::abs(b - _wanted->first) <= 2 && std::abs(h - _wanted->second) <= 2) return;
  if (start >= 2) {
    _wanted.reset();
    _anchor(b, h);
    return;
  }
  try {
    _cx.tk().call("wm", "geometry", _monitor_window.path, textf("%dx%d", _wanted->first, _wanted->second));
  } catch (const tk::Error&) {
    return;
  }
  const int series = _series;
  _cx.tk().after(150, [this, series, start] {
    if (series == _series) _recheck(start + 1);
  });
}

void MonitorWindow::_configured(const tk::Event& e) {
  // Tiny sizes are placeholders of a window not yet drawn; coupling the height to
  // them once gave a 1-pixel-wide window.
  if (e.width < 50 || e.height < 40) return;
  if (_player_view) {
    const int series = _series;
    // Put off until Tk is idle, so the picture is placed after pending layout work; by then the
    // window may be gone, hence the checks.
    _cx.tk().after_idle([this, series] {
      if (series == _series && free() && _player_view) _player_view->reposition();
    });
  }
  if (_own_run) return;
  if (_wanted) {
    if (std::abs(e.width - _wanted->first) > 2 || std::abs(e.height - _wanted->second) > 2) return;
    _wanted.reset();
  }
  // The conditional yields a temporary copy whose life the reference extends to the end of the
  // function, so rec stays valid.
  const auto& clip = _player_view ? _player_view->project() : std::nullopt;
  const tavlo_core::LogProject* rec = clip ? &*clip : nullptr;
  if (!rec || rec->width <= 0 || rec->height <= 0) {
    // Without a usable clip size there is no aspect to keep, and the window takes any shape the
    // user gives it.
    _anchor(e.width, e.height);
    _monitor_configured(e.width, e.height);
    return;
  }
  const int pb = std::max(1, e.width - 2 * RAND);
  const int wanted_h = picture_height(pb, rec) + _extra_h();
  // The width leads, so a height dragged on its own snaps back. The 1 pixel tolerance keeps
  // rounding from setting off endless corrections.
  if (std::abs(wanted_h - e.height) > 1) {
    _own_run = true;
    _anchor(e.width, wanted_h);
    try {
      _cx.tk().call("wm", "geometry", _monitor_window.path, textf("%dx%d", e.width, wanted_h));
    } catch (const tk::Error&) {
    }
    const int series = _series;
    _cx.tk().after(60, [this, series] {
      if (series == _series) _own_run = false;
    });
    return;
  }
  _anchor(e.width, e.height);
  _monitor_configured(e.width, e.height);
}

void MonitorWindow::_monitor_configured(int width, int height) {
  const std::pair<int, int> fresh{width, height};
  if (_last_monitor_size == fresh) return;
  // The first size is just recorded; floats are aligned from the second distinct size on, and a
  // repeated size is dropped above.
  const bool earlier = _last_monitor_size.has_value();
  _last_monitor_size = fresh;
  if (earlier && _full_screen && _full_screen->floats_open()) _full_screen->align_floats();
}

bool MonitorWindow::_window_settled() const {
  try {
    // Tk reports a width and height of 1 until a window has been laid out, so existing is not
    // enough.
    return free() && _monitor_window.winfo_int("width") > 50 && _monitor_window.winfo_int("height") > 40;
  } catch (const tk::Error&) {
    return false;
  }
}

// Polls every 30 ms, by default 20 times, about 600 ms. After that fn runs even if the window
// never settled or is gone, so fn must check for itself. If the window is already settled, fn runs
// at once, inside this call.
void MonitorWindow::_when_window_settled(std::function<void()> fn, int attempts) {
  if (_window_settled() || attempts <= 0) {
    fn();
    return;
  }
  _cx.tk().after(30,
                 [this, fn = std::move(fn), attempts]() mutable { _when_window_settled(std::move(fn), attempts - 1); });
}

// ---------------------------------------------------------------- the main window

void MonitorWindow::_shade_main(bool off) {
  tk::Interp& ip = _cx.tk();
  // At once, never faded: a fade cut short could leave the main window invisible.
  try {
    ip.call("wm", "attributes", ".", "-alpha", 1.0);
  } catch (const tk::Error&) {
  }
  try {
    if (off) {
      ip.call("wm", "withdraw", ".");
      // Focus is requested a little later, once the withdrawal has had time to take effect.
      ip.after(60, [this] {
        if (_full_screen) _full_screen->fs_focus();
      });
    } else {
      ip.call("wm", "deiconify", ".");
      ip.call("raise", ".");
      ip.call("focus", "-force", ".");
    }
  } catch (const tk::Error&) {
  }
}

// Works whatever the mode is and leaves the monitor window open; each Tk failure is swallowed so
// the status message still appears.
void MonitorWindow::make_main_visible() {
  tk::Interp& ip = _cx.tk();
  try {
    ip.call("wm", "attributes", ".", "-alpha", 1.0);
  } catch (const tk::Error&) {
  }
  try {
    if (ip.call("wm", "state", ".") == "withdrawn") ip.call("wm", "deiconify", ".");
    ip.call("raise", ".");
    ip.call("focus", "-force", ".");
  } catch (const tk::Error&) {
  }
  _cx.say("Main window restored.");
}

}  // namespace vistrel
