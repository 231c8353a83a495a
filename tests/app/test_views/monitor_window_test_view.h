// What the tests read inside the monitor window.
#pragma once

#include "vistrel/screen_modes/monitor_window.h"

namespace vistrel {

class MonitorWindowTestView {
 public:
  // The height of the header strip as built.
  static int head_h(const MonitorWindow& m) { return m._head_h; }
};

}  // namespace vistrel
