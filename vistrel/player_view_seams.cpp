// Operations of the full-screen mode, the monitor window and the route offer that
// the load path and the key wrapper already call. Their own features replace these
// bodies; until then there is no floating window, no monitor window and no offer,
// so doing nothing is exactly right.
#include "vistrel/app.h"

namespace vistrel {

void App::_ersatzweg_anbieten(const std::string& /*pfad*/) {}

void App::_rahmen_wiederherstellen() {}

void App::_floats_nach_oben() {}

void App::_fs_wake() {}

}  // namespace vistrel
