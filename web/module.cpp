// The module descriptor of vistrelweb, built from the one list in vistrelweb.h that
// also declares the API table, so a name is listed exactly when it is there.
#include "common/module_descriptor.h"
#include "web/vistrelweb.h"

namespace vistrelweb {
namespace {

TAVLO_MODULE_DESCRIPTOR("vistrelweb", WEB_VERSION, VISTRELWEB_LIST)

}  // namespace
}  // namespace vistrelweb

extern "C" const tavlo::ModuleDescriptor* vistrel_module_vistrelweb() { return &vistrelweb::DESCRIPTOR; }
