// One row of the clip list: symbol or thumbnail, name, summary and mark.
#include "vistrel/browser/clip_row.h"

#include "tk/themed.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/base/tooltip.h"

namespace vistrel {

namespace {

constexpr const char* FOLDER_FRONT = "#7BA7D7";
constexpr const char* FOLDER_BACK = "#5A87B8";
constexpr const char* STRIP_BODY = "#D8A93B";
constexpr const char* MARKE_FONT = "Helvetica 9 bold";
constexpr int MARKE_H = 15;
constexpr int MARKE_RADIUS = 5;

// Runs a widget call and ignores a window that is already gone.
template <class F>
void still(const tk::Widget& w, F&& f) {
  if (!w) return;
  try {
    f();
  } catch (const tk::Error&) {
  }
}

// A Tcl pair such as a -padx value "left right".
std::vector<std::string> paar(int a, int b) { return {std::to_string(a), std::to_string(b)}; }

}  // namespace

ClipRow::ClipRow(const tk::Widget& liste, Angaben angaben, std::string bindtag)
    : index(angaben.index),
      pfad(angaben.pfad),
      ist_ordner(angaben.ist_ordner),
      _liste(liste),
      _angaben(std::move(angaben)),
      _bindtag(std::move(bindtag)) {}

const tk::Widget& ClipRow::bauen() {
  if (_rahmen) return _rahmen;
  tk::Interp& ip = *_liste.ip;
  const tk::Theme& t = ip.theme;
  const std::string fill = _selected ? t.card_selected : t.card;
  tk::FrameOptions fo;
  fo.fill = fill;
  fo.outline = _selected || _loaded ? t.accent : t.border;
  fo.border_width = 1;
  fo.radius = 8;
  _rahmen = tk::rounded_frame(_liste, fo);
  anbinden(_rahmen);
  anbinden(tk::Widget{&ip, _rahmen.path + ".bg"});   // the frame's drawing canvas

  if (ist_ordner) {
    _icon = folder_icon(_rahmen, fill, FOLDER_FRONT, FOLDER_BACK, 24, 18);
    _icon.pack("-side", "left", "-padx", paar(8 + 4, 12), "-pady", 6);
    anbinden(_icon);
  } else if (_angaben.mit_thumb) {
    _holder = thumb_holder(_rahmen, _warn ? std::string() : _img, THUMB, fill);
    _holder->frame.pack("-side", "left", "-padx", paar(8, 10), "-pady", 6);
    anbinden(_holder->frame);
    anbinden(_holder->bild);
  } else {
    _icon = strip_icon(_rahmen, fill, STRIP_BODY, t.card, 22, 16);
    _icon.pack("-side", "left", "-padx", paar(8 + 6, 14), "-pady", 6);
    anbinden(_icon);
  }

  _spalte = tk::make(_rahmen, "frame", "-background", fill, "-borderwidth", 0, "-highlightthickness", 0);
  _spalte.pack("-side", "left", "-fill", "x", "-expand", 1, "-padx", paar(0, 8), "-pady", 6);
  anbinden(_spalte);
  // Two pixels above and below: the font fontconfig gives for Helvetica reports an
  // ascent below its accented capitals, and without them "Ä" shows as "A".
  _namelbl = tk::make(_spalte, "label", "-text", _angaben.name, "-foreground", t.text, "-background", fill, "-font",
                      ist_ordner ? "Helvetica 13 bold" : "Helvetica 13", "-anchor", "w", "-borderwidth", 0,
                      "-highlightthickness", 0, "-padx", 0, "-pady", 2);
  _namelbl.grid("-row", 0, "-column", 0, "-columnspan", 2, "-sticky", "w");
  anbinden(_namelbl);
  set_tooltip(_namelbl, _angaben.name);
  // A name wider than its column ends in "…" before its extension.
  _spalte.bind("<Configure>", [this, alive = std::weak_ptr<int>(_alive)](tk::Event& e) {
    if (!alive.expired()) fit_name(e.width);
  });
  _sub = tk::make(_spalte, "label", "-text", _angaben.sub, "-foreground", t.dim, "-background", fill, "-font",
                  "Helvetica 11", "-anchor", "w", "-borderwidth", 0, "-highlightthickness", 0, "-padx", 0, "-pady", 0);
  _sub.grid("-row", 1, "-column", 0, "-sticky", "w");
  anbinden(_sub);
  ip.call("grid", "anchor", _spalte.path, "w");

  // State given before the widgets existed.
  if (_warn) warn_anwenden();
  if (_ecke_an) ecke_anwenden();
  if (_marke_stand && !_marke_stand->first.empty()) marke_anwenden();
  return _rahmen;
}

void ClipRow::fit_name(int breite) {
  still(_namelbl, [&] {
    tk::Interp& ip = *_namelbl.ip;
    const std::string font = _namelbl.cget("-font");
    const std::string text = name_to_fit(
        _angaben.name, [&](const std::string& t) { return static_cast<int>(ip.call_int("font", "measure", font, t)); },
        breite);
    if (_namelbl.cget("-text") != text) _namelbl.configure("-text", text);
  });
}

void ClipRow::hoehe_festlegen(int px) {
  if (!_rahmen || px <= 0 || px == _hoehe) return;
  _hoehe = px;
  still(_rahmen, [&] {
    _rahmen.configure("-height", px);
    _rahmen.ip->call("pack", "propagate", _rahmen.path, 0);
  });
}

void ClipRow::anbinden(const tk::Widget& w) const {
  tk::Interp& ip = *w.ip;
  std::vector<std::string> tags = ip.call_list("bindtags", w.path);
  tags.insert(tags.begin() + std::min<std::size_t>(1, tags.size()), _bindtag);
  ip.call("bindtags", w.path, tags);
}

void ClipRow::destroy() {
  still(_rahmen, [&] {
    if (_rahmen.exists()) _rahmen.destroy();
  });
}

void ClipRow::marke_anwenden() {
  still(_rahmen, [&] {
    tk::Interp& ip = *_rahmen.ip;
    const std::string& text = _marke_stand ? _marke_stand->first : std::string();
    if (text.empty()) {
      if (_marke && _marke_sichtbar) ip.call("grid", "forget", _marke.path);
      _marke_sichtbar = false;
      return;
    }
    const tk::Theme& t = ip.theme;
    const bool warnfarbe = _marke_stand->second;
    const std::string shown = " " + text + " ";
    const long long breite = ip.call_int("font", "measure", MARKE_FONT, shown) + 2;
    const std::string hinter = _selected ? t.card_selected : t.card;
    if (!_marke) {
      _marke = tk::make(_spalte, "canvas", "-height", MARKE_H, "-width", breite, "-background", hinter,
                        "-borderwidth", 0, "-highlightthickness", 0, "-takefocus", 0);
      anbinden(_marke);
    }
    _marke.configure("-width", breite, "-background", hinter);
    _marke.call("delete", "all");
    std::vector<std::string> pts;
    for (double p : tk::rounded_rect_points(0, 0, static_cast<double>(breite), MARKE_H, MARKE_RADIUS))
      pts.push_back(std::to_string(p));
    _marke.call("create", "polygon", pts, "-fill", warnfarbe ? t.mark : t.trough, "-outline", "", "-width", 0);
    _marke.call("create", "text", static_cast<double>(breite) / 2, MARKE_H / 2.0, "-text", shown, "-fill",
                warnfarbe ? t.bg : t.dim, "-font", MARKE_FONT, "-anchor", "center");
    if (!_marke_sichtbar) {
      _marke.grid("-row", 1, "-column", 1, "-sticky", "w", "-padx", paar(8, 0));
      _marke_sichtbar = true;
    }
  });
}

void ClipRow::set_marke(const std::string& text, bool warnfarbe) {
  const std::pair<std::string, bool> stand{text, warnfarbe};
  // The marks pass sets every row every three seconds: repeats cost nothing.
  if (_marke_stand == stand) return;
  _marke_stand = stand;
  if (_rahmen) marke_anwenden();
}

void ClipRow::ecke_anwenden() {
  if (!_holder) return;
  still(_holder->frame, [&] {
    tk::Interp& ip = *_holder->frame.ip;
    if (_ecke_an) {
      if (!_eckbild) {
        _eckbild = warn_ecke(_holder->frame, 20, 17);
        anbinden(_eckbild);
      }
      _eckbild.place("-relx", 1.0, "-rely", 1.0, "-x", -2, "-y", -2, "-anchor", "se");
      ip.call("raise", _eckbild.path);
    } else if (_eckbild) {
      ip.call("place", "forget", _eckbild.path);
    }
  });
}

void ClipRow::set_ecke(bool an) {
  if (!hat_holder() || an == _ecke_an) return;
  _ecke_an = an;
  if (_rahmen) ecke_anwenden();
}

void ClipRow::warn_anwenden() {
  if (!_holder) return;
  still(_holder->frame, [&] {
    tk::Interp& ip = *_holder->frame.ip;
    if (_warn) {
      ip.call("pack", "forget", _holder->bild.path);
      if (!_warnbild) {
        _warnbild = warn_icon(_holder->frame, _selected ? ip.theme.card_selected : ip.theme.card, THUMB.first,
                              THUMB.second);
        anbinden(_warnbild);
      }
      _warnbild.place("-x", 0, "-y", 0, "-relwidth", 1.0, "-relheight", 1.0);
    } else {
      if (_warnbild) ip.call("place", "forget", _warnbild.path);
      if (!_img.empty()) _holder->bild.configure("-image", _img);
      _holder->bild.pack("-fill", "both", "-expand", 1);
    }
    if (_ecke_an && _eckbild) ip.call("raise", _eckbild.path);
  });
}

void ClipRow::set_warn(bool an) {
  if (!hat_holder() || an == _warn) return;
  _warn = an;
  if (_rahmen) warn_anwenden();
}

void ClipRow::set_thumb(const std::string& img) {
  if (_warn || !hat_holder() || img.empty() || img == _img) return;
  _img = img;
  if (!_holder) return;   // shown when the row is built
  still(_holder->bild, [&] {
    _holder->bild.configure("-image", img);
    if (_ecke_an && _eckbild) _holder->frame.ip->call("raise", _eckbild.path);
  });
}

void ClipRow::set_sub(const std::string& text) {
  _angaben.sub = text;
  still(_sub, [&] { _sub.configure("-text", text); });
}

void ClipRow::hintergrund(const std::string& farbe) const {
  for (const tk::Widget* w : {&_spalte, &_namelbl, &_sub, &_icon, &_warnbild, &_marke}) {
    if (*w) still(*w, [&] { w->configure("-background", farbe); });
  }
  if (_holder) {
    still(_holder->frame, [&] { _holder->frame.configure("-background", farbe); });
    still(_holder->bild, [&] { _holder->bild.configure("-background", farbe); });
  }
}

void ClipRow::auswahl_anwenden() {
  still(_rahmen, [&] {
    tk::Interp& ip = *_rahmen.ip;
    const tk::Theme& t = ip.theme;
    if (tk::Themed* th = ip.themed(_rahmen.path)) {
      th->set_option("-fill", _selected ? t.card_selected : t.card);
      th->set_option("-outline", _selected || _loaded ? t.accent : t.border);
    }
    hintergrund(_selected ? t.card_selected : t.card);
  });
}

void ClipRow::set_selected(bool an) {
  if (an == _selected) return;
  _selected = an;
  if (_rahmen) auswahl_anwenden();
}

void ClipRow::set_loaded(bool an) {
  if (an == _loaded) return;
  _loaded = an;
  if (_rahmen) auswahl_anwenden();
}

}  // namespace vistrel
