// The player view's life: making the level reader and the engine, the link to the
// browser, the tick's level step and the engine's part of the shutdown.
#include "vistrel/player_view/player_view.h"

#include <algorithm>
#include <cstdio>

#include "vistrel/player_view/speaker_icon.h"

namespace vistrel {

PlayerView::PlayerView(Context& cx, Routes& routes, FullScreen& full_screen, MonitorWindow& monitor_window,
                       bool with_player)
    : _cx(cx), _routes(routes), _full_screen(full_screen), _monitor_window(monitor_window) {
  const double volume = _cx.prefs().volume;
  _volume_before_mute = volume > 0.0 ? volume : 0.7;
  if (const auto* api = _cx.levels_api()) {
    try {
      _levels = api->make_level_reader();
      _levels_ready = std::make_unique<Mailbox<bool>>([this] { _levels_arrived(); });
      _levels->on_ready([box = _levels_ready->box()] { box->post(true); });
    } catch (const std::exception& e) {
      std::fprintf(stderr, "LevelReader: %s\n", e.what());
    }
  }
  if (with_player) {
    try {
      tavlo_player::register_pro_video();
      _player = tavlo_player::make_player();
    } catch (const std::exception&) {
      std::fprintf(stderr, "Player: %s\n", describe(std::current_exception()).c_str());
      _player.reset();
    }
  }
}

PlayerView::~PlayerView() {
  // Readers still under way drop their answers.
  _load_newest->store(~std::uint64_t{0});
  _player.reset();
  release_level();
}

void PlayerView::connect(Browser& browser, std::function<void()> open_settings, std::function<void()> clip_loaded) {
  _browser = &browser;
  _open_settings = std::move(open_settings);
  _clip_loaded = std::move(clip_loaded);
}

void PlayerView::collect_level() {
  fetch_load_results();  // the waker's answer, should its pipe be missing
  // The rings so far: the collect below answers them.
  if (_levels_ready) _levels_ready->empty();
  if (_levels) _levels->collect();
}

void PlayerView::_levels_arrived() {
  try {
    _levels_ready->empty();
    if (!_levels || _levels->collect() == 0) return;
    // The lamps show what arrived now instead of on the next tick.
    if (_project && _player && _player->is_open()) _update_lamps(_seconds_of(current_frame()));
  } catch (...) {
    _cx.log_exception("levels");
  }
}

double PlayerView::_seconds_of(std::int64_t picture) const {
  return static_cast<double>(picture) / std::max(1.0, _project->real_fps);
}

void PlayerView::close_engine() {
  if (_player) _player->close();
}

void PlayerView::pause_level() {
  if (!_levels) return;
  _levels->stop();
  _levels->on_ready({});  // the shutdown takes no more levels
}

void PlayerView::release_engine() { _player.reset(); }

void PlayerView::release_level() {
  if (_levels) _levels->on_ready({});
  _levels.reset();
}

}  // namespace vistrel
