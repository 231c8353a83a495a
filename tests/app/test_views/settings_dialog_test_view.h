// What the tests read and drive inside the settings window: its controls, and the
// operations its controls run.
#pragma once

#include <string>

#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/dialogs/settings_dialog.h"

namespace vistrel {

class SettingsDialogTestView {
 public:
  // What every control runs: reads the controls, applies, saves.
  static void save(SettingsDialog& d) { d._save(); }
  // "Done": saves once more and closes.
  static void close(SettingsDialog& d) { d._close(); }
  // "Choose…": the folder chooser.
  static void choose_folder(SettingsDialog& d) { d._choose_folder(); }
  // "Open": the render folder in the file manager.
  static void open_folder(SettingsDialog& d) { d._open_folder(); }

  static const tk::Widget& window(const SettingsDialog& d) { return d._window; }
  static const tk::CheckBox& show_tc(const SettingsDialog& d) { return d._show_tc; }
  static const tk::Widget& size(const SettingsDialog& d) { return d._size; }  // the size entry
  static const tk::SegmentedButton& colour(const SettingsDialog& d) { return d._colour; }
  static const tk::SegmentedButton& hide(const SettingsDialog& d) { return d._hide; }
  static const tk::CheckBox& hide_tc(const SettingsDialog& d) { return d._hide_tc; }
  static const tk::Slider& alpha(const SettingsDialog& d) { return d._alpha; }
  static const tk::Widget& alpha_value(const SettingsDialog& d) { return d._alpha_value; }  // "86 %"
  static const tk::CheckBox& thumbs(const SettingsDialog& d) { return d._thumbs; }
  static const tk::CheckBox& p2_names(const SettingsDialog& d) { return d._p2_names; }
  static const tk::CheckBox& recording_pieces(const SettingsDialog& d) { return d._pieces; }
  static const tk::CheckBox& colour_copies(const SettingsDialog& d) { return d._colour_views; }
  static const tk::CheckBox& colour_thumbs(const SettingsDialog& d) { return d._colour_thumbs; }
  static const tk::Widget& folder(const SettingsDialog& d) { return d._folder; }          // the render folder entry
  static const tk::Widget& folder_cut(const SettingsDialog& d) { return d._folder_cut; }  // its leading "…"
  static const tk::Widget& preview(const SettingsDialog& d) { return d._preview; }        // the preview canvas
  static const tk::Widget& hint(const SettingsDialog& d) { return d._hint; }  // "shown smaller here — …"
  static const tk::Pill& done_button(const SettingsDialog& d) { return d._done; }
  // An entry's text, and setting it.
  static std::string entry(const SettingsDialog& d, const tk::Widget& entry) { return d._entry(entry); }
  static void set_entry(const SettingsDialog& d, const tk::Widget& entry, const std::string& text) {
    d._set_entry(entry, text);
  }
};

}  // namespace vistrel
