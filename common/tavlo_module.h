// The one seam between the main program and its companion modules.
//
// Every module library (libtavlo_core.so, libtavlo_player.so, libtavlo_thumbs.so,
// libtavlo_levels.so, libvistrelweb.so) exports exactly one extern "C" function
// named "vistrel_module_" + the module name, for example
//
//     extern "C" const tavlo::ModuleDescriptor* vistrel_module_tavlo_core();
//
// The executable finds it with dlsym after dlopen and from then on reaches the
// module only through `api` (a table of function pointers and factories that the
// module's public header declares). The names list is derived in the module from
// the same table that fills `api`, so a name is listed exactly when it is
// implemented: "list_media", "Player", "Player.seek_frame", "PVF_TEXT" ...
//
// Thread-safety: the descriptor and everything it points to are immutable and
// live as long as the library stays loaded.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavlo {

struct ModuleDescriptor {
  const char* name;          // "tavlo_core"
  const char* version;       // the module's version constant (PLAYER_VERSION ...)
  const char* const* names;  // provided names, `name_count` of them
  std::size_t name_count;
  const void* api;  // the module's API table; its type is in the module's header
};

// "vistrel_module_tavlo_core" for "tavlo_core".
inline constexpr std::string_view DESCRIPTOR_SYMBOL_PREFIX = "vistrel_module_";

using DescriptorFn = const ModuleDescriptor* (*)();

// True when the descriptor lists `wanted`.
inline bool provides(const ModuleDescriptor& d, std::string_view wanted) {
  for (std::size_t i = 0; i < d.name_count; ++i)
    if (wanted == d.names[i]) return true;
  return false;
}

}  // namespace tavlo
