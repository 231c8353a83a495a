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

constexpr int NACH_VORN_MS = 150;                       // after the offer's window has gone
constexpr std::array<int, 3> NACH_VORN_FREI_MS = {120, 400, 900};  // when docking failed
constexpr int MIN_B = 40, MIN_H = 30;                   // a smaller column is not covered

void melde(const std::string& text) { std::fprintf(stderr, "  [vistrelweb] %s\n", text.c_str()); }

// The window's palette under the page's colour names.
vistrelweb::Farben farben() {
  auto s = [](std::string_view v) { return std::string(v); };
  return {{"BG", s(BG)},         {"PANEL", s(PANEL)},   {"CARD", s(CARD)}, {"CARD_HOV", s(CARD_HOV)},
          {"BORDER", s(BORDER)}, {"TROUGH", s(TROUGH)}, {"ACCENT", s(ACCENT)}, {"TXT", s(TXT)},
          {"DIM", s(DIM)},       {"MARK", s(MARK)}};
}

}  // namespace

WebRoute::WebRoute(Context& cx) : _cx(cx) {}

WebRoute::~WebRoute() {
  _timer_abbrechen();
  beenden();
}

void WebRoute::verbinden(PlayerForRoutes& player_view) { _player_view = &player_view; }

double WebRoute::_web_fps(const std::string& pfad) const {
  const auto* api = _cx.web_api();
  if (!api) return 25.0;
  try {
    return api->web_fps(pfad);
  } catch (...) {
    return 25.0;
  }
}

bool WebRoute::_web_anbieten(const std::string& pfad) {
  const auto* api = _cx.web_api();
  if (!api) {
    _cx.say("Web player module not loaded \u2014 see the start-up lines in the terminal.", true);
    return false;
  }
  bool offen = false;
  try {
    if (!_player) _player = api->make_web_player(farben(), 25.0, "");
    const double fps = _web_fps(pfad);
    melde(textf("Web player: %s at %.3f fps", pfad.c_str(), fps));
    offen = _player->open(pfad, fps, "Vistrel Web \u00B7 " + anzeige_name(pfad), true, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Web player: %s\n", describe(std::current_exception()).c_str());
    _cx.say(textf("Web player failed: %s", e.what()), true);
    return false;
  }
  if (!offen) {
    _cx.say("Web player could not open this file \u2014 see terminal.", true);
    return false;
  }
  if (_player_view) {
    try {
      if (auto* engine = _player_view->player(); engine && engine->is_open() && engine->is_playing()) engine->pause();
    } catch (...) {
      _cx._log("web player");
    }
  }
  _aktiv = true;
  _platz.reset();
  _web_andocken();
  _an_hauptfenster_haengen();
  _nach_vorn_in(NACH_VORN_MS);
  _cx.say("Web player \u2014 playback and stepping work; audio meters, timecode and scrubbing do not.", true);
  if (_player_view) _player_view->monitor_hinweis("web player (limited)");
  return true;
}

std::optional<std::array<int, 4>> WebRoute::_spalte() const {
  if (!_player_view) return std::nullopt;
  const tk::Widget& spalte = _player_view->spalte();
  try {
    if (!spalte.exists()) return std::nullopt;
    return std::array<int, 4>{static_cast<int>(spalte.winfo_int("rootx")), static_cast<int>(spalte.winfo_int("rooty")),
                              static_cast<int>(spalte.winfo_int("width")), static_cast<int>(spalte.winfo_int("height"))};
  } catch (const tk::Error&) {
    return std::nullopt;
  }
}

void WebRoute::_web_andocken() {
  if (!_aktiv || !_player) return;
  const auto r = _spalte();
  if (!r || (*r)[2] <= MIN_B || (*r)[3] <= MIN_H) return;
  if (_player->platz_nehmen((*r)[0], (*r)[1], (*r)[2], (*r)[3])) _platz = r;
}

void WebRoute::_an_hauptfenster_haengen() {
  // Transient for the main window: the window manager keeps it above the main
  // window and takes it along when the main window is iconified.
  bool ok = false;
  try {
    const std::string rahmen = _cx.tk().call("wm", "frame", ".");
    const unsigned long xid = std::stoul(rahmen, nullptr, 0);
    ok = xid != 0 && _player->an_fenster_haengen(xid);
  } catch (...) {
    ok = false;
  }
  if (!ok) ok = _player->an_wirt_haengen(win_title());
  if (!ok) {
    melde("web window stays free: the main window was not found");
    for (int ms : NACH_VORN_FREI_MS) _nach_vorn_in(ms);
  }
}

void WebRoute::_nach_vorn_in(int ms) {
  try {
    _timer.push_back(_cx.tk().after(ms, [this] { _web_nach_vorn(); }));
  } catch (const tk::Error&) {
  }
}

void WebRoute::_timer_abbrechen() {
  for (auto id : _timer) {
    try {
      _cx.tk().after_cancel(id);
    } catch (...) {
    }
  }
  _timer.clear();
}

void WebRoute::_web_nach_vorn() {
  if (_aktiv && _player && _player->is_open()) _player->nach_vorn();
}

bool WebRoute::_web_faellig() {
  if (!_aktiv || !_player) return false;
  for (const auto& e : _player->poll()) {
    if (e.art == vistrelweb::WebEreignis::Art::Stoerung) {
      melde(e.text);
      _cx.say(e.text, true);
    }
  }
  if (!_player->is_open()) {
    // Closed with its close button, or its helper failed: the engine takes over.
    _inaktiv();
    return false;
  }
  // Docked: it goes where the player column goes when the main window moves or resizes.
  const auto r = _spalte();
  if (_platz && r && *r != *_platz && (*r)[2] > MIN_B && (*r)[3] > MIN_H &&
      _player->set_frame_rect((*r)[0], (*r)[1], (*r)[2], (*r)[3]))
    _platz = r;
  if (!_platz) _web_andocken();
  return true;
}

void WebRoute::_inaktiv() {
  _aktiv = false;
  _platz.reset();
  _timer_abbrechen();
  if (_player_view) _player_view->monitor_hinweis("");
}

void WebRoute::web_schliessen() {
  _inaktiv();
  if (_player) _player->close();
}

void WebRoute::beenden() {
  _aktiv = false;
  _platz.reset();
  if (_player) _player->beenden();
  _player.reset();
}

bool WebRoute::toggle_play() { return _player && _player->toggle_play(); }
bool WebRoute::step(int n) { return _player && _player->step(n); }
bool WebRoute::shuttle(bool vor) { return _player && _player->shuttle(vor); }
bool WebRoute::set_volume(double wert) { return _player && _player->set_volume(wert); }

// ---------------------------------------------------------------- the routes' side

std::pair<bool, std::string> Routes::_web_moeglich(const std::string& pfad, const std::string& codec) const {
  const auto* api = _cx.web_api();
  if (!api) return {false, "web player module not loaded"};
  try {
    return api->kann_spielen(pfad, codec);
  } catch (...) {
    return {false, describe(std::current_exception())};
  }
}

void Routes::web_player_jetzt() {
  const auto* project = _player_view ? &_player_view->project() : nullptr;
  if (!project || !*project || (*project)->media_path.empty()) {
    _cx.say("No clip selected.", true);
    return;
  }
  const std::string pfad = (*project)->media_path;
  const auto [geht, grund] = _web_moeglich(pfad, (*project)->codec);
  if (!geht) {
    _cx.say(textf("Web player cannot play this: %s", grund.c_str()), true);
    return;
  }
  _web->_web_anbieten(pfad);
}

bool Routes::web_aktiv() const { return _web->aktiv(); }

void Routes::web_schliessen() { _web->web_schliessen(); }

void Routes::web_beenden() { _web->beenden(); }

}  // namespace vistrel
