// Temporary definitions of the App methods that the shell calls but other
// subsystems implement (the browser, the player view, and the routes, dialogs and
// notices of later work). They keep the program linking and show a placeholder
// layout until the real ones land.
//
// To the helper implementing one of these: delete its stub here in the same commit
// that adds your definition (one definition per method; the linker will tell you).
#include "vistrel/app.h"

namespace vistrel {

// ---- player view ----------------------------------------------------------------
void App::_floats_nachfuehren() {}
void App::_fs_tick() {}
void App::_floats_abraeumen() {}

// ---- routes, dialogs and notices ---------------------------------------------------
void App::_feld_nachfuehren() {}
void App::_web_schliessen() {}
void App::_promo_zeigen() {}
void App::_promo_schluss() {}
void App::_render_abbrechen() {}

}  // namespace vistrel
