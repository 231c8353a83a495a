// Putting text on the clipboard of the display `window` is on, replacing what was
// there; the text goes as it is (no trailing line break added). Main thread; Tk
// errors reach the caller.
#pragma once

#include <string>

#include "tk/tk.h"

namespace vistrel {

void in_clipboard(const tk::Widget& window, const std::string& text);

}  // namespace vistrel
