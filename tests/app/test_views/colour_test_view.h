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
  // The camera transforms baked ahead as the menu opened are all there.
  static bool cameras_prepared(const Colour& c) { return !c._prepare_running->load(); }
  static std::string bake_folder(const Colour& c) { return c.bake_folder(); }
};

}  // namespace vistrel
