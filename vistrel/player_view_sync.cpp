// Keeping the engine's picture window exactly over the monitor area while the
// window moves, resizes and the wall is dragged; and the tick's clip display.
#include <algorithm>

#include "vistrel/app.h"
#include "vistrel/player_view_text.h"

namespace vistrel {

void App::_sync_monitor() {
  if (!player || !player->is_open() || player->is_fullscreen()) return;
  // The monitor window's picture area joins here with the free mode.
  const tk::Widget& flaeche = _monitor;
  int x = 0, y = 0, b = 0, h = 0;
  try {
    if (!flaeche.exists()) return;
    x = static_cast<int>(flaeche.winfo_int("rootx"));
    y = static_cast<int>(flaeche.winfo_int("rooty"));
    b = static_cast<int>(flaeche.winfo_int("width"));
    h = static_cast<int>(flaeche.winfo_int("height"));
  } catch (const tk::Error&) {
    return;
  }
  if (b < 8 || h < 8) return;
  tavlo_player::Rect r{x, y, b, h};
  if (project && project->width > 0 && project->height > 0) {
    const auto [dx, dy, w, hh] = passe_ein(project->width, project->height, b, h);
    r = {x + dx, y + dy, w, hh};
  }
  if (_last_rect == r) return;
  _last_rect = r;
  try {
    player->set_dock_rect(r.x, r.y, r.w, r.h);
  } catch (...) {
    _log("monitor");
  }
}

void App::_fenster_konfiguriert(tk::Event& e) {
  // The event fires for every child too; only the window itself counts.
  if (e.widget != ".") return;
  _sync_bald();
}

void App::_sync_bald() {
  if (_sync_geplant) return;
  _sync_geplant = true;
  try {
    tk().after_idle([this] { _sync_jetzt(); });
  } catch (...) {
    _sync_geplant = false;
  }
}

void App::_sync_jetzt() {
  _sync_geplant = false;
  ++_sync_laeufe;
  try {
    _sync_monitor();
  } catch (...) {
    _log("monitor");
  }
}

void App::_tick_clip() {
  if (!project || !player || !player->is_open()) return;
  const std::int64_t bild = current_frame();
  std::string tc;
  try {
    tc = project->tc(bild);
  } catch (...) {
    _log("tick");
  }
  if (!tc.empty() && tc != _tc_text) {
    _tc_text = tc;
    _set(_tc_big, {{"-text", tc}});
  }
  const double sekunden = static_cast<double>(bild) / std::max(1.0, project->real_fps);
  std::string pos = tavlo_core::fmt_dur(sekunden) + " / " + tavlo_core::fmt_dur(project->duration());
  if (pos != _pos_text) {
    _pos_text = pos;
    _set(_pos_lbl, {{"-text", pos}});
  }
  _sync_monitor();
  _update_lamps(sekunden);
  if (!tc.empty() && _fs_tc) _set(_fs_tc, {{"-text", tc}});
}

}  // namespace vistrel
