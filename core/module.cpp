// The module's API table and its descriptor, both generated from one list of
// names in tavlo_core.h, so a name is listed exactly when the table holds it.
#include "core/tavlo_core.h"

namespace tavlo_core {

namespace {

const Api kApi{
#define FN_INIT(n) &tavlo_core::n,
#define CONST_INIT(n) &tavlo_core::n,
#define TYPE_INIT(t) sizeof(tavlo_core::t),
#define METHOD_INIT(t, m) &tavlo_core::t::m,
#define OV_INIT(n, type) static_cast<type>(&tavlo_core::n),
    TAVLO_CORE_NAMES(FN_INIT, CONST_INIT, TYPE_INIT, METHOD_INIT)
    TAVLO_CORE_OVERLOADS(OV_INIT)
#undef FN_INIT
#undef CONST_INIT
#undef TYPE_INIT
#undef METHOD_INIT
#undef OV_INIT
};

constexpr const char* kNames[] = {
#define NAME_OF(n) #n,
#define NAME_OF_METHOD(t, m) #t "." #m,
#define NAME_OF_OV(n, type) #n,
    TAVLO_CORE_NAMES(NAME_OF, NAME_OF, NAME_OF, NAME_OF_METHOD)
    TAVLO_CORE_OVERLOADS(NAME_OF_OV)
#undef NAME_OF
#undef NAME_OF_METHOD
#undef NAME_OF_OV
};

const tavlo::ModuleDescriptor kDescriptor{
    "tavlo_core", APP_VERSION, kNames, sizeof kNames / sizeof kNames[0], &kApi,
};

}  // namespace

const Api& api() { return kApi; }

}  // namespace tavlo_core

extern "C" const tavlo::ModuleDescriptor* vistrel_module_tavlo_core() { return &tavlo_core::kDescriptor; }
