// The scopes window as the tests read it.
#pragma once

#include <cstdint>
#include <string>

#include "vistrel/scopes/scopes.h"

namespace vistrel {

class ScopesTestView {
 public:
  // The presented picture the scope shows now (0: none yet).
  static std::uint64_t shown_serial(const Scopes& s) { return s._shown_serial; }
  // Pictures handed to the worker, and scope pictures put into the photo.
  static std::uint64_t handed(const Scopes& s) { return s._handed; }
  static std::uint64_t updates(const Scopes& s) { return s._updates; }
  static const std::string& photo(const Scopes& s) { return s._photo; }
  // CPU seconds the scopes spent on the main thread and on their worker.
  static double cpu_seconds(const Scopes& s) { return (s._main_cpu_ns + s._worker_cpu_ns.load()) / 1e9; }
};

}  // namespace vistrel
