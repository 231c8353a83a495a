// The routes for clips the native player cannot show: the needs-help test of the
// list, the background codec query (in process on the core's codec reader), the hint
// of why a clip will not play, the render folder and existing viewing copies, and
// the offer state of a clip being loaded, the offer of another route (OfferDialog)
// and viewing copies (ViewingCopy), the web-format player (WebRoute), and the field
// view with the deinterlaced copy (FieldView).
//
// Threads: main thread only; the codec reader's workers hand their answers over
// through its queue, polled by the browser's thumbnail and marks passes. Errors: a
// clip that cannot be read counts as answered with nothing. Nothing here throws
// into Tk.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/tavlo_core.h"
#include "vistrel/base/context.h"
#include "vistrel/routes/field_mode.h"
#include "vistrel/routes/routes_logic.h"
#include "vistrel/base/hintergrund.h"

namespace vistrel {

class FeldMessungen;
class FieldView;
class OfferDialog;
class PlayerForRoutes;
class ViewingCopy;
class WebRoute;

class Routes {
 public:
  // `messungen`: the run's field measurements, which must outlive the routes.
  Routes(Context& cx, FeldMessungen& messungen);
  ~Routes();
  Routes(const Routes&) = delete;
  Routes& operator=(const Routes&) = delete;

  // The player view that loads a chosen copy and shows the monitor hint, and the
  // shell's answer whether the start-up is through (splash gone, window revealed).
  // (shell, once, after building the parts)
  void verbinden(PlayerForRoutes& player_view, std::function<bool()> start_fertig);

  // ---- the list's marks (browser)
  // The codec of a clip as far as it is known: the cache, the clip open in the
  // player (`offen`), else "" while the clip is queued for the in-process codec
  // reader (`sichtbar`: a row on screen, read before the others).
  std::string _codec_gemerkt(const std::string& pfad, const std::optional<tavlo_core::LogProject>& offen,
                             bool sichtbar = false);
  // Collects the answers that arrived (thumbnail and marks passes); answers the
  // absolute paths whose codec is now known.
  std::vector<std::string> _codec_einsammeln();
  // True when the codec query read the clip and found no picture codec (the file
  // cannot be read or has no picture stream). (browser: thumbnails)
  bool codec_unlesbar(const std::string& pfad) const;
  // Leaving a folder: the queries for its clips stop. (browser)
  void codec_abfragen_beenden();
  // Clips waiting for or being read by the codec reader. (tests, benchmarks)
  std::size_t codec_ausstehend() const;
  // The short codec label a finished query gave ("" when none).
  std::string codec_marke(const std::string& pfad) const;
  // True when the native player will show no picture for this clip.
  bool _braucht_hilfe(const std::string& pfad, const std::string& codec) const;
  // Replaces the engine's capability profile in the needs-help test (tests: a
  // decoder this build has, taken away). // test accessor
  void profil_erzwingen(std::optional<DecodeProfile> profil) { _profil = std::move(profil); }

  // ---- viewing copies (browser, player view)
  std::string vorschau_ordner();           // the render folder, absolute
  std::string _clip_kennung(const std::string& pfad) const;
  // An existing viewing copy of the clip ("" when none); remembered once found.
  std::string _vorschau_suchen(const std::string& pfad);
  // The copy remembered for `pfad` (nullptr when none); remembering keeps a first
  // copy. (browser: thumbnails and marks)
  const std::string* vorschau_bekannt(const std::string& pfad) const;
  void vorschau_merken(const std::string& pfad, const std::string& kopie);

  // ---- loading a clip (player view)
  // Why the clip at `pfad` with the probed `codec` will not play natively, or "".
  std::string _nicht_abspielbar(const std::string& pfad, const std::string& codec) const;
  // Before a clip opens: its hint, whether it is a viewing copy, no offer made yet.
  void clip_pruefen(const std::string& pfad, const std::string& codec);
  const std::string& codec_hinweis() const { return _codec_hinweis; }
  bool ist_vorschau() const { return _ist_vorschau; }
  // Offers another way to see a clip the player cannot show: a copy made earlier,
  // else the question (web player, a rendered copy, the MXF reader's page).
  void _ersatzweg_anbieten(const std::string& pfad);
  // Whether the web player can show the clip, and why not.
  std::pair<bool, std::string> _web_moeglich(const std::string& pfad, const std::string& codec) const;
  bool _ffmpeg_da() const;
  // One diagnostic line "  [vistrelweb] <text>" on standard error.
  void _melde(const std::string& text) const;
  // Opens the page where an MXF reader is found (the setting PVF_URL).
  void _apple_seite_oeffnen();

  // ---- viewing copies being made (offer, menus)
  // The copy path of the clip for the kind now chosen.
  std::string _sichtungskopie_pfad(const std::string& pfad);
  // Starts a render unless ffmpeg is missing or one runs already. `ohne_ffmpeg` is
  // the text shown when ffmpeg is missing.
  // `paritaet` is the measured field parity of a deinterlaced copy.
  void _sichtungskopie_starten(const std::string& pfad, const std::string& kopie, const std::string& ohne_ffmpeg = {},
                               std::optional<int> paritaet = std::nullopt);
  // An existing copy becomes the clip's copy and is loaded, its clip remembered as
  // the source behind it. (Convert to ProRes, the deinterlaced copy)
  void _kopie_uebernehmen(const std::string& clip, const std::string& kopie);
  // Clip menu "Convert to ProRes…", Ctrl+E: an editing copy of the clip shown.
  void nach_prores();
  // File menu "Open render folder": created if needed, opened in the file manager.
  void render_ordner_zeigen();
  // The duration of a file from ffprobe (15 s at most), 0.0 when unknown.
  double _dauer_aus_ffprobe(const std::string& pfad) const;
  // The clip whose viewing copy is shown (the field view's source).
  const std::string& vorschau_quelle() const { return _vorschau_quelle; }
  // Whether the web player is showing a clip, and closing it (load, shutdown).
  bool web_aktiv() const;
  void web_schliessen();
  // Shutdown: closes the web player and ends its helper.
  void web_beenden();
  // Ctrl+W: the clip shown opens in the web player, whatever the triage said.
  void web_player_jetzt();
  // The web player's route. (player view: the transport; shell: the tick)
  WebRoute& web() { return *_web; }

  // ---- the shell
  void _feld_nachfuehren();                // tick step 3: the field view follows the paused picture

  // ---- the field view and the deinterlaced copy (keys, menus)
  void _feld_setzen(FieldMode modus);  // keys 0/1/2, View menu
  void nach_deinterlaced();                     // Clip menu "Render deinterlaced (50p)…", Ctrl+D
  bool clip_is_progressive() const;             // the menus: no fields to show or to deinterlace
  FieldView& field_view() { return *_feld; }   // test accessor
  void _render_abbrechen();                // shutdown, Cancel: cancels the running render
  void laeufe_beenden();                   // shutdown: ends the codec reader

  // ---- test accessors
  const std::map<std::string, std::string>& codec_cache() const { return _codec_cache; }
  const std::map<std::string, std::string>& vorschauen() const { return _vorschauen; }
  OfferDialog& offer_dialog() { return *_dialog; }        // test accessor
  ViewingCopy& viewing_copy() { return *_kopie; }         // test accessor
  bool ersatz_laeuft() const { return _ersatz_laeuft; }   // test accessor

 private:
  Context& _cx;

  // the codec query
  std::optional<DecodeProfile> _profil;  // set by tests only; else the engine's
  std::map<std::string, std::string> _codec_cache;
  std::map<std::string, std::string> _codec_marke;
  std::unique_ptr<tavlo_core::CodecReader> _codec_leser;  // made with the first query

  // viewing copies
  std::map<std::string, std::string> _vorschauen;  // clip -> its viewing copy
  std::optional<std::string> _videos_ordner;       // XDG videos folder, asked once

  // the clip being loaded
  std::string _codec_hinweis;
  bool _ist_vorschau = false;
  std::optional<std::string> _ersatz_gefragt;  // the path a route was offered for
  bool _ersatz_laeuft = false;                 // the offer's question is open
  std::string _vorschau_quelle;                // the clip whose copy is shown

  PlayerForRoutes* _player_view = nullptr;          // set by `verbinden`
  std::function<bool()> _start_fertig;
  std::unique_ptr<OfferDialog> _dialog;
  std::unique_ptr<ViewingCopy> _kopie;
  std::unique_ptr<WebRoute> _web;
  std::unique_ptr<FieldView> _feld;

  void _kopie_laden(const std::string& clip, const std::string& kopie);
  void _kopie_fertig(const std::string& clip, const std::string& kopie);
};

}  // namespace vistrel
