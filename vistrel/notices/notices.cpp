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
constexpr bool PROMO_AT_START = true;

}  // namespace

Notices::Notices(Context& cx) : _cx(cx), _shop_url(vistrel_addresses::shop_url()) {}

// Carries out no closing steps of the tools page. end_promo does that, so it has to run earlier if
// those steps are to take effect.
Notices::~Notices() {
  end_updates();
  _promo.reset();  // closes an open page and ends its helper
}

void Notices::connect(std::function<void()> show_main_window) { _show_main_window = std::move(show_main_window); }

// Made at the first call and reused afterwards. The `say` callback keeps `this`, so the Notices
// object must stay at its address while the update notices can still call it.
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

// Nothing here stops the start: a missing module or an exception becomes a line on standard error.
void Notices::start_auto_check() {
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

void Notices::check_updates() {
  try {
    updates()->check_now();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Update-Pruefung: '%s'\n", e.what());
  }
}

// Tests the pointer instead of calling updates(), which would create the object just to shut it
// down.
void Notices::end_updates() {
  if (_updates) _updates->shutdown();
}

void Notices::show_promo() { _promo_requests(false); }

void Notices::promo_again() { _promo_requests(true); }

// Shared path of both entries; `forced` marks the user's own request. Without the web module the
// main window is still shown, so the start doesn't hang on the page, and the message appears only
// when forced.
void Notices::_promo_requests(bool forced) {
  try {
    const auto* api = _cx.web_api();
    if (!api) {
      // Without the module there is no page machine to ask; the same answer it would give.
      if (forced) _cx.say("Web module not loaded \u2014 see the start-up lines in the terminal.", true);
      if (_show_main_window) _show_main_window();
      return;
    }
    if (!_promo) {
      vistrelweb::PromoFlow::Settings e;
      e.url = api->promo_url();
      e.app_version = std::string(APP_VERSION);
      e.at_start = PROMO_AT_START;
      // The answer is just a wake-up: the post leads to the mailbox's handler, which calls
      // promo_tick, and that fetches the steps from the flow.
      e.on_answer = [box = _page_news().box()] { box->post(PageNews{}); };
      _promo = api->make_promo_flow(e);
    }
    // Hands over the stored "promo_seen" value, empty if there is none. A later Seen step writes
    // it back, so the next request knows of it.
    _steps(_promo->requests(forced, pref_text(_cx.prefs_table(), "promo_seen", "")));
  } catch (...) {
    _cx.log_exception("tools page");
  }
  _report_page_change();
}

Mailbox<Notices::PageNews>& Notices::_page_news() {
  if (!_page_news_box)
    _page_news_box = std::make_unique<Mailbox<PageNews>>([this] {
      // Emptied before the tick, so that news posted during the tick isn't discarded along with
      // the old.
      _page_news_box->empty();
      promo_tick();
    });
  return *_page_news_box;
}

// A wake-up that arrives after the page has ended does nothing. If tick throws, the steps of end()
// take its place, and if that throws too the list stays empty, but the page's state is still
// reported.
void Notices::promo_tick() {
  if (!_promo || !_promo->running()) return;
  std::vector<vistrelweb::PromoStep> steps;
  try {
    steps = _promo->tick();
  } catch (...) {
    // An error while polling closes the page.
    _cx.log_exception("tools page");
    try {
      steps = _promo->end();
    } catch (...) {
    }
  }
  _steps(steps);
  _report_page_change();
}

bool Notices::tools_page_open() const { return _promo && _promo->open(); }

// Calls the listener on a change only: opening reports once, and further calls while the page
// stays open return early. The new state is stored before the callback, so a callback that leads
// back here doesn't report it again.
void Notices::_report_page_change() {
  const bool open = tools_page_open();
  if (open == _page_was_open) return;
  _page_was_open = open;
  if (_page_changed) _page_changed();
}

void Notices::end_promo() {
  if (!_promo) return;
  try {
    _steps(_promo->end());
  } catch (...) {
    _cx.log_exception("tools page");
  }
  _report_page_change();
}

// Carries out the flow's decisions in the order given; the flow itself touches neither windows nor
// settings here.
void Notices::_steps(const std::vector<vistrelweb::PromoStep>& steps) {
  using Art = vistrelweb::PromoStep::Art;
  for (const auto& s : steps) {
    switch (s.art) {
      case Art::Show:
        if (_show_main_window) _show_main_window();
        break;
      case Art::Warn:
        _cx.say(s.text, true);
        break;
      case Art::Say:
        _cx.say(s.text);
        break;
      case Art::Seen:
        // Saved at once, so that the answer isn't lost if the program ends soon after.
        _cx.remember_pref("promo_seen", s.text);
        _cx.save_prefs();
        break;
      case Art::Shop:
        open_shop();
        break;
    }
  }
}

void Notices::open_shop() {
  const auto* api = _cx.web_api();
  if (!api) {
    _cx.say("Web module not loaded \u2014 see the start-up lines in the terminal.", true);
    return;
  }
  try {
    // Only the program's own address is ever opened, and only an https one (the module refuses others).
    const auto [ok, text] = api->open_shop(_shop_url, "xdg-open");
    // The second argument marks a warning, hence the negated result.
    _cx.say(text, !ok);
  } catch (...) {
    _cx.log_exception("shop");
  }
}

}  // namespace vistrel
