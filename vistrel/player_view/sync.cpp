// Keeping the engine's picture window exactly over the monitor area while the
// window moves, resizes and the wall is dragged; and the tick's clip display.
#include <algorithm>

#include "vistrel/player_view/player_view.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/screen_modes/monitor_window.h"
#include "vistrel/base/geometry.h"
#include "vistrel/base/text.h"

namespace vistrel {

void PlayerView::_sync_monitor() {
  if (!_player || !_player->is_open() || _player->is_fullscreen()) return;
  // With the monitor window open the picture sits over its picture area.
  const tk::Widget& area = free() ? _monitor_window.area() : _monitor;
  int x = 0, y = 0, b = 0, h = 0;
  try {
    if (!area.exists()) return;
    x = static_cast<int>(area.winfo_int("rootx"));
    y = static_cast<int>(area.winfo_int("rooty"));
    b = static_cast<int>(area.winfo_int("width"));
    h = static_cast<int>(area.winfo_int("height"));
  } catch (const tk::Error&) {
    return;
  }
  if (b < 8 || h < 8) return;
  tavlo_player::Rect r{x, y, b, h};
  if (_project && _project->width > 0 && _project->height > 0) {
    // The picture's shape as shown: anamorphic material is wider than stored.
    const double aspect = _player->info().display_aspect;
    const double width = aspect > 0.0 ? _project->height * aspect : _project->width;
    const auto [dx, dy, w, hh] = fit_in(width, _project->height, b, h);
    r = {x + dx, y + dy, w, hh};
  }
  if (_last_rect == r) return;
  _last_rect = r;
  try {
    _player->set_dock_rect(r.x, r.y, r.w, r.h);
  } catch (...) {
    _cx.log_exception("monitor");
  }
}

void PlayerView::window_configured(tk::Event& e) {
  // The event fires for every child too; only the window itself counts.
  if (e.widget != ".") return;
  _sync_bald();
}

void PlayerView::_sync_bald() {
  if (_sync_scheduled) return;
  _sync_scheduled = true;
  try {
    _cx.tk().after_idle([this] { _sync_now(); });
  } catch (...) {
    _sync_scheduled = false;
  }
}

void PlayerView::_sync_now() {
  _sync_scheduled = false;
  ++_sync_runs;
  try {
    _sync_monitor();
  } catch (...) {
    _cx.log_exception("monitor");
  }
}

void PlayerView::tick_clip() {
  if (!_project || !_player || !_player->is_open()) return;
  // Lets the engine finish on this thread what its threads announced (a shuttle
  // run that reached an end gives its picture back to mpv).
  _player->drain_wakeup();
  const std::int64_t picture = current_frame();
  std::string tc;
  try {
    tc = _project->tc(picture);
  } catch (...) {
    _cx.log_exception("tick");
  }
  if (!tc.empty() && tc != _tc_text) {
    _tc_text = tc;
    _cx.configure(_tc_big, {{"-text", tc}});
  }
  const double seconds = _seconds_of(picture);
  std::string value = tavlo_core::fmt_dur(seconds), length = tavlo_core::fmt_dur(_project->duration());
  if (value != _pos_value || length != _pos_length) {
    _pos_value = std::move(value);
    _pos_length = std::move(length);
    _show_position();
  }
  _sync_monitor();
  _update_lamps(seconds);
  if (!tc.empty()) _full_screen.show_tc(tc);
}

}  // namespace vistrel
