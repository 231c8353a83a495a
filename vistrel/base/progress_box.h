// The progress window of a long job (a render, a card check): a top-level of its own
// (the engine's picture window lies over the main window and would cover anything
// drawn inside it) with a text line, a bar, a figure beside it and a Cancel button,
// centred over the main window near its bottom.
//
// Threads: main thread only. Errors: Tk errors while building reach the caller; the
// other operations do nothing when the window is not open.
#pragma once

#include <functional>
#include <string>

#include "tk/themed.h"
#include "tk/tk.h"

namespace vistrel {

class Context;

class ProgressBox {
 public:
  explicit ProgressBox(Context& cx) : _cx(cx) {}
  ~ProgressBox();
  ProgressBox(const ProgressBox&) = delete;
  ProgressBox& operator=(const ProgressBox&) = delete;

  // Opens the window anew (closing one still open): `name` is its path's last part,
  // `titel` its title, `text` the line above the bar; the figure beside the bar is
  // `zahl_breite` pixels wide. Cancel and the close box call `abbrechen`.
  void oeffnen(const std::string& name, const std::string& titel, const std::string& text, int zahl_breite,
               std::function<void()> abbrechen);
  // The bar's fraction (0..1) and the figure's text.
  void setzen(double anteil, const std::string& zahl);
  void zahl_setzen(const std::string& zahl);
  void schliessen();
  bool offen() const { return _box.exists(); }
  void heben();

  const tk::Widget& fenster() const { return _box; }
  const tk::ProgressBar& bar() const { return _bar; }
  tk::ProgressBar& bar() { return _bar; }
  const tk::Widget& zahl() const { return _zahl; }
  const tk::Pill& abbruch() const { return _abbruch; }

 private:
  Context& _cx;
  tk::Widget _box, _zahl;
  tk::ProgressBar _bar;
  tk::Pill _abbruch;
  tk::Interp::JobId _heben_job = 0;
};

}  // namespace vistrel
