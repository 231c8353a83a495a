// The monitor window.
#include "vistrel/screen_modes/monitor_window.h"

namespace vistrel {

MonitorWindow::MonitorWindow(Context& cx) : _cx(cx) {}

bool MonitorWindow::frei() const {
  return static_cast<bool>(_monitorfenster) && _monitorfenster.ip->exists(_monitorfenster.path);
}

}  // namespace vistrel
