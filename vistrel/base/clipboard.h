// Putting text on the clipboard of the display `fenster` is on, replacing what was
// there; the text goes as it is (no trailing line break added). Main thread; Tk
// errors reach the caller.
#pragma once

#include <string>

#include "tk/tk.h"

namespace vistrel {

void in_zwischenablage(const tk::Widget& fenster, const std::string& text);

}  // namespace vistrel
