// Sorting the shown level: the criterion and direction controls, the pop-up menu
// and re-sorting without reloading the selected clip.
#include "vistrel/browser/browser.h"
#include "vistrel/base/palette.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/browser/clip_row.h"

namespace vistrel {

std::pair<std::string, bool> Browser::_sortierung() const {
  const std::string art(sortierung_fuer(_cx.prefs().list_sort).key);
  return {art, _cx.prefs().list_sort_desc};
}

tk::Widget Browser::_sortpaar(const tk::Widget& eltern) {
  tk::Widget box = tk::plain_frame(eltern, std::string(PANEL));
  tk::Pill knopf = _cx.pill(box, "Added", {}, "ghost", 54, 26, helvetica(11));
  // The menu opens under this very button (found again by its path, so the
  // button's command holds no handle to itself).
  knopf.set_command([this, pfad = knopf.path] {
    for (const auto& b : _sort_btns)
      if (b.path == pfad) _sortmenue_zeigen(b);
  });
  knopf.pack("-side", "left");
  tk::Pill richtung = _cx.pill(box, "\u2191", [this] { sortrichtung_umschalten(); }, "ghost", 22, 26, helvetica(11));
  richtung.pack("-side", "left", "-padx", std::vector<std::string>{"3", "0"});
  _sort_btns.push_back(knopf);
  _sort_dir_btns.push_back(richtung);
  return box;
}

void Browser::_sortknoepfe_setzen() {
  const auto [art, absteigend] = _sortierung();
  const std::string text(sortierung_fuer(art).knopf);
  for (const auto& b : _sort_btns) _cx._set(b, {{"-text", text}});
  for (const auto& b : _sort_dir_btns) _cx._set(b, {{"-text", absteigend ? "\u2191" : "\u2193"}});
}

void Browser::_sortmenue_zeigen(std::optional<tk::Pill> knopf) {
  if (!knopf) {
    if (_sort_btns.empty()) return;
    knopf = _sort_btns.front();
  }
  if (!knopf->exists()) return;
  tk::Interp& ip = _cx.tk();
  const std::string menue = ".vistrel_sortmenue";
  if (ip.exists(menue)) ip.call("destroy", menue);
  ip.call("menu", menue, "-tearoff", 0, "-background", std::string(PANEL), "-foreground", std::string(TXT),
          "-activebackground", std::string(CARD_HOV), "-activeforeground", std::string(TXT), "-selectcolor",
          std::string(ACCENT), "-borderwidth", 1, "-relief", "flat");
  const std::string var = "::vistrel_sortwahl";
  ip.call("set", var, _sortierung().first);
  for (const auto& s : SORTIERUNGEN) {
    const std::string key(s.key);
    ip.call(menue, "add", "radiobutton", "-label", std::string(s.lang), "-variable", var, "-value", key, "-command",
            ip.command([this, key](const std::vector<std::string>&) { sortieren_nach(key); }, menue));
  }
  const long long x = knopf->winfo_int("rootx");
  const long long y = knopf->winfo_int("rooty") + knopf->winfo_int("height");
  try {
    ip.call("tk_popup", menue, x, y);
  } catch (const tk::Error&) {
    // no display position (window hidden): nothing to show
  }
  try {
    ip.call("grab", "release", menue);
  } catch (const tk::Error&) {
  }
}

double Browser::_hinzugefuegt(const std::string& pfad) const { return hinzugefuegt(pfad); }

void Browser::_listen_sortieren() {
  const auto [art, absteigend] = _sortierung();
  SortFunktionen f;
  f.clip_name = [this](const std::string& p) { return klein(anzeigename(p)); };
  listen_sortieren(_subfolders, _clips, art, absteigend, f);
}

void Browser::_neu_sortieren() {
  std::optional<std::string> gemerkt;
  if (_index && *_index >= 0 && *_index < static_cast<int>(_clips.size())) gemerkt = _clips[*_index];
  _sortknoepfe_setzen();
  if (_folder == VOLUMES_WURZEL) return;   // volumes keep the core's order
  _listen_sortieren();
  _index.reset();
  _fill_list();
  if (gemerkt) {
    for (std::size_t i = 0; i < _clips.size(); ++i)
      if (_clips[i] == *gemerkt) _index = static_cast<int>(i);
  }
  for (auto& r : _rows) r->set_selected(!r->ist_ordner && _index && r->index == *_index);
  _cx.tk().after_idle([this] {
    try {
      _ersten_clip_zeigen();
    } catch (...) {
      _cx._log("layout");
    }
  });
}

void Browser::_ersten_clip_zeigen() {
  const int h = _zeilenhoehe;
  if (!_liste.canvas.exists() || h <= 0 || _rows.empty() || _clips.empty()) {
    if (_liste.canvas.exists()) _liste.canvas.call("yview", "moveto", 0.0);
  } else {
    const double gesamt = std::max(1.0, static_cast<double>(_rows.size()) * h);
    _liste.canvas.call("yview", "moveto", static_cast<double>(_subfolders.size()) * h / gesamt);
  }
  _sicht_nachfuehren();
}

void Browser::sortieren_nach(const std::string& art) {
  _cx.prefs().list_sort = art;
  _cx.pref_merken("list_sort", art);
  _cx.save_prefs();
  _neu_sortieren();
  _cx.say("Sorted by " + klein(sortierung_fuer(art).lang));
}

void Browser::sortrichtung_umschalten() {
  const bool absteigend = !_cx.prefs().list_sort_desc;
  _cx.prefs().list_sort_desc = absteigend;
  _cx.pref_merken("list_sort_desc", absteigend);
  _cx.save_prefs();
  _neu_sortieren();
  _cx.say(std::string("Sort order: ") + (absteigend ? "descending" : "ascending"));
}

}  // namespace vistrel
