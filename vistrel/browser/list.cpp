// The clip list: building the rows, arranging only those near the visible part,
// scrolling, and the selection.
#include <chrono>
#include <iostream>
#include <sys/stat.h>

#include "vistrel/browser/browser.h"
#include "vistrel/browser/player_for_browser.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/routes_logic.h"
#include "vistrel/base/palette.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/browser/clip_row.h"

namespace vistrel {

namespace {

// Every widget of every row carries this tag; one binding serves all rows.
constexpr const char* ZEILEN_TAG = "VistrelRow";

// Calls `pack <verb> w1 w2 …` in one go (nothing for an empty list).
void pack_viele(tk::Interp& ip, const char* verb, const std::vector<std::string>& pfade) {
  if (pfade.empty()) return;
  std::vector<Tcl_Obj*> objv;
  objv.reserve(pfade.size() + 2);
  objv.push_back(tk::to_obj("pack"));
  objv.push_back(tk::to_obj(verb));
  for (const auto& p : pfade) objv.push_back(tk::to_obj(p));
  ip.invoke(objv.data(), objv.size());
}

void zeile_packen(const tk::Widget& w, const std::string* vor = nullptr) {
  if (vor)
    w.pack("-fill", "x", "-pady", 2, "-padx", 1, "-before", *vor);
  else
    w.pack("-fill", "x", "-pady", 2, "-padx", 1);
}

std::string groesse_text(const std::string& pfad) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return {};
  return tavlo_core::human_size(static_cast<double>(st.st_size));
}

// Arranges a row before `anker` and answers the row's path (the next anchor).
std::string zeile_packen_vor(const tk::Widget& w, const std::string& anker) {
  zeile_packen(w, &anker);
  return w.path;
}

double jetzt_sekunden() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

void Browser::_fill_list() {
  tk::Interp& ip = _cx.tk();
  for (auto& r : _rows) r->destroy();
  _rows.clear();
  _zeile_nach_pfad.clear();
  if (!_liste.inner.exists()) return;

  const std::string tag = ZEILEN_TAG;
  _rows.reserve(_subfolders.size() + _clips.size());
  for (const auto& p : _subfolders) {
    ClipRow::Angaben s;
    s.pfad = p;
    s.ist_ordner = true;
    s.name = basisname(p).empty() ? p : basisname(p);
    // The clips the list would show on entering: media and web files alike.
    s.sub = ordner_zeile(clips_in_folder(p), tavlo_core::count_inhalt(p).folders);
    _rows.push_back(std::make_shared<ClipRow>(_liste.inner, s, tag));
  }
  for (std::size_t i = 0; i < _clips.size(); ++i) {
    ClipRow::Angaben s;
    s.index = static_cast<int>(i);
    s.pfad = _clips[i];
    s.mit_thumb = _cx.prefs().show_thumbs;
    s.name = anzeigename(_clips[i]);
    s.sub = groesse_text(_clips[i]);
    _rows.push_back(std::make_shared<ClipRow>(_liste.inner, s, tag));
  }
  if (_index)
    for (auto& r : _rows)
      if (!r->ist_ordner && r->index == *_index) r->set_selected(true);
  mark_loaded_row();
  // The menus' commands follow the folder's clips at once, not only when a menu opens.
  if (_clips_listed) _clips_listed();

  _zeilenhoehe = 0;
  _sicht = {0, 0};
  for (tk::Widget* platz : {&_platz_oben, &_platz_unten}) {
    if (!platz->exists()) {
      *platz = tk::make(_liste.inner, "frame", "-height", 1, "-background", std::string(PANEL), "-borderwidth", 0,
                        "-highlightthickness", 0);
      ip.call("pack", "propagate", platz->path, 0);
    }
  }
  if (_rows.empty()) {
    // Nothing to carry: the spacers of the previous level leave the layout.
    pack_viele(ip, "forget", {_platz_oben.path, _platz_unten.path});
  }
  _sicht_nachfuehren(true);

  if (!_rad_gebunden) {
    _rad_gebunden = true;
    ip.bind(tag, "<Button-1>", [this](tk::Event& e) { _zeile_geklickt(e.widget); });
    // The layer's own wheel binding scrolls the canvas; this one follows with the
    // arrangement once the scroll has happened.
    auto nachfuehren = [this](tk::Event& e) {
      const std::string& c = _liste.canvas.path;
      if (c.empty() || (e.widget != c && e.widget.rfind(c + ".", 0) != 0) || _sicht_geplant) return;
      _sicht_geplant = true;
      _cx.tk().after_idle([this] {
        _sicht_geplant = false;
        try {
          _sicht_nachfuehren();
        } catch (...) {
          _cx._log("layout");
        }
      });
    };
    for (const char* seq : {"<MouseWheel>", "<Button-4>", "<Button-5>"}) ip.bind("all", seq, nachfuehren, true);
  }
  try {
    _marken_pruefen();
  } catch (...) {
    // the marks pass runs again on its timer
  }
}

int Browser::_zeilenhoehe_messen() {
  if (_rows.empty()) return 0;
  // The first row, and the first clip row when that is another kind: the taller
  // one sets the height of every row.
  std::vector<std::size_t> proben{0};
  if (_rows.front()->ist_ordner && !_clips.empty()) proben.push_back(_subfolders.size());
  long long h = 0;
  for (std::size_t i : proben) {
    if (i >= _rows.size()) continue;
    const tk::Widget& w = _zeile_bauen(i);
    zeile_packen(w);
    _cx.tk().update_idletasks();
    h = std::max(h, w.winfo_int("reqheight") + 4);
    _cx.tk().call("pack", "forget", w.path);
  }
  return h > 8 ? static_cast<int>(h) : 0;
}

void Browser::_sicht_nachfuehren(bool zwingend) {
  if (_rows.empty()) return;
  tk::Interp& ip = _cx.tk();
  const int n = static_cast<int>(_rows.size());
  try {
    if (!_liste.canvas.exists() || !_platz_oben.exists() || !_platz_unten.exists()) {
      // No canvas to measure: every row arranged, no visible window.
      if (!zwingend && _sicht == std::pair<int, int>{0, n}) return;
      for (std::size_t i = 0; i < _rows.size(); ++i) zeile_packen(_zeile_bauen(i));
      _sicht = {0, n};
      return;
    }
    if (zwingend) {
      // Out of the layout go the rows of the recorded window (the spacers stay,
      // so that a later incremental step has its anchor).
      std::vector<std::string> weg;
      for (int i = _sicht.first; i < std::min(_sicht.second, n); ++i) weg.push_back(_rows[i]->widget().path);
      pack_viele(ip, "forget", weg);
      _sicht = {0, 0};
      if (ip.call("winfo", "manager", _platz_unten.path).empty()) {
        _platz_oben.pack("-fill", "x");
        _platz_unten.pack("-fill", "x");
      }
    }
    int h = _zeilenhoehe;
    if (h <= 0) {
      h = _zeilenhoehe = _zeilenhoehe_messen();
      if (h <= 0) return;
    }
    const double oben = std::max(0.0, ip.call_double(_liste.canvas.path, "canvasy", 0));
    const double hoehe = std::max(1.0, static_cast<double>(_liste.canvas.winfo_int("height")));
    const auto [erste, letzte] = sicht_fenster(oben, hoehe, h, n);
    if (!zwingend && std::pair<int, int>{erste, letzte} == _sicht) return;

    const auto [alt_a, alt_e] = _sicht;
    const int alt_ende = std::min(alt_e, n);
    if (zwingend) {
      pack_viele(ip, "forget", {_platz_oben.path, _platz_unten.path});
      _platz_oben.pack("-fill", "x");
      for (int i = erste; i < letzte; ++i) zeile_packen(_zeile_bauen(i));
      _platz_unten.pack("-fill", "x");
    } else {
      std::vector<std::string> weg;
      for (int i = alt_a; i < std::min(erste, alt_ende); ++i) weg.push_back(_rows[i]->widget().path);
      for (int i = std::max(letzte, alt_a); i < alt_ende; ++i) weg.push_back(_rows[i]->widget().path);
      pack_viele(ip, "forget", weg);
      // New rows after the kept ones go before the bottom spacer …
      for (int i = std::max(erste, alt_ende); i < letzte; ++i) zeile_packen(_zeile_bauen(i), &_platz_unten.path);
      // … and new rows before them go in backwards, each before the row after it.
      const int behalten_ab = std::max(erste, alt_a);
      const bool etwas_behalten = behalten_ab < std::min(letzte, alt_ende);
      std::string anker = etwas_behalten ? _rows[behalten_ab]->widget().path : _platz_unten.path;
      for (int i = std::min(letzte, alt_a) - 1; i >= erste; --i) {
        anker = zeile_packen_vor(_zeile_bauen(i), anker);
      }
    }
    _platz_oben.configure("-height", std::max(1, erste * h));
    _platz_unten.configure("-height", std::max(1, (n - letzte) * h));
    _sicht = {erste, letzte};
  } catch (const tk::Error&) {
    // a destroyed widget: the next tick tries again
  }
}

void Browser::_zeile_zeigen(int nummer) {
  const int h = _zeilenhoehe;
  if (!_liste.canvas.exists() || h <= 0 || _rows.empty()) return;
  const double oben = std::max(0.0, _cx.tk().call_double(_liste.canvas.path, "canvasy", 0));
  const double hoehe = std::max(1.0, static_cast<double>(_liste.canvas.winfo_int("height")));
  if (auto anteil = zeile_zeigen_anteil(nummer, h, static_cast<int>(_rows.size()), oben, hoehe))
    _liste.canvas.call("yview", "moveto", *anteil);
  _sicht_nachfuehren();
}

bool Browser::_liste_nach_oben() {
  if (!_liste.canvas.exists()) {
    std::cerr << "Liste: kein Bildlauf gefunden\n";
    return false;
  }
  try {
    _liste.canvas.call("yview", "moveto", 0.0);
    _sicht_nachfuehren(true);
    return true;
  } catch (const tk::Error&) {
    return false;
  }
}

const tk::Widget& Browser::_zeile_bauen(std::size_t i) {
  ClipRow& r = *_rows.at(i);
  if (!r.gebaut()) {
    r.bauen();
    _zeile_nach_pfad[r.widget().path] = i;
  }
  // Rows arranged before the measurement keep their own height until then.
  if (_zeilenhoehe > 4) r.hoehe_festlegen(_zeilenhoehe - 4);
  return r.widget();
}

void Browser::_zeile_geklickt(const std::string& widget) {
  const std::string& innen = _liste.inner.path;
  if (innen.empty() || widget.rfind(innen + ".", 0) != 0) return;
  const auto ende = widget.find('.', innen.size() + 1);
  const auto it = _zeile_nach_pfad.find(widget.substr(0, ende));
  if (it == _zeile_nach_pfad.end() || it->second >= _rows.size()) return;
  // Copies: entering a folder destroys the rows.
  const std::shared_ptr<ClipRow> r = _rows[it->second];
  if (r->ist_ordner)
    enter_folder(r->pfad);
  else
    select_clip(r->index);
}

void Browser::mark_loaded_row() {
  std::string loaded;
  if (const auto& project = _player_view.project()) {
    loaded = project->media_path;
    if (_routes.ist_vorschau() && !_routes.vorschau_quelle().empty()) loaded = _routes.vorschau_quelle();
  }
  if (!loaded.empty()) loaded = abs_pfad(loaded);
  for (auto& r : _rows) r->set_loaded(!r->ist_ordner && !loaded.empty() && abs_pfad(r->pfad) == loaded);
}

void Browser::select_clip(int i) {
  if (i < 0 || i >= static_cast<int>(_clips.size())) return;
  _index = i;
  for (auto& r : _rows) r->set_selected(!r->ist_ordner && r->index == i);
  _zeile_zeigen(static_cast<int>(_subfolders.size()) + i);
  _player_view.monitor_hinweis("resolving clip \u2026");
  _cx.say("Reading " + anzeigename(_clips[i]) + " \u2026");
  _cx.tk().update_idletasks();   // the texts are on screen before loading blocks
  _laedt_bis = jetzt_sekunden() + 6.0;
  try {
    _player_view.load(_clips[i]);
  } catch (...) {
    _laedt_bis = 0.0;
    throw;
  }
  _laedt_bis = 0.0;
}

void Browser::next_clip() {
  if (_clips.empty()) return;
  select_clip(std::min(static_cast<int>(_clips.size()) - 1, _index.value_or(0) + 1));
  _player_view._fs_flash("next", "clip \u2193");
}

void Browser::prev_clip() {
  if (_clips.empty()) return;
  select_clip(std::max(0, _index.value_or(0) - 1));
  _player_view._fs_flash("prev", "clip \u2191");
}

}  // namespace vistrel
