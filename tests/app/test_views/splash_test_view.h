// The start-up card's state as the tests read it.
#pragma once

#include <array>
#include <string>

#include "tk/tk.h"
#include "vistrel/app/splash.h"

namespace vistrel {

class SplashTestView {
 public:
  static const tk::Widget& top(const Splash& s) { return s._top; }
  static const std::string& picture(const Splash& s) { return s._picture; }
  static int divider(const Splash& s) { return s._divider; }
  // Width, height, x, y of the card as placed.
  static const std::array<int, 4>& situation(const Splash& s) { return s._geometry; }
};

}  // namespace vistrel
