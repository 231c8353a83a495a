// The monitor window: the picture in a free-size window of its own. The window
// comes with its own feature; until then it never exists and the player view docks
// into the main window.
//
// Threads: main thread only. Errors: nothing here throws.
#pragma once

#include "tk/tk.h"
#include "vistrel/shell/context.h"

namespace vistrel {

class MonitorWindow {
 public:
  explicit MonitorWindow(Context& cx);
  MonitorWindow(const MonitorWindow&) = delete;
  MonitorWindow& operator=(const MonitorWindow&) = delete;

  // Whether the picture lives in the monitor window. (player view: load, placement)
  bool frei() const;

 private:
  Context& _cx;
  tk::Widget _monitorfenster;   // the window (empty: none)
};

}  // namespace vistrel
