// Placing a window of our own over the main window ("."): centred across, and down
// at (main height − window height) / `divider`, less `gap_bottom` — 3 and 0 for a
// question at one third, 1 and 60 for a progress window near the bottom. Never left
// of or above the screen's edge. Main thread; Tk errors reach the caller.
#pragma once

#include "tk/tk.h"

namespace vistrel {

void over_main_window(const tk::Widget& window, int divider, int gap_bottom = 0);

}  // namespace vistrel
