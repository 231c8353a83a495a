// Sorting the shown level: the criterion and direction controls, the pop-up menu
// and re-sorting without reloading the selected clip.
#include "vistrel/app.h"
#include "vistrel/browser_logic.h"
#include "vistrel/clip_row.h"

namespace vistrel {

// Reads the sort criterion and direction from the preferences and applies them to the shown level.
// The controls only change a preference, save it and call `_neu_sortieren`, which reads the choice
// back through `_sortierung`, so the preferences are the one place where it is held. Re-sorting
// updates the button texts, reorders `subfolders` and `clips`, refills the list, finds the
// selected clip again by its path and scrolls once the event loop is idle.
std::pair<std::string, bool> App::_sortierung() const {
  const std::string art(sortierung_fuer(pref_text(prefs, "list_sort", "added")).key);
  return {art, pref_bool(prefs, "list_sort_desc", true)};
}

tk::Widget App::_sortpaar(const tk::Widget& eltern) {
  tk::Widget box = tk::plain_frame(eltern, std::string(PANEL));
  tk::Pill knopf = pill(box, "Added", {}, "ghost", 54, 26, helvetica(11));
  // The menu opens under this very button (found again by its path, so the
  // button's command holds no handle to itself).
  knopf.set_command([this, pfad = knopf.path] {
    for (const auto& b : _sort_btns)
      if (b.path == pfad) _sortmenue_zeigen(b);
  });
  knopf.pack("-side", "left");
  tk::Pill richtung = pill(box, "\u2191", [this] { sortrichtung_umschalten(); }, "ghost", 22, 26, helvetica(11));
  richtung.pack("-side", "left", "-padx", std::vector<std::string>{"3", "0"});
  _sort_btns.push_back(knopf);
  _sort_dir_btns.push_back(richtung);
  return box;
}

// Replaces the texts that `_sortpaar` put on the buttons when it made them, so it has to run once
// after a pair is built and again after a change of preference.
void App::_sortknoepfe_setzen() {
  const auto [art, absteigend] = _sortierung();
  const std::string text(sortierung_fuer(art).knopf);
  for (const auto& b : _sort_btns) _set(b, {{"-text", text}});
  for (const auto& b : _sort_dir_btns) _set(b, {{"-text", absteigend ? "\u2191" : "\u2193"}});
}

void App::_sortmenue_zeigen(std::optional<tk::Pill> knopf) {
  if (!knopf) {
    if (_sort_btns.empty()) return;
    knopf = _sort_btns.front();
  }
  if (!knopf->exists()) return;
  tk::Interp& ip = tk();
  const std::string menue = ".vistrel_sortmenue";
  // Tk refuses to create a widget under a path that is in use, so the menu of the previous opening
  // goes first.
  if (ip.exists(menue)) ip.call("destroy", menue);
  ip.call("menu", menue, "-tearoff", 0, "-background", std::string(PANEL), "-foreground", std::string(TXT),
          "-activebackground", std::string(CARD_HOV), "-activeforeground", std::string(TXT), "-selectcolor",
          std::string(ACCENT), "-borderwidth", 1, "-relief", "flat");
  const std::string var = "::vistrel_sortwahl";
  // The variable decides which radio entry is marked. `_sortierung` has already mapped an unknown
  // stored key to "added", so one entry always matches.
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

double App::_hinzugefuegt(const std::string& pfad) const { return hinzugefuegt(pfad); }

void App::_listen_sortieren() {
  const auto [art, absteigend] = _sortierung();
  SortFunktionen f;
  f.clip_name = [this](const std::string& p) { return klein(anzeigename(p)); };
  listen_sortieren(subfolders, clips, art, absteigend, f);
}

void App::_neu_sortieren() {
  std::optional<std::string> gemerkt;
  // The path is kept, not the position, because sorting moves the clip to another one.
  if (index && *index >= 0 && *index < static_cast<int>(clips.size())) gemerkt = clips[*index];
  _sortknoepfe_setzen();
  if (folder == VOLUMES_WURZEL) return;   // volumes keep the core's order
  _listen_sortieren();
  index.reset();
  _fill_list();
  if (gemerkt) {
    for (std::size_t i = 0; i < clips.size(); ++i)
      if (clips[i] == *gemerkt) index = static_cast<int>(i);
  }
  // Folder rows are excluded first; only a clip row whose index equals the restored one is marked.
  for (auto& r : rows) r->set_selected(!r->ist_ordner && index && r->index == *index);
  tk().after_idle([this] {
    try {
      _ersten_clip_zeigen();
    } catch (...) {
      _log("layout");
    }
  });
}

void App::_ersten_clip_zeigen() {
  const int h = _zeilenhoehe;
  if (!_liste.canvas.exists() || h <= 0 || rows.empty() || clips.empty()) {
    if (_liste.canvas.exists()) _liste.canvas.call("yview", "moveto", 0.0);
  } else {
    const double gesamt = std::max(1.0, static_cast<double>(rows.size()) * h);
    // The fraction is the share of the list taken up by the folders: with 12 rows of 50 px, 3 of
    // them folders, it is 150 / 600 = 0.25, which puts the first clip at the top.
    _liste.canvas.call("yview", "moveto", static_cast<double>(subfolders.size()) * h / gesamt);
  }
  _sicht_nachfuehren();
}

void App::sortieren_nach(const std::string& art) {
  // Must be set before `_neu_sortieren`, which takes the criterion from the preferences and not
  // from an argument.
  prefs["list_sort"] = art;
  save_prefs();
  _neu_sortieren();
  say("Sorted by " + klein(sortierung_fuer(art).lang));
}

void App::sortrichtung_umschalten() {
  const bool absteigend = !pref_bool(prefs, "list_sort_desc", true);
  prefs["list_sort_desc"] = absteigend;
  save_prefs();
  _neu_sortieren();
  say(std::string("Sort order: ") + (absteigend ? "descending" : "ascending"));
}

}  // namespace vistrel
