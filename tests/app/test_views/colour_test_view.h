// What the tests read and drive inside the colour part.
#pragma once

#include <string>

#include "vistrel/colour/colour.h"

namespace vistrel {

class ColourTestView {
 public:
  // The latest choice is shown (or refused) and the clip's files have been read.
  static bool settled(const Colour& c) {
    return c._bake_done == c._bake_newest && c._detect_done == c._detect_newest;
  }
};

}  // namespace vistrel
