// Folder navigation and the volumes view: which level is shown and how the user
// moves between levels; the display name of a clip.
#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

#include "vistrel/browser/browser.h"
#include "vistrel/browser/player_for_browser.h"
#include "vistrel/routes/routes.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/browser/clip_row.h"
#include "vistrel/base/counts.h"

namespace vistrel {

namespace {

bool ist_ordner(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string verbinden(const std::string& ordner, const std::string& name) {
  return ordner == "/" ? "/" + name : ordner + "/" + name;
}

// Sorts paths by their lower-cased file name; equal keys keep their order.
void nach_dateiname(std::vector<std::string>& pfade) {
  std::vector<std::pair<std::string, std::string>> e;
  e.reserve(pfade.size());
  for (auto& p : pfade) e.emplace_back(klein(basisname(p)), std::move(p));
  std::stable_sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < e.size(); ++i) pfade[i] = std::move(e[i].second);
}

}  // namespace

void Browser::_p2_namen_uebernehmen(bool an) { P2_NAMEN = an; }

std::string Browser::anzeigename(const std::string& pfad) const { return anzeige_name(pfad); }

void Browser::enter_folder(const std::string& ordner) { _ordner_betreten(ordner, {}); }

void Browser::ordner_mit_clip(const std::string& ordner, const std::string& clip) { _ordner_betreten(ordner, clip); }

void Browser::_ordner_betreten(const std::string& ordner, const std::string& wunsch) {
  if (ordner == VOLUMES_WURZEL) {
    _volumes_zeigen();
    return;
  }
  const std::string p = abs_pfad(ordner);
  if (!ist_ordner(p)) {
    _cx.say("Not a folder: " + p, true);
    return;
  }
  _routes.codec_abfragen_beenden();   // the codecs of the folder left are not wanted now
  _folder = p;
  _cx.prefs().last_folder = p;
  _cx.pref_merken("last_folder", p);
  _cx.save_prefs();

  std::string fehler;
  std::vector<std::string> namen;
  const bool gelesen = [&] {
    auto n = namen_lesen(p, &fehler);
    if (n) namen = std::move(*n);
    return n.has_value();
  }();
  if (!gelesen) _cx.say("Cannot read folder: " + fehler, true);
  std::vector<std::pair<std::string, std::string>> sortiert;
  sortiert.reserve(namen.size());
  for (auto& n : namen) sortiert.emplace_back(klein(n), std::move(n));
  std::stable_sort(sortiert.begin(), sortiert.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  _subfolders.clear();
  for (const auto& [k, n] : sortiert) {
    if (n.starts_with(".")) continue;
    const std::string voll = verbinden(p, n);
    if (ist_ordner(voll)) _subfolders.push_back(voll);
  }
  _clips = _clips_mit_web(p, tavlo_core::list_media(p));
  _listen_sortieren();
  _index.reset();
  _cx._set(_pfadzeile, {{"-text", tavlo_core::short_path(p, 3)}});
  _fill_list();
  _liste_nach_oben();
  const auto stats = tavlo_core::folder_stats(_clips);
  _cx.info(count_text(static_cast<long long>(_clips.size()), "clip", "clips") + " \u00b7 " +
           count_text(static_cast<long long>(_subfolders.size()), "folder", "folders") + " \u00b7 " + stats.size);
  // After a failed listing the warning stays in the status line: "0 clips" alone
  // would hide why the folder looks empty.
  const std::string name = basisname(p);
  if (gelesen) _cx.say((name.empty() ? p : name) + " \u2014 " + count_text(static_cast<long long>(_clips.size()), "clip", "clips"));
  if (wunsch.empty()) {
    if (!_clips.empty()) select_clip(0);
    return;
  }
  const std::string gesucht = abs_pfad(wunsch);
  const auto it = std::find(_clips.begin(), _clips.end(), gesucht);
  if (it != _clips.end()) {
    select_clip(static_cast<int>(it - _clips.begin()));
    return;
  }
  // Not a clip of this folder (a file the list leaves out): the folder shows with
  // nothing selected, so that no other clip loads in its place, and the status line
  // says why.
  _cx.say("Not a clip Vistrel lists: " + basisname(gesucht), true);
}

void Browser::_volumes_zeigen() {
  _routes.codec_abfragen_beenden();
  _folder = std::string(VOLUMES_WURZEL);
  _cx.prefs().last_folder = std::string(VOLUMES_WURZEL);
  _cx.pref_merken("last_folder", std::string(VOLUMES_WURZEL));
  _cx.save_prefs();
  _subfolders = tavlo_core::volumes();
  _clips.clear();
  _index.reset();
  _cx._set(_pfadzeile, {{"-text", "Volumes"}});
  _fill_list();
  _liste_nach_oben();
  _cx.info(count_text(static_cast<long long>(_subfolders.size()), "volume", "volumes"));
  _cx.say("Volumes \u2014 pick a disk or card, then go down");
}

std::vector<std::string> Browser::_clips_mit_web(const std::string& ordner, std::vector<std::string> liste) {
  auto namen = namen_lesen(ordner);
  if (!namen) return liste;
  const std::vector<std::string> neu = web_clips(ordner, *namen);
  if (neu.empty()) return liste;
  // Web files are never mixed into a card's clips.
  if (!liste.empty() && elternpfad(liste.front()) != ordner) return liste;
  liste.insert(liste.end(), neu.begin(), neu.end());
  nach_dateiname(liste);
  return liste;
}

void Browser::show_volumes() { enter_folder(std::string(VOLUMES_WURZEL)); }

void Browser::go_up() {
  if (_folder.empty() || _folder == VOLUMES_WURZEL) return;
  if (tavlo_core::ist_volume_wurzel(_folder)) {
    show_volumes();
    return;
  }
  const std::string eltern = elternpfad(_folder);
  if (eltern.empty() || eltern == _folder || eltern == tavlo_core::VOLUMES_DIR) {
    show_volumes();
    return;
  }
  enter_folder(eltern);
}

void Browser::go_down() {
  // Folder rows are never selected (a click enters them at once), so there is never
  // a selected folder to go down into.
  _cx.say("Select a folder first.", true);
}

void Browser::pick_folder() {
  tk::Interp& ip = _cx.tk();
  std::string gewaehlt;
  try {
    if (!_folder.empty() && _folder != VOLUMES_WURZEL && ist_ordner(_folder))
      gewaehlt = ip.call("tk_chooseDirectory", "-title", "Choose a folder", "-parent", ".", "-mustexist", 1,
                         "-initialdir", _folder);
    else
      gewaehlt = ip.call("tk_chooseDirectory", "-title", "Choose a folder", "-parent", ".", "-mustexist", 1);
  } catch (const tk::Error& e) {
    _cx.say(std::string("Cannot open the folder dialog: ") + e.what(), true);
    return;
  }
  if (!gewaehlt.empty()) enter_folder(gewaehlt);
}

}  // namespace vistrel
