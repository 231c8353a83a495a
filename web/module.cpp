#include "web/vistrelweb.h"

namespace vistrelweb {
namespace {

// Names this module really implements (none yet); derived from the same place as
// the table below, which today holds only the version.
constexpr const char* const* NAMES = nullptr;
constexpr std::size_t NAME_COUNT = 0;

constexpr Api API{WEB_VERSION};

constexpr tavlo::ModuleDescriptor DESCRIPTOR{"vistrelweb", WEB_VERSION, NAMES, NAME_COUNT, &API};

}  // namespace
}  // namespace vistrelweb

extern "C" const tavlo::ModuleDescriptor* vistrel_module_vistrelweb() { return &vistrelweb::DESCRIPTOR; }
