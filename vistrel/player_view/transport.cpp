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

std::int64_t PlayerView::current_frame() {
  try {
    return _player && _player->is_open() ? _player->current_frame() : 0;
  } catch (...) {
    return 0;
  }
}

WebRoute* PlayerView::_web_vorn() {
  WebRoute& web = _routes.web();
  return web._web_faellig() ? &web : nullptr;
}

void PlayerView::toggle_play() {
  if (auto* web = _web_vorn()) {
    web->toggle_play();
    return;
  }
  if (!_player || !_player->is_open()) return;
  if (_player->is_playing())
    _player->pause();
  else
    _player->play(_cx.prefs().speed);
}

void PlayerView::step(int n) {
  if (auto* web = _web_vorn()) {
    web->step(n);
    _fs_flash(n > 0 ? "step_fwd" : "step_back", textf("%+d", n));
    return;
  }
  if (!_player || !_player->is_open()) return;
  _player->step(n);
  _fs_flash(n > 0 ? "step_fwd" : "step_back", textf("%+d", n));
}

void PlayerView::shuttle(bool vor) {
  if (auto* web = _web_vorn()) {
    web->shuttle(vor);
    return;
  }
  if (!_player || !_player->is_open()) return;
  const double rate = _player->shuttle(vor);
  _speed_said = textf("Speed %+.0fx", rate);
  _cx.say(_speed_said);
}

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
  _speed_said = playing ? now : std::string();
}

void PlayerView::set_speed(double v) {
  _cx.prefs().speed = v;
  _cx.pref_merken("speed", v);
  _cx.save_prefs();
  if (_speed_menu) _speed_menu.set(textf("%g\u00D7", _cx.prefs().speed));
  try {
    if (_player && _player->is_open() && _player->is_playing()) _player->play(_cx.prefs().speed);
  } catch (...) {
    _cx._log("speed");
  }
  _fs_state.reset();
  _cx.say(textf("Speed %g\u00D7", _cx.prefs().speed));
}

void PlayerView::_fs_show_state() {
  if (!_player) return;
  if (_flash_bis > jetzt_sekunden_view()) return;
  double rate = 0.0;
  try {
    rate = _player->rate();
  } catch (...) {
    rate = 0.0;
  }
  const bool spielt = std::fabs(rate) > 0.01;
  std::string text;
  if (!spielt)
    text = "\u2016";
  else if (std::fabs(std::fabs(rate) - 1.0) <= 0.01)
    text = rate > 0 ? "1\u00D7" : "-1\u00D7";
  else
    text = textf("%+g\u00D7", rate);
  const auto zustand = std::make_tuple(text, spielt, rate > 0);
  if (_fs_state == zustand) return;
  _fs_state = zustand;
  _speed_in_status(rate, spielt);

  const bool schnell = spielt && std::fabs(std::fabs(rate) - 1.0) > 0.01;
  _cx._set(_speed_lbl, {{"-text", text}});
  _full_screen.tempo_zeigen(text);
  // The main buttons, then the floating set's: the same colours for both.
  for (const bool schwebend : {false, true}) {
    auto setzen = [&](const char* key, std::initializer_list<std::pair<std::string_view, std::string>> options) {
      if (schwebend) {
        _full_screen.knopf_setzen(key, options);
      } else if (auto it = _buttons.find(key); it != _buttons.end()) {
        _cx._set(it->second, options);
      }
    };
    setzen("play", {{"-fill", c(spielt ? ACCENT : CARD)}, {"-hover", c(spielt ? ACCENT_H : CARD_HOV)}});
    setzen("back", {{"-fill", c(schnell && rate < 0 ? ACCENT : CARD)}});
    setzen("fwd", {{"-fill", c(schnell && rate > 0 ? ACCENT : CARD)}});
    setzen("step_back", {{"-fill", c(CARD)}});
    setzen("step_fwd", {{"-fill", c(CARD)}});
  }
}

void PlayerView::_fs_flash(const std::string& key, const std::string& text) {
  if (auto it = _buttons.find(key); it != _buttons.end()) _cx._set(it->second, {{"-fill", c(ACCENT)}});
  _full_screen.knopf_setzen(key, {{"-fill", c(ACCENT)}});
  if (!text.empty()) {
    _cx._set(_speed_lbl, {{"-text", text}});
    _full_screen.tempo_zeigen(text);
  }
  _flash_bis = jetzt_sekunden_view() + 0.22;
  // A newer flash keeps its own full time: the older end is dropped.
  if (_flash_job != 0) _cx.tk().after_cancel(_flash_job);
  _flash_job = _cx.tk().after(240, [this] {
    _flash_job = 0;
    _flash_ende();
  });
}

void PlayerView::_flash_ende() {
  _flash_bis = 0.0;
  _fs_state.reset();
  _fs_show_state();
}

}  // namespace vistrel
