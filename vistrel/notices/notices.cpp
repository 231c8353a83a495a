// Notices: the update check's two entries and, until the tools page lands, empty
// operations for it.
#include "vistrel/notices/notices.h"

#include <cstdio>
#include <exception>

#include "common/addresses.h"
#include "vistrel/notices/update_notices.h"
#include "vistrel/shell/prefs.h"

namespace vistrel {

Notices::Notices(Context& cx) : _cx(cx) {}

Notices::~Notices() { _updates_schluss(); }

UpdateNotices* Notices::updates() {
  if (_updates) return _updates.get();
  UpdateNotices::Settings s;
  s.version = app_version_short();
  s.url = vistrel_addresses::update_url();
  s.shop_url = vistrel_addresses::shop_url();
  s.state_dir = prefs_dir().string();
  auto say = [this](const std::string& text, bool warning) { _cx.say(text, warning); };
  _updates = std::make_unique<UpdateNotices>(_cx.tk(), say, _cx.updates_api(), std::move(s));
  return _updates.get();
}

void Notices::auto_check_starten() {
  try {
    if (!_cx.updates_api()) {
      std::fprintf(stderr, "Update-Pruefung nicht gestartet: 'libnorrick_updates.so nicht geladen'\n");
      return;
    }
    updates()->start_auto_check(10000);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Update-Pruefung nicht gestartet: '%s'\n", e.what());
  }
}

void Notices::updates_pruefen() {
  try {
    updates()->check_now();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Update-Pruefung: '%s'\n", e.what());
  }
}

void Notices::_updates_schluss() {
  if (_updates) _updates->shutdown();
}

void Notices::_promo_zeigen() {}

void Notices::_promo_schluss() {}

}  // namespace vistrel
