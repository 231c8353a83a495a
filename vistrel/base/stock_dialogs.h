// Tk's stock dialogs (the folder chooser, the open and save dialogs, message boxes)
// in the window's dark palette: Tk builds them from its option database, the ttk
// theme and, for the file list, a canvas it paints white itself.
//
// Main thread only; once per interpreter, before the first dialog opens. Throws
// tk::Error when Tk refuses a setting.
#pragma once

#include "tk/tk.h"

namespace vistrel {

void dark_stock_dialogs(tk::Interp& ip);

}  // namespace vistrel
