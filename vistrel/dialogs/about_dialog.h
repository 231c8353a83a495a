// The About window: the program's name and version, the maker, the version of each
// shared module (the first question when a user reports a problem), and the two
// shipped documents.
//
// Threads: main thread only. Errors: a logo that cannot be read is left out, a
// missing module or version shows as such; nothing here throws into Tk. The
// constructor throws tk::Error when Tk refuses the window.
#pragma once

#include <functional>
#include <string>

#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/base/context.h"

namespace vistrel {

class AboutDialogTestView;  // tests read and drive the window through this; defined under tests/

class AboutDialog {
 public:
  // `quickguide` and `eula` open the two documents (the buttons).
  AboutDialog(Context& cx, const std::string& logo, std::function<void()> quickguide, std::function<void()> eula);
  ~AboutDialog();
  AboutDialog(const AboutDialog&) = delete;
  AboutDialog& operator=(const AboutDialog&) = delete;

  // The window is still up. (Dialogs: forgetting closed windows)
  bool open() const { return _window.exists(); }

 private:
  friend class AboutDialogTestView;

  void _close();  // "Close", Escape, the close box
  // The module version lines: tavlo_core and tavlo_player (linked), then the
  // optional modules as the launcher found them.
  std::string _module_rows() const;
  void _build(const std::string& logo);

  Context& _cx;
  std::function<void()> _quickguide, _eula;
  tk::Interp::JobId _focus_job = 0;
  std::string _picture;  // the reduced logo's Tk image ("" without one)
  tk::Widget _window, _logo_lbl, _module_lbl;
  std::vector<tk::Pill> _buttons;
};

}  // namespace vistrel
