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
class SettingsDialogTestView;  // tests read and drive the window through this; defined under tests/

class SettingsDialog {
 public:
  SettingsDialog(Context& cx, Browser& browser, Routes& routes, FullScreen& full_screen);
  ~SettingsDialog();
  SettingsDialog(const SettingsDialog&) = delete;
  SettingsDialog& operator=(const SettingsDialog&) = delete;

  // The window is still up. (Dialogs: forgetting closed windows)
  bool open() const { return _window.exists(); }

 private:
  friend class SettingsDialogTestView;

  // Reads every control, applies it to the window, saves the preferences and
  // refreshes the preview. (every control; the two entries on Return, keypad Enter
  // and loss of focus)
  void _save();
  // Saves once more and closes. ("Done", the close box)
  void _close();
  // "Choose…": a folder chooser; a chosen folder goes into the entry and is applied.
  void _choose_folder();
  // "Open": makes the render folder if needed and opens it in the file manager.
  void _open_folder();

  // An entry's text, and setting it.
  std::string _entry(const tk::Widget& entry) const;
  void _set_entry(const tk::Widget& entry, const std::string& text) const;
  void _build();
  void _draw_preview();
  tk::Widget _heading(const tk::Widget& parent, const std::string& text, const std::string& gap);
  tk::Widget _note(const tk::Widget& parent, const std::string& text);
  tk::Widget _input(const tk::Widget& parent, const std::string& justify);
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
  bool _closed = false;  // `_close` ran: late focus events do nothing
  tk::Interp::JobId _raise_job = 0;

  tk::Widget _window;
  tk::CheckBox _show_tc, _hide_tc, _thumbs, _p2_names, _pieces;
  tk::CheckBox _colour_views, _colour_edits, _colour_thumbs;  // the colour transform beyond the picture
  tk::Widget _size, _folder, _preview, _hint, _alpha_value;
  tk::Widget _folder_cut;  // the "…" over the folder entry's left edge
  tk::SegmentedButton _colour, _hide;
  tk::Slider _alpha;
  tk::Pill _choose, _open, _done;
  // the preview as last drawn: size in points, colour, box fill
  // The slider's position as the dialog opened: stored values between its steps
  // (the default 0.86) stay as they are until the slider is moved.
  double _alpha_start = 0.0;
  bool _alpha_moved = false;
  int _preview_pt = 26;
  std::string _preview_colour, _preview_reason;
};

}  // namespace vistrel
