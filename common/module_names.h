// The one list of the companion modules: their names, the order the launcher loads
// them in, and what the program does when one is missing. The launcher, the About
// window, the tests and the benches read it from here; CMake reads the names from
// this file too (cmake/VistrelModule.cmake), so adding a module is one row here.
//
// A module's name gives its library file ("lib" + name + ".so") and its descriptor
// symbol ("vistrel_module_" + name, see common/tavlo_module.h).
#pragma once

#include <array>
#include <string_view>

namespace tavlo {

// The names, one per line in the form CMake reads: NAME_MODULE = "name".
inline constexpr const char* CORE_MODULE = "tavlo_core";
inline constexpr const char* PLAYER_MODULE = "tavlo_player";
inline constexpr const char* THUMBS_MODULE = "tavlo_thumbs";
inline constexpr const char* LEVELS_MODULE = "tavlo_levels";
inline constexpr const char* WEB_MODULE = "vistrelweb";
inline constexpr const char* UPDATES_MODULE = "norrick_updates";

struct ModuleEntry {
  const char* name;
  // The program does not start without it (the module check's " missing.").
  bool required;
  // Shown in the start-up banner, the self-test and the About window, and named on
  // standard error when it cannot be loaded. The update check is not.
  bool listed;
  // The name the self-test looks for in a loaded module's descriptor.
  const char* probe_name;
};

// In load order; the core comes first (the launcher stops without it).
inline constexpr std::array<ModuleEntry, 6> MODULES = {{
    {CORE_MODULE, true, true, "list_media"},
    {PLAYER_MODULE, true, true, "Player"},
    {THUMBS_MODULE, false, true, "ThumbMaker"},
    {LEVELS_MODULE, false, true, "LevelReader"},
    {WEB_MODULE, false, true, "WebPlayer"},
    {UPDATES_MODULE, false, false, nullptr},
}};

// The row of `name`, or nullptr when no module has that name.
constexpr const ModuleEntry* find_module(std::string_view name) {
  for (const ModuleEntry& m : MODULES)
    if (name == m.name) return &m;
  return nullptr;
}

}  // namespace tavlo
