// Opening the dialogs, the sound settings and the shipped documents.
#include "vistrel/dialogs/dialogs.h"

#include <algorithm>

#include "common/addresses.h"
#include "vistrel/dialogs/about_dialog.h"
#include "vistrel/dialogs/info_dialog.h"
#include "vistrel/dialogs/settings_dialog.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/base/text.h"
#include "vistrel/base/lookup.h"

namespace vistrel {

Dialogs::Dialogs(Context& cx, Browser& browser, PlayerView& player_view, Routes& routes, FullScreen& full_screen,
                 FeldMessungen& messungen)
    : _cx(cx),
      _browser(browser),
      _player_view(player_view),
      _routes(routes),
      _full_screen(full_screen),
      _messungen(messungen) {}

Dialogs::~Dialogs() { alle_schliessen(); }

void Dialogs::_aufraeumen() {
  // Only here, never from a window's own callback: a window object is not destroyed
  // while one of its commands runs.
  std::erase_if(_settings, [](const auto& d) { return !d->offen(); });
  std::erase_if(_infos, [](const auto& d) { return !d->offen(); });
  std::erase_if(_abouts, [](const auto& d) { return !d->offen(); });
}

void Dialogs::alle_schliessen() {
  _settings.clear();
  _infos.clear();
  _abouts.clear();
}

void Dialogs::open_settings() {
  _aufraeumen();
  try {
    _settings.push_back(std::make_unique<SettingsDialog>(_cx, _browser, _routes, _full_screen));
  } catch (...) {
    _cx._log("settings");
  }
}

void Dialogs::open_info() {
  if (!_player_view.project()) {
    _cx.say("Load a clip first.", true);
    return;
  }
  _aufraeumen();
  try {
    _infos.push_back(std::make_unique<InfoDialog>(_cx, _browser, _player_view, _messungen));
  } catch (...) {
    _cx._log("clip information");
  }
}

void Dialogs::open_about() {
  _aufraeumen();
  try {
    _abouts.push_back(std::make_unique<AboutDialog>(_cx, _finde_logo(_cx.fundorte()), [this] { quickguide_zeigen(); },
                                                    [this] { eula_zeigen(); }));
  } catch (...) {
    _cx._log("about");
  }
}

bool Dialogs::open_sound_settings() {
  // The first sound settings that start win. The balance itself is never set here:
  // it applies to every program, and after a crash the computer would stay on one side.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"pavucontrol"}, std::vector<std::string>{"gnome-control-center", "sound"}}) {
    if (_cx.programm_starten(argv)) {
      _cx.say("Sound settings \u2014 move Balance fully left or right to hear one channel.");
      return true;
    }
  }
  _cx.say("Could not open Sound settings.", true);
  return false;
}

void Dialogs::eula_zeigen() {
  _beilage_oeffnen({"EULA_Vistrel.pdf", "Licence Agreement.pdf", "EULA.pdf"}, "licence",
                   "The licence agreement is on the disk image and at " + vistrel_addresses::web_url() + ".");
}

void Dialogs::quickguide_zeigen() {
  _beilage_oeffnen({"QUICKSTART_Vistrel.pdf", "Quick Start.pdf", "QUICKSTART.pdf"}, "quickguide",
                   "The quickguide is on the disk image and at " + vistrel_addresses::web_url() + ".");
}

void Dialogs::_beilage_oeffnen(const std::vector<std::string>& namen, const std::string& was,
                               const std::string& ersatzmeldung) {
  const std::string pfad = _cx.beilage_suchen(namen);
  if (pfad.empty()) {
    _cx.say(ersatzmeldung, true);
    return;
  }
  std::string fehler;
  if (!_cx.programm_starten({"xdg-open", pfad}, &fehler))
    _cx.say(textf("Cannot open the %s: %s", was.c_str(), fehler.c_str()), true);
}

SettingsDialog* Dialogs::settings() const {
  for (auto it = _settings.rbegin(); it != _settings.rend(); ++it)
    if ((*it)->offen()) return it->get();
  return nullptr;
}

InfoDialog* Dialogs::info() const {
  for (auto it = _infos.rbegin(); it != _infos.rend(); ++it)
    if ((*it)->offen()) return it->get();
  return nullptr;
}

AboutDialog* Dialogs::about() const {
  for (auto it = _abouts.rbegin(); it != _abouts.rend(); ++it)
    if ((*it)->offen()) return it->get();
  return nullptr;
}

}  // namespace vistrel
