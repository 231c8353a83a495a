// The descriptor of libnorrick_updates.so: its API table and the names derived from it.
#include "common/module_descriptor.h"
#include "updates/norrick_updates.h"

namespace norrick_updates {

namespace {

TAVLO_MODULE_DESCRIPTOR("norrick_updates", UPDATES_VERSION, NORRICK_UPDATES_LIST)

}  // namespace

}  // namespace norrick_updates

extern "C" const tavlo::ModuleDescriptor* vistrel_module_norrick_updates() { return &norrick_updates::DESCRIPTOR; }
