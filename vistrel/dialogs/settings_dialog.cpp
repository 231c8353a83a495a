// The settings window: its controls, applying them (`_save`) and the render
// folder's chooser and opener.
#include "vistrel/dialogs/settings_dialog.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/text_util.h"
#include "vistrel/browser/browser.h"
#include "vistrel/dialogs/dialog_texts.h"
#include "vistrel/base/text.h"
#include "vistrel/routes/routes.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/base/geometry.h"
#include "vistrel/base/palette.h"
#include "vistrel/base/tooltip.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

constexpr int BREITE = 430;
constexpr int HOEHE = 960;
constexpr int RAND = 22;                   // the window's side margins
constexpr int SPALTE = BREITE - 2 * RAND;  // the width the controls share
constexpr const char* MUSTER_TC = "10:24:07:12";

}  // namespace

SettingsDialog::SettingsDialog(Context& cx, Browser& browser, Routes& routes, FullScreen& full_screen)
    : _cx(cx), _browser(browser), _routes(routes), _full_screen(full_screen) {
  // Return belongs to its entries (it applies what was typed), so no default button.
  _fenster = _cx.dialog_fenster("settings", "Vistrel Settings", [this] { _close(); });
  try {
    _bauen();
  } catch (...) {
    try {
      _fenster.destroy();
    } catch (...) {
    }
    throw;
  }
  _heben_job = _cx.spaeter_heben(_fenster);
  // Applied once, so that the preview and the labels show the current state.
  _save();
}

SettingsDialog::~SettingsDialog() {
  _geschlossen = true;
  _cx.tk().after_cancel(_heben_job);
  try {
    if (_fenster.exists()) _fenster.destroy();
  } catch (...) {
  }
}

// ---------------------------------------------------------------- building

tk::Widget SettingsDialog::_ueberschrift(const tk::Widget& eltern, const std::string& text,
                                         const std::string& abstand) {
  tk::LabelOptions lo;
  lo.text = text;
  lo.fg = c(TXT);
  lo.font = helvetica(15, true);
  lo.anchor = "w";
  tk::Widget l = tk::label(eltern, lo);
  l.pack("-anchor", "w", "-fill", "x", "-pady", abstand);
  return l;
}

tk::Widget SettingsDialog::_notiz(const tk::Widget& eltern, const std::string& text) {
  tk::LabelOptions lo;
  lo.text = text;
  lo.fg = c(DIM);
  lo.font = helvetica(11);
  lo.anchor = "w";
  lo.justify = "left";
  lo.wraplength = SPALTE;
  tk::Widget l = tk::label(eltern, lo);
  l.pack("-anchor", "w", "-fill", "x", "-pady", "2 4");
  return l;
}

tk::Widget SettingsDialog::_eingabe(const tk::Widget& eltern, const std::string& justify) {
  tk::Widget e = tk::make(eltern, "entry", "-justify", justify, "-background", c(TROUGH), "-foreground", c(TXT),
                          "-insertbackground", c(TXT), "-relief", "flat", "-borderwidth", 4,
                          "-highlightthickness", 1, "-highlightbackground", c(BORDER), "-highlightcolor", c(ACCENT),
                          "-selectbackground", c(ACCENT), "-selectforeground", "#FFFFFF", "-font", helvetica(13));
  for (const char* folge : {"<Return>", "<KP_Enter>", "<FocusOut>"}) e.bind(folge, [this](tk::Event&) { _save(); });
  return e;
}

void SettingsDialog::_bauen() {
  tk::Interp& ip = _cx.tk();
  const PrefWerte& p = _cx.prefs();
  ip.call(_fenster.path, "configure", "-background", c(BG));
  ip.call("wm", "geometry", _fenster.path, std::to_string(BREITE) + "x" + std::to_string(HOEHE));
  tk::Widget inhalt = tk::plain_frame(_fenster, c(BG));
  inhalt.pack("-fill", "both", "-expand", 1, "-padx", RAND);
  auto reihe = [&](const std::string& abstand) {
    tk::Widget r = tk::plain_frame(inhalt, c(BG));
    r.pack("-fill", "x", "-pady", abstand);
    return r;
  };
  auto beschriftung = [&](const tk::Widget& eltern, const std::string& text) {
    tk::LabelOptions lo;
    lo.text = text;
    lo.fg = c(TXT);
    lo.font = helvetica(13);
    tk::Widget l = tk::label(eltern, lo);
    l.pack("-side", "left");
    return l;
  };
  auto haken = [&](const tk::Widget& eltern, const std::string& text, bool wert) {
    tk::CheckOptions co;
    co.text = text;
    co.value = wert;
    co.font = helvetica(13);
    co.command = [this](bool) { _save(); };
    tk::CheckBox k = tk::check_box(eltern, co);
    k.pack("-anchor", "w", "-pady", "4 4");
    return k;
  };
  auto segmente = [&](const tk::Widget& eltern, std::vector<std::string> werte, const std::string& wert) {
    tk::SegmentedOptions so;
    so.values = std::move(werte);
    so.value = wert;
    so.font = helvetica(12);
    so.command = [this](const std::string&) { _save(); };
    tk::SegmentedButton s = tk::segmented_button(eltern, so);
    s.pack("-side", "right");
    return s;
  };

  // ---- Timecode
  _ueberschrift(inhalt, "Timecode", "18 6");
  _show_tc = haken(inhalt, "Show it in full screen", p.fs_show_tc);
  {
    tk::Widget r = reihe("6 4");
    beschriftung(r, textf("Size  (%d\u2013%d pt)", TC_MIN, TC_MAX));
    tk::LabelOptions lo;
    lo.text = "pt";
    lo.fg = c(DIM);
    lo.font = helvetica(13);
    tk::label(r, lo).pack("-side", "right", "-padx", "6 0");
    // A fixed 86 px wide box holds the entry, whatever its font measures.
    tk::Widget kasten = tk::plain_frame(r, c(BG), 86, 28);
    ip.call("pack", "propagate", kasten.path, 0);
    kasten.pack("-side", "right");
    _groesse = _eingabe(kasten, "right");
    _groesse.pack("-fill", "both", "-expand", 1);
    eintrag_setzen(_groesse, std::to_string(p.fs_tc_size));
  }
  {
    tk::Widget r = reihe("6 4");
    beschriftung(r, "Colour");
    _farbe = segmente(r, {"amber", "white", "green", "red", "blue"}, p.fs_tc_color);
  }
  _vorschau = tk::make(inhalt, "canvas", "-height", 80, "-width", SPALTE, "-background", c(BG),
                       "-highlightthickness", 0, "-borderwidth", 0);
  _vorschau.pack("-fill", "x", "-pady", "10 4");
  _vorschau.bind("<Configure>", [this](tk::Event&) { _vorschau_zeichnen(); });
  {
    tk::LabelOptions lo;
    lo.fg = c(PLACE);
    lo.font = helvetica(11);
    lo.anchor = "w";
    _hinweis = tk::label(inhalt, lo);
    _hinweis.pack("-anchor", "w", "-fill", "x");
  }

  // ---- Transport and timecode in full screen
  _ueberschrift(inhalt, "Transport and timecode in full screen", "18 6");
  {
    tk::Widget r = reihe("4 4");
    beschriftung(r, "Hide them after");
    _verbergen = segmente(r, {"1.5 s", "3 s", "6 s", "never"}, verbergen_segment(p.fs_hide_after));
  }
  _hide_tc = haken(inhalt, "Hide the timecode as well", p.fs_hide_tc);
  _notiz(inhalt,
         "They come back as soon as you move the mouse or press a key. Drag them by the handle on the left.\n"
         "In the floating monitor they sit in fixed strips above and below the picture \u2014 these three "
         "settings do not apply there.");
  {
    tk::Widget r = reihe("6 4");
    beschriftung(r, "See-through");
    tk::LabelOptions lo;
    lo.fg = c(DIM);
    lo.font = helvetica(12);
    lo.width_px = 48;
    lo.anchor = "e";
    _alpha_wert = tk::label(r, lo);
    _alpha_wert.pack("-side", "right");
    tk::SliderOptions so;
    so.from = 0.35;
    so.to = 1.0;
    so.steps = 13;
    so.value = std::clamp(p.fs_alpha, 0.35, 1.0);
    so.width = 190;
    so.command = [this](double) { _save(); };
    _alpha = tk::slider(r, so);
    _alpha.pack("-side", "right", "-padx", "0 8");
    _alpha_anfang = _alpha.get();
  }

  // ---- Browser
  _ueberschrift(inhalt, "Browser", "18 6");
  _thumbs = haken(inhalt, "Thumbnails for clips", p.show_thumbs);
  _p2_namen = haken(inhalt, "Use clip names on P2 cards", p.p2_clip_names);
  _notiz(inhalt, "P2 cards carry a real clip name; the file is only a running number.");
  _notiz(inhalt, "Folders always show a folder icon and the number of clips inside.");

  // ---- Rendered clips
  _ueberschrift(inhalt, "Rendered clips", "18 6");
  _notiz(inhalt,
         "Where rendered clips are kept \u2014 the Vistrel-Render folder. They stay, so a clip is converted only "
         "once.");
  {
    tk::Widget r = reihe("6 4");
    _oeffnen = _cx.pill(r, "Open", [this] { _ordner_oeffnen(); }, "dark", 64, 28);
    _oeffnen.pack("-side", "right", "-padx", "6 0");
    _waehlen = _cx.pill(r, "Choose\u2026", [this] { _ordner_waehlen(); }, "dark", 92, 28);
    _waehlen.pack("-side", "right", "-padx", "6 0");
    _ordner = _eingabe(r, "left");
    _ordner.pack("-side", "left", "-fill", "x", "-expand", 1);
    _ordner_cut = tk::make(_ordner, "label", "-text", "\u2026", "-background", c(TROUGH), "-foreground", c(DIM),
                           "-font", helvetica(13), "-borderwidth", 0, "-padx", 2, "-pady", 0);
    _ordner.bind("<Configure>", [this](tk::Event&) { _mark_cut_folder(); });
    _ordner.bind("<FocusIn>", [this](tk::Event&) { _mark_cut_folder(); });
    _ordner.bind("<FocusOut>", [this](tk::Event&) {
      if (_ordner.exists()) _ordner.call("xview", "end");
      _mark_cut_folder();
    });
    _show_folder(_routes.vorschau_ordner());
  }

  tk::Widget unten = tk::plain_frame(_fenster, c(BG));
  unten.pack("-side", "bottom", "-fill", "x", "-padx", RAND, "-pady", "0 18", "-before", inhalt.path);
  _fertig = _cx.pill(unten, "Done", [this] { _close(); }, "primary", 100, 32);
  _fertig.pack("-side", "right");
}

// ---------------------------------------------------------------- entries

std::string SettingsDialog::eintrag(const tk::Widget& entry) const {
  return entry.exists() ? entry.call("get") : std::string();
}

void SettingsDialog::eintrag_setzen(const tk::Widget& entry, const std::string& text) const {
  if (!entry.exists()) return;
  entry.call("delete", 0, "end");
  entry.call("insert", 0, text);
}

void SettingsDialog::_show_folder(const std::string& path) {
  if (!_ordner.exists()) return;
  eintrag_setzen(_ordner, path);
  _ordner.call("xview", "end");
  set_tooltip(_ordner, path);
  _mark_cut_folder();
}

void SettingsDialog::_mark_cut_folder() {
  if (!_ordner.exists() || !_ordner_cut.exists()) return;
  tk::Interp& ip = _cx.tk();
  const bool editing = ip.call("focus") == _ordner.path;
  const auto sicht = ip.call_list(_ordner.path, "xview");
  const bool cut = !sicht.empty() && std::stod(sicht.front()) > 0.0;
  if (cut && !editing)
    ip.call("place", _ordner_cut.path, "-x", 1, "-rely", 0.5, "-anchor", "w");
  else
    ip.call("place", "forget", _ordner_cut.path);
}

// ---------------------------------------------------------------- applying

void SettingsDialog::_save() {
  if (_geschlossen || !offen()) return;
  try {
    PrefWerte& p = _cx.prefs();
    // 1.-4.
    const bool show_tc = _show_tc.get();
    const double hide_after = verbergen_sekunden(_verbergen.get());
    // A stored value between the slider's steps is not changed by merely opening
    // the window: the slider counts once it has been moved.
    if (_alpha.get() != _alpha_anfang) _alpha_bewegt = true;
    const double alpha = _alpha_bewegt ? auf_hundertstel(_alpha.get()) : p.fs_alpha;
    const bool hide_tc = _hide_tc.get();
    // 5. The size, limited and written back; a number outside the range is said.
    const int alte_groesse = p.fs_tc_size;
    const std::string alte_farbe = p.fs_tc_color;
    const TcGroesse g = tc_groesse_lesen(eintrag(_groesse), alte_groesse);
    eintrag_setzen(_groesse, std::to_string(g.wert));
    if (g.ausserhalb)
      _cx.say(textf("Timecode size must be between %d and %d pt \u2014 using %d.", TC_MIN, TC_MAX, g.wert), true);
    // 6.
    std::string farbe = _farbe.get();
    if (farbe.empty()) farbe = alte_farbe;
    // 7.
    const bool thumbs = _thumbs.get();
    const bool p2 = _p2_namen.get();
    const bool liste_neu = thumbs != p.show_thumbs || p2 != p.p2_clip_names;
    // 8. The render folder. The entry shows the folder in effect; while the default
    //    is in effect and the entry still shows it, the preference stays empty, so
    //    the default keeps following the videos folder.
    std::string ordner(tavlo_core::trim(eintrag(_ordner)));
    if (p.preview_dir.empty() && ordner == _routes.vorschau_ordner()) ordner.clear();
    // 9. Into the table, through the one normaliser into the record, into the file.
    _cx.pref_merken("fs_show_tc", show_tc);
    _cx.pref_merken("fs_hide_after", hide_after);
    _cx.pref_merken("fs_alpha", alpha);
    _cx.pref_merken("fs_hide_tc", hide_tc);
    _cx.pref_merken("fs_tc_size", g.wert);
    _cx.pref_merken("fs_tc_color", farbe);
    _cx.pref_merken("show_thumbs", thumbs);
    _cx.pref_merken("p2_clip_names", p2);
    _cx.pref_merken("preview_dir", ordner);
    _cx.einstellungen_uebernehmen();
    _browser._p2_namen_uebernehmen(p.p2_clip_names);
    _cx.save_prefs();
    _show_folder(_routes.vorschau_ordner());
    // 10.
    _cx._set(_alpha_wert, {{"-text", textf("%d %%", static_cast<int>(std::lround(p.fs_alpha * 100.0)))}});
    _cx._set(_hinweis, {{"-text", p.fs_tc_size > TC_VORSCHAU_MAX
                                      ? textf("shown smaller here \u2014 %d pt on screen", p.fs_tc_size)
                                      : std::string()}});
    _vorschau_zeichnen();
    // 11.-12.
    if (p.fs_tc_size != alte_groesse || p.fs_tc_color != alte_farbe) _full_screen._rebuild_floats();
    _full_screen.apply_fs_settings(fs_einstellungen(p));
    // 13.
    if (liste_neu) _browser._fill_list();
  } catch (...) {
    _cx._log("settings");
  }
}

void SettingsDialog::_vorschau_zeichnen() {
  if (!_vorschau.exists()) return;
  const PrefWerte& p = _cx.prefs();
  tk::Interp& ip = _cx.tk();
  _vorschau_pt = std::clamp(p.fs_tc_size, TC_MIN, TC_VORSCHAU_MAX);
  _vorschau_farbe = c(tc_farbe(p.fs_tc_color));
  _vorschau_grund = misch(PANEL, {16, 16, 18}, p.fs_alpha);
  const long long b = std::max<long long>(ip.call_int("winfo", "width", _vorschau.path), SPALTE);
  _vorschau.call("delete", "all");
  std::vector<std::string> punkte;
  for (double v : tk::rounded_rect_points(0, 0, static_cast<double>(b - 1), 79, 16)) punkte.push_back(std::to_string(v));
  _vorschau.call("create", "polygon", punkte, "-fill", _vorschau_grund, "-outline", c(BORDER), "-tags", "kasten");
  _vorschau.call("create", "text", b / 2, 40, "-text", MUSTER_TC, "-fill", _vorschau_farbe, "-font",
                 menlo(_vorschau_pt, true), "-anchor", "center", "-tags", "tc");
}

void SettingsDialog::_close() {
  if (_geschlossen) return;
  _save();
  _geschlossen = true;
  tk::Interp& ip = _cx.tk();
  try {
    ip.call("grab", "release", _fenster.path);
  } catch (const tk::Error&) {
  }
  try {
    if (_fenster.exists()) _fenster.destroy();
  } catch (...) {
  }
}

// ---------------------------------------------------------------- the render folder

void SettingsDialog::_ordner_waehlen() {
  tk::Interp& ip = _cx.tk();
  const std::string jetzt = _routes.vorschau_ordner();
  std::error_code ec;
  std::string start = jetzt;
  if (!fs::is_directory(start, ec)) start = fs::path(jetzt).parent_path().string();
  if (!fs::is_directory(start, ec)) start.clear();
  std::string gewaehlt;
  try {
    if (start.empty())
      gewaehlt = ip.call("tk_chooseDirectory", "-title", "Where should rendered clips be kept?", "-parent",
                         _fenster.path);
    else
      gewaehlt = ip.call("tk_chooseDirectory", "-title", "Where should rendered clips be kept?", "-parent",
                         _fenster.path, "-initialdir", start);
  } catch (const tk::Error& e) {
    _cx.say(std::string("Cannot open the folder dialog: ") + e.what(), true);
    return;
  }
  if (gewaehlt.empty() || !offen()) return;
  _show_folder(gewaehlt);
  _save();
}

void SettingsDialog::_ordner_oeffnen() {
  // What the entry shows now counts, also when Return was not pressed.
  _save();
  const std::string ordner = _routes.vorschau_ordner();
  std::error_code ec;
  fs::create_directories(ordner, ec);
  if (!ec && !fs::is_directory(ordner, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  std::string fehler;
  if (ec)
    fehler = "'" + ordner + "': " + ec.message();
  else
    _cx.programm_starten({"xdg-open", ordner}, &fehler);
  if (!fehler.empty()) _cx.say(textf("Cannot open the preview folder: %s", fehler.c_str()), true);
}

}  // namespace vistrel
