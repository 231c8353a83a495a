// What the tests read and drive inside the clip information window.
#pragma once

#include <string>

#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/dialogs/info_dialog.h"

namespace vistrel {

class InfoDialogTestView {
 public:
  // The whole information text for the clip shown and the selected path.
  static std::string text(const InfoDialog& d) { return d._text(); }
  // Closes the window, as "Done" does.
  static void close(InfoDialog& d) { d._close(); }
  // The field order is being measured for the window.
  static bool measures(const InfoDialog& d) { return d._measures; }
  static const tk::Widget& window(const InfoDialog& d) { return d._window; }
  static const tk::Widget& box(const InfoDialog& d) { return d._box; }  // the text box
  static const tk::Widget& title(const InfoDialog& d) { return d._title; }
  static const tk::Widget& folder(const InfoDialog& d) { return d._folder_lbl; }
  static const tk::Pill& copy_button(const InfoDialog& d) { return d._copy_button; }
  // The box's content, as Copy takes it.
  static std::string box_text(const InfoDialog& d) { return d._box_text(); }
};

}  // namespace vistrel
