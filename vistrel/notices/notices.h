// Notices: the tools page shown once after the start. The page comes with its own
// feature; until then nothing is shown and nothing needs closing.
//
// Threads: main thread only. Errors: nothing here throws.
#pragma once

#include "vistrel/shell/context.h"

namespace vistrel {

class Notices {
 public:
  explicit Notices(Context& cx);
  Notices(const Notices&) = delete;
  Notices& operator=(const Notices&) = delete;

  void _promo_zeigen();                    // shell: 600 ms after the reveal
  void _promo_schluss();                   // shutdown: closes the tools page

 private:
  Context& _cx;
};

}  // namespace vistrel
