// Placing a window of our own over the main window ("."): centred across, and down
// at (main height − window height) / `teiler`, less `abstand_unten` — 3 and 0 for a
// question at one third, 1 and 60 for a progress window near the bottom. Never left
// of or above the screen's edge. Main thread; Tk errors reach the caller.
#pragma once

#include "tk/tk.h"

namespace vistrel {

void ueber_hauptfenster(const tk::Widget& fenster, int teiler, int abstand_unten = 0);

}  // namespace vistrel
