// A module library of the build, loaded as the launcher loads it: dlopen of
// lib<name>.so from VISTREL_BIN_DIR (RTLD_NOW | RTLD_LOCAL) and its descriptor.
// Nothing when the folder is not set, the library cannot be loaded, or it has
// no descriptor. The library stays loaded for the rest of the process.
#pragma once

#include <string>

#include "common/tavlo_module.h"

namespace vistrel_test {

const tavlo::ModuleDescriptor* load_module(const std::string& name);

}  // namespace vistrel_test
