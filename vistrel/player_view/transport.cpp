// Transport commands and the display of what the player does, shared by the
// main buttons and the floating set of full-screen mode.
#include <cmath>

#include "vistrel/player_view/player_view.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/web_route.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/base/palette.h"
#include "vistrel/base/text.h"

namespace vistrel {

// Falls back to frame 0 when no clip is open or the player throws, so callers need no handling of
// their own.
std::int64_t PlayerView::current_frame() {
  try {
    return _player && _player->is_open() ? _player->current_frame() : 0;
  } catch (...) {
    return 0;
  }
}

// Returns the web route while it reports itself due, else null. The play, step and shuttle
// commands ask here first and leave the local player alone when they get a route.
WebRoute* PlayerView::_web_front() {
  WebRoute& web = _routes.web();
  return web.web_due() ? &web : nullptr;
}

void PlayerView::toggle_play() {
  if (auto* web = _web_front()) {
    web->toggle_play();
    return;
  }
  if (!_player || !_player->is_open()) return;
  if (_player->is_playing())
    _player->pause();
  else
    _player->play(_cx.prefs().speed);
}

// Steps `n` frames, negative for backwards, and flashes the matching button with the signed count,
// such as "+1" or "-1".
void PlayerView::step(int n) {
  if (auto* web = _web_front()) {
    web->step(n);
    fs_flash(n > 0 ? "step_fwd" : "step_back", textf("%+d", n));
    return;
  }
  if (!_player || !_player->is_open()) return;
  _player->step(n);
  fs_flash(n > 0 ? "step_fwd" : "step_back", textf("%+d", n));
}

void PlayerView::shuttle(bool forwards) {
  if (auto* web = _web_front()) {
    web->shuttle(forwards);
    return;
  }
  if (!_player || !_player->is_open()) return;
  const double rate = _player->shuttle(forwards);
  // Remembered word for word, because `_speed_in_status` compares it with the status line to see
  // whether the message is still its own.
  _speed_said = textf("Speed %+.0fx", rate);
  _cx.say(_speed_said);
}

// Keeps a shuttle message true while it is still on display: "Speed +2x" becomes "Speed +4x" when
// the rate changes, or "Paused" when playback stops. An empty `_speed_said` means there is nothing
// to follow.
void PlayerView::_speed_in_status(double rate, bool playing) {
  if (_speed_said.empty()) return;
  std::string shown;
  try {
    shown = _cx.status_line().cget("-text");
  } catch (const tk::Error&) {
    return;
  }
  // Another message has come since: it stays.
  if (shown != _speed_said) {
    _speed_said.clear();
    return;
  }
  // A run that stopped (a key, the end of the clip) or changed its speed.
  const std::string now = playing ? textf("Speed %+gx", rate) : std::string("Paused");
  if (now == shown) return;
  _cx.say(now);
  // After "Paused" the following ends, so a later start does not overwrite the status line.
  _speed_said = playing ? now : std::string();
}

void PlayerView::set_speed(double v) {
  _cx.prefs().speed = v;
  _cx.remember_pref("speed", v);
  _cx.save_prefs();
  if (_speed_menu) _speed_menu.set(textf("%g\u00D7", _cx.prefs().speed));
  try {
    // Only a running clip is restarted at the new rate; a paused one stays paused and takes the
    // speed from the preferences at the next `toggle_play`.
    if (_player && _player->is_open() && _player->is_playing()) _player->play(_cx.prefs().speed);
  } catch (...) {
    _cx.log_exception("speed");
  }
  _fs_state.reset();
  _cx.say(textf("Speed %g\u00D7", _cx.prefs().speed));
}

// Shows the player's rate on the labels and buttons, and does nothing if the state equals the last
// one shown. At rate -2 the text is "-2×", "play" and "back" take the accent colour and "fwd"
// stays plain. At 1× in either direction only "play" is lit.
void PlayerView::fs_show_state() {
  if (!_player) return;
  // A running flash keeps its colour and text; `_flash_ende` repaints once it is over.
  if (_flash_until > now_seconds_view()) return;
  double rate = 0.0;
  try {
    rate = _player->rate();
  } catch (...) {
    rate = 0.0;
  }
  const bool plays = std::fabs(rate) > 0.01;
  std::string text;
  if (!plays)
    text = "\u2016";
  else if (std::fabs(std::fabs(rate) - 1.0) <= 0.01)
    text = rate > 0 ? "1\u00D7" : "-1\u00D7";
  else
    text = textf("%+g\u00D7", rate);
  const auto state = std::make_tuple(text, plays, rate > 0);
  if (_fs_state == state) return;
  _fs_state = state;
  _speed_in_status(rate, plays);

  const bool fast = plays && std::fabs(std::fabs(rate) - 1.0) > 0.01;
  _cx.configure(_speed_lbl, {{"-text", text}});
  _full_screen.show_tempo(text);
  // The main buttons, then the floating set's: the same colours for both.
  for (const bool floating : {false, true}) {
    auto set = [&](const char* key, std::initializer_list<std::pair<std::string_view, std::string>> options) {
      if (floating) {
        _full_screen.set_button(key, options);
      } else if (auto it = _buttons.find(key); it != _buttons.end()) {
        _cx.configure(it->second, options);
      }
    };
    set("play", {{"-fill", c(plays ? ACCENT : CARD)}, {"-hover", c(plays ? ACCENT_H : CARD_HOV)}});
    set("back", {{"-fill", c(fast && rate < 0 ? ACCENT : CARD)}});
    set("fwd", {{"-fill", c(fast && rate > 0 ? ACCENT : CARD)}});
    set("step_back", {{"-fill", c(CARD)}});
    set("step_fwd", {{"-fill", c(CARD)}});
  }
}

void PlayerView::fs_flash(const std::string& key, const std::string& text) {
  if (auto it = _buttons.find(key); it != _buttons.end()) _cx.configure(it->second, {{"-fill", c(ACCENT)}});
  _full_screen.set_button(key, {{"-fill", c(ACCENT)}});
  if (!text.empty()) {
    _cx.configure(_speed_lbl, {{"-text", text}});
    _full_screen.show_tempo(text);
  }
  // The block ends at 220 ms, shortly before the timer fires at 240 ms. `_flash_job` is 0 whenever
  // no timer is pending.
  _flash_until = now_seconds_view() + 0.22;
  // A newer flash keeps its own full time: the older end is dropped.
  if (_flash_job != 0) _cx.tk().after_cancel(_flash_job);
  _flash_job = _cx.tk().after(240, [this] {
    _flash_job = 0;
    _flash_ende();
  });
}

void PlayerView::_flash_ende() {
  // Both resets have to come before the repaint: the first lifts the flash block, the second
  // defeats the comparison with the last state, which the flash did not touch. The repaint then
  // returns the step buttons to their plain colour.
  _flash_until = 0.0;
  _fs_state.reset();
  fs_show_state();
}

}  // namespace vistrel
