// The field view (keys 0/1/2, kept in step on every tick) and the deinterlaced copy.
#include "vistrel/routes/field_view.h"

#include <filesystem>
#include <system_error>

#include "vistrel/base/names.h"
#include "vistrel/routes/player_for_routes.h"
#include "vistrel/base/text.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/routes_logic.h"
#include "vistrel/routes/viewing_copy.h"
#include "vistrel/base/feld_messungen.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

constexpr const char* OHNE_FFMPEG_RENDER = "No ffmpeg found \u2014 'sudo apt install ffmpeg' enables rendering.";

}  // namespace

FieldView::FieldView(Context& cx, Routes& routes, FeldMessungen& messungen)
    : _cx(cx),
      _routes(routes),
      _messungen(messungen),
      _still_box(std::make_unique<Postfach<StillAnswer>>([this] { _still_abholen(); })) {
  _hoerer = _messungen.anmelden([this] { _messungen_da(); });
}

FieldView::~FieldView() {
  _messungen.abmelden(_hoerer);
  if (_job_thread.joinable()) _job_thread.join();
}

// ---------------------------------------------------------------- measurements

bool FieldView::_gemessen_fertig(const std::string& pfad) const {
  return !pfad.empty() && _messungen.stand(pfad) == FeldMessungen::Stand::Fertig;
}

std::optional<tavlo_core::FieldMeasurement> FieldView::_gemessen(const std::string& pfad) const {
  return pfad.empty() ? std::nullopt : _messungen.ergebnis(pfad);
}

void FieldView::_messung_besorgen(const std::string& pfad, Abschluss fertig) {
  const std::string a = abs_pfad(pfad);
  if (_gemessen_fertig(a)) {
    fertig(_gemessen(a));
    return;
  }
  if (!_messungen.messen(a, _cx.werkzeug_pfad("ffmpeg"))) {
    // Nothing could start (no ffmpeg, a file that cannot be examined): it said nothing.
    fertig(_gemessen_fertig(a) ? _gemessen(a) : std::nullopt);
    return;
  }
  _wartend[a].push_back(std::move(fertig));
}

void FieldView::_messungen_da() {
  std::vector<std::pair<std::string, std::vector<Abschluss>>> faellig;
  for (auto it = _wartend.begin(); it != _wartend.end();) {
    if (_gemessen_fertig(it->first)) {
      faellig.emplace_back(it->first, std::move(it->second));
      it = _wartend.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [pfad, abschluesse] : faellig) {
    const Messung m = _gemessen(pfad);
    for (const auto& fn : abschluesse) {
      try {
        fn(m);
      } catch (...) {
        _cx._log("field view");
      }
    }
  }
}

// ---------------------------------------------------------------- source and order

std::string FieldView::_feld_quelle() const {
  if (!_player_view || !_player_view->project() || _player_view->project()->media_path.empty()) return {};
  const std::string geladen = abs_pfad(_player_view->project()->media_path);
  // A copy carries its source's identity in its name: only then is the source known.
  const std::string& quelle = _routes.vorschau_quelle();
  if (_routes.ist_vorschau() && !quelle.empty() &&
      fs::path(geladen).filename().string().find("." + clip_kennung(quelle) + ".") != std::string::npos)
    return quelle;
  return geladen;
}

bool FieldView::progressive() const {
  const std::string quelle = _feld_quelle();
  if (quelle.empty()) return false;
  if (_gemessen_fertig(quelle)) {
    const auto m = _gemessen(quelle);
    return m && m->urteil == "progressive";
  }
  // Only the loaded file's own flag is known; a copy's flag says nothing of its source.
  const auto& project = _player_view->project();
  return abs_pfad(project->media_path) == quelle && project->field_order == "progressive";
}

std::string FieldView::_feld_lage() const {
  const auto m = _gemessen(_feld_quelle());
  if (!m || m->urteil != "interlaced") return {};
  return m->lage;
}

bool FieldView::_engine_zeigt_quelle(const std::string& quelle) const {
  const auto* player = _player_view ? _player_view->player() : nullptr;
  return _engine_erlaubt && player && player->is_open() && player->path() == quelle;
}

// ---------------------------------------------------------------- switching and reporting

void FieldView::_feld_setzen(FieldMode modus) {
  if (modus == _modus) return;
  if (modus == FieldMode::Full) {
    _modus = FieldMode::Full;
    _feld_weg();
    _cx.say("Field view: full frame.");
    return;
  }
  const std::string quelle = _feld_quelle();
  if (quelle.empty()) {
    _cx.say("No clip loaded.", true);
    return;
  }
  if (!_routes._ffmpeg_da()) {
    _cx.say("No ffmpeg found \u2014 'sudo apt install ffmpeg' enables the field view.", true);
    return;
  }
  _modus = modus;
  _feld_weg();
  if (!_gemessen_fertig(quelle)) _cx.say("Measuring the field order\u2026");
  _messung_besorgen(quelle, [this](const Messung&) { _feld_melden(); });
}

void FieldView::_feld_melden() {
  if (_modus == FieldMode::Full) return;
  const std::string quelle = _feld_quelle();
  // Another clip came while measuring and is not measured: it shows nothing and
  // says nothing until asked again.
  if (!_gemessen_fertig(quelle)) return;
  const std::string lage = _feld_lage();
  if (lage.empty()) {
    _modus = FieldMode::Full;
    _feld_weg();
    const auto m = _gemessen(quelle);
    if (!m)
      _cx.say("Cannot measure the field order of this clip \u2014 no field view.", true);
    else if (m->urteil == "progressive")
      _cx.say("This clip is progressive \u2014 it has no fields to show.", true);
    else
      _cx.say("The field order is inconclusive \u2014 no field view, because a field shown here would be a guess.",
              true);
    return;
  }
  const std::string_view name = field_mode_name(_modus);
  _cx.say("Field view: " + std::string(name) + " \u2014 the " + tavlo_core::feld_seite(name, lage) + " field (" +
          tavlo_core::fmt_fields(lage) + ").");
}

void FieldView::_feld_weg() {
  auto* player = _player_view ? _player_view->player() : nullptr;
  if (player && _still_an) player->standbild_aus();
  if (player && !_engine_seite.empty()) player->zeige_feld("");
  _still_an = false;
  _engine_seite.clear();
  _gezeigt.reset();
}

void FieldView::clip_wechselt() { _feld_weg(); }

// ---------------------------------------------------------------- keeping in step

void FieldView::_still_abholen() {
  // One still at a time: at most one answer waits.
  for (const auto& answer : _still_box->leeren()) {
    _still_running = false;
    if (_job_thread.joinable()) _job_thread.join();  // it has handed over: it is ending
    _show_still(answer);
  }
}

void FieldView::_show_still(const StillAnswer& answer) {
  if (!answer.png || _modus == FieldMode::Full || !_player_view) return;
  auto* player = _player_view->player();
  if (!player || !player->is_open() || player->is_playing()) return;
  // A still belongs to one clip and one frame: made for a position left since, it
  // would show the wrong picture; the next tick makes the one for the new position.
  if (answer.key != Schluessel{_feld_quelle(), _player_view->current_frame(), _modus}) return;
  if (!_engine_seite.empty()) {
    player->zeige_feld("");
    _engine_seite.clear();
  }
  if (player->zeige_standbild(*answer.png)) {
    _still_an = true;
    _gezeigt = answer.key;
  }
}

void FieldView::_still_starten(const Schluessel& key, double sekunde, const std::string& seite) {
  const std::string quelle = std::get<0>(key);
  const std::string ffmpeg = _cx.werkzeug_pfad("ffmpeg");
  try {
    _job_thread = std::thread([box = _still_box->box(), key, quelle, sekunde, seite, ffmpeg] {
      StillAnswer answer{key, std::nullopt};
      try {
        answer.png = tavlo_core::feld_standbild(quelle, sekunde, seite, ffmpeg);
      } catch (...) {
        // No still: nothing is laid over the picture.
      }
      box->einwerfen(std::move(answer));
    });
  } catch (const std::system_error&) {
    return;  // no thread to be had: the next tick tries again
  }
  _still_running = true;
  ++_stills_gestartet;
}

void FieldView::_feld_nachfuehren() {
  // 1. A still that has been made (the box's waker shows it at once; here when it cannot wake).
  _still_abholen();
  // 2. Full frame.
  if (_modus == FieldMode::Full) {
    if (_still_an || !_engine_seite.empty()) _feld_weg();
    return;
  }
  // 3.-4. A clip open and its record; not the web player.
  auto* player = _player_view ? _player_view->player() : nullptr;
  if (!player || !player->is_open() || !_player_view->project()) return;
  if (_routes.web_aktiv()) return;
  // 5. The field view works only while paused.
  if (player->is_playing()) {
    if (_still_an || !_engine_seite.empty()) _feld_weg();
    return;
  }
  // 6. One still at a time; fast stepping would otherwise start one ffmpeg a frame.
  if (_still_running) return;
  // 7. A usable order of the source.
  const std::string quelle = _feld_quelle();
  const std::string seite = tavlo_core::feld_seite(field_mode_name(_modus), _feld_lage());
  if (seite.empty() || quelle.empty()) {
    if (_still_an || !_engine_seite.empty()) _feld_weg();
    return;
  }
  // 8. Shown already.
  const Schluessel key{quelle, _player_view->current_frame(), _modus};
  if (_gezeigt == key) return;
  // The engine shows the source itself: it cuts the field from the decoded frame.
  if (_engine_zeigt_quelle(quelle) && player->zeige_feld(seite)) {
    if (_still_an) player->standbild_aus();
    _still_an = false;
    _engine_seite = seite;
    _gezeigt = key;
    return;
  }
  if (!_engine_seite.empty()) {
    player->zeige_feld("");
    _engine_seite.clear();
  }
  // 9.-10. Otherwise ffmpeg makes the field of this frame. Its seek before the
  // input keeps the first frame that starts at or after the time given: half a
  // frame before the frame's start finds it whatever the rounding of the time,
  // where the middle of the frame would skip it and give the next one.
  const double fps = _player_view->project()->real_fps;
  if (!(fps > 0)) return;
  _still_starten(key, (static_cast<double>(std::get<1>(key)) - 0.5) / fps, seite);
}

// ---------------------------------------------------------------- the deinterlaced copy

void FieldView::nach_deinterlaced() {
  const auto* project = _player_view ? &_player_view->project() : nullptr;
  if (!project || !*project || (*project)->media_path.empty()) {
    _cx.say("No clip selected.", true);
    return;
  }
  const std::string clip = abs_pfad((*project)->media_path);
  if (liegt_in_ordner(clip, _routes.vorschau_ordner())) {
    _cx.say("This is already a rendered clip.", true);
    return;
  }
  if (!_routes._ffmpeg_da()) {
    _cx.say(OHNE_FFMPEG_RENDER, true);
    return;
  }
  if (_routes.viewing_copy().laeuft()) {
    _cx.say("Another render is still running.", true);
    return;
  }
  if (!_gemessen_fertig(clip)) _cx.say("Measuring the field order\u2026");
  _messung_besorgen(clip, [this, clip](const Messung& m) { _deint_weiter(clip, m); });
}

void FieldView::_deint_weiter(const std::string& pfad, const Messung& messung) {
  if (messung && messung->urteil == "progressive") {
    _cx.say("This clip is progressive \u2014 deinterlacing would only soften it.", true);
    return;
  }
  if (!messung || messung->urteil != "interlaced") {
    _cx.say("Cannot confirm this clip is interlaced \u2014 not deinterlacing it on a guess.", true);
    return;
  }
  _cx.prefs().preview_quality = "deint";
  _cx.pref_merken("preview_quality", "deint");
  _cx.save_prefs();
  const std::string kopie = _routes._sichtungskopie_pfad(pfad);
  std::error_code ec;
  if (fs::exists(kopie, ec)) {
    _cx.say("A deinterlaced version already exists \u2014 loading it.");
    _routes._kopie_uebernehmen(pfad, kopie);
    return;
  }
  _cx.say(textf("Rendering deinterlaced (%s, 50p)\u2026", tavlo_core::fmt_fields(messung->lage).c_str()));
  _routes._sichtungskopie_starten(pfad, kopie, OHNE_FFMPEG_RENDER, tavlo_core::yadif_paritaet(messung->lage));
}

}  // namespace vistrel
