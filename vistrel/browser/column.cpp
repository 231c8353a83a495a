// The browser column: header with title, navigation and sort controls, the path
// line and the scrollable list.
#include <cstdio>

#include "vistrel/browser/browser.h"
#include "vistrel/base/palette.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/browser/clip_row.h"

namespace vistrel {

namespace {

std::string farbe(std::string_view c) { return std::string(c); }
std::vector<std::string> paar(int a, int b) { return {std::to_string(a), std::to_string(b)}; }

}  // namespace

Browser::Browser(Context& cx, PlayerForBrowser& player_view, Routes& routes)
    : _cx(cx), _player_view(player_view), _routes(routes) {
  if (const auto* api = _cx.thumbs_api()) {
    try {
      _thumb_maker = api->make_thumb_maker();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ThumbMaker: %s\n", e.what());
    }
  }
}

Browser::~Browser() {
  _rows.clear();
  _thumb_maker.reset();
}

void Browser::zeilen_loeschen() { _rows.clear(); }

void Browser::laeufe_beenden() { vistrel::laeufe_beenden(_ffthumb_laeuft); }

void Browser::thumbs_anhalten() {
  if (_thumb_maker) _thumb_maker->stop();
}

void Browser::breite_setzen(int px) { _cx._set(_browser, {{"-width", std::to_string(px)}}); }

void Browser::_build_browser() {
  tk::Interp& ip = _cx.tk();
  tk::FrameOptions fo;
  fo.fill = farbe(PANEL);
  fo.radius = 12;
  fo.width = _cx.prefs().browser_width;
  _browser = tk::rounded_frame(_cx.root(), fo);
  // The column keeps its width whatever its content asks for.
  ip.call("pack", "propagate", _browser.path, 0);
  _browser.grid("-row", 0, "-column", 0, "-sticky", "nsw", "-padx", paar(12, 0), "-pady", paar(12, 0));

  // Header: title on the left; from the right the sort pair, "Folder…", "Volumes", "↰".
  _kopf = tk::plain_frame(_browser);
  _kopf.pack("-side", "top", "-fill", "x", "-padx", 10, "-pady", paar(10, 4));
  _titel = tk::label(_kopf, {.text = "Media", .fg = farbe(TXT), .font = helvetica(14, true)});
  _titel.pack("-side", "left");
  _sortbox = _sortpaar(_kopf);
  _sortbox.pack("-side", "right", "-padx", paar(5, 0));
  _ordner_btn = _cx.pill(_kopf, "Folder\u2026", [this] { pick_folder(); }, "ghost", 62, 26, helvetica(11));
  _ordner_btn.pack("-side", "right");
  _volumes_btn = _cx.pill(_kopf, "Volumes", [this] { show_volumes(); }, "ghost", 60, 26, helvetica(11));
  _volumes_btn.pack("-side", "right", "-padx", paar(0, 4));
  _hoch_btn = _cx.pill(_kopf, "\u21b0", [this] { go_up(); }, "ghost", 28, 26, helvetica(13));
  _hoch_btn.pack("-side", "right", "-padx", paar(0, 4));
  _sortknoepfe_setzen();
  _kopf.bind("<Configure>", [this](tk::Event&) {
    _cx.tk().after_idle([this] {
      try {
        _kopf_anpassen();
      } catch (...) {
        _cx._log("layout");
      }
    });
  });

  _pfadzeile = tk::label(_browser, {.text = "", .fg = farbe(PLACE), .font = menlo(9), .anchor = "w"});
  _pfadzeile.pack("-side", "top", "-fill", "x", "-padx", 12, "-pady", paar(0, 6));

  _liste = tk::scrollable_frame(_browser);
  _liste.frame.pack("-side", "top", "-fill", "both", "-expand", 1, "-padx", 6, "-pady", paar(0, 10));
}

void Browser::_kopf_anpassen() {
  if (!_kopf.exists()) return;
  if (_kopf.winfo_int("width") <= 1) return;
  auto req = [](const tk::Widget& w) { return w.exists() ? w.winfo_int("reqwidth") : 0; };
  const long long noetig = req(_hoch_btn) + req(_volumes_btn) + req(_ordner_btn) + 8 + req(_sortbox) + 5 +
                           req(_titel) + 8;
  const std::string layout = _kopf.winfo_int("width") >= noetig ? "voll" : "ohne_titel";
  // Acting only on a change keeps one adjustment from triggering the next.
  if (layout == _kopf_layout) return;
  _kopf_layout = layout;
  const bool gezeigt = !_cx.tk().call("winfo", "manager", _titel.path).empty();
  if (layout == "voll" && !gezeigt) {
    _titel.pack("-side", "left");
  } else if (layout == "ohne_titel" && gezeigt) {
    _cx.tk().call("pack", "forget", _titel.path);
  }
}

}  // namespace vistrel
