// The descriptor of libnorrick_updates.so: its API table and the names derived from it.
#include <iterator>
#include <type_traits>

#include "updates/norrick_updates.h"

namespace norrick_updates {

namespace {

#define NORRICK_UPDATES_CHECK_METHOD(m) static_assert(std::is_member_function_pointer_v<decltype(&Check::m)>);
NORRICK_UPDATES_METHODS(NORRICK_UPDATES_CHECK_METHOD)
#undef NORRICK_UPDATES_CHECK_METHOD

#define NORRICK_UPDATES_VALUE(name, value) value,
const Api API{NORRICK_UPDATES_ENTRIES(NORRICK_UPDATES_VALUE)};
#undef NORRICK_UPDATES_VALUE

#define NORRICK_UPDATES_METHOD_NAME(m) "Check." #m,
#define NORRICK_UPDATES_ENTRY_NAME(name, value) #name,
const char* const NAMES[] = {"Check", NORRICK_UPDATES_METHODS(NORRICK_UPDATES_METHOD_NAME)
                                          NORRICK_UPDATES_ENTRIES(NORRICK_UPDATES_ENTRY_NAME)};
#undef NORRICK_UPDATES_METHOD_NAME
#undef NORRICK_UPDATES_ENTRY_NAME

const tavlo::ModuleDescriptor DESCRIPTOR{"norrick_updates", UPDATES_VERSION, NAMES, std::size(NAMES), &API};

}  // namespace

}  // namespace norrick_updates

extern "C" const tavlo::ModuleDescriptor* vistrel_module_norrick_updates() { return &norrick_updates::DESCRIPTOR; }
