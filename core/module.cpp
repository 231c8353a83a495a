// The module's API table and its descriptor, both generated from one list of
// names in tavlo_core.h, so a name is listed exactly when the table holds it.
#include "common/module_descriptor.h"
#include "core/tavlo_core.h"

namespace tavlo_core {

namespace {

TAVLO_MODULE_DESCRIPTOR("tavlo_core", APP_VERSION, TAVLO_CORE_LIST)

}  // namespace

const Api& api() { return API; }

}  // namespace tavlo_core

extern "C" const tavlo::ModuleDescriptor* vistrel_module_tavlo_core() { return &tavlo_core::DESCRIPTOR; }
