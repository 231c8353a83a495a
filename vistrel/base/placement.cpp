/*
 * Works out a screen position from the requested size of a window and the current geometry of ".",
 * then gives Tk a position without a size.
 */
#include "vistrel/base/placement.h"

#include <algorithm>
#include <string>

namespace vistrel {

void over_main_window(const tk::Widget& window, int divider, int gap_bottom) {
  tk::Interp& ip = *window.ip;
  const std::string& path = window.path;
  // Pending layout has to run first, or the requested size of a freshly built window is out of
  // date.
  ip.call("update", "idletasks");
  const long long w = ip.call_int("winfo", "reqwidth", path);
  const long long h = ip.call_int("winfo", "reqheight", path);
  const long long mx = ip.call_int("winfo", "rootx", ".");
  const long long my = ip.call_int("winfo", "rooty", ".");
  const long long mw = ip.call_int("winfo", "width", ".");
  const long long mh = ip.call_int("winfo", "height", ".");
  const long long x = std::max(0LL, mx + (mw - w) / 2);
  // With the main window at y 100 and 900 high, a question 300 high and divider 3 lands at 100 +
  // 600 / 3 = 300.
  const long long y = std::max(0LL, my + (mh - h) / std::max(1, divider) - gap_bottom);
  ip.call("wm", "geometry", path, "+" + std::to_string(x) + "+" + std::to_string(y));
}

}  // namespace vistrel
