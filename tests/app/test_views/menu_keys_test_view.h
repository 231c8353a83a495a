// The menu bar and the bound keys as the tests read them.
#pragma once

#include <string>
#include <vector>

#include "tk/tk.h"
#include "vistrel/app/menu_keys.h"

namespace vistrel {

class MenuKeysTestView {
 public:
  static const tk::Widget& menubar(const MenuKeys& m) { return m._menubar; }
  // The key sequences bound, in the order they were bound.
  static const std::vector<std::string>& bound(const MenuKeys& m) { return m._bound; }
};

}  // namespace vistrel
