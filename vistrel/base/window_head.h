// The two lines at the top of a report window (clip information, card check): the
// title in large type and, under it, the folder or file it is about in small
// fixed-width type. Main thread; Tk errors reach the caller.
#pragma once

#include <string>

#include "tk/tk.h"

namespace vistrel {

struct WindowHead {
  tk::Widget titel;
  tk::Widget ort;
};

// Packs both lines at the top of `fenster`; `ort` wraps at `umbruch` pixels and
// keeps `abstand` pixels to what follows. Text that is not UTF-8 is shown repaired.
WindowHead window_head(const tk::Widget& fenster, const std::string& titel, const std::string& ort, int umbruch,
                       int abstand);

}  // namespace vistrel
