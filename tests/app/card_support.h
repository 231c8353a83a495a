// A clip of a P2 card for the card-check tests: a 3 s 25p picture and three
// seconds of sound, under the camera name "PX" + the first four letters of its id.
#pragma once

#include <string>

#include "tests/support/fixtures.h"

namespace card_test {

inline vistrel_test::P2Clip p2(const std::string& id, const std::string& tc, long long frames = 75,
                               const std::string& before = {}, const std::string& after = {}) {
  vistrel_test::P2Clip c;
  c.id = id;
  c.name = "PX" + id.substr(0, 4);
  c.picture = vistrel_test::p2_picture("25", 75, "10:00:00:00");
  c.sound = vistrel_test::p2_sound(3);
  c.start_tc = tc;
  c.frames = frames;
  c.previous = before;
  c.next = after;
  return c;
}

}  // namespace card_test
