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
void zerstoeren(std::map<std::string, tk::Widget>& fenster) {
  for (auto& [name, w] : fenster) {
    try {
      if (w.exists()) w.destroy();
    } catch (...) {
    }
  }
}

constexpr int CONTROLS_B = 436;  // the transport holder's width
constexpr int CONTROLS_H = 62;   // the floating controls' height
constexpr int FLOAT_EBENE = 26;  // one above the full-screen picture

std::string titel(const std::string& name) { return "Vistrel " + name; }

}  // namespace

FullScreen::FullScreen(Context& cx) : _cx(cx), _einstellungen(fs_einstellungen(cx.prefs())) {}

FullScreen::~FullScreen() = default;

void FullScreen::verbinden(PlayerForScreenModes& player_view, MonitorWindow& monitor_window) {
  _player_view = &player_view;
  _monitor_window = &monitor_window;
}

// ---------------------------------------------------------------- the mode

bool FullScreen::im_vollbild() const {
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
  if (_monitor_window && _monitor_window->frei()) _monitor_window->toggle_free();
  enter_fullscreen();
}

void FullScreen::enter_fullscreen() {
  auto* p = _player_view ? _player_view->player() : nullptr;
  if (!p) return;
  bool ok = false;
  try {
    ok = p->set_fullscreen(true, win_title());
  } catch (...) {
    _cx._log("full screen");
  }
  if (!ok) {
    _cx.say("Full screen failed \u2014 see terminal.", true);
    return;
  }
  _build_floats(ScreenMode::Full);
  _fs_wake();
  _cx.say("Full screen \u2014 Esc or F to leave.");
}

void FullScreen::leave_fullscreen() {
  auto* p = _player_view ? _player_view->player() : nullptr;
  if (!p || !p->is_fullscreen()) return;
  // The places are read while the picture still covers its monitor. The picture
  // goes back first: the engine starts its rendering at the docked size only once
  // the picture has that size, and putting the set away then runs beside it.
  _merke_lagen();
  try {
    p->set_fullscreen(false);
  } catch (...) {
    _cx._log("full screen");
  }
  _player_view->neu_platzieren();
  _floats_wegstellen();
  try {
    _cx.tk().call("wm", "deiconify", ".");
    _cx.tk().call("raise", ".");
    _cx.tk().call("focus", "-force", ".");
  } catch (const tk::Error&) {
  }
  _cx.say("");
}

void FullScreen::_zurueck() {
  if (_monitor_window && _monitor_window->frei())
    _monitor_window->toggle_free();
  else
    leave_fullscreen();
}

// ---------------------------------------------------------------- geometry

FullScreen::Flaeche FullScreen::_nutzflaeche() const {
  try {
    auto* p = _player_view ? _player_view->player() : nullptr;
    if (p) {
      if (auto u = p->schirm_nutzbar(); u && u->width > 0 && u->bottom > u->top)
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

Kasten FullScreen::_bezugsrechteck() const {
  if (_modus == ScreenMode::Free && _monitor_window && _monitor_window->frei()) {
    if (auto k = _monitor_window->flaeche_kasten(); k && k->b > 50 && k->h > 40) return *k;
    if (_bezug) return *_bezug;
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
std::array<int, 2> FullScreen::_auf_nutzflaeche(double x, double y, double b, double h) const {
  const Flaeche f = _nutzflaeche();
  auto [px, py] = auf_den_schirm(x - f.x, y, b, h, f.width, f.bottom, 24, f.top);
  return {px + f.x, py};
}

std::optional<Kasten> bildschirm_kasten(const tk::Widget& w) {
  try {
    if (!w.exists()) return std::nullopt;
    return Kasten{double(w.winfo_int("rootx")), double(w.winfo_int("rooty")), double(w.winfo_int("width")),
                  double(w.winfo_int("height"))};
  } catch (const tk::Error&) {
    return std::nullopt;
  }
}

const tk::Widget& FullScreen::grip(const std::string& name) const {
  static const tk::Widget none;
  auto it = _grips.find(name);
  return it == _grips.end() ? none : it->second;
}

// ---------------------------------------------------------------- building

void FullScreen::_alpha(const tk::Widget& w, double a) {
  try {
    if (w.exists()) _cx.tk().call("wm", "attributes", w.path, "-alpha", a);
  } catch (const tk::Error&) {
  }
}

tk::Widget FullScreen::_make_float(const std::string& name, int breite, int hoehe, std::array<int, 2> standard) {
  tk::Interp& ip = _cx.tk();
  const std::string pfad = ".fs_" + name;
  if (ip.exists(pfad)) ip.call("destroy", pfad);
  ip.call("toplevel", pfad, "-background", c(PANEL), "-highlightthickness", 0, "-borderwidth", 0);
  tk::Widget w{&ip, pfad};
  ip.call("wm", "title", pfad, titel(name));
  // The controls keep their frame for the window manager's keyboard focus; the
  // engine takes its decoration away. The timecode needs neither.
  if (name != "controls") ip.call("wm", "overrideredirect", pfad, 1);
  if (!_rund_gemeldet.count(name)) {
    // X11 has no per-window transparent background without a compositor: square corners.
    std::fprintf(stderr, "Schwebefenster %s: runde Ecken %s\n", name.c_str(), "nein");
    _rund_gemeldet.insert(name);
  }
  _alpha(w, _cx.prefs().fs_alpha > 0 ? _cx.prefs().fs_alpha : 0.86);
  _platzieren(name, w, breite, hoehe, standard);
  _groessen[name] = {breite, hoehe};

  // Inside: the rounded panel with the grip at its left.
  tk::Widget panel = tk::rounded_frame(w, {.fill = c(PANEL), .outline = c(BORDER), .border_width = 1, .radius = 18});
  panel.place("-x", 2, "-y", 2, "-relwidth", 1.0, "-relheight", 1.0, "-width", -4, "-height", -4);
  tk::Widget griff = tk::label(panel, {.text = "\u28FF", .fg = c(PLACE), .font = helvetica(14), .width_px = 20});
  _cx._set(griff, {{"-cursor", "fleur"}});
  griff.pack("-side", "left", "-padx", pad(10, 2));
  griff.bind("<ButtonPress-1>", [this, name](tk::Event& e) { _drag_start(name, e); });
  griff.bind("<B1-Motion>", [this, name](tk::Event& e) { _drag_move(name, e); });
  griff.bind("<ButtonRelease-1>", [this, name](tk::Event&) { _drag_end(name); });
  _grips[name] = griff;
  _floats[name] = w;
  return panel;
}

std::array<int, 2> FullScreen::_standard_ort(const std::string& name, int breite, int hoehe, const Kasten& ref) const {
  return {int(ref.x + (ref.b - breite) / 2), name == "controls" ? int(ref.y + ref.h - hoehe - 26) : int(ref.y + 24)};
}

// The remembered place of this mode if it still lies on the screen, else the
// standard one; then a look a little later whether a window manager moved it.
void FullScreen::_platzieren(const std::string& name, const tk::Widget& w, int breite, int hoehe,
                             std::array<int, 2> standard) {
  tk::Interp& ip = _cx.tk();
  std::array<int, 2> ort = standard;
  const Kasten ref = _bezugsrechteck();
  const ScreenMode modus = _modus == ScreenMode::Off ? ScreenMode::Full : _modus;
  try {
    const Prefs& t = _cx.prefs_tabelle();
    const std::string key = float_place_key(name, modus);
    if (t.contains(key) && t[key].is_array() && t[key].size() >= 3 && t[key][0].is_string() &&
        t[key][1].is_number() && t[key][2].is_number()) {
      const std::string art = t[key][0].get<std::string>();
      double x = t[key][1].get<double>(), y = t[key][2].get<double>();
      if (art == "rel") x += ref.x, y += ref.y;
      const double sw = double(ip.call_int("winfo", "screenwidth", "."));
      const double sh = double(ip.call_int("winfo", "screenheight", "."));
      if ((art == "rel" || art == "abs") && x >= 0 && x <= sw - breite && y >= 0 && y <= sh - hoehe && x >= -40 &&
          x <= sw - 100 && y <= sh - 40)
        ort = {int(x), int(y)};
    }
  } catch (...) {
  }
  ort = _auf_nutzflaeche(ort[0], ort[1], breite, hoehe);
  ip.call("wm", "geometry", w.path, textf("%dx%d+%d+%d", breite, hoehe, ort[0], ort[1]));
  const int lage = _lage;
  ip.after(250, [this, name, lage, x = ort[0], y = ort[1]] {
    if (lage == _lage) _nachsehen(name, x, y, 11);
  });
}

void FullScreen::_nachsehen(const std::string& name, int x, int y, int rest) {
  auto it = _floats.find(name);
  if (it == _floats.end() || !it->second.exists() || _fs_drag) return;
  auto k = bildschirm_kasten(it->second);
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
      if (std::sscanf(g.c_str(), "%dx%d%d%d", &gb, &gh, &gx, &gy) != 4) gx = int(k->x), gy = int(k->y);
      ip.call("wm", "geometry", it->second.path, textf("%+d%+d", gx + x - int(k->x), gy + y - int(k->y)));
    } catch (const tk::Error&) {
      return;
    }
  }
  // The window manager may reparent or take the decoration away late (under
  // load, after the first looks): keep looking for a while.
  if (rest <= 0) return;
  const int lage = _lage;
  _cx.tk().after(250, [this, name, x, y, rest, lage] {
    if (lage == _lage) _nachsehen(name, x, y, rest - 1);
  });
}

void FullScreen::_build_transport(const tk::Widget& halter, ScreenMode modus) {
  struct Knopf {
    const char* key;
    const char* text;
    int breite;
    std::function<void()> aktion;
  };
  PlayerForScreenModes* pv = _player_view;
  const Knopf knoepfe[] = {
      {"back", "\u25C0\u25C0", 44, [pv] { pv->shuttle(false); }},
      {"step_back", "\u25C0|", 40, [pv] { pv->step(-1); }},
      {"play", "\u25B6 \u23F8", 64, [pv] { pv->toggle_play(); }},
      {"step_fwd", "|\u25B6", 40, [pv] { pv->step(1); }},
      {"fwd", "\u25B6\u25B6", 44, [pv] { pv->shuttle(true); }},
  };
  for (const auto& k : knoepfe) {
    auto aktion = k.aktion;
    tk::Pill p = _cx.pill(
        halter, k.text,
        [this, aktion] {
          regung();
          aktion();
          _fs_wake();
        },
        "dark", k.breite, 34, helvetica(11, true));
    _cx._set(p, {{"-radius", "17"}});
    p.pack("-side", "left", "-padx", pad(0, 2), "-pady", 5);
    _fs_btns[k.key] = p;
  }
  const bool voll = modus == ScreenMode::Full;
  tk::Pill zu = _cx.pill(
      halter, voll ? "\u2715" : "\u29C9",
      [this, voll] {
        // After the click's own handling: the button goes with the set.
        _cx.tk().after_idle([this, voll] {
          if (voll)
            leave_fullscreen();
          else if (_monitor_window && _monitor_window->frei())
            _monitor_window->toggle_free();
        });
      },
      "ghost", 34, 34, helvetica(12));
  zu.pack("-side", "right", "-padx", pad(6, 10));
  _fs_btns["close"] = zu;
  _fs_speed = tk::label(halter, {.text = "\u2016", .fg = c(MARK), .font = menlo(13, true), .anchor = "e",
                                 .width_px = 44});
  _fs_speed.pack("-side", "right", "-padx", pad(4, 2));
}

FullScreen::Bauart FullScreen::_bauart(const Kasten& ref) const {
  const PrefWerte& p = _cx.prefs();
  return {p.fs_show_tc, std::clamp(p.fs_tc_size, TC_MIN, TC_MAX), p.fs_tc_color, {ref.x, ref.y, ref.b, ref.h}};
}

void FullScreen::_build_floats(ScreenMode modus) {
  tk::Interp& ip = _cx.tk();
  ++_bau;
  _modus = modus == ScreenMode::Off ? ScreenMode::Full : modus;
  const Kasten ref = _bezugsrechteck();
  _bezug = ref;
  const bool strips = _modus == ScreenMode::Free && _monitor_window && _monitor_window->frei();
  if (strips || _modus != ScreenMode::Full || !_behaltene_zeigen(ref)) _neu_bauen(ref, strips);
  if (_player_view) _player_view->anzeige_auffrischen();
  const int bau = _bau;
  ip.after(80, [this, bau] {
    if (bau == _bau) _floats_nach_oben();
  });
  ip.after(160, [this, bau] {
    if (bau == _bau) _fs_focus();
  });
  _fs_last_move = jetzt_sekunden_view();
  _fs_visible = true;
}

void FullScreen::_neu_bauen(const Kasten& ref, bool strips) {
  tk::Interp& ip = _cx.tk();
  // The strips live in the monitor window; windows of their own replace a kept set.
  if (!strips) _behaltene_verwerfen();
  _fs_btns.clear();
  _fs_tc = {};
  _fs_speed = {};
  _gebaut_fuer = _bauart(ref);
  try {
    if (_cx.prefs().fs_show_tc) {
      const int groesse = std::clamp(_cx.prefs().fs_tc_size, TC_MIN, TC_MAX);
      const std::string font = menlo(groesse, true);
      int tb = 0, th = 0;
      try {
        tb = int(ip.call_int("font", "measure", font, "00:00:00:00"));
        th = int(ip.call_int("font", "metrics", font, "-linespace"));
      } catch (const tk::Error&) {
        tb = int(groesse * 6.1);
        th = int(groesse * 1.3);
      }
      tk::Widget halter;
      if (strips) {
        const tk::Widget& kopf = _monitor_window->kopf();
        for (const auto& kind : kopf.children()) ip.call("destroy", kind);
        halter = tk::plain_frame(kopf, c(PANEL));
        halter.place("-relx", 0.5, "-rely", 0.5, "-anchor", "center");
      } else {
        const int b = tb + GRIFF_B + 26, h = th + 16;
        halter = _make_float("tc", b, h, _standard_ort("tc", b, h, ref));
      }
      _fs_tc = tk::label(halter, {.text = "--:--:--:--", .fg = std::string(tc_farbe(_cx.prefs().fs_tc_color)), .font = font});
      _fs_tc.pack("-side", "left", "-padx", pad(2, 10), "-pady", 2);
    }
    tk::Widget halter;
    if (strips) {
      const tk::Widget& leiste = _monitor_window->leiste();
      for (const auto& kind : leiste.children()) ip.call("destroy", kind);
      halter = tk::plain_frame(leiste, c(PANEL), CONTROLS_B, MonitorWindow::LEISTE_H - 6);
      ip.call("pack", "propagate", halter.path, 0);
      halter.place("-relx", 0.5, "-rely", 0.5, "-anchor", "center");
    } else {
      halter = _make_float("controls", CONTROLS_B, CONTROLS_H, _standard_ort("controls", CONTROLS_B, CONTROLS_H, ref));
    }
    _build_transport(halter, _modus);
  } catch (...) {
    _cx._log("floats");
  }
  for (const auto& [name, w] : _floats) _bind_wake(w);
}

bool FullScreen::_behaltene_zeigen(const Kasten& ref) {
  if (!_behalten) return false;
  bool ganz = _behalten->bauart == _bauart(ref);
  for (const auto& [name, w] : _behalten->floats) ganz = ganz && w.exists() && _behalten->groessen.count(name);
  if (!ganz) {
    _behaltene_verwerfen();
    return false;
  }
  Satz satz = std::move(*_behalten);
  _behalten.reset();
  _floats = std::move(satz.floats);
  _grips = std::move(satz.grips);
  _fs_btns = std::move(satz.btns);
  _groessen = std::move(satz.groessen);
  _fs_tc = satz.tc;
  _fs_speed = satz.speed;
  _gebaut_fuer = satz.bauart;
  if (_fs_tc) _cx._set(_fs_tc, {{"-text", "--:--:--:--"}});
  const double a = _cx.prefs().fs_alpha > 0 ? _cx.prefs().fs_alpha : 0.86;
  // In the order they were made, so the controls end above the timecode as before.
  for (const char* name : {"tc", "controls"}) {
    auto it = _floats.find(name);
    if (it == _floats.end()) continue;
    const auto [b, h] = _groessen[name];
    try {
      _alpha(it->second, a);
      _platzieren(name, it->second, b, h, _standard_ort(name, b, h, ref));
      _cx.tk().call("wm", "deiconify", it->second.path);
    } catch (const tk::Error&) {
      _cx._log("floats");
    }
  }
  return true;
}

void FullScreen::_behaltene_verwerfen() {
  if (!_behalten) return;
  zerstoeren(_behalten->floats);
  _behalten.reset();
}

void FullScreen::_bind_wake(const tk::Widget& w) {
  // Bound on every widget: a click on a button does not reach its window.
  _cx.bind_deep(w, "<ButtonPress-1>", [this](tk::Event&) { _fs_wake(); });
  _cx.bind_deep(w, "<Motion>", [this](tk::Event&) { _fs_wake(); });
  _cx.bind_deep(w, "<ButtonRelease-1>", [this](tk::Event&) {
    if (_fs_drag) _drag_end(std::get<0>(*_fs_drag));
  });
}

void FullScreen::_rebuild_floats() {
  ++_neuaufbauten;
  const ScreenMode modus = _modus == ScreenMode::Off ? ScreenMode::Full : _modus;
  _fenster_zerstoeren();
  const bool frei = _monitor_window && _monitor_window->frei();
  if (frei || im_vollbild()) {
    _build_floats(frei ? ScreenMode::Free : modus);
    _fs_wake();
  }
}

void FullScreen::apply_fs_settings(const FsEinstellungen& e) {
  _einstellungen = e;
  if (_floats.empty()) return;
  if (_fs_visible)
    for (const auto& [name, w] : _floats) _alpha(w, e.alpha > 0 ? e.alpha : 0.86);
  if ((_floats.count("tc") > 0) != e.show_tc) _rebuild_floats();
  _fs_wake();
}

void FullScreen::_floats_ausrichten() {
  if (_floats.empty()) return;
  ++_lage;  // a check of the first place would undo this
  const Kasten ref = _bezugsrechteck();
  for (const auto& [name, w] : _floats) {
    auto k = bildschirm_kasten(w);
    if (!k) continue;
    const double x = ref.x + (ref.b - k->b) / 2;
    const double y = name == "controls" ? ref.y + ref.h - k->h - 26 : ref.y + 24;
    const auto ort = _auf_nutzflaeche(x, y, k->b, k->h);
    try {
      _cx.tk().call("wm", "geometry", w.path, textf("+%d+%d", ort[0], ort[1]));
    } catch (const tk::Error&) {
    }
  }
  _bezug = ref;
  _floats_nach_oben();
}

// ---------------------------------------------------------------- following, fading, focus

void FullScreen::_floats_nachfuehren() {
  // Only floating windows over an open monitor window follow it; with one mode at
  // a time this does not arise, and the step stays cheap.
  if (_floats.empty() || !_monitor_window || !_monitor_window->frei() || _modus == ScreenMode::Free ||
      _monitor_window->oeffnung_laeuft())
    return;
  auto neu = _monitor_window->fenster_kasten();
  if (!neu) return;
  if (!_bezug) {
    _bezug = neu;
    return;
  }
  const Kasten alt = *_bezug;
  if (alt.x == neu->x && alt.y == neu->y && alt.b == neu->b && alt.h == neu->h) return;
  _bezug = neu;
  for (const auto& [name, w] : _floats) {
    auto k = bildschirm_kasten(w);
    if (!k || !liegt_innen(k, alt)) continue;
    const double dx = neu->x - alt.x + (neu->b - alt.b) / 2;
    const double dy = neu->y - alt.y + (name == "controls" ? neu->h - alt.h : 0);
    try {
      _cx.tk().call("wm", "geometry", w.path, textf("+%d+%d", int(k->x + dx), int(k->y + dy)));
    } catch (const tk::Error&) {
    }
  }
}

bool FullScreen::_zeiger_zaehlt(int x, int y) const {
  const Kasten ref = _bezugsrechteck();
  auto innen = [x, y](const Kasten& k) { return x >= k.x && x <= k.x + k.b && y >= k.y && y <= k.y + k.h; };
  if (ref.b <= 0 || ref.h <= 0 || innen(ref)) return true;
  for (const auto& [name, w] : _floats)
    if (auto k = bildschirm_kasten(w); k && innen(*k)) return true;
  return false;
}

void FullScreen::_fs_tick() {
  if (_floats.empty()) return;
  try {
    const auto xy = _cx.tk().call_list("winfo", "pointerxy", ".");
    if (xy.size() == 2) {
      const std::pair<int, int> zeiger{std::atoi(xy[0].c_str()), std::atoi(xy[1].c_str())};
      if (zeiger != _fs_zeiger) {
        _fs_zeiger = zeiger;
        if (_zeiger_zaehlt(zeiger.first, zeiger.second)) _fs_wake();
      }
    }
  } catch (const tk::Error&) {
  }
  const double nach = _cx.prefs().fs_hide_after;
  const double jetzt = jetzt_sekunden_view();
  const double laedt_bis = _player_view ? _player_view->laedt_bis() : 0.0;
  if (!_fs_visible || nach <= 0 || jetzt < laedt_bis || jetzt - _fs_last_move < nach) return;
  // The keyboard stays with the application while the controls are away.
  try {
    _cx.tk().call("focus", "-force", ".");
  } catch (const tk::Error&) {
  }
  for (const auto& [name, w] : _floats) {
    if (name == "tc" && !_cx.prefs().fs_hide_tc) continue;
    _alpha(w, 0.0);
    try {
      if (w.exists()) _cx.tk().call("wm", "withdraw", w.path);
    } catch (const tk::Error&) {
    }
  }
  _fs_visible = false;
}

void FullScreen::_fs_wake() {
  _fs_last_move = jetzt_sekunden_view();
  if (_floats.empty() || _fs_visible) return;
  const double a = _cx.prefs().fs_alpha > 0 ? _cx.prefs().fs_alpha : 0.86;
  for (const auto& [name, w] : _floats) {
    try {
      if (w.exists() && _cx.tk().call("wm", "state", w.path) == "withdrawn") _cx.tk().call("wm", "deiconify", w.path);
    } catch (const tk::Error&) {
    }
    _alpha(w, a);
  }
  _fs_visible = true;
  _floats_nach_oben();
  _fs_focus();
}

void FullScreen::_floats_nach_oben() {
  auto* p = _player_view ? _player_view->player() : nullptr;
  if (!p) return;
  try {
    if (p->is_fullscreen()) {
      if (_floats.count("controls")) p->chrome_off(titel("controls"), false);
      for (const auto& [name, w] : _floats) p->set_window_level(titel(name), FLOAT_EBENE);
    }
    for (const auto& [name, w] : _floats)
      if (w.exists()) _cx.tk().call("raise", w.path);
  } catch (...) {
    _cx._log("layout");
  }
}

void FullScreen::_fs_focus() {
  tk::Widget ziel;
  if (_modus == ScreenMode::Free && _monitor_window && _monitor_window->frei())
    ziel = _monitor_window->fenster();
  else if (auto it = _floats.find("controls"); it != _floats.end())
    ziel = it->second;
  try {
    if (!ziel.exists() || _cx.tk().call("wm", "state", ziel.path) == "withdrawn") return;
    _cx.tk().call("raise", ziel.path);
    _cx.tk().call("focus", "-force", ziel.path);
  } catch (const tk::Error&) {
  }
}

void FullScreen::regung() { _fs_last_move = jetzt_sekunden_view(); }

// ---------------------------------------------------------------- dragging

void FullScreen::_drag_start(const std::string& name, const tk::Event& e) {
  auto it = _floats.find(name);
  if (it == _floats.end()) return;
  auto k = bildschirm_kasten(it->second);
  if (!k) return;
  _fs_drag = std::make_tuple(name, e.root_x - int(k->x), e.root_y - int(k->y));
  ++_lage;
}

void FullScreen::_drag_move(const std::string& name, const tk::Event& e) {
  if (!_fs_drag || std::get<0>(*_fs_drag) != name) return;
  auto it = _floats.find(name);
  if (it == _floats.end()) return;
  auto k = bildschirm_kasten(it->second);
  if (!k) return;
  const auto ort =
      _auf_nutzflaeche(e.root_x - std::get<1>(*_fs_drag), e.root_y - std::get<2>(*_fs_drag), k->b, k->h);
  try {
    _cx.tk().call("wm", "geometry", it->second.path, textf("+%d+%d", ort[0], ort[1]));
  } catch (const tk::Error&) {
  }
  _fs_wake();
}

void FullScreen::_drag_end(const std::string& name) {
  if (!_fs_drag || std::get<0>(*_fs_drag) != name) return;
  _fs_drag.reset();
  _floats_nach_oben();
  _fs_focus();
  auto it = _floats.find(name);
  if (it == _floats.end()) return;
  try {
    // The place the window was asked to take; the server may not have answered yet.
    _cx.tk().call("update", "idletasks");
  } catch (const tk::Error&) {
  }
  if (auto k = bildschirm_kasten(it->second)) {
    _cx.pref_merken(("fs_pos_" + name).c_str(), Prefs::array({int(k->x), int(k->y)}));
    _cx.save_prefs();
  }
}

// ---------------------------------------------------------------- remembering and removing

void FullScreen::_merke_lagen() {
  const ScreenMode modus = _modus == ScreenMode::Off ? ScreenMode::Full : _modus;
  const Kasten ref = _bezugsrechteck();
  // Written only when a place changed: the write waits for the disk, and leaving
  // the mode with the set where it was is the common case.
  bool geaendert = false;
  auto merken = [&](const std::string& key, Prefs wert) {
    const Prefs& t = _cx.prefs_tabelle();
    if (t.contains(key) && t[key] == wert) return;
    _cx.pref_merken(key.c_str(), std::move(wert));
    geaendert = true;
  };
  for (const auto& [name, w] : _floats) {
    auto k = bildschirm_kasten(w);
    if (!k) continue;
    merken(float_place_key(name, modus), liegt_innen(k, ref)
                                             ? Prefs::array({"rel", int(k->x - ref.x), int(k->y - ref.y)})
                                             : Prefs::array({"abs", int(k->x), int(k->y)}));
  }
  if (modus == ScreenMode::Free && _monitor_window && _monitor_window->frei()) {
    if (auto k = _monitor_window->fenster_kasten()) {
      // The place as `wm geometry` takes it back: the frame's corner under a window
      // manager, not the inside's.
      int x = int(k->x), y = int(k->y);
      try {
        const std::string g = _cx.tk().call("wm", "geometry", _monitor_window->fenster().path);
        int gb = 0, gh = 0;
        if (std::sscanf(g.c_str(), "%dx%d%d%d", &gb, &gh, &x, &y) != 4) x = int(k->x), y = int(k->y);
      } catch (const tk::Error&) {
      }
      merken("free_rect", Prefs::array({x, y, int(k->b)}));
    }
  }
  if (geaendert) _cx.save_prefs();
}

void FullScreen::_fenster_zerstoeren() {
  zerstoeren(_floats);
  _vergessen();
}

void FullScreen::_vergessen() {
  _floats.clear();
  _grips.clear();
  _groessen.clear();
  _fs_btns.clear();
  _fs_tc = {};
  _fs_speed = {};
}

void FullScreen::_floats_wegstellen() {
  ++_bau;
  ++_lage;
  auto* p = _player_view ? _player_view->player() : nullptr;
  try {
    if (p) {
      p->kind_loesen();
      for (const auto& [name, w] : _floats) p->set_window_level(titel(name), 0);
    }
  } catch (...) {
  }
  if (_modus == ScreenMode::Full && !_floats.empty()) {
    for (const auto& [name, w] : _floats) {
      try {
        if (w.exists()) _cx.tk().call("wm", "withdraw", w.path);
      } catch (const tk::Error&) {
      }
    }
    _behaltene_verwerfen();
    _behalten = Satz{std::move(_floats), std::move(_grips), std::move(_fs_btns), std::move(_groessen),
                     _fs_tc, _fs_speed, _gebaut_fuer};
    _vergessen();
  } else {
    _fenster_zerstoeren();
  }
  _fs_drag.reset();
  _modus = ScreenMode::Off;
  _fs_visible = false;
}

void FullScreen::_floats_abraeumen() {
  _floats_wegstellen();
  _behaltene_verwerfen();
}

void FullScreen::_rahmen_wiederherstellen() {
  auto* p = _player_view ? _player_view->player() : nullptr;
  if (!p) return;
  try {
    if (p->is_fullscreen()) {
      if (auto r = p->screen_rect()) p->set_frame_rect(r->x, r->y, r->w, r->h);
      _floats_nach_oben();
    } else if (_monitor_window && _monitor_window->frei()) {
      _player_view->neu_platzieren();
      if (auto k = _monitor_window->flaeche_kasten()) _bezug = k;
      _modus = ScreenMode::Free;
      _rebuild_floats();
    }
  } catch (...) {
    _cx._log("layout");
  }
}

// ---------------------------------------------------------------- the player view's display

void FullScreen::tc_zeigen(const std::string& tc) {
  if (_fs_tc) _cx._set(_fs_tc, {{"-text", tc}});
}

void FullScreen::tempo_zeigen(const std::string& text) { _cx._set(_fs_speed, {{"-text", text}}); }

void FullScreen::knopf_setzen(const std::string& key,
                              std::initializer_list<std::pair<std::string_view, std::string>> options) {
  auto it = _fs_btns.find(key);
  if (it != _fs_btns.end()) _cx._set(it->second, options);
}

}  // namespace vistrel
