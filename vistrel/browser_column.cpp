// The browser column: header with title, navigation and sort controls, the path
// line and the scrollable list.
#include "vistrel/app.h"
#include "vistrel/browser_logic.h"
#include "vistrel/clip_row.h"

namespace vistrel {

namespace {

std::string farbe(std::string_view c) { return std::string(c); }
std::vector<std::string> paar(int a, int b) { return {std::to_string(a), std::to_string(b)}; }

}  // namespace

void App::_build_browser() {
  tk::Interp& ip = tk();
  tk::FrameOptions fo;
  fo.fill = farbe(PANEL);
  fo.radius = 12;
  fo.width = browser_width;
  _browser = tk::rounded_frame(root(), fo);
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
  _ordner_btn = pill(_kopf, "Folder\u2026", [this] { pick_folder(); }, "ghost", 62, 26, helvetica(11));
  _ordner_btn.pack("-side", "right");
  _volumes_btn = pill(_kopf, "Volumes", [this] { show_volumes(); }, "ghost", 60, 26, helvetica(11));
  _volumes_btn.pack("-side", "right", "-padx", paar(0, 4));
  _hoch_btn = pill(_kopf, "\u21b0", [this] { go_up(); }, "ghost", 28, 26, helvetica(13));
  _hoch_btn.pack("-side", "right", "-padx", paar(0, 4));
  _sortknoepfe_setzen();
  _kopf.bind("<Configure>", [this](tk::Event&) {
    tk().after_idle([this] {
      try {
        _kopf_anpassen();
      } catch (...) {
        _log("layout");
      }
    });
  });

  _pfadzeile = tk::label(_browser, {.text = "", .fg = farbe(PLACE), .font = menlo(9), .anchor = "w"});
  _pfadzeile.pack("-side", "top", "-fill", "x", "-padx", 12, "-pady", paar(0, 6));

  _liste = tk::scrollable_frame(_browser);
  _liste.frame.pack("-side", "top", "-fill", "both", "-expand", 1, "-padx", 6, "-pady", paar(0, 10));
}

void App::_kopf_anpassen() {
  if (!_kopf.exists()) return;
  if (_kopf.winfo_int("width") <= 1) return;
  auto req = [](const tk::Widget& w) { return w.exists() ? w.winfo_int("reqwidth") : 0; };
  const long long noetig = req(_hoch_btn) + req(_volumes_btn) + req(_ordner_btn) + 8 + req(_sortbox) + 5 +
                           req(_titel) + 8;
  const std::string layout = _kopf.winfo_int("width") >= noetig ? "voll" : "ohne_titel";
  // Acting only on a change keeps one adjustment from triggering the next.
  if (layout == _kopf_layout) return;
  _kopf_layout = layout;
  const bool gezeigt = !tk().call("winfo", "manager", _titel.path).empty();
  if (layout == "voll" && !gezeigt) {
    _titel.pack("-side", "left");
  } else if (layout == "ohne_titel" && gezeigt) {
    tk().call("pack", "forget", _titel.path);
  }
}

}  // namespace vistrel
