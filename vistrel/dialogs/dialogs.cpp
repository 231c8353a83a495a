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

// Opens the dialog windows and owns each one through a pointer in one of three lists, one list per
// kind. A window that the user closes leaves its object in the list; the next call that opens a
// settings, information or About window sweeps such objects out before it adds the new one. A
// window whose constructor throws never reaches its list and is only logged. The sound settings
// and the shipped documents run as programs of their own, started through the context, so nothing
// here tracks them afterwards.
Dialogs::Dialogs(Context& cx, Browser& browser, PlayerView& player_view, Routes& routes, FullScreen& full_screen,
                 FieldMeasurements& measurements, const Colour& colour)
    : _cx(cx),
      _browser(browser),
      _player_view(player_view),
      _routes(routes),
      _full_screen(full_screen),
      _measurements(measurements),
      _colour(colour) {}

Dialogs::~Dialogs() { close_all(); }

void Dialogs::_clean_up() {
  // Only here, never from a window's own callback: a window object is not destroyed
  // while one of its commands runs.
  std::erase_if(_settings, [](const auto& d) { return !d->open(); });
  std::erase_if(_info, [](const auto& d) { return !d->open(); });
  std::erase_if(_abouts, [](const auto& d) { return !d->open(); });
}

// Unlike the sweep in _clean_up, this also destroys windows that are still open, so it must not be
// called from inside a dialog's own command.
void Dialogs::close_all() {
  _settings.clear();
  _info.clear();
  _abouts.clear();
}

void Dialogs::open_settings() {
  _clean_up();
  try {
    _settings.push_back(std::make_unique<SettingsDialog>(_cx, _browser, _routes, _full_screen));
  } catch (...) {
    _cx.log_exception("settings");
  }
}

void Dialogs::open_info() {
  // The information window describes the clip in the player, so a selection in the browser alone
  // is not enough.
  if (!_player_view.project()) {
    _cx.say("Load a clip first.", true);
    return;
  }
  _clean_up();
  try {
    _info.push_back(std::make_unique<InfoDialog>(_cx, _browser, _player_view, _measurements, _colour));
  } catch (...) {
    _cx.log_exception("clip information");
  }
}

void Dialogs::open_about() {
  _clean_up();
  try {
    // Both callbacks capture this object, so the About window must not outlive it; holding the
    // window in _abouts ensures that.
    _abouts.push_back(std::make_unique<AboutDialog>(
        _cx, _find_logo(_cx.locations()), [this] { show_quickguide(); }, [this] { show_eula(); }));
  } catch (...) {
    _cx.log_exception("about");
  }
}

bool Dialogs::open_sound_settings() {
  // The first sound settings that start win. The balance itself is never set here:
  // it applies to every program, and after a crash the computer would stay on one side.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"pavucontrol"}, std::vector<std::string>{"gnome-control-center", "sound"}}) {
    // The second program is tried only when the first did not start; the warning below is reached
    // when both failed.
    if (_cx.start_program(argv)) {
      _cx.say("Sound settings \u2014 move Balance fully left or right to hear one channel.");
      return true;
    }
  }
  _cx.say("Could not open Sound settings.", true);
  return false;
}

void Dialogs::show_eula() {
  _open_sidecar({"EULA_Vistrel.pdf", "Licence Agreement.pdf", "EULA.pdf"}, "licence",
                "The licence agreement is on the disk image and at " + vistrel_addresses::web_url() + ".");
}

void Dialogs::show_quickguide() {
  _open_sidecar({"QUICKSTART_Vistrel.pdf", "Quick Start.pdf", "QUICKSTART.pdf"}, "quickguide",
                "The quickguide is on the disk image and at " + vistrel_addresses::web_url() + ".");
}

void Dialogs::_open_sidecar(const std::vector<std::string>& names, const std::string& was,
                            const std::string& fallback_message) {
  const std::string path = _cx.find_sidecar(names);
  // An empty path means that none of the names was found, and the fallback message then tells the
  // user where else to look.
  if (path.empty()) {
    _cx.say(fallback_message, true);
    return;
  }
  std::string error;
  if (!_cx.start_program({"xdg-open", path}, &error))
    _cx.say(textf("Cannot open the %s: %s", was.c_str(), error.c_str()), true);
}

}  // namespace vistrel
