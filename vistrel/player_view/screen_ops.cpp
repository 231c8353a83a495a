// What the screen modes ask of the player view: a fresh placement of the picture,
// a fresh display of the transport state, the main monitor area and the pill.
#include "vistrel/browser/browser.h"
#include "vistrel/player_view/player_view.h"

namespace vistrel {

void PlayerView::reposition() {
  _last_rect.reset();
  try {
    _sync_monitor();
  } catch (...) {
    _cx.log_exception("monitor");
  }
}

void PlayerView::refresh_display() { _fs_state.reset(); }

std::optional<tavlo_player::Rect> PlayerView::monitor_box() const {
  try {
    if (!_monitor.exists()) return std::nullopt;
    return tavlo_player::Rect{
        static_cast<int>(_monitor.winfo_int("rootx")), static_cast<int>(_monitor.winfo_int("rooty")),
        static_cast<int>(_monitor.winfo_int("width")), static_cast<int>(_monitor.winfo_int("height"))};
  } catch (const tk::Error&) {
    return std::nullopt;
  }
}

double PlayerView::loading_until() const { return _browser ? _browser->loading_until() : 0.0; }

void PlayerView::free_button(bool open) {
  _cx.configure(_free_btn, {{"-text", open ? "\u29C9  Dock" : "\u29C9  Float"}});
}

}  // namespace vistrel
