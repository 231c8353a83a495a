// A repair of Tk's per-display focus record for processes that make one Tk
// interpreter after another (the tests do; the program makes one).
//
// Tk keeps, for each display, the window that last had the keyboard focus. When
// an application's windows are destroyed while that record is out of step with
// the application's own focus bookkeeping, Tk leaves it pointing at freed memory,
// and the next "focus -force" in a later interpreter reads it and crashes. Once
// no Tk application is left in the process no window can hold the focus, so the
// record can only be stale and is cleared.
//
// Main thread only (Tk's thread).
#pragma once

#include <tcl.h>

namespace tk::detail {

// The display of the interpreter's main window, or nullptr when it has none.
// Taken when Tk starts: the windows may be gone before the interpreter is, the
// display outlives them.
void* display_of(Tcl_Interp* interp);

// Clears the display's focus record when no Tk application is left in the
// process; does nothing while another one lives or for nullptr.
void forget_stale_focus(void* display);

}  // namespace tk::detail
