// The web-format player's glue: opening over the player column, following the
// main window, the per-tick events, the transport and closing; and the routes'
// two questions about it (can it show a clip, Ctrl+W).
#include "vistrel/routes/web_route.h"

#include <cstdio>
#include <exception>

#include "vistrel/base/names.h"
#include "vistrel/routes/player_for_routes.h"
#include "vistrel/base/text.h"
#include "vistrel/routes/routes.h"
#include "vistrel/base/palette.h"

namespace vistrel {

namespace {

constexpr int TO_FRONT_MS = 150;                                  // after the offer's window has gone
constexpr std::array<int, 3> TO_FRONT_FREE_MS = {120, 400, 900};  // when docking failed
constexpr int MIN_B = 40, MIN_H = 30;                             // a smaller column is not covered

void report(const std::string& text) { std::fprintf(stderr, "  [vistrelweb] %s\n", text.c_str()); }

// The window's palette under the page's colour names.
vistrelweb::Colours colours() {
  auto s = [](std::string_view v) { return std::string(v); };
  return {{"BG", s(BG)},         {"PANEL", s(PANEL)},   {"CARD", s(CARD)},     {"CARD_HOV", s(CARD_HOV)},
          {"BORDER", s(BORDER)}, {"TROUGH", s(TROUGH)}, {"ACCENT", s(ACCENT)}, {"TXT", s(TXT)},
          {"DIM", s(DIM)},       {"MARK", s(MARK)}};
}

}  // namespace

WebRoute::WebRoute(Context& cx) : _cx(cx) {}

// Timers go first because their callbacks hold `this`, and end() does not cancel them.
WebRoute::~WebRoute() {
  _cancel_timer();
  end();
}

void WebRoute::connect(PlayerForRoutes& player_view) { _player_view = &player_view; }

double WebRoute::_web_fps(const std::string& path) const {
  const auto* api = _cx.web_api();
  if (!api) return 25.0;
  try {
    return api->web_fps(path);
  } catch (...) {
    return 25.0;
  }
}

// The web view opens first; only then is the engine paused and the route marked active. Each early
// return leaves _active and _space untouched, so a failed open does not stop the engine's
// playback.
bool WebRoute::offer_web(const std::string& path) {
  const auto* api = _cx.web_api();
  if (!api) {
    _cx.say("Web player module not loaded \u2014 see the start-up lines in the terminal.", true);
    return false;
  }
  bool open = false;
  try {
    // Kept between clips: close_web leaves the object for the next open, while end() drops it and
    // the next offer makes a new one.
    if (!_player) _player = api->make_web_player(colours(), 25.0, "");
    const double fps = _web_fps(path);
    report(textf("Web player: %s at %.3f fps", path.c_str(), fps));
    open = _player->open(path, fps, "Vistrel Web \u00B7 " + display_name(path), true, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Web player: %s\n", describe(std::current_exception()).c_str());
    _cx.say(textf("Web player failed: %s", e.what()), true);
    return false;
  }
  if (!open) {
    _cx.say("Web player could not open this file \u2014 see terminal.", true);
    return false;
  }
  if (_player_view) {
    // A failing pause is only logged; the web view is already open and stays.
    try {
      if (auto* engine = _player_view->player(); engine && engine->is_open() && engine->is_playing()) engine->pause();
    } catch (...) {
      _cx.log_exception("web player");
    }
  }
  // _dock_web does nothing until _active is set. Clearing _space forgets the place of an earlier
  // clip, so web_due goes on docking until an attempt succeeds.
  _active = true;
  _space.reset();
  _dock_web();
  _attach_to_main_window();
  _to_front_in(TO_FRONT_MS);
  _cx.say("Web player \u2014 playback and stepping work; audio meters, timecode and scrubbing do not.", true);
  if (_player_view) _player_view->monitor_hint("web player (limited)");
  return true;
}

// Empty means the column cannot be measured: no player view connected, the widget gone, or a Tk
// error. Callers then leave the web view where it is.
std::optional<std::array<int, 4>> WebRoute::_column() const {
  if (!_player_view) return std::nullopt;
  const tk::Widget& column = _player_view->column();
  try {
    if (!column.exists()) return std::nullopt;
    return std::array<int, 4>{static_cast<int>(column.winfo_int("rootx")), static_cast<int>(column.winfo_int("rooty")),
                              static_cast<int>(column.winfo_int("width")),
                              static_cast<int>(column.winfo_int("height"))};
  } catch (const tk::Error&) {
    return std::nullopt;
  }
}

// The place is remembered only when take_space accepts it. A column 40 wide fails the <= test; 41
// by 31 is the smallest that passes. Until then _space stays empty and web_due tries again.
void WebRoute::_dock_web() {
  if (!_active || !_player) return;
  const auto r = _column();
  if (!r || (*r)[2] <= MIN_B || (*r)[3] <= MIN_H) return;
  if (_player->take_space((*r)[0], (*r)[1], (*r)[2], (*r)[3])) _space = r;
}

void WebRoute::_attach_to_main_window() {
  // Transient for the main window: the window manager keeps it above the main
  // window and takes it along when the main window is iconified.
  bool ok = false;
  try {
    // Tk gives the frame's id as text such as "0x3a00007"; base 0 lets stoul take the prefix. Text
    // that is no number throws, and like an id of 0 leads to the lookup by title.
    const std::string frame = _cx.tk().call("wm", "frame", ".");
    const unsigned long xid = std::stoul(frame, nullptr, 0);
    ok = xid != 0 && _player->attach_to_window(xid);
  } catch (...) {
    ok = false;
  }
  if (!ok) ok = _player->attach_to_host(win_title());
  if (!ok) {
    report("web window stays free: the main window was not found");
    for (int ms : TO_FRONT_FREE_MS) _to_front_in(ms);
  }
}

// The id is kept so that _cancel_timer can stop a pending raise; ids that have fired also stay
// listed until then. If Tk refuses the timer, the raise is dropped.
void WebRoute::_to_front_in(int ms) {
  try {
    _timer.push_back(_cx.tk().after(ms, [this] { _web_to_front(); }));
  } catch (const tk::Error&) {
  }
}

void WebRoute::_cancel_timer() {
  for (auto id : _timer) {
    try {
      _cx.tk().after_cancel(id);
    } catch (...) {
    }
  }
  _timer.clear();
}

// A raise may fire after end(), which leaves timers pending, so the state is tested again here.
void WebRoute::_web_to_front() {
  if (_active && _player && _player->is_open()) _player->to_front();
}

bool WebRoute::web_due() {
  if (!_active || !_player) return false;
  // Events are read before is_open, so a helper's fault is said before the route goes inactive.
  for (const auto& e : _player->poll()) {
    if (e.art == vistrelweb::WebEvent::Art::Fault) {
      report(e.text);
      _cx.say(e.text, true);
    }
  }
  if (!_player->is_open()) {
    // Closed with its close button, or its helper failed: the engine takes over.
    _inactive();
    return false;
  }
  // Docked: it goes where the player column goes when the main window moves or resizes.
  const auto r = _column();
  // The helper is asked only when the column has changed and is large enough. _space follows only
  // an accepted move, so a refused one is tried again on the next call.
  if (_space && r && *r != *_space && (*r)[2] > MIN_B && (*r)[3] > MIN_H &&
      _player->set_frame_rect((*r)[0], (*r)[1], (*r)[2], (*r)[3]))
    _space = r;
  if (!_space) _dock_web();
  return true;
}

// The common part of web_due and close_web: cancelling the timers keeps a late raise of this clip
// from reaching the next one.
void WebRoute::_inactive() {
  _active = false;
  _space.reset();
  _cancel_timer();
  if (_player_view) _player_view->monitor_hint("");
}

void WebRoute::close_web() {
  _inactive();
  if (_player) _player->close();
}

void WebRoute::end() {
  _active = false;
  _space.reset();
  if (_player) _player->end();
  _player.reset();
}

// These test only that a player exists, not that the route is active: after close_web the object
// still gets the command, and its answer decides.
bool WebRoute::toggle_play() { return _player && _player->toggle_play(); }
bool WebRoute::step(int n) { return _player && _player->step(n); }
bool WebRoute::shuttle(bool vor) { return _player && _player->shuttle(vor); }
bool WebRoute::set_volume(double value) { return _player && _player->set_volume(value); }

// ---------------------------------------------------------------- the routes' side

std::pair<bool, std::string> Routes::_web_possible(const std::string& path, const std::string& codec) const {
  const auto* api = _cx.web_api();
  if (!api) return {false, "web player module not loaded"};
  try {
    return api->can_play(path, codec);
  } catch (...) {
    return {false, describe(std::current_exception())};
  }
}

void Routes::web_player_now() {
  // Three cases count as no clip: no player view connected, no project, or a project with an empty
  // media path.
  const auto* project = _player_view ? &_player_view->project() : nullptr;
  if (!project || !*project || (*project)->media_path.empty()) {
    _cx.say("No clip selected.", true);
    return;
  }
  const std::string path = (*project)->media_path;
  const auto [works, reason] = _web_possible(path, (*project)->codec);
  if (!works) {
    _cx.say(textf("Web player cannot play this: %s", reason.c_str()), true);
    return;
  }
  _web->offer_web(path);
}

bool Routes::web_active() const { return _web->active(); }

void Routes::close_web() { _web->close_web(); }

void Routes::end_web() { _web->end(); }

}  // namespace vistrel
