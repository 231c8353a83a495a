// The settings window: how the timecode looks in full screen, how the floating set
// behaves there, what the browser shows and where rendered clips are kept. Every
// change takes effect and is saved at once (there is no Cancel); "Done" and the
// close box save once more and close.
//
// Threads: main thread only. Errors: nothing here throws into Tk; a size out of
// range is corrected and reported, a size that is no number silently keeps the
// previous one, a render folder that cannot be made or opened is reported in the
// status line. The constructor throws tk::Error when Tk refuses the window.
#pragma once

#include <string>

#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/base/context.h"

namespace vistrel {

class Browser;
class FullScreen;
class Routes;

class SettingsDialog {
 public:
  SettingsDialog(Context& cx, Browser& browser, Routes& routes, FullScreen& full_screen);
  ~SettingsDialog();
  SettingsDialog(const SettingsDialog&) = delete;
  SettingsDialog& operator=(const SettingsDialog&) = delete;

  // Reads every control, applies it to the window, saves the preferences and
  // refreshes the preview. (every control; the two entries on Return, keypad Enter
  // and loss of focus)
  void _save();
  // Saves once more and closes. ("Done", the close box)
  void _close();
  // "Choose…": a folder chooser; a chosen folder goes into the entry and is applied.
  void _ordner_waehlen();
  // "Open": makes the render folder if needed and opens it in the file manager.
  void _ordner_oeffnen();

  bool offen() const { return _fenster.exists(); }

  // ---- test accessors
  const tk::Widget& fenster() const { return _fenster; }
  const tk::CheckBox& show_tc() const { return _show_tc; }
  const tk::Widget& groesse() const { return _groesse; }          // the size entry
  const tk::SegmentedButton& farbe() const { return _farbe; }
  const tk::SegmentedButton& verbergen() const { return _verbergen; }
  const tk::CheckBox& hide_tc() const { return _hide_tc; }
  const tk::Slider& alpha() const { return _alpha; }
  const tk::Widget& alpha_wert() const { return _alpha_wert; }    // "86 %"
  const tk::CheckBox& thumbs() const { return _thumbs; }
  const tk::CheckBox& p2_namen() const { return _p2_namen; }
  const tk::Widget& ordner() const { return _ordner; }            // the render folder entry
  const tk::Widget& ordner_cut() const { return _ordner_cut; }    // its leading "…"
  const tk::Widget& vorschau() const { return _vorschau; }        // the preview canvas
  const tk::Widget& hinweis() const { return _hinweis; }          // "shown smaller here — …"
  const tk::Pill& fertig_knopf() const { return _fertig; }
  std::string eintrag(const tk::Widget& entry) const;             // an entry's text
  void eintrag_setzen(const tk::Widget& entry, const std::string& text) const;

 private:
  void _bauen();
  void _vorschau_zeichnen();
  tk::Widget _ueberschrift(const tk::Widget& eltern, const std::string& text, const std::string& abstand);
  tk::Widget _notiz(const tk::Widget& eltern, const std::string& text);
  tk::Widget _eingabe(const tk::Widget& eltern, const std::string& justify);
  // Puts the render folder into its entry with its end in sight, the whole path as
  // the entry's tooltip.
  void _show_folder(const std::string& path);
  // Shows the "…" at the entry's left edge while the path's start is scrolled out of
  // sight and the entry is not being edited.
  void _mark_cut_folder();

  Context& _cx;
  Browser& _browser;
  Routes& _routes;
  FullScreen& _full_screen;
  bool _geschlossen = false;               // `_close` ran: late focus events do nothing
  tk::Interp::JobId _heben_job = 0;

  tk::Widget _fenster;
  tk::CheckBox _show_tc, _hide_tc, _thumbs, _p2_namen;
  tk::Widget _groesse, _ordner, _vorschau, _hinweis, _alpha_wert;
  tk::Widget _ordner_cut;                  // the "…" over the folder entry's left edge
  tk::SegmentedButton _farbe, _verbergen;
  tk::Slider _alpha;
  tk::Pill _waehlen, _oeffnen, _fertig;
  // the preview as last drawn: size in points, colour, box fill
  // The slider's position as the dialog opened: stored values between its steps
  // (the default 0.86) stay as they are until the slider is moved.
  double _alpha_anfang = 0.0;
  bool _alpha_bewegt = false;
  int _vorschau_pt = 26;
  std::string _vorschau_farbe, _vorschau_grund;
};

}  // namespace vistrel
