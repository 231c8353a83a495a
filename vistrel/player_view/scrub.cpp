// The scrub bar: a trough with a marker at the current frame; pressing and
// dragging seeks, releasing resumes playback at 1× if the clip was playing.
#include <algorithm>

#include "vistrel/player_view/player_view.h"
#include "vistrel/base/palette.h"

namespace vistrel {

// Repaints the trough and marker only when width, clip series or frame differ from the last
// drawing, unless `force` is set. Without a project the series and frame count as 0, so the empty
// trough is drawn once and then left alone.
void PlayerView::draw_scrub(bool force) {
  const tk::Widget& cv = _scrub_canvas;
  if (!cv.exists()) return;
  const int width = static_cast<int>(cv.winfo_int("width"));
  if (width < 20) return;
  const std::int64_t picture = _project ? current_frame() : 0;
  const auto state = std::make_tuple(width, _project ? _clip_series : std::uint64_t{0}, picture);
  if (!force && _scrub_state == state) return;
  cv.call("delete", "all");
  cv.call("create", "rectangle", 0, 8, width, 15, "-fill", c(TROUGH), "-outline", "");
  if (_project && _project->total_frames > 0) {
    const double fraction =
        std::clamp(static_cast<double>(picture) / static_cast<double>(_project->total_frames), 0.0, 1.0);
    // The marker keeps 6 pixels from either end, so its 12-pixel-wide head is not cut off: at
    // width 212, frame 50 of 100 gives 6 + 0.5 * 200 = 106.
    const double x = 6 + fraction * std::max(1, width - 12);
    cv.call("create", "line", x, 3, x, 19, "-fill", c(MARK), "-width", 2);
    cv.call("create", "polygon", x - 6, 2, x + 6, 2, x, 10, "-fill", c(MARK), "-outline", "");
  }
  // Stored only after the drawing went through; an exception on the way leaves the old state, and
  // the next call tries again.
  _scrub_state = state;
}

// Maps a canvas x to a frame from 0 to total - 1. Positions outside the canvas are clamped, so a
// drag past the right edge stays on the last frame. With width 200 and 101 frames, x = 100 gives
// 0.5 * 100 = frame 50.
std::int64_t PlayerView::_scrub_picture(int x) {
  int width = 1;
  try {
    width = std::max(1, static_cast<int>(_scrub_canvas.winfo_int("width")));
  } catch (const tk::Error&) {
  }
  const long long total = std::max(1LL, _project ? _project->total_frames : 1LL);
  const double fraction = std::clamp(static_cast<double>(x) / width, 0.0, 1.0);
  return static_cast<std::int64_t>(fraction * static_cast<double>(total - 1));
}

void PlayerView::_scrub_pressed(int x) {
  if (!_project || !_player || !_player->is_open()) return;
  // Must be read before the pause below, or the release could not tell that the clip was running.
  _scrub_was_playing = _player->is_playing();
  _player->pause();
  _scrubbing = true;
  _player->seek_frame(_scrub_picture(x));
}

void PlayerView::_scrub_zug(int x) {
  if (!_scrubbing || !_player || !_player->is_open()) return;
  _player->seek_frame(_scrub_picture(x));
}

// Ends the drag even if the player was closed meanwhile; a release without an accepted press does
// nothing.
void PlayerView::_scrub_los() {
  if (!_scrubbing) return;
  _scrubbing = false;
  // Playback resumes at normal speed, whatever ran before the drag.
  if (_scrub_was_playing && _player && _player->is_open()) _player->play(1.0);
  _scrub_was_playing = false;
}

}  // namespace vistrel
