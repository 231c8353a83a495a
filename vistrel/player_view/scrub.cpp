// The scrub bar: a trough with a marker at the current frame; pressing and
// dragging seeks, releasing resumes playback at 1× if the clip was playing.
#include <algorithm>

#include "vistrel/player_view/player_view.h"
#include "vistrel/base/palette.h"

namespace vistrel {

void PlayerView::_draw_scrub(bool force) {
  const tk::Widget& cv = _scrub_canvas;
  if (!cv.exists()) return;
  const int breite = static_cast<int>(cv.winfo_int("width"));
  if (breite < 20) return;
  const std::int64_t bild = _project ? current_frame() : 0;
  const auto zustand = std::make_tuple(breite, _project ? _clip_serie : std::uint64_t{0}, bild);
  if (!force && _scrub_state == zustand) return;
  cv.call("delete", "all");
  cv.call("create", "rectangle", 0, 8, breite, 15, "-fill", c(TROUGH), "-outline", "");
  if (_project && _project->total_frames > 0) {
    const double anteil = std::clamp(static_cast<double>(bild) / static_cast<double>(_project->total_frames), 0.0, 1.0);
    const double x = 6 + anteil * std::max(1, breite - 12);
    cv.call("create", "line", x, 3, x, 19, "-fill", c(MARK), "-width", 2);
    cv.call("create", "polygon", x - 6, 2, x + 6, 2, x, 10, "-fill", c(MARK), "-outline", "");
  }
  _scrub_state = zustand;
}

std::int64_t PlayerView::_scrub_bild(int x) {
  int breite = 1;
  try {
    breite = std::max(1, static_cast<int>(_scrub_canvas.winfo_int("width")));
  } catch (const tk::Error&) {
  }
  const long long gesamt = std::max(1LL, _project ? _project->total_frames : 1LL);
  const double anteil = std::clamp(static_cast<double>(x) / breite, 0.0, 1.0);
  return static_cast<std::int64_t>(anteil * static_cast<double>(gesamt - 1));
}

void PlayerView::_scrub_druck(int x) {
  if (!_project || !_player || !_player->is_open()) return;
  _scrub_was_playing = _player->is_playing();
  _player->pause();
  _scrubbing = true;
  _player->seek_frame(_scrub_bild(x));
}

void PlayerView::_scrub_zug(int x) {
  if (!_scrubbing || !_player || !_player->is_open()) return;
  _player->seek_frame(_scrub_bild(x));
}

void PlayerView::_scrub_los() {
  if (!_scrubbing) return;
  _scrubbing = false;
  // Playback resumes at normal speed, whatever ran before the drag.
  if (_scrub_was_playing && _player && _player->is_open()) _player->play(1.0);
  _scrub_was_playing = false;
}

}  // namespace vistrel
