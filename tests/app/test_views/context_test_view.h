// The shared services' state as the tests read it.
#pragma once

#include "tk/tk.h"
#include "vistrel/base/context.h"

namespace vistrel {

class ContextTestView {
 public:
  // The footer's info label ("12 clips · 3 folders · 4.2 GB").
  static const tk::Widget& info_label(const Context& cx) { return cx._info; }
};

}  // namespace vistrel
