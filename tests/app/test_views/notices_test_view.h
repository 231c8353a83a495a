// The tools page's machine and the shop's address as the tests reach them.
#pragma once

#include <string>
#include <utility>

#include "vistrel/notices/notices.h"
#include "web/vistrelweb.h"

namespace vistrel {

class NoticesTestView {
 public:
  // The page machine (nullptr until first used or without the web module).
  static vistrelweb::PromoFlow* promo_flow(Notices& n) { return n._promo.get(); }
  static void set_shop_address(Notices& n, std::string url) { n._shop_url = std::move(url); }
};

}  // namespace vistrel
