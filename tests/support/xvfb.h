// A private X server for GUI tests. Tests never rely on an outside display: the
// first test that needs one starts Xvfb (and openbox when a window manager is
// asked for) and sets DISPLAY for the rest of the process. The server ends with
// the process.
#pragma once

#include <string>

namespace vistrel_test {

struct DisplayOptions {
  bool window_manager = false;  // start openbox on the display
  int width = 1920;
  int height = 1080;
  int monitors = 1;  // >1: one screen, monitors side by side via XRandR
};

// Starts the server once per process (options of the first call win) and answers
// the DISPLAY text (":3"). Fails the calling test with a clear message when Xvfb
// cannot start.
std::string ensure_display(const DisplayOptions& options = {});

}  // namespace vistrel_test
