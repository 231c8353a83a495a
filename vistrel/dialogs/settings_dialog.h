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
  void _choose_folder();
  // "Open": makes the render folder if needed and opens it in the file manager.
  void _open_folder();

  bool open() const { return _window.exists(); }

  // ---- test accessors
  const tk::Widget& window() const { return _window; }
  const tk::CheckBox& show_tc() const { return _show_tc; }
  const tk::Widget& size() const { return _size; }  // the size entry
  const tk::SegmentedButton& colour() const { return _colour; }
  const tk::SegmentedButton& hide() const { return _hide; }
  const tk::CheckBox& hide_tc() const { return _hide_tc; }
  const tk::Slider& alpha() const { return _alpha; }
  const tk::Widget& alpha_value() const { return _alpha_value; }  // "86 %"
  const tk::CheckBox& thumbs() const { return _thumbs; }
  const tk::CheckBox& p2_names() const { return _p2_names; }
  const tk::Widget& folder() const { return _folder; }          // the render folder entry
  const tk::Widget& folder_cut() const { return _folder_cut; }  // its leading "…"
  const tk::Widget& preview() const { return _preview; }        // the preview canvas
  const tk::Widget& hint() const { return _hint; }              // "shown smaller here — …"
  const tk::Pill& done_button() const { return _done; }
  std::string entry(const tk::Widget& entry) const;  // an entry's text
  void set_entry(const tk::Widget& entry, const std::string& text) const;

 private:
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
  tk::CheckBox _show_tc, _hide_tc, _thumbs, _p2_names;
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
