// The progress window of a render: a top-level of its own (the engine's picture
// window lies over the main window and would cover anything drawn inside it), with
// the clip's name, a bar, a percent or seconds label and a Cancel button.
#include <algorithm>
#include <cmath>

#include "vistrel/routes/render_logic.h"
#include "vistrel/routes/viewing_copy.h"
#include "vistrel/shell/palette.h"

namespace vistrel {

namespace {

std::string c(std::string_view farbe) { return std::string(farbe); }

constexpr int PENDEL_MS = 120;  // the swinging bar's step

}  // namespace

void ViewingCopy::_render_zeigen(const std::string& name) {
  if (_box.exists()) _box.destroy();
  _box = {};
  tk::Interp& ip = _cx.tk();
  _box = _cx.dialog_fenster("render", "Rendering preview", [this] { _render_abbrechen(); });
  const std::string& pfad = _box.path;

  tk::Widget innen = tk::plain_frame(_box, c(PANEL));
  innen.pack("-padx", 18, "-pady", 14, "-fill", "both");
  tk::LabelOptions lo;
  lo.text = name;
  lo.fg = c(TXT);
  lo.bg = c(PANEL);
  lo.font = helvetica(12);
  lo.anchor = "w";
  lo.wraplength = 420;
  tk::label(innen, lo).pack("-anchor", "w");

  tk::Widget zeile = tk::plain_frame(innen, c(PANEL));
  zeile.pack("-pady", "10 0", "-anchor", "w");
  tk::ProgressOptions po;
  po.width = 320;
  po.fill = c(ACCENT);
  _bar = tk::progress_bar(zeile, po);
  _bar.set(0.0);
  _bar.pack("-side", "left");
  tk::LabelOptions pl;
  pl.text = "";
  pl.fg = c(DIM);
  pl.bg = c(PANEL);
  pl.font = menlo(11);
  pl.anchor = "e";
  pl.width_px = 64;
  _pct = tk::label(zeile, pl);
  _pct.pack("-side", "left", "-padx", 10);
  _abbruch = _cx.pill(zeile, "Cancel", [this] { _render_abbrechen(); }, "ghost", 78, 26);
  _abbruch.pack("-side", "left");
  _pendelt = false;

  // Centred over the main window, its bottom 60 px above the main window's bottom.
  ip.call("update", "idletasks");
  const long long w = ip.call_int("winfo", "reqwidth", pfad);
  const long long h = ip.call_int("winfo", "reqheight", pfad);
  const long long mx = ip.call_int("winfo", "rootx", ".");
  const long long my = ip.call_int("winfo", "rooty", ".");
  const long long mw = ip.call_int("winfo", "width", ".");
  const long long mh = ip.call_int("winfo", "height", ".");
  const long long x = std::max(0LL, mx + (mw - w) / 2);
  const long long y = std::max(0LL, my + mh - h - 60);
  ip.call("wm", "geometry", pfad, "+" + std::to_string(x) + "+" + std::to_string(y));
  ip.after(80, [this, pfad] {
    if (_box.exists() && _box.path == pfad) {
      try {
        _cx.tk().call("raise", pfad);
      } catch (const tk::Error&) {
      }
    }
  });
}

void ViewingCopy::_render_stand(std::optional<double> anteil, double sekunden) {
  if (!_bar.exists()) return;
  if (!anteil) {
    if (!_pendelt) {
      _pendelt = true;
      _pendel_phase = 0.0;
      _pendeln();
    }
  } else {
    if (_pendelt) {
      _pendelt = false;
      _cx.tk().after_cancel(_pendel_job);
      _pendel_job = 0;
    }
    _bar.set(*anteil);
  }
  _cx._set(_pct, {{"-text", fortschritt_text(anteil, sekunden)}});
}

void ViewingCopy::_pendeln() {
  _pendel_job = 0;
  if (!_pendelt || !_bar.exists()) return;
  // A triangle from empty to full and back in about two seconds.
  _pendel_phase = std::fmod(_pendel_phase + PENDEL_MS / 1000.0, 2.0);
  _bar.set(_pendel_phase < 1.0 ? _pendel_phase : 2.0 - _pendel_phase);
  _pendel_job = _cx.tk().after(PENDEL_MS, [this] { _pendeln(); });
}

void ViewingCopy::_render_schliessen() {
  tk::Interp& ip = _cx.tk();
  ip.after_cancel(_pendel_job);
  ip.after_cancel(_pruef_job);
  _pendel_job = _pruef_job = 0;
  try {
    if (_box.exists()) _box.destroy();
  } catch (...) {
  }
  _box = {};
  _bar = {};
  _pct = {};
  _abbruch = {};
  _pendelt = false;
}

}  // namespace vistrel
