// Notices: the update check's two entries, and the tools page and the shop.
#include "vistrel/notices/notices.h"

#include <cstdio>
#include <exception>

#include "common/addresses.h"
#include "vistrel/notices/update_notices.h"
#include "vistrel/base/prefs.h"
#include "vistrel/base/version.h"

namespace vistrel {

namespace {

// The tools page is offered after the start; false leaves only the Help menu's way.
constexpr bool PROMO_BEIM_START = true;

}  // namespace

Notices::Notices(Context& cx) : _cx(cx), _shop_url(vistrel_addresses::shop_url()) {}

Notices::~Notices() {
  _updates_schluss();
  _promo.reset();  // closes an open page and ends its helper
}

void Notices::verbinden(std::function<void()> hauptfenster_zeigen) {
  _hauptfenster_zeigen = std::move(hauptfenster_zeigen);
}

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

void Notices::_promo_zeigen() { _promo_anfragen(false); }

void Notices::promo_wieder() { _promo_anfragen(true); }

void Notices::_promo_anfragen(bool erzwungen) {
  try {
    const auto* api = _cx.web_api();
    if (!api) {
      // Without the module there is no page machine to ask; the same answer it would give.
      if (erzwungen) _cx.say("Web module not loaded \u2014 see the start-up lines in the terminal.", true);
      if (_hauptfenster_zeigen) _hauptfenster_zeigen();
      return;
    }
    if (!_promo) {
      vistrelweb::PromoAblauf::Einstellungen e;
      e.url = api->promo_url();
      e.app_version = std::string(APP_VERSION);
      e.beim_start = PROMO_BEIM_START;
      e.on_answer = [box = _page_news().box()] { box->einwerfen(PageNews{}); };
      _promo = api->make_promo_ablauf(e);
    }
    _schritte(_promo->anfragen(erzwungen, pref_text(_cx.prefs_tabelle(), "promo_seen", "")));
  } catch (...) {
    _cx._log("tools page");
  }
  _report_page_change();
}

Postfach<Notices::PageNews>& Notices::_page_news() {
  if (!_page_news_box)
    _page_news_box = std::make_unique<Postfach<PageNews>>([this] {
      _page_news_box->leeren();
      _promo_tick();
    });
  return *_page_news_box;
}

void Notices::_promo_tick() {
  if (!_promo || !_promo->laeuft()) return;
  std::vector<vistrelweb::PromoSchritt> schritte;
  try {
    schritte = _promo->tick();
  } catch (...) {
    // An error while polling closes the page.
    _cx._log("tools page");
    try {
      schritte = _promo->schluss();
    } catch (...) {
    }
  }
  _schritte(schritte);
  _report_page_change();
}

bool Notices::tools_page_open() const { return _promo && _promo->offen(); }

void Notices::_report_page_change() {
  const bool open = tools_page_open();
  if (open == _page_was_open) return;
  _page_was_open = open;
  if (_page_changed) _page_changed();
}

void Notices::_promo_schluss() {
  if (!_promo) return;
  try {
    _schritte(_promo->schluss());
  } catch (...) {
    _cx._log("tools page");
  }
  _report_page_change();
}

void Notices::_schritte(const std::vector<vistrelweb::PromoSchritt>& schritte) {
  using Art = vistrelweb::PromoSchritt::Art;
  for (const auto& s : schritte) {
    switch (s.art) {
      case Art::Zeigen:
        if (_hauptfenster_zeigen) _hauptfenster_zeigen();
        break;
      case Art::Warnen:
        _cx.say(s.text, true);
        break;
      case Art::Sagen:
        _cx.say(s.text);
        break;
      case Art::Gesehen:
        _cx.pref_merken("promo_seen", s.text);
        _cx.save_prefs();
        break;
      case Art::Shop:
        shop_oeffnen();
        break;
    }
  }
}

void Notices::shop_oeffnen() {
  const auto* api = _cx.web_api();
  if (!api) {
    _cx.say("Web module not loaded \u2014 see the start-up lines in the terminal.", true);
    return;
  }
  try {
    // Only the program's own address is ever opened, and only an https one (the module refuses others).
    const auto [ok, text] = api->shop_oeffnen(_shop_url, "xdg-open");
    _cx.say(text, !ok);
  } catch (...) {
    _cx._log("shop");
  }
}

}  // namespace vistrel
