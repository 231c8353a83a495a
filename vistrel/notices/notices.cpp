// Notices. Until the tools page lands there is nothing to show or close.
#include "vistrel/notices/notices.h"

namespace vistrel {

Notices::Notices(Context& cx) : _cx(cx) {}

void Notices::_promo_zeigen() {}

void Notices::_promo_schluss() {}

}  // namespace vistrel
