// The two lines at the top of a report window (clip information, card check): the
// title in large type and, under it, the folder or file it is about in small
// fixed-width type. Main thread; Tk errors reach the caller.
#pragma once

#include <string>

#include "tk/tk.h"

namespace vistrel {

struct WindowHead {
  tk::Widget title;
  tk::Widget ort;
};

// Packs both lines at the top of `window`; `ort` wraps at `wrap` pixels and
// keeps `gap` pixels to what follows. Text that is not UTF-8 is shown repaired.
WindowHead window_head(const tk::Widget& window, const std::string& title, const std::string& ort, int wrap, int gap);

}  // namespace vistrel
