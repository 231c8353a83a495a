// A module library of the build, loaded as the launcher loads it: dlopen of
// lib<name>.so from VISTREL_BIN_DIR (RTLD_NOW | RTLD_LOCAL) and its descriptor.
// Nothing when the folder is not set, the library cannot be loaded, or it has
// no descriptor. The library stays loaded for the rest of the process. `name` is
// one of common/module_names.h (tavlo::LEVELS_MODULE ...).
#pragma once

#include <string>

#include "common/module_names.h"
#include "common/tavlo_module.h"

namespace vistrel_test {

const tavlo::ModuleDescriptor* load_module(const std::string& name);

}  // namespace vistrel_test
