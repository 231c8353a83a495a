// Full-screen mode's floating set. Until the mode lands there is no floating
// window, so the operations the rest of the window already calls do nothing.
#include "vistrel/screen_modes/full_screen.h"

#include "vistrel/player_view/text.h"

namespace vistrel {

FullScreen::FullScreen(Context& cx) : _cx(cx), _einstellungen(fs_einstellungen(cx.prefs())) {}

void FullScreen::_floats_nachfuehren() {}

void FullScreen::_fs_tick() {}

void FullScreen::_floats_abraeumen() { _floats.clear(); }

void FullScreen::_rahmen_wiederherstellen() {}

void FullScreen::_floats_nach_oben() {}

void FullScreen::_fs_wake() {}

void FullScreen::apply_fs_settings(const FsEinstellungen& e) {
  // Kept for the set to be built with; with no set open there is nothing to change.
  _einstellungen = e;
}

void FullScreen::_rebuild_floats() { ++_neuaufbauten; }

void FullScreen::regung() { _fs_last_move = jetzt_sekunden_view(); }

void FullScreen::tc_zeigen(const std::string& tc) {
  if (_fs_tc) _cx._set(_fs_tc, {{"-text", tc}});
}

void FullScreen::tempo_zeigen(const std::string& text) { _cx._set(_fs_speed, {{"-text", text}}); }

void FullScreen::knopf_setzen(const std::string& key,
                              std::initializer_list<std::pair<std::string_view, std::string>> options) {
  auto it = _fs_btns.find(key);
  if (it != _fs_btns.end()) _cx._set(it->second, options);
}

}  // namespace vistrel
