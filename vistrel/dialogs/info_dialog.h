// The clip information window: everything the program knows about the current clip
// in one copyable block, with the field order measured in the background while the
// window is open (through the run's one measurement memory, so a clip is measured
// once however many windows ask).
//
// Threads: main thread only; the measurement runs on the memory's worker. Errors:
// nothing here throws into Tk; a measurement that says nothing leaves the "Fields"
// line at the file's claim; a clipboard failure is ignored. The constructor throws
// tk::Error when Tk refuses the window.
#pragma once

#include <string>

#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/base/context.h"

namespace vistrel {

class Browser;
class FeldMessungen;
class PlayerView;

class InfoDialog {
 public:
  InfoDialog(Context& cx, Browser& browser, PlayerView& player_view, FeldMessungen& messungen);
  ~InfoDialog();
  InfoDialog(const InfoDialog&) = delete;
  InfoDialog& operator=(const InfoDialog&) = delete;

  // The whole information text for the clip shown and the selected path.
  std::string _text() const;
  // "Copy": the box's text without its final line break onto the clipboard.
  void _kopieren();
  // Closes the window. ("Done", the close box)
  void _schliessen();

  bool offen() const { return _fenster.exists(); }
  bool misst() const { return _misst; }

  // ---- test accessors
  const tk::Widget& fenster() const { return _fenster; }
  const tk::Widget& kasten() const { return _kasten; }     // the text box
  const tk::Widget& titel() const { return _titel; }
  const tk::Widget& ordner() const { return _ordner_lbl; }
  const tk::Pill& kopieren_knopf() const { return _kopieren_knopf; }
  std::string kasten_text() const;                         // the box's content, as Copy takes it

 private:
  void _bauen();
  void _fuellen();
  void _messung_abholen();

  Context& _cx;
  Browser& _browser;
  PlayerView& _player_view;
  FeldMessungen& _messungen;
  std::string _pfad;                       // the selected clip when the window opened
  bool _misst = false;
  int _hoerer = 0;                         // the memory's listener id (0: none)
  tk::Interp::JobId _heben_job = 0;

  tk::Widget _fenster, _titel, _ordner_lbl, _kasten;
  tk::Pill _kopieren_knopf, _fertig;
};

}  // namespace vistrel
