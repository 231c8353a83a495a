#include "tk/display_focus.h"

#include <tk.h>
// Tk's private structures: the display record is not reachable through the public API.
#include <tkInt.h>

namespace tk::detail {

void* display_of(Tcl_Interp* interp) {
  auto* main = reinterpret_cast<TkWindow*>(Tk_MainWindow(interp));
  return main ? main->dispPtr : nullptr;
}

void forget_stale_focus(void* display) {
  if (!display || Tk_GetNumMainWindows() != 0) return;
  auto* d = static_cast<TkDisplay*>(display);
  d->focusPtr = nullptr;
  d->implicitWinPtr = nullptr;
}

}  // namespace tk::detail
