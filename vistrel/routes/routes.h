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
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/recording.h"
#include "core/tavlo_core.h"
#include "vistrel/base/context.h"
#include "vistrel/routes/field_mode.h"
#include "vistrel/routes/routes_logic.h"
#include "vistrel/base/background_run.h"

namespace vistrel {

class FieldMeasurements;
class Colour;
class FieldView;
class OfferDialog;
class PlayerForRoutes;
class RoutesTestView;  // tests read and drive the window through this; defined under tests/
class ViewingCopy;
class RecordingSave;
class WebRoute;

class Routes {
 public:
  // `measurements`: the run's field measurements, which must outlive the routes.
  Routes(Context& cx, FieldMeasurements& measurements, const Colour& colour);
  ~Routes();
  Routes(const Routes&) = delete;
  Routes& operator=(const Routes&) = delete;

  // The player view that loads a chosen copy and shows the monitor hint, and the
  // App's answer whether the start-up is through (splash gone, window revealed).
  // (App, once, after building the parts)
  void connect(PlayerForRoutes& player_view, std::function<bool()> start_done);

  // ---- the list's marks (browser)
  // The codec of a clip as far as it is known: the cache, the clip open in the
  // player (`open`), else "" while the clip is queued for the in-process codec
  // reader (`visible`: a row on screen, read before the others). (browser's marks)
  std::string remembered_codec(const std::string& path, const std::optional<tavlo_core::LogProject>& open,
                               bool visible = false);
  // Collects the answers that arrived; answers the absolute paths whose codec is now
  // known. (browser's thumbnail and marks passes)
  std::vector<std::string> gather_codecs();
  // True when the codec query read the clip and found no picture codec (the file
  // cannot be read or has no picture stream). (browser: thumbnails)
  bool codec_unreadable(const std::string& path) const;
  // Leaving a folder: the queries for its clips stop. (browser's folder change)
  void end_codec_query();
  // A row scrolled far away: its query, if it still waits, is dropped. (browser's list)
  void withdraw_codec_query(const std::string& path);
  // `ready` is called on the reader's worker each time an answer waits for
  // `gather_codecs`; it must only hand over (post into a Mailbox). (browser, once;
  // cleared with an empty function before the browser goes)
  void on_codecs_ready(std::function<void()> ready);
  // The short codec label a finished query gave ("" when none). (browser's marks)
  std::string codec_mark(const std::string& path) const;
  // True when the native player will show no picture for this clip. (browser's marks)
  bool clip_needs_help(const std::string& path, const std::string& codec) const;

  // ---- viewing copies (browser, player view)
  // The render folder, absolute. (App: the card check's export fallback; browser's
  // marks; settings dialog; field view)
  std::string preview_folder();
  // The clip's identity in the names of its copies. (browser: marks, thumbnails)
  std::string clip_id_of(const std::string& path) const;
  // The identity in the names of the copies of `path`: its recording's when it is
  // a piece of a recording split over several files (every piece finds the copy of
  // the whole recording), else the clip's own. (field view)
  std::string copy_identity(const std::string& path) const;
  // An existing viewing copy of the clip ("" when none); remembered once found.
  // (browser: thumbnails)
  std::string find_preview(const std::string& path);
  // The copy remembered for `path` (nullptr when none); remembering keeps a first
  // copy. (browser: thumbnails and marks)
  const std::string* preview_known(const std::string& path) const;
  void remember_preview(const std::string& path, const std::string& copy);

  // Before a clip opens: its hint, whether it is a viewing copy, no offer made yet;
  // `recording`: the recording split over several files that the clip is a piece
  // of (nullptr: it stands alone), kept for its copies and its fields.
  // (player view's load)
  void check_clip(const std::string& path, const std::string& codec,
                  const tavlo_core::Recording* recording = nullptr);
  // The recording split over several files that `path` is a piece of, as its last
  // load found it; nullptr when none is known. (copies, field view)
  const tavlo_core::Recording* recording_of(const std::string& path) const;
  const std::string& codec_hint() const { return _codec_hint; }  // player view's load
  // The clip shown is a viewing copy. (player view's load, browser's list, field view)
  bool is_preview() const { return _is_preview; }
  // Offers another way to see a clip the player cannot show: a copy made earlier,
  // else the question (web player, a rendered copy, the MXF reader's page).
  // (player view's load)
  void offer_fallback(const std::string& path);
  // Whether an ffmpeg was found. (field view)
  bool has_ffmpeg() const;

  // ---- viewing copies being made (offer, menus)
  // The copy path of the clip for the kind now chosen. (field view)
  std::string viewing_copy_path(const std::string& path);
  // Starts a render unless ffmpeg is missing or one runs already. `without_ffmpeg` is
  // the text shown when ffmpeg is missing.
  // `parity` is the measured field parity of a deinterlaced copy. (field view)
  void start_viewing_copy(const std::string& path, const std::string& copy, const std::string& without_ffmpeg = {},
                          std::optional<int> parity = std::nullopt);
  // An existing copy becomes the clip's copy and is loaded, its clip remembered as
  // the source behind it. (field view: the deinterlaced copy)
  void adopt_copy(const std::string& clip, const std::string& copy);
  // Clip menu "Convert to ProRes…", Ctrl+E: an editing copy of the clip shown. (MenuKeys)
  void to_prores();
  // Clip menu "Save recording as one file…": the pieces of the recording the clip
  // shown belongs to, joined into one file. (MenuKeys)
  void save_recording();
  // File menu "Open render folder": created if needed, opened in the file manager.
  // (MenuKeys)
  void show_render_folder();
  // The clip whose viewing copy is shown. (browser's list, field view)
  const std::string& preview_source() const { return _preview_source; }
  // Whether the web player is showing a clip, and closing it. (player view's load;
  // field view)
  bool web_active() const;
  void close_web();
  // Shutdown: closes the web player and ends its helper. (App's shutdown)
  void end_web();
  // Ctrl+W: the clip shown opens in the web player, whatever the triage said. (MenuKeys)
  void web_player_now();
  // The web player's route. (player view: the transport; App: the tick)
  WebRoute& web() { return *_web; }
  // The render running or just made. (field view)
  ViewingCopy& viewing_copy() { return *_copy; }

  // ---- the field view and the deinterlaced copy
  void follow_field();                  // App's tick step 3: the field view follows the paused picture
  void set_field_view(FieldMode mode);  // MenuKeys: keys 0/1/2, View menu
  // The filters that colour a still as the picture is shown now ("" without a
  // colour transform). (the field view's stills)
  std::string view_look() const;
  void to_deinterlaced();               // MenuKeys: Clip menu "Render deinterlaced (50p)…", Ctrl+D
  bool clip_is_progressive() const;     // MenuKeys: no fields to show or to deinterlace
  void cancel_render();                 // App's shutdown: cancels the running render
  void end_runs();                      // App's shutdown: ends the codec reader

 private:
  friend class RoutesTestView;

  // Whether the web player can show the clip, and why not.
  std::pair<bool, std::string> _web_possible(const std::string& path, const std::string& codec) const;
  // ---- loading a clip (player view)
  // Why the clip at `path` with the probed `codec` will not play natively, or "".
  std::string _not_playable(const std::string& path, const std::string& codec) const;
  // One diagnostic line "  [vistrelweb] <text>" on standard error.
  void _report(const std::string& text) const;
  // Opens the page where an MXF reader is found (the setting PVF_URL).
  void _open_apple_page();
  // The duration of a file from ffprobe (15 s at most), 0.0 when unknown.
  double _duration_from_ffprobe(const std::string& path) const;
  Context& _cx;
  const Colour& _colour;  // the colour transform a copy may bake in

  // the codec query
  std::optional<DecodeProfile> _profile;  // set by tests only (RoutesTestView); else the engine's
  // Hashed: the list looks clips up by path on every batch of answers.
  std::unordered_map<std::string, std::string> _codec_cache;
  std::unordered_map<std::string, std::string> _codec_mark;
  std::unique_ptr<tavlo_core::CodecReader> _codec_reader;  // made with the first query
  std::function<void()> _codecs_ready;                     // handed to the reader (`on_codecs_ready`)

  // viewing copies
  std::map<std::string, std::string> _previews;  // clip -> its viewing copy
  std::optional<std::string> _videos_folder;       // XDG videos folder, asked once

  // Recordings of clips loaded lately, newest first (a few): a viewing copy shown
  // still knows the recording of its source.
  static constexpr std::size_t KEPT_RECORDINGS = 8;
  std::vector<std::shared_ptr<const tavlo_core::Recording>> _recordings;
  void _keep_recording(const std::string& path, const tavlo_core::Recording* recording);
  // the clip being loaded
  std::string _codec_hint;
  bool _is_preview = false;
  std::optional<std::string> _fallback_asked;  // the path a route was offered for
  bool _fallback_running = false;              // the offer's question is open
  std::string _preview_source;                 // the clip whose copy is shown

  PlayerForRoutes* _player_view = nullptr;  // set by `connect`
  std::function<bool()> _start_done;
  std::unique_ptr<OfferDialog> _dialog;
  std::unique_ptr<ViewingCopy> _copy;
  std::unique_ptr<RecordingSave> _recording_save;
  std::unique_ptr<WebRoute> _web;
  std::unique_ptr<FieldView> _field;

  void _load_copy(const std::string& clip, const std::string& copy);
  void _copy_done(const std::string& clip, const std::string& copy);
  // The filters that bake the picture's colour transform into a copy of `clip` (kind `art`), "" for none.
  std::string _look_for(const std::string& clip, const std::string& art) const;
};

}  // namespace vistrel
