// The offer of another route for a clip the native player cannot show, in its
// order of steps: asked already, a copy itself, needs no help, start-up not through,
// a copy made earlier, else the question and the route chosen.
#include <cstdio>
#include <filesystem>

#include "player/tavlo_player.h"
#include "vistrel/base/names.h"
#include "vistrel/routes/player_for_routes.h"
#include "vistrel/base/text.h"
#include "vistrel/routes/offer_dialog.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/routes_logic.h"
#include "vistrel/routes/web_route.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

std::string endung(const std::string& pfad) { return klein(fs::path(pfad).extension().string()); }

}  // namespace

void Routes::_melde(const std::string& text) const { std::fprintf(stderr, "  [vistrelweb] %s\n", text.c_str()); }

bool Routes::_ffmpeg_da() const { return !_cx.werkzeug_pfad("ffmpeg").empty(); }

void Routes::_apple_seite_oeffnen() {
  const std::string adresse = tavlo_player::PVF_URL;
  std::string fehler;
  if (!_cx.programm_starten({"xdg-open", adresse}, &fehler)) {
    _cx.say(textf("Could not open %s (%s)", adresse.c_str(), fehler.c_str()), true);
    return;
  }
  _cx.say("Download page opened \u2014 install the MXF reader, then restart Vistrel.");
}

void Routes::_ersatzweg_anbieten(const std::string& pfad) {
  if (!_player_view) return;
  // 1. Once per load of a path, and never while the question is open.
  if ((_ersatz_gefragt && *_ersatz_gefragt == pfad) || _ersatz_laeuft) return;
  // 2. A viewing copy is never offered a way out.
  const std::string a = abs_pfad(pfad);
  if (liegt_in_ordner(a, vorschau_ordner())) return;
  // 3. The codec of the loaded clip; a clip that is open and needs no help is fine.
  std::string codec;
  const auto& project = _player_view->project();
  if (project && abs_pfad(project->media_path) == a) codec = project->codec;
  tavlo_player::Player* player = _player_view->player();
  const bool offen = player && player->is_open();
  if (offen && !_braucht_hilfe(pfad, codec)) return;
  // 4. No question before the window is there.
  if (!_start_fertig || !_start_fertig()) {
    _ersatz_gefragt.reset();
    _player_view->monitor_hinweis("cannot play this format");
    _cx.say("This clip needs a preview or the web player \u2014 select it again to choose.", true);
    return;
  }
  // 5.
  const auto [web, grund] = _web_moeglich(pfad, codec);
  _ersatz_gefragt = pfad;
  _melde(textf("Ersatzweg: codec=%s web=%s (%s) player offen=%s", codec.c_str(), web ? "ja" : "nein", grund.c_str(),
               offen ? "ja" : "nein"));
  // 6. A copy made earlier plays without asking.
  const std::string vorhanden = _vorschau_suchen(pfad);
  if (!vorhanden.empty()) {
    _cx.say("Using the preview made earlier.");
    _vorschau_quelle = a;
    _player_view->load(vorhanden);
    return;
  }
  // 7. The question, with the flag set however it ends.
  FrageLage lage;
  lage.name = anzeige_name(pfad);
  lage.pvf = endung(pfad) == ".mxf" && !(_profil ? *_profil : engine_profile()).mxf;
  lage.web = web;
  lage.web_grund = grund;
  lage.ffmpeg = _ffmpeg_da();
  lage.art = _cx.prefs().preview_quality;
  std::pair<std::string, std::string> antwort;
  _ersatz_laeuft = true;
  try {
    antwort = _dialog->_ersatzweg_fragen(lage);
  } catch (...) {
    _cx._log("offer");
  }
  _ersatz_laeuft = false;
  if (_cx.shutting_down()) return;
  const auto& [wahl, art] = antwort;
  _melde(textf("Ersatzweg gewaehlt: %s (%s)", wahl.empty() ? "-" : wahl.c_str(), art.c_str()));
  // 8.
  if (wahl == "pvf") {
    _apple_seite_oeffnen();
  } else if (wahl == "web") {
    _web->_web_anbieten(pfad);
  } else if (wahl == "kopie") {
    _cx.prefs().preview_quality = art;
    _cx.pref_merken("preview_quality", art);
    _cx.save_prefs();
    _sichtungskopie_starten(pfad, _sichtungskopie_pfad(pfad));
  }
}

}  // namespace vistrel
