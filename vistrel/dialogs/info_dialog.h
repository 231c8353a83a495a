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
class FieldMeasurements;
class Colour;
class InfoDialogTestView;  // tests read and drive the window through this; defined under tests/
class PlayerView;

class InfoDialog {
 public:
  InfoDialog(Context& cx, Browser& browser, PlayerView& player_view, FieldMeasurements& measurements,
             const Colour& colour);
  ~InfoDialog();
  InfoDialog(const InfoDialog&) = delete;
  InfoDialog& operator=(const InfoDialog&) = delete;

  // The window is still up. (Dialogs: forgetting closed windows)
  bool open() const { return _window.exists(); }

 private:
  friend class InfoDialogTestView;

  // The whole information text for the clip shown and the selected path.
  std::string _text() const;
  // Closes the window. ("Done", the close box)
  void _close();
  // The box's content, as Copy takes it.
  std::string _box_text() const;
  // "Copy": the box's text without its final line break onto the clipboard.
  void _copy();
  void _build();
  void _fill();
  void _collect_measurement();

  Context& _cx;
  Browser& _browser;
  PlayerView& _player_view;
  FieldMeasurements& _measurements;
  const Colour& _colour;
  std::string _path;  // the selected clip when the window opened
  bool _measures = false;
  int _listener = 0;  // the memory's listener id (0: none)
  tk::Interp::JobId _raise_job = 0;

  tk::Widget _window, _title, _folder_lbl, _box;
  tk::Pill _copy_button, _done;
};

}  // namespace vistrel
