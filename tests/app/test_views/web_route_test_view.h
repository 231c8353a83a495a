// What the tests read inside the web player's route.
#pragma once

#include "vistrel/routes/web_route.h"
#include "web/vistrelweb.h"

namespace vistrel {

class WebRouteTestView {
 public:
  // The web view's player; nullptr before the first open.
  static vistrelweb::WebPlayer* web_player(WebRoute& w) { return w._player.get(); }
};

}  // namespace vistrel
