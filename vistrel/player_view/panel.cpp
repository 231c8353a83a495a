// The player column and the wall beside it: monitor area, scrub bar, timecode bar,
// transport row, tool row and audio row; dragging the wall changes the browser's
// width.
#include <algorithm>
#include <cstdlib>

#include "vistrel/browser/browser.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/screen_modes/monitor_window.h"
#include "vistrel/base/palette.h"
#include "vistrel/player_view/label_fit.h"
#include "vistrel/base/text.h"
#include "vistrel/player_view/speaker_icon.h"

namespace vistrel {

namespace {

inline constexpr double SPEEDS[] = {0.5, 0.75, 1.0, 1.5, 2.0};

std::vector<std::string> pad(int a, int b) { return {std::to_string(a), std::to_string(b)}; }

std::string speed_text(double v) { return textf("%g\u00D7", v); }

// The two mode buttons of the tool row, whole and as their symbol alone.
inline constexpr const char* FS_TEXT = "\u26F6  Full screen";
inline constexpr const char* FS_KURZ = "\u26F6";
inline constexpr const char* FREI_TEXT = "\u29C9  Float";
inline constexpr const char* FREI_KURZ = "\u29C9";
inline constexpr int FS_B = 126, FREI_B = 98, SYMBOL_B = 46;

}  // namespace

// ---------------------------------------------------------------- the wall

void PlayerView::_build_wall() {
  tk::Interp& ip = _cx.tk();
  _wall = tk::make(_cx.root(), "frame", "-width", WALL_W, "-background", c(BG), "-cursor", "sb_h_double_arrow",
                   "-borderwidth", 0, "-highlightthickness", 0);
  _wall.grid("-row", 0, "-column", 1, "-sticky", "ns", "-pady", pad(12, 0));
  ip.call("grid", "propagate", _wall.path, 0);
  _wall_linie = tk::make(_wall, "frame", "-width", 2, "-background", c(BORDER), "-borderwidth", 0,
                         "-highlightthickness", 0, "-cursor", "sb_h_double_arrow");
  _wall_linie.place("-relx", 0.5, "-rely", 0.12, "-relheight", 0.76, "-width", 2, "-anchor", "n");

  _wall.bind("<Enter>", [this](tk::Event&) { _cx._set(_wall_linie, {{"-background", c(ACCENT)}}); });
  _wall.bind("<Leave>", [this](tk::Event&) { _cx._set(_wall_linie, {{"-background", c(BORDER)}}); });
  for (const tk::Widget& w : {_wall, _wall_linie}) {
    w.bind("<ButtonPress-1>", [this](tk::Event& e) { _wall_druck(e); });
    w.bind("<B1-Motion>", [this](tk::Event& e) { _wall_zug(e); });
    w.bind("<ButtonRelease-1>", [this](tk::Event&) { _wall_los(); });
  }
}

void PlayerView::_wall_druck(const tk::Event& e) {
  _wall_x0 = e.root_x;
  _wall_w0 = _cx.prefs().browser_width;
}

void PlayerView::_wall_zug(const tk::Event& e) {
  if (!_wall_x0) return;
  const int fenster = static_cast<int>(_cx.tk().call_int("winfo", "width", "."));
  const int hoechstens = fenster - PLAYER_MIN - WALL_W - 30;
  // The lower bound wins when the window is too narrow for both.
  _wall_ziel = std::max(BROWSER_MIN, std::min(_wall_w0 + (e.root_x - *_wall_x0), hoechstens));
  // Re-laying hundreds of rows is costly: widths go in at most every 33 ms.
  if (_wall_job == 0 || !_cx.tk().pending(_wall_job)) {
    _wall_job = _cx.tk().after(33, [this] {
      _wall_job = 0;
      _wall_anwenden();
    });
  }
}

void PlayerView::_wall_anwenden() {
  if (!_wall_ziel || *_wall_ziel == _cx.prefs().browser_width) return;
  _cx.prefs().browser_width = *_wall_ziel;
  tk::Interp& ip = _cx.tk();
  ip.call("grid", "columnconfigure", ".", 0, "-minsize", _cx.prefs().browser_width);
  _browser->breite_setzen(_cx.prefs().browser_width);
  ip.update_idletasks();
  _sync_jetzt();
}

void PlayerView::_wall_los() {
  if (!_wall_x0) return;
  _wall_x0.reset();
  if (_wall_job != 0) _cx.tk().after_cancel(_wall_job);
  _wall_job = 0;
  _wall_anwenden();
  _wall_ziel.reset();
  _cx.pref_merken("browser_width", _cx.prefs().browser_width);
  _cx.save_prefs();
}

// ---------------------------------------------------------------- the column

void PlayerView::_build_player() {
  tk::Interp& ip = _cx.tk();
  _spalte = tk::rounded_frame(_cx.root(), {.fill = c(PANEL), .radius = 12});
  _spalte.grid("-row", 0, "-column", 2, "-sticky", "nsew", "-padx", pad(12, 12), "-pady", pad(12, 0));
  ip.call("grid", "columnconfigure", _spalte.path, 0, "-weight", 1);
  ip.call("grid", "rowconfigure", _spalte.path, 0, "-weight", 1);

  // 0: the monitor area the picture window is held over.
  _monitor = tk::rounded_frame(_spalte, {.fill = c(PANEL), .radius = 8});
  _monitor.grid("-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 14, "-pady", pad(12, 2));
  _monitor_hint = tk::label(_monitor, {.text = "no picture", .fg = c(PLACE), .font = helvetica(13)});
  _monitor_hint.place("-relx", 0.5, "-rely", 0.5, "-anchor", "center");

  // 1: the scrub bar.
  _scrub_canvas = tk::make(_spalte, "canvas", "-height", 22, "-background", c(PANEL), "-borderwidth", 0,
                           "-highlightthickness", 0, "-cursor", "sb_h_double_arrow");
  _scrub_canvas.grid("-row", 1, "-column", 0, "-sticky", "ew", "-padx", 14);
  _scrub_canvas.bind("<Configure>", [this](tk::Event&) { _draw_scrub(true); });
  _scrub_canvas.bind("<ButtonPress-1>", [this](tk::Event& e) { _scrub_druck(e.x); });
  _scrub_canvas.bind("<B1-Motion>", [this](tk::Event& e) { _scrub_zug(e.x); });
  _scrub_canvas.bind("<ButtonRelease-1>", [this](tk::Event&) { _scrub_los(); });

  // 2: the timecode bar. The outer columns share what the big timecode leaves (see
  // `_zeitleiste_anpassen`); the labels in them are as wide as their texts, which
  // are fitted to that room.
  _leiste = tk::plain_frame(_spalte);
  _leiste.grid("-row", 2, "-column", 0, "-sticky", "ew", "-padx", 14);
  ip.call("grid", "columnconfigure", _leiste.path, 0, "-weight", 1);
  ip.call("grid", "columnconfigure", _leiste.path, 2, "-weight", 1);
  tk::Widget links = tk::plain_frame(_leiste);
  links.grid("-row", 0, "-column", 0, "-sticky", "w");
  _pos_lbl = tk::label(links, {.text = "", .fg = c(PLACE), .font = menlo(11), .anchor = "w"});
  _pos_lbl.pack("-anchor", "w");
  tk::label(links, {.text = " ", .fg = c(PANEL), .font = menlo(13, true)}).pack("-anchor", "w");
  _tc_big = tk::label(_leiste, {.text = "--:--:--:--", .fg = c(MARK), .font = menlo(30, true)});
  _tc_big.grid("-row", 0, "-column", 1);
  tk::Widget rechts = tk::plain_frame(_leiste);
  rechts.grid("-row", 0, "-column", 2, "-sticky", "e");
  _len_lbl = tk::label(rechts, {.text = "", .fg = c(DIM), .font = menlo(11), .anchor = "e"});
  _len_lbl.pack("-anchor", "e");
  _speed_lbl = tk::label(rechts, {.text = "\u2016", .fg = c(MARK), .font = menlo(13, true), .anchor = "e"});
  _speed_lbl.pack("-anchor", "e");
  _leiste.bind("<Configure>", [this](tk::Event&) { _zeitleiste_planen(); });

  // 3: the transport row.
  tk::Widget transport = tk::plain_frame(_spalte);
  transport.grid("-row", 3, "-column", 0, "-pady", pad(4, 6));
  struct Knopf {
    const char* key;
    const char* text;
    int breite;
    const char* art;
    std::function<void()> tun;
  };
  const Knopf knoepfe[] = {
      {"back", "\u25C0\u25C0", 62, "dark", [this] { shuttle(false); }},
      {"step_back", "\u25C0|", 56, "dark", [this] { step(-1); }},
      {"play", "\u25B6 \u23F8", 92, "primary", [this] { toggle_play(); }},
      {"step_fwd", "|\u25B6", 56, "dark", [this] { step(1); }},
      {"fwd", "\u25B6\u25B6", 62, "dark", [this] { shuttle(true); }},
  };
  _buttons.clear();
  for (const auto& k : knoepfe) {
    tk::Pill p = _cx.pill(transport, k.text, k.tun, k.art, k.breite, 40, helvetica(12, true));
    _cx._set(p, {{"-radius", "20"}});
    p.pack("-side", "left", "-padx", 2);
    _buttons[k.key] = p;
  }

  // 4: the tool row.
  _werkzeuge = tk::plain_frame(_spalte);
  _werkzeuge.grid("-row", 4, "-column", 0, "-sticky", "ew", "-padx", 14, "-pady", pad(2, 4));
  _spk = std::make_shared<SpeakerIcon>(_werkzeuge, c(PANEL), [this] { toggle_mute(); });
  _spk->widget().pack("-side", "left", "-padx", pad(0, 6));
  _vol = tk::slider(_werkzeuge, {.from = 0.0, .to = 1.0, .steps = 20, .value = _cx.prefs().volume, .width = 96,
                                 .command = [this](double v) { set_volume(v); }});
  _vol.pack("-side", "left", "-padx", pad(0, 14));
  _scrub_audio_var = tk::check_box(_werkzeuge, {.text = "Audio scrub", .value = _cx.prefs().audio_scrub, .box = 16,
                                                .font = helvetica(11),
                                                .command = [this](bool) { toggle_scrub_audio(); }});
  _scrub_audio_var.pack("-side", "left");
  tk::label(_werkzeuge, {.text = "Speed", .fg = c(DIM), .font = helvetica(11)})
      .pack("-side", "left", "-padx", pad(18, 6));
  std::vector<std::string> werte;
  for (double v : SPEEDS) werte.push_back(speed_text(v));
  _speed_menu = tk::option_menu(_werkzeuge, {.values = werte, .value = speed_text(_cx.prefs().speed), .width = 84,
                                             .height = 30, .font = helvetica(12),
                                             .command = [this](const std::string& t) {
                                               set_speed(std::strtod(t.c_str(), nullptr));
                                             }});
  _speed_menu.pack("-side", "left");
  _fs_btn = _cx.pill(_werkzeuge, FS_TEXT, [this] { _full_screen.toggle_fullscreen(); }, "dark", FS_B, 32,
                     helvetica(12));
  _fs_btn.pack("-side", "left", "-padx", pad(18, 0));
  _free_btn = _cx.pill(_werkzeuge, FREI_TEXT, [this] { _monitor_window.toggle_free(); }, "dark", FREI_B, 32,
                       helvetica(12));
  _free_btn.pack("-side", "left", "-padx", pad(8, 0));
  _settings_btn = _cx.pill(_werkzeuge, "\u2699", [this] { if (_open_settings) _open_settings(); }, "dark", 46, 36, helvetica(19));
  _settings_btn.pack("-side", "left", "-padx", pad(8, 0));
  _next_btn = _cx.pill(_werkzeuge, "\u23ED", [this] { _browser->next_clip(); }, "dark", 44, 34, helvetica(13));
  _cx._set(_next_btn, {{"-radius", "17"}});
  _next_btn.pack("-side", "right");
  _prev_btn = _cx.pill(_werkzeuge, "\u23EE", [this] { _browser->prev_clip(); }, "dark", 44, 34, helvetica(13));
  _cx._set(_prev_btn, {{"-radius", "17"}});
  _prev_btn.pack("-side", "right", "-padx", pad(0, 6));
  _werkzeuge.bind("<Configure>", [this](tk::Event&) {
    try {
      _werkzeuge_anpassen();
    } catch (...) {
      _cx._log("layout");
    }
  });

  // 5: the audio row.
  _audio_row = tk::plain_frame(_spalte);
  _audio_row.grid("-row", 5, "-column", 0, "-sticky", "ew", "-padx", 14, "-pady", pad(2, 10));
  _build_audio_row();
}

// ---------------------------------------------------------------- the tool row

void PlayerView::_werkzeuge_anpassen() {
  if (!_werkzeuge.exists()) return;
  const int breite = static_cast<int>(_werkzeuge.winfo_int("width"));
  if (breite <= 1) return;
  // In a row narrower than its whole form the pack order would squeeze the last
  // buttons (previous and next clip) to slivers; the two mode buttons show their
  // symbols instead, which gives the row back what it lacks at the smallest window.
  const int ersparnis = (FS_B - SYMBOL_B) + (FREI_B - SYMBOL_B);
  const int voll = static_cast<int>(_werkzeuge.winfo_int("reqwidth")) + (_werkzeuge_kurz ? ersparnis : 0);
  const bool kurz = breite < voll;
  if (kurz == _werkzeuge_kurz) return;
  _werkzeuge_kurz = kurz;
  _cx._set(_fs_btn, {{"-text", kurz ? FS_KURZ : FS_TEXT}, {"-width", std::to_string(kurz ? SYMBOL_B : FS_B)}});
  _cx._set(_free_btn, {{"-text", kurz ? FREI_KURZ : FREI_TEXT}, {"-width", std::to_string(kurz ? SYMBOL_B : FREI_B)}});
}

// ---------------------------------------------------------------- the timecode bar

int PlayerView::_text_breite(const tk::Widget& label, const std::string& text) const {
  if (text.empty() || !label.exists()) return 0;
  return static_cast<int>(_cx.tk().call_int("font", "measure", label.cget("-font"), "-displayof", label.path, text));
}

void PlayerView::_zeitleiste_planen() {
  // Once per idle moment: a drag of the wall sends a size change per motion.
  if (_leiste_geplant) return;
  _leiste_geplant = true;
  try {
    _cx.tk().after_idle([this] {
      _leiste_geplant = false;
      try {
        _zeitleiste_anpassen();
      } catch (...) {
        _cx._log("layout");
      }
    });
  } catch (...) {
    _leiste_geplant = false;
  }
}

void PlayerView::_zeitleiste_fuer_clip(const std::string& codec) {
  _fakten = fakten_formen({_project->width, _project->height, tavlo_core::fmt_fps(_project->real_fps), codec});
  _pos_wert.clear();
  _pos_laenge = tavlo_core::fmt_dur(_project->duration());
  // The widest the position gets: below a minute it is written "59.9 s", which can be
  // wider than the length itself.
  _pos_reserve = std::max(_text_breite(_pos_lbl, tavlo_core::fmt_dur(59.9) + " / " + _pos_laenge),
                          _text_breite(_pos_lbl, _pos_laenge + " / " + _pos_laenge));
  _zeitleiste_anpassen();
}

void PlayerView::_zeitleiste_anpassen() {
  if (!_leiste.exists()) return;
  const int breite = static_cast<int>(_leiste.winfo_int("width"));
  if (breite <= 1) return;  // not laid out yet; its first size change fits it
  const int fakten = _fakten.empty() ? 0 : _text_breite(_len_lbl, _fakten.front());
  const Teilung t =
      zeitleiste_teilen(breite, static_cast<int>(_tc_big.winfo_int("reqwidth")), fakten, _pos_reserve);
  if (t.links != _pos_platz || t.rechts != _fakten_platz) {
    _pos_platz = t.links;
    _fakten_platz = t.rechts;
    _cx.tk().call("grid", "columnconfigure", _leiste.path, 0, "-minsize", t.links);
    _cx.tk().call("grid", "columnconfigure", _leiste.path, 2, "-minsize", t.rechts);
  }
  const std::string fakten_text =
      passende_form(_fakten, [this](const std::string& s) { return _text_breite(_len_lbl, s); }, _fakten_platz);
  if (fakten_text != _len_lbl.cget("-text")) _cx._set(_len_lbl, {{"-text", fakten_text}});
  _position_zeigen();
}

void PlayerView::_position_zeigen() {
  if (_pos_wert.empty()) return;  // no position read since the clip was loaded
  const std::string text = passende_form(position_formen(_pos_wert, _pos_laenge),
                                         [this](const std::string& s) { return _text_breite(_pos_lbl, s); },
                                         _pos_platz);
  if (text == _pos_text) return;
  _pos_text = text;
  _cx._set(_pos_lbl, {{"-text", text}});
}

}  // namespace vistrel
