// The routes' side of viewing copies: naming a copy, starting a render, the Clip
// menu's editing copy, the render folder in the file manager, and taking a finished
// copy into the player view.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "vistrel/base/names.h"
#include "vistrel/routes/player_for_routes.h"
#include "vistrel/base/text.h"
#include "vistrel/routes/field_view.h"
#include "vistrel/routes/offer_dialog.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/routes_logic.h"
#include "vistrel/routes/viewing_copy.h"
#include "vistrel/routes/web_route.h"

namespace vistrel {

namespace fs = std::filesystem;


Routes::Routes(Context& cx, FeldMessungen& messungen)
    : _cx(cx),
      _dialog(std::make_unique<OfferDialog>(cx,
                                            [this] {
                                              if (!_start_fertig || !_start_fertig()) return false;
                                              try {
                                                return _cx.tk().call_int("winfo", "viewable", ".") == 1;
                                              } catch (const tk::Error&) {
                                                return false;
                                              }
                                            })),
      _kopie(std::make_unique<ViewingCopy>(cx)),
      _web(std::make_unique<WebRoute>(cx)),
      _feld(std::make_unique<FieldView>(cx, *this, messungen)) {}

Routes::~Routes() = default;

void Routes::verbinden(PlayerForRoutes& player_view, std::function<bool()> start_fertig) {
  _player_view = &player_view;
  _start_fertig = std::move(start_fertig);
  _web->verbinden(player_view);
  _feld->verbinden(player_view);
}

std::string Routes::_sichtungskopie_pfad(const std::string& pfad) {
  std::string art = _cx.prefs().preview_quality;
  if (art.empty()) art = "view";
  const std::string a = abs_pfad(pfad);
  return vorschau_ordner() + "/" + fs::path(a).stem().string() + "." + clip_kennung(a) + "." + art + ".mov";
}

double Routes::_dauer_aus_ffprobe(const std::string& pfad) const {
  const std::string ffprobe = _cx.werkzeug_pfad("ffprobe");
  if (ffprobe.empty()) return 0.0;
  tavlo_core::RunOptions o;
  o.limit = std::chrono::milliseconds(15000);
  o.capture_stderr = false;
  o.search_path = false;
  const auto r = tavlo_core::run(
      {ffprobe, "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", abs_pfad(pfad)}, o);
  if (!r.ok()) return 0.0;
  try {
    return std::max(0.0, std::stod(r.out));
  } catch (const std::exception&) {
    return 0.0;
  }
}

void Routes::_sichtungskopie_starten(const std::string& pfad, const std::string& kopie,
                                     const std::string& ohne_ffmpeg, std::optional<int> paritaet) {
  const std::string ffmpeg = _cx.werkzeug_pfad("ffmpeg");
  if (ffmpeg.empty()) {
    _cx.say(ohne_ffmpeg.empty() ? "No ffmpeg found \u2014 'sudo apt install ffmpeg' enables viewing copies."
                                : ohne_ffmpeg,
            true);
    return;
  }
  if (_kopie->laeuft()) {
    _cx.say("Another render is still running.", true);
    return;
  }
  ViewingCopy::Auftrag auftrag;
  auftrag.clip = abs_pfad(pfad);
  auftrag.kopie = kopie;
  auftrag.art = _cx.prefs().preview_quality.empty() ? "view" : _cx.prefs().preview_quality;
  auftrag.name = anzeige_name(pfad);
  auftrag.paritaet = paritaet;
  // The duration for the fraction: the loaded record of this clip, else ffprobe.
  if (_player_view) {
    const auto& project = _player_view->project();
    if (project && abs_pfad(project->media_path) == auftrag.clip) {
      auftrag.dauer = project->duration();
      if (!(auftrag.dauer > 0) && project->real_fps > 0)
        auftrag.dauer = static_cast<double>(project->total_frames) / project->real_fps;
    }
  }
  if (!(auftrag.dauer > 0)) auftrag.dauer = _dauer_aus_ffprobe(auftrag.clip);
  std::fprintf(stderr, "Render: Dauer %.2f s\n", auftrag.dauer);
  _kopie->_sichtungskopie_ziehen(auftrag, ffmpeg, [this](const std::string& clip, const std::string& fertig, int) {
    _kopie_fertig(clip, fertig);
  });
}

void Routes::_kopie_fertig(const std::string& clip, const std::string& kopie) {
  _vorschauen[clip] = kopie;
  const auto* project = _player_view ? &_player_view->project() : nullptr;
  if (project && *project && abs_pfad((*project)->media_path) == clip) {
    _kopie_laden(clip, kopie);
  } else {
    // The copy is not shown yet: the line says where it went, as a loaded copy's does.
    _cx.say("Preview ready \u2014 select the clip to watch it.  \u00B7  saved in " +
            fs::path(kopie).parent_path().string());
  }
}

void Routes::_kopie_uebernehmen(const std::string& clip, const std::string& kopie) {
  _vorschauen[clip] = kopie;
  _kopie_laden(clip, kopie);
}

void Routes::_kopie_laden(const std::string& clip, const std::string& kopie) {
  _vorschau_quelle = clip;
  if (_player_view) _player_view->load(kopie);
}

void Routes::_render_abbrechen() {
  // At the shutdown with nothing running there is nobody to tell.
  if (_cx.shutting_down() && !_kopie->laeuft()) return;
  _kopie->_render_abbrechen();
}

void Routes::_feld_nachfuehren() { _feld->_feld_nachfuehren(); }
void Routes::_feld_setzen(FieldMode modus) { _feld->_feld_setzen(modus); }
void Routes::nach_deinterlaced() { _feld->nach_deinterlaced(); }
bool Routes::clip_is_progressive() const { return _feld->progressive(); }

void Routes::nach_prores() {
  const auto* project = _player_view ? &_player_view->project() : nullptr;
  if (!project || !*project || (*project)->media_path.empty()) {
    _cx.say("No clip selected.", true);
    return;
  }
  const std::string clip = abs_pfad((*project)->media_path);
  if (liegt_in_ordner(clip, vorschau_ordner())) {
    _cx.say("This is already a rendered clip.", true);
    return;
  }
  if (!_ffmpeg_da()) {
    _cx.say("No ffmpeg found \u2014 'sudo apt install ffmpeg' enables rendering.", true);
    return;
  }
  if (_kopie->laeuft()) {
    _cx.say("Another render is still running.", true);
    return;
  }
  _cx.prefs().preview_quality = "edit";
  _cx.pref_merken("preview_quality", "edit");
  _cx.save_prefs();
  const std::string kopie = _sichtungskopie_pfad(clip);
  std::error_code ec;
  if (fs::exists(kopie, ec)) {
    _cx.say("A ProRes version already exists \u2014 loading it.");
    _kopie_uebernehmen(clip, kopie);
    return;
  }
  _sichtungskopie_starten(clip, kopie, "No ffmpeg found \u2014 'sudo apt install ffmpeg' enables rendering.");
}

void Routes::render_ordner_zeigen() {
  const std::string ordner = vorschau_ordner();
  std::error_code ec;
  fs::create_directories(ordner, ec);
  if (ec) {
    _cx.say(textf("Cannot open the render folder: %s", ec.message().c_str()), true);
    return;
  }
  std::string fehler;
  // Not waited for: xdg-open hands the folder over to the desktop and ends.
  if (!_cx.programm_starten({"xdg-open", ordner}, &fehler))
    _cx.say(textf("Cannot open the render folder: %s", fehler.c_str()), true);
}

}  // namespace vistrel
