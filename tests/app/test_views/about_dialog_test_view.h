// What the tests read and drive inside the About window.
#pragma once

#include <vector>

#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/dialogs/about_dialog.h"

namespace vistrel {

class AboutDialogTestView {
 public:
  // Closes the window, as "Close" does.
  static void close(AboutDialog& d) { d._close(); }
  static const tk::Widget& window(const AboutDialog& d) { return d._window; }
  static const tk::Widget& module_lbl(const AboutDialog& d) { return d._module_lbl; }
  static const tk::Widget& logo_lbl(const AboutDialog& d) { return d._logo_lbl; }  // empty without a logo
  // Quickguide…, Licence…, Close.
  static const std::vector<tk::Pill>& buttons(const AboutDialog& d) { return d._buttons; }
};

}  // namespace vistrel
