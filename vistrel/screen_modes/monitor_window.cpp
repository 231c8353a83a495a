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

constexpr const char* PFAD = ".monitor";
constexpr const char* TITEL = "Vistrel Monitor";

}  // namespace

MonitorWindow::MonitorWindow(Context& cx) : _cx(cx) {}

MonitorWindow::~MonitorWindow() = default;

void MonitorWindow::verbinden(PlayerForScreenModes& player_view, FullScreen& full_screen) {
  _player_view = &player_view;
  _full_screen = &full_screen;
}

bool MonitorWindow::frei() const {
  return static_cast<bool>(_monitorfenster) && _monitorfenster.ip->exists(_monitorfenster.path);
}


std::optional<Kasten> MonitorWindow::flaeche_kasten() const { return frei() ? bildschirm_kasten(_flaeche) : std::nullopt; }

std::optional<Kasten> MonitorWindow::fenster_kasten() const { return bildschirm_kasten(_monitorfenster); }

// ---------------------------------------------------------------- opening and closing

void MonitorWindow::toggle_free() {
  if (!_player_view || !_full_screen) return;
  if (frei()) {
    _full_screen->_merke_lagen();
    _full_screen->_floats_wegstellen();
    _zerstoeren();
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
  const bool mit_groesse = rec && rec->width > 0 && rec->height > 0;
  Kasten rect;
  const auto platz = _player_view->monitor_kasten();
  if (platz && platz->w > 200 && platz->h > 140) {
    rect = {double(platz->x), double(platz->y), double(platz->w), double(platz->h)};
    if (mit_groesse) {
      const auto [dx, dy, w, h] = passe_ein(rec->width, rec->height, platz->w, platz->h);
      rect = {double(platz->x + dx), double(platz->y + dy), double(w), double(h)};
    }
  } else {
    const int b = (rec && rec->width > 0 ? rec->width : 1920) / 2;
    rect = {240, 160, double(b), double(bildhoehe(b, rec))};
    std::fprintf(stderr, "  Monitorkasten meldet %dx%d \u2014 Rueckfall %dx%d\n", platz ? platz->w : 0,
                 platz ? platz->h : 0, b, int(rect.h));
  }
  try {
    const Prefs& t = _cx.prefs_tabelle();
    if (t.contains("free_rect") && t["free_rect"].is_array() && t["free_rect"].size() >= 3 &&
        t["free_rect"][0].is_number() && t["free_rect"][1].is_number() && t["free_rect"][2].is_number()) {
      const double x = t["free_rect"][0].get<double>(), y = t["free_rect"][1].get<double>();
      const double b = t["free_rect"][2].get<double>();
      const double sw = double(ip.call_int("winfo", "screenwidth", "."));
      const double sh = double(ip.call_int("winfo", "screenheight", "."));
      if (b > 200 && x >= -40 && x <= sw - 120 && y >= 0 && y <= sh - 80) {
        const int pb = int(b) - 2 * RAND;
        rect = {x, y, double(pb), double(bildhoehe(pb, rec))};
      }
    }
  } catch (...) {
  }

  _uebergang = true;
  try {
    _bauen(rect);
    ip.update_idletasks();
  } catch (...) {
    _cx._log("monitor window");
    _uebergang = false;
    _zerstoeren();
    return;
  }
  try {
    p->set_window_level(TITEL, 3);
  } catch (...) {
  }
  try {
    if (!p->dock_to(TITEL)) std::fprintf(stderr, "dock: no window \"%s\"\n", TITEL);
  } catch (...) {
    _cx._log("dock");
  }
  _player_view->neu_platzieren();
  ip.update_idletasks();
  const int serie = _serie;
  _wenn_fenster_steht([this, serie] {
    _uebergang = false;
    if (serie != _serie || !frei()) return;
    _full_screen->_build_floats(ScreenMode::Free);
    _full_screen->_fs_wake();
    _player_view->neu_platzieren();
  });
  _player_view->free_knopf(true);
  _blende_haupt(true);
  _cx.pref_merken("free_monitor", true);
  _cx.save_prefs();
  _cx.say("Monitor in its own window \u2014 drag its edge to resize.");
}

void MonitorWindow::_zerstoeren() {
  tk::Widget w = _monitorfenster;
  _monitorfenster = {};
  _kopf = _leiste = _flaeche = {};
  _soll.reset();
  _letzte_monitorgroesse.reset();
  ++_serie;
  // The picture leaves the window before the window goes: X destroys the children
  // of a destroyed window, and the picture is one of them.
  if (auto* p = _player_view ? _player_view->player() : nullptr) {
    try {
      p->set_window_level(TITEL, 0);
      if (!p->dock_to(win_title())) std::fprintf(stderr, "dock: no window \"%s\"\n", win_title().c_str());
    } catch (...) {
      _cx._log("dock");
    }
  }
  try {
    if (w.exists()) w.destroy();
  } catch (...) {
  }
  if (_player_view) {
    _player_view->free_knopf(false);
    _player_view->monitor_hinweis("");
  }
  _blende_haupt(false);
  if (_player_view) _player_view->neu_platzieren();
  _cx.say("");
}

void MonitorWindow::_bauen(const Kasten& rect) {
  tk::Interp& ip = _cx.tk();
  if (ip.exists(PFAD)) ip.call("destroy", PFAD);
  ++_serie;
  _kopf_h = std::max(34, int(_cx.prefs().fs_tc_size * 1.5) + 10);
  ip.call("toplevel", PFAD, "-background", c(PANEL), "-highlightthickness", 0, "-borderwidth", 0);
  _monitorfenster = tk::Widget{&ip, PFAD};
  ip.call("wm", "title", PFAD, TITEL);
  const std::string pfad = PFAD;
  _kopf = tk::make(_monitorfenster, "frame", "-background", c(PANEL), "-height", _kopf_h, "-borderwidth", 0,
                   "-highlightthickness", 0);
  _kopf.pack("-side", "top", "-fill", "x", "-padx", RAND, "-pady", std::vector<std::string>{std::to_string(RAND), "0"});
  ip.call("pack", "propagate", _kopf.path, 0);
  _leiste = tk::make(_monitorfenster, "frame", "-background", c(PANEL), "-height", LEISTE_H, "-borderwidth", 0,
                     "-highlightthickness", 0);
  _leiste.pack("-side", "bottom", "-fill", "x", "-padx", RAND, "-pady",
               std::vector<std::string>{"0", std::to_string(RAND)});
  ip.call("pack", "propagate", _leiste.path, 0);
  _flaeche = tk::make(_monitorfenster, "frame", "-background", "#000000", "-borderwidth", 0, "-highlightthickness", 0);
  _flaeche.pack("-fill", "both", "-expand", 1, "-padx", RAND, "-pady", std::vector<std::string>{"2", "0"});
  ip.call("pack", "propagate", PFAD, 0);
  ip.call("wm", "minsize", PFAD, 320, 200);

  const int b = int(rect.b) + 2 * RAND, h = int(rect.h) + _zusatz_h();
  _soll_setzen(b, h);
  ip.call("wm", "geometry", PFAD, textf("%dx%d+%d+%d", b, h, int(rect.x), int(rect.y)));
  const int serie = _serie;
  ip.after(150, [this, serie] {
    if (serie == _serie) _nachpruefen(1);
  });
  ip.call("wm", "protocol", PFAD, "WM_DELETE_WINDOW",
          ip.command([this](const std::vector<std::string>&) { toggle_free(); }, pfad));
  _monitorfenster.bind("<Configure>", [this, pfad](tk::Event& e) {
    if (e.widget == pfad) _konfiguriert(e);
  });
  // The keys of the window are the application's (bound on "all"; Escape closes it).
  ip.after(120, [this, serie] {
    try {
      if (serie == _serie && frei()) _cx.tk().call("focus", "-force", _monitorfenster.path);
    } catch (const tk::Error&) {
    }
  });
}

// ---------------------------------------------------------------- the wanted size and the aspect

void MonitorWindow::_soll_setzen(int b, int h) {
  _soll = std::make_pair(b, h);
  _verankern(b, h);
}

void MonitorWindow::_verankern(int b, int h) {
  // If Tk ever computes the size from the requests again, it lands here, not on an
  // empty window's natural size.
  try {
    if (!frei()) return;
    if (_monitorfenster.winfo_int("reqwidth") != b || _monitorfenster.winfo_int("reqheight") != h)
      _monitorfenster.configure("-width", b, "-height", h);
  } catch (const tk::Error&) {
  }
}

void MonitorWindow::_nachpruefen(int anlauf) {
  if (!_soll || !frei()) return;
  int b = 0, h = 0;
  try {
    b = int(_monitorfenster.winfo_int("width"));
    h = int(_monitorfenster.winfo_int("height"));
  } catch (const tk::Error&) {
    return;
  }
  if (std::abs(b - _soll->first) <= 2 && std::abs(h - _soll->second) <= 2) return;
  if (anlauf >= 2) {
    _soll.reset();
    _verankern(b, h);
    return;
  }
  try {
    _cx.tk().call("wm", "geometry", _monitorfenster.path, textf("%dx%d", _soll->first, _soll->second));
  } catch (const tk::Error&) {
    return;
  }
  const int serie = _serie;
  _cx.tk().after(150, [this, serie, anlauf] {
    if (serie == _serie) _nachpruefen(anlauf + 1);
  });
}

void MonitorWindow::_konfiguriert(const tk::Event& e) {
  // Tiny sizes are placeholders of a window not yet drawn; coupling the height to
  // them once gave a 1-pixel-wide window.
  if (e.width < 50 || e.height < 40) return;
  if (_player_view) {
    const int serie = _serie;
    _cx.tk().after_idle([this, serie] {
      if (serie == _serie && frei() && _player_view) _player_view->neu_platzieren();
    });
  }
  if (_eigenlauf) return;
  if (_soll) {
    if (std::abs(e.width - _soll->first) > 2 || std::abs(e.height - _soll->second) > 2) return;
    _soll.reset();
  }
  const auto& clip = _player_view ? _player_view->project() : std::nullopt;
  const tavlo_core::LogProject* rec = clip ? &*clip : nullptr;
  if (!rec || rec->width <= 0 || rec->height <= 0) {
    _verankern(e.width, e.height);
    monitor_konfiguriert(e.width, e.height);
    return;
  }
  const int pb = std::max(1, e.width - 2 * RAND);
  const int soll_h = bildhoehe(pb, rec) + _zusatz_h();
  if (std::abs(soll_h - e.height) > 1) {
    _eigenlauf = true;
    _verankern(e.width, soll_h);
    try {
      _cx.tk().call("wm", "geometry", _monitorfenster.path, textf("%dx%d", e.width, soll_h));
    } catch (const tk::Error&) {
    }
    const int serie = _serie;
    _cx.tk().after(60, [this, serie] {
      if (serie == _serie) _eigenlauf = false;
    });
    return;
  }
  _verankern(e.width, e.height);
  monitor_konfiguriert(e.width, e.height);
}

void MonitorWindow::monitor_konfiguriert(int breite, int hoehe) {
  const std::pair<int, int> neu{breite, hoehe};
  if (_letzte_monitorgroesse == neu) return;
  const bool frueher = _letzte_monitorgroesse.has_value();
  _letzte_monitorgroesse = neu;
  if (frueher && _full_screen && _full_screen->floats_offen()) _full_screen->_floats_ausrichten();
}

bool MonitorWindow::_fenster_steht() const {
  try {
    return frei() && _monitorfenster.winfo_int("width") > 50 && _monitorfenster.winfo_int("height") > 40;
  } catch (const tk::Error&) {
    return false;
  }
}

void MonitorWindow::_wenn_fenster_steht(std::function<void()> fn, int versuche) {
  if (_fenster_steht() || versuche <= 0) {
    fn();
    return;
  }
  _cx.tk().after(30, [this, fn = std::move(fn), versuche]() mutable { _wenn_fenster_steht(std::move(fn), versuche - 1); });
}

// ---------------------------------------------------------------- the main window

void MonitorWindow::_blende_haupt(bool aus) {
  tk::Interp& ip = _cx.tk();
  // At once, never faded: a fade cut short could leave the main window invisible.
  try {
    ip.call("wm", "attributes", ".", "-alpha", 1.0);
  } catch (const tk::Error&) {
  }
  try {
    if (aus) {
      ip.call("wm", "withdraw", ".");
      ip.after(60, [this] {
        if (_full_screen) _full_screen->_fs_focus();
      });
    } else {
      ip.call("wm", "deiconify", ".");
      ip.call("raise", ".");
      ip.call("focus", "-force", ".");
    }
  } catch (const tk::Error&) {
  }
}

void MonitorWindow::_haupt_sichtbar_machen() {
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
