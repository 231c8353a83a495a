// The field view and the deinterlaced copy. While the picture is paused, keys 0, 1
// and 2 (and the View menu) lay one field of the current frame, stretched back to
// full height, over the picture; the Clip menu renders a copy with one full frame
// per field. Both rest on the measured field order of the clip (the run's shared
// measurements), never on the order its container claims: PsF material is flagged
// "tt" but has no fields.
//
// The field is shown in one of two ways. When the engine shows the source clip
// itself, it cuts the field from its own decoded frame (`Player::show_field`), so
// each step shows its field at once. Otherwise (a viewing copy is shown, or the
// engine cannot) one ffmpeg still of the source's field at a time is made on a
// worker thread and laid over the picture as the still layer.
//
// A piece of a recording split over several files is shown as the whole
// recording: the engine cuts the field from the frame it decoded whichever piece
// holds it, and a still is made from that piece at the frame's place in it. The
// field order is measured once for the recording (see FieldMeasurements).
//
// Threads: main thread only. The still's worker runs `field_still` and hands its
// result over through a Mailbox, whose waker shows it as soon as it is made; the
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

#include "core/recording.h"
#include "core/tavlo_core.h"
#include "vistrel/base/context.h"
#include "vistrel/routes/field_mode.h"
#include "vistrel/base/mailbox.h"

namespace vistrel {

class FieldMeasurements;
class FieldViewTestView;  // tests read and drive the window through this; defined under tests/
class PlayerForRoutes;
class Routes;

class FieldView {
 public:
  using Measurement = std::optional<tavlo_core::FieldMeasurement>;
  using Finish = std::function<void(const Measurement&)>;

  FieldView(Context& cx, Routes& routes, FieldMeasurements& measurements);
  ~FieldView();
  FieldView(const FieldView&) = delete;
  FieldView& operator=(const FieldView&) = delete;

  // A field shown: source, frame, mode.
  using Key = std::tuple<std::string, std::int64_t, FieldMode>;

  // The player view whose engine shows the picture. (Routes::connect, once)
  void connect(PlayerForRoutes& player_view) { _player_view = &player_view; }

  // Keys 0, 1, 2 and the View menu. (MenuKeys through Routes::set_field_view)
  void set_field_view(FieldMode mode);
  // Every main tick: keeps the shown field in step with the paused picture. (App's
  // tick through Routes::follow_field)
  void follow_field();
  // Clip menu "Render deinterlaced (50p)…", Ctrl+D. (MenuKeys through Routes::to_deinterlaced)
  void to_deinterlaced();
  // Whether the field source is known to have no fields: measured progressive, or
  // flagged progressive and not measured yet (a measurement outranks the flag).
  // (the menus, through Routes::clip_is_progressive)
  bool progressive() const;
  // A clip is about to open in the engine: nothing of the old one may stay over it.
  // (Routes::check_clip, before each open)
  void clip_changes();

 private:
  friend class FieldViewTestView;

  // The file whose fields are meant: the source clip of a viewing copy shown, else
  // the clip loaded; "" when none.
  std::string _field_source() const;
  // The measured order the view may rely on ("tt"/"bb"), or "".
  std::string _field_place() const;
  // Removes the field from the picture (the engine's and the still).
  void _field_gone();
  // Reports what is shown, or why nothing is (falls back to full frame then).
  void _report_field();
  // Supplies the measurement from the run's memory, or measures in the background;
  // `done` gets it (nothing when it said nothing) on the main thread.
  void _fetch_measurement(const std::string& path, Finish done);
  // Continues the deinterlaced copy of `path` once measured.
  void _deint_next(const std::string& path, const Measurement& measurement);
  // One ffmpeg still made: the clip, frame and mode it was made for, and the
  // picture (nothing when ffmpeg made none).
  struct StillAnswer {
    Key key;
    std::optional<std::string> png;
  };

  std::optional<tavlo_core::FieldMeasurement> _measured(const std::string& path) const;
  bool _measured_done(const std::string& path) const;
  void _measurements_here();
  void _collect_still();
  void _show_still(const StillAnswer& answer);
  // Makes the still of `key` from `source` (the file that holds the frame) at `second` of it.
  void _start_still(const Key& key, const std::string& source, double second, const std::string& page);
  // The source's recording split over several files when the frames shown are that
  // recording's (the engine plays its pieces as one clip, or a copy of it is shown),
  // else nullptr: the frames are the source's own.
  const tavlo_core::Recording* _recording_shown(const std::string& source) const;
  bool _engine_shows_source(const std::string& source) const;

  Context& _cx;
  Routes& _routes;
  FieldMeasurements& _measurements;
  PlayerForRoutes* _player_view = nullptr;
  int _listener = 0;

  FieldMode _mode = FieldMode::Full;
  std::map<std::string, std::vector<Finish>> _waiting;  // path -> completions waiting for it
  std::optional<Key> _shown;
  bool _still_shown = false;    // the ffmpeg still lies over the picture
  std::string _engine_page;     // the side the engine shows ("" = whole pictures)
  bool _still_running = false;  // a still's worker has not handed its answer over yet
  std::thread _job_thread;
  std::unique_ptr<Mailbox<StillAnswer>> _still_box;  // its box is shared with the still's worker
  std::size_t _stills_started = 0;
  bool _engine_allowed = true;  // false: the field is always made with ffmpeg (tests, benchmarks)
};

}  // namespace vistrel
