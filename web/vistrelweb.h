// vistrelweb: the web-format player and the tools page (host side).
//
// This module is optional: the App never links it and reaches it only through its
// descriptor (`vistrel_module_vistrelweb`) and the `Api` table below. It provides
// no names yet, so the program runs without a web player until it does.
//
// Thread-safety: the descriptor and the table are immutable.
#pragma once

#include "common/tavlo_module.h"

namespace vistrelweb {

inline constexpr const char* WEB_VERSION = "0.1.0 (2026-12-16a)";

// The web-format player. Objects will come from a factory in `Api`.
class WebPlayer {
 public:
  virtual ~WebPlayer() = default;
};

// The table the App calls through. Every entry it gains is also listed by name in
// the descriptor.
struct Api {
  const char* WEB_VERSION;
};

}  // namespace vistrelweb

extern "C" const tavlo::ModuleDescriptor* vistrel_module_vistrelweb();
