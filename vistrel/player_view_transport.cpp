// Transport commands and the display of what the player does, shared by the
// main buttons and the floating set of full-screen mode.
#include <cmath>

#include "vistrel/app.h"
#include "vistrel/player_view_text.h"

namespace vistrel {

namespace {

std::string c(std::string_view farbe) { return std::string(farbe); }

}  // namespace

// Never throws. Zero stands for the first frame as well as for no open clip or a failed query, so
// callers that must tell these apart have to check is_open() themselves.
std::int64_t App::current_frame() {
  try {
    return player && player->is_open() ? player->current_frame() : 0;
  } catch (...) {
    return 0;
  }
}

void App::toggle_play() {
  if (!player || !player->is_open()) return;
  if (player->is_playing())
    player->pause();
  else
    player->play(speed);
}

void App::step(int n) {
  if (!player || !player->is_open()) return;
  player->step(n);
  // step(1) lights step_fwd and shows "+1"; step(-5) lights step_back and shows "-5".
  _fs_flash(n > 0 ? "step_fwd" : "step_back", textf("%+d", n));
}

void App::shuttle(bool vor) {
  if (!player || !player->is_open()) return;
  const double rate = player->shuttle(vor);
  say(textf("Speed %+.0fx", rate));
}

void App::set_speed(double v) {
  // Stored and saved before the engine is touched, so the choice survives a failing play().
  speed = v;
  prefs["speed"] = v;
  save_prefs();
  if (_speed_menu) _speed_menu.set(textf("%g\u00D7", speed));
  try {
    // A paused clip stays paused; toggle_play() passes the stored speed when it starts again.
    if (player && player->is_open() && player->is_playing()) player->play(speed);
  } catch (...) {
    _log("speed");
  }
  _fs_state.reset();
  say(textf("Speed %g\u00D7", speed));
}

void App::_fs_show_state() {
  if (!player) return;
  // While a flash is on, its text and colour must not be painted over.
  if (_flash_bis > jetzt_sekunden_view()) return;
  double rate = 0.0;
  try {
    rate = player->rate();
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
  // Widgets are only touched when the display would change.
  if (_fs_state == zustand) return;
  _fs_state = zustand;

  // At rate 1 or -1 only play is lit. At 2 fwd is lit as well, at -2 back.
  const bool schnell = spielt && std::fabs(std::fabs(rate) - 1.0) > 0.01;
  _set(_speed_lbl, {{"-text", text}});
  _set(_fs_speed, {{"-text", text}});
  for (auto* satz : {&_buttons, &_fs_btns}) {
    // A set may lack a button; null then skips it.
    auto knopf = [&](const char* key) -> const tk::Pill* {
      auto it = satz->find(key);
      return it == satz->end() ? nullptr : &it->second;
    };
    if (auto* p = knopf("play"))
      _set(*p, {{"-fill", c(spielt ? ACCENT : CARD)}, {"-hover", c(spielt ? ACCENT_H : CARD_HOV)}});
    if (auto* p = knopf("back")) _set(*p, {{"-fill", c(schnell && rate < 0 ? ACCENT : CARD)}});
    if (auto* p = knopf("fwd")) _set(*p, {{"-fill", c(schnell && rate > 0 ? ACCENT : CARD)}});
    if (auto* p = knopf("step_back")) _set(*p, {{"-fill", c(CARD)}});
    if (auto* p = knopf("step_fwd")) _set(*p, {{"-fill", c(CARD)}});
  }
}

void App::_fs_flash(const std::string& key, const std::string& text) {
  for (auto* satz : {&_buttons, &_fs_btns}) {
    auto it = satz->find(key);
    if (it != satz->end()) _set(it->second, {{"-fill", c(ACCENT)}});
  }
  if (!text.empty()) {
    _set(_speed_lbl, {{"-text", text}});
    _set(_fs_speed, {{"-text", text}});
  }
  // The block lasts 220 ms and the timer below 240 ms, so the block has run out when the display
  // is restored.
  _flash_bis = jetzt_sekunden_view() + 0.22;
  // A newer flash keeps its own full time: the older end is dropped.
  if (_flash_job != 0) tk().after_cancel(_flash_job);
  _flash_job = tk().after(240, [this] {
    // Cleared first, so that a later flash does not cancel a timer that has already fired.
    _flash_job = 0;
    _flash_ende();
  });
}

void App::_flash_ende() {
  _flash_bis = 0.0;
  // The flash painted over the labels without changing _fs_state. Without the reset an unchanged
  // state would return early and leave the flash standing.
  _fs_state.reset();
  _fs_show_state();
}

}  // namespace vistrel
