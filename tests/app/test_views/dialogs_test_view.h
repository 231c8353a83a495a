// What the tests read inside the dialogs: the newest open window of each kind.
#pragma once

#include <memory>
#include <vector>

#include "vistrel/dialogs/about_dialog.h"
#include "vistrel/dialogs/dialogs.h"
#include "vistrel/dialogs/info_dialog.h"
#include "vistrel/dialogs/settings_dialog.h"

namespace vistrel {

class DialogsTestView {
 public:
  // The newest open window of each kind; nullptr when none.
  static SettingsDialog* settings(const Dialogs& d) { return newest_open(d._settings); }
  static InfoDialog* info(const Dialogs& d) { return newest_open(d._info); }
  static AboutDialog* about(const Dialogs& d) { return newest_open(d._abouts); }

 private:
  template <class Window>
  static Window* newest_open(const std::vector<std::unique_ptr<Window>>& windows) {
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
      if ((*it)->open()) return it->get();
    return nullptr;
  }
};

}  // namespace vistrel
