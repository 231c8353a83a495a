#include "vistrel/base/progress_box.h"

#include <algorithm>

#include "vistrel/base/context.h"
#include "vistrel/base/palette.h"
#include "vistrel/base/placement.h"

namespace vistrel {

namespace {
}  // namespace

ProgressBox::~ProgressBox() {
  try {
    schliessen();
  } catch (...) {
  }
}

void ProgressBox::oeffnen(const std::string& name, const std::string& titel, const std::string& text,
                          int zahl_breite, std::function<void()> abbrechen) {
  schliessen();
  _box = _cx.dialog_fenster(name, titel, abbrechen);

  tk::Widget innen = tk::plain_frame(_box, c(PANEL));
  innen.pack("-padx", 18, "-pady", 14, "-fill", "both");
  tk::LabelOptions lo;
  lo.text = text;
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
  tk::LabelOptions zl;
  zl.text = "";
  zl.fg = c(DIM);
  zl.bg = c(PANEL);
  zl.font = menlo(11);
  zl.anchor = "e";
  zl.width_px = zahl_breite;
  _zahl = tk::label(zeile, zl);
  _zahl.pack("-side", "left", "-padx", 10);
  _abbruch = _cx.pill(zeile, "Cancel", std::move(abbrechen), "ghost", 78, 26);
  _abbruch.pack("-side", "left");

  // Centred over the main window, its bottom 60 px above the main window's bottom.
  ueber_hauptfenster(_box, 1, 60);
  heben();
}

void ProgressBox::heben() {
  if (!_box.exists()) return;
  _cx.tk().after_cancel(_heben_job);
  _heben_job = _cx.spaeter_heben(_box);
}

void ProgressBox::setzen(double anteil, const std::string& zahl) {
  if (!_box.exists()) return;
  _bar.set(std::clamp(anteil, 0.0, 1.0));
  zahl_setzen(zahl);
}

void ProgressBox::zahl_setzen(const std::string& zahl) {
  if (_zahl.exists()) _cx._set(_zahl, {{"-text", zahl}});
}

void ProgressBox::schliessen() {
  _cx.tk().after_cancel(_heben_job);
  _heben_job = 0;
  try {
    if (_box.exists()) _box.destroy();
  } catch (...) {
  }
  _box = {};
  _bar = {};
  _zahl = {};
  _abbruch = {};
}

}  // namespace vistrel
