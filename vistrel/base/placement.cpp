#include "vistrel/base/placement.h"

#include <algorithm>
#include <string>

namespace vistrel {

void ueber_hauptfenster(const tk::Widget& fenster, int teiler, int abstand_unten) {
  tk::Interp& ip = *fenster.ip;
  const std::string& pfad = fenster.path;
  ip.call("update", "idletasks");
  const long long w = ip.call_int("winfo", "reqwidth", pfad);
  const long long h = ip.call_int("winfo", "reqheight", pfad);
  const long long mx = ip.call_int("winfo", "rootx", ".");
  const long long my = ip.call_int("winfo", "rooty", ".");
  const long long mw = ip.call_int("winfo", "width", ".");
  const long long mh = ip.call_int("winfo", "height", ".");
  const long long x = std::max(0LL, mx + (mw - w) / 2);
  const long long y = std::max(0LL, my + (mh - h) / std::max(1, teiler) - abstand_unten);
  ip.call("wm", "geometry", pfad, "+" + std::to_string(x) + "+" + std::to_string(y));
}

}  // namespace vistrel
