// The field view and the deinterlaced copy. While the picture is paused, keys 0, 1
// and 2 (and the View menu) lay one field of the current frame, stretched back to
// full height, over the picture; the Clip menu renders a copy with one full frame
// per field. Both rest on the measured field order of the clip (the run's shared
// measurements), never on the order its container claims: PsF material is flagged
// "tt" but has no fields.
//
// The field is shown in one of two ways. When the engine shows the source clip
// itself, it cuts the field from its own decoded frame (`Player::zeige_feld`), so
// each step shows its field at once. Otherwise (a viewing copy is shown, or the
// engine cannot) one ffmpeg still of the source's field at a time is made on a
// worker thread and laid over the picture as the still layer.
//
// Threads: main thread only. The still's worker runs `feld_standbild` and hands its
// result over through a Postfach, whose waker shows it as soon as it is made; the
// measurements come through the shared memory's waker. Errors: every failure ends in the status line
// or in no field shown; nothing here throws into Tk. Ownership: the still's worker
// belongs to this object; the destructor waits for it (ffmpeg is limited to 30 s),
// so no ffmpeg outlives the window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/tavlo_core.h"
#include "vistrel/base/context.h"
#include "vistrel/routes/field_mode.h"
#include "vistrel/base/postfach.h"

namespace vistrel {

class FeldMessungen;
class PlayerForRoutes;
class Routes;

class FieldView {
 public:
  using Messung = std::optional<tavlo_core::FieldMeasurement>;
  using Abschluss = std::function<void(const Messung&)>;

  FieldView(Context& cx, Routes& routes, FeldMessungen& messungen);
  ~FieldView();
  FieldView(const FieldView&) = delete;
  FieldView& operator=(const FieldView&) = delete;

  // The player view whose engine shows the picture. (routes, once)
  void verbinden(PlayerForRoutes& player_view) { _player_view = &player_view; }

  // Keys 0, 1, 2 and the View menu.
  void _feld_setzen(FieldMode modus);
  // Every main tick: keeps the shown field in step with the paused picture.
  void _feld_nachfuehren();
  // Clip menu "Render deinterlaced (50p)…", Ctrl+D.
  void nach_deinterlaced();
  // Whether the field source is known to have no fields: measured progressive, or
  // flagged progressive and not measured yet (a measurement outranks the flag).
  // (the menus)
  bool progressive() const;
  // A clip is about to open in the engine: nothing of the old one may stay over it.
  // (routes, before each open)
  void clip_wechselt();

  // The file whose fields are meant: the source clip of a viewing copy shown, else
  // the clip loaded; "" when none.
  std::string _feld_quelle() const;
  // The measured order the view may rely on ("tt"/"bb"), or "".
  std::string _feld_lage() const;
  // Removes the field from the picture (the engine's and the still).
  void _feld_weg();
  // Reports what is shown, or why nothing is (falls back to full frame then).
  void _feld_melden();
  // Supplies the measurement from the run's memory, or measures in the background;
  // `fertig` gets it (nothing when it said nothing) on the main thread.
  void _messung_besorgen(const std::string& pfad, Abschluss fertig);
  // Continues the deinterlaced copy of `pfad` once measured.
  void _deint_weiter(const std::string& pfad, const Messung& messung);

  FieldMode modus() const { return _modus; }
  // ---- test accessors
  // Shown now: source, frame, mode (nothing when no field is shown).
  using Schluessel = std::tuple<std::string, std::int64_t, FieldMode>;
  const std::optional<Schluessel>& gezeigt() const { return _gezeigt; }
  bool still_an() const { return _still_an; }             // the ffmpeg still lies over the picture
  bool engine_feld_an() const { return !_engine_seite.empty(); }  // the engine shows a field
  bool still_laeuft() const { return _still_running; }    // an ffmpeg still is being made
  std::size_t stills_gestartet() const { return _stills_gestartet; }
  // false: the field is always made with ffmpeg (tests, benchmarks: the fallback).
  void engine_erlauben(bool ja) { _engine_erlaubt = ja; }

 private:
  // One ffmpeg still made: the clip, frame and mode it was made for, and the
  // picture (nothing when ffmpeg made none).
  struct StillAnswer {
    Schluessel key;
    std::optional<std::string> png;
  };

  std::optional<tavlo_core::FieldMeasurement> _gemessen(const std::string& pfad) const;
  bool _gemessen_fertig(const std::string& pfad) const;
  void _messungen_da();
  void _still_abholen();
  void _show_still(const StillAnswer& answer);
  void _still_starten(const Schluessel& key, double sekunde, const std::string& seite);
  bool _engine_zeigt_quelle(const std::string& quelle) const;

  Context& _cx;
  Routes& _routes;
  FeldMessungen& _messungen;
  PlayerForRoutes* _player_view = nullptr;
  int _hoerer = 0;

  FieldMode _modus = FieldMode::Full;
  std::map<std::string, std::vector<Abschluss>> _wartend;  // path -> completions waiting for it
  std::optional<Schluessel> _gezeigt;
  bool _still_an = false;
  std::string _engine_seite;  // the side the engine shows ("" = whole pictures)
  bool _still_running = false;  // a still's worker has not handed its answer over yet
  std::thread _job_thread;
  std::unique_ptr<Postfach<StillAnswer>> _still_box;  // its box is shared with the still's worker
  std::size_t _stills_gestartet = 0;
  bool _engine_erlaubt = true;
};

}  // namespace vistrel
