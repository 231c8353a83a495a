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
#include "vistrel/base/field_measurements.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

constexpr const char* WITHOUT_FFMPEG_RENDER = "No ffmpeg found \u2014 'sudo apt install ffmpeg' enables rendering.";

}  // namespace

FieldView::FieldView(Context& cx, Routes& routes, FieldMeasurements& measurements)
    : _cx(cx),
      _routes(routes),
      _measurements(measurements),
      _still_box(std::make_unique<Mailbox<StillAnswer>>([this] { _collect_still(); })) {
  _listener = _measurements.subscribe([this] { _measurements_here(); });
}

FieldView::~FieldView() {
  _measurements.unsubscribe(_listener);
  if (_job_thread.joinable()) _job_thread.join();
}

// ---------------------------------------------------------------- measurements

bool FieldView::_measured_done(const std::string& path) const {
  return !path.empty() && _measurements.stand(path) == FieldMeasurements::Stand::Done;
}

std::optional<tavlo_core::FieldMeasurement> FieldView::_measured(const std::string& path) const {
  return path.empty() ? std::nullopt : _measurements.result(path);
}

void FieldView::_fetch_measurement(const std::string& path, Finish done) {
  const std::string a = abs_path(path);
  if (_measured_done(a)) {
    done(_measured(a));
    return;
  }
  if (!_measurements.measure(a, _cx.tool_path("ffmpeg"))) {
    // Nothing could start (no ffmpeg, a file that cannot be examined): it said nothing.
    done(_measured_done(a) ? _measured(a) : std::nullopt);
    return;
  }
  _waiting[a].push_back(std::move(done));
}

void FieldView::_measurements_here() {
  std::vector<std::pair<std::string, std::vector<Finish>>> due;
  for (auto it = _waiting.begin(); it != _waiting.end();) {
    if (_measured_done(it->first)) {
      due.emplace_back(it->first, std::move(it->second));
      it = _waiting.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [path, finishes] : due) {
    const Measurement m = _measured(path);
    for (const auto& fn : finishes) {
      try {
        fn(m);
      } catch (...) {
        _cx.log_exception("field view");
      }
    }
  }
}

// ---------------------------------------------------------------- source and order

std::string FieldView::_field_source() const {
  if (!_player_view || !_player_view->project() || _player_view->project()->media_path.empty()) return {};
  const std::string loaded = abs_path(_player_view->project()->media_path);
  // A copy carries its source's identity in its name: only then is the source known.
  const std::string& source = _routes.preview_source();
  if (_routes.is_preview() && !source.empty() &&
      fs::path(loaded).filename().string().find("." + _routes.copy_identity(source) + ".") != std::string::npos)
    return source;
  return loaded;
}

bool FieldView::progressive() const {
  const std::string source = _field_source();
  if (source.empty()) return false;
  if (_measured_done(source)) {
    const auto m = _measured(source);
    return m && m->verdict == "progressive";
  }
  // Only the loaded file's own flag is known; a copy's flag says nothing of its source.
  const auto& project = _player_view->project();
  return abs_path(project->media_path) == source && project->field_order == "progressive";
}

std::string FieldView::_field_place() const {
  const auto m = _measured(_field_source());
  if (!m || m->verdict != "interlaced") return {};
  return m->situation;
}

const tavlo_core::Recording* FieldView::_recording_shown(const std::string& source) const {
  const tavlo_core::Recording* recording = _routes.recording_of(source);
  if (!recording || !_player_view || !_player_view->project()) return nullptr;
  // A copy of the source shown is a copy of its whole recording (its name says so).
  if (abs_path(_player_view->project()->media_path) != source) return recording;
  // The engine plays the pieces as one clip, or (when it could not join them) the piece alone.
  const auto* player = _player_view->player();
  const bool joined = player && player->is_open() && player->path() == recording->pieces.front().path &&
                      player->info().total_frames == recording->total_frames();
  return joined ? recording : nullptr;
}

bool FieldView::_engine_shows_source(const std::string& source) const {
  const auto* player = _player_view ? _player_view->player() : nullptr;
  if (!_engine_allowed || !player || !player->is_open()) return false;
  if (player->path() == source) return true;
  // A piece of a recording the engine plays as one clip.
  return _player_view->project() && abs_path(_player_view->project()->media_path) == source &&
         _recording_shown(source) != nullptr;
}

// ---------------------------------------------------------------- switching and reporting

void FieldView::set_field_view(FieldMode mode) {
  if (mode == _mode) return;
  if (mode == FieldMode::Full) {
    _mode = FieldMode::Full;
    _field_gone();
    _cx.say("Field view: full frame.");
    return;
  }
  const std::string source = _field_source();
  if (source.empty()) {
    _cx.say("No clip loaded.", true);
    return;
  }
  if (!_routes.has_ffmpeg()) {
    _cx.say("No ffmpeg found \u2014 'sudo apt install ffmpeg' enables the field view.", true);
    return;
  }
  _mode = mode;
  _field_gone();
  if (!_measured_done(source)) _cx.say("Measuring the field order\u2026");
  _fetch_measurement(source, [this](const Measurement&) { _report_field(); });
}

void FieldView::_report_field() {
  if (_mode == FieldMode::Full) return;
  const std::string source = _field_source();
  // Another clip came while measuring and is not measured: it shows nothing and
  // says nothing until asked again.
  if (!_measured_done(source)) return;
  const std::string situation = _field_place();
  if (situation.empty()) {
    _mode = FieldMode::Full;
    _field_gone();
    const auto m = _measured(source);
    if (!m)
      _cx.say("Cannot measure the field order of this clip \u2014 no field view.", true);
    else if (m->verdict == "progressive")
      _cx.say("This clip is progressive \u2014 it has no fields to show.", true);
    else
      _cx.say("The field order is inconclusive \u2014 no field view, because a field shown here would be a guess.",
              true);
    return;
  }
  const std::string_view name = field_mode_name(_mode);
  _cx.say("Field view: " + std::string(name) + " \u2014 the " + tavlo_core::field_page(name, situation) + " field (" +
          tavlo_core::fmt_fields(situation) + ").");
}

void FieldView::_field_gone() {
  auto* player = _player_view ? _player_view->player() : nullptr;
  if (player && _still_shown) player->still_off();
  if (player && !_engine_page.empty()) player->show_field("");
  _still_shown = false;
  _engine_page.clear();
  _shown.reset();
}

void FieldView::clip_changes() { _field_gone(); }

// ---------------------------------------------------------------- keeping in step

void FieldView::_collect_still() {
  // One still at a time: at most one answer waits.
  for (const auto& answer : _still_box->empty()) {
    _still_running = false;
    if (_job_thread.joinable()) _job_thread.join();  // it has handed over: it is ending
    _show_still(answer);
  }
}

void FieldView::_show_still(const StillAnswer& answer) {
  if (!answer.png || _mode == FieldMode::Full || !_player_view) return;
  auto* player = _player_view->player();
  if (!player || !player->is_open() || player->is_playing()) return;
  // A still belongs to one clip and one frame: made for a position left since, it
  // would show the wrong picture; the next tick makes the one for the new position.
  if (answer.key != Key{_field_source(), _player_view->current_frame(), _mode}) return;
  if (!_engine_page.empty()) {
    player->show_field("");
    _engine_page.clear();
  }
  if (player->show_still(*answer.png)) {
    _still_shown = true;
    _shown = answer.key;
  }
}

void FieldView::_start_still(const Key& key, const std::string& source, double second, const std::string& page) {
  const std::string ffmpeg = _cx.tool_path("ffmpeg");
  const std::string look = _routes.view_look();
  try {
    _job_thread = std::thread([box = _still_box->box(), key, source, second, page, ffmpeg, look] {
      StillAnswer answer{key, std::nullopt};
      try {
        answer.png = tavlo_core::field_still(source, second, page, ffmpeg, 30.0, look);
      } catch (...) {
        // No still: nothing is laid over the picture.
      }
      box->post(std::move(answer));
    });
  } catch (const std::system_error&) {
    return;  // no thread to be had: the next tick tries again
  }
  _still_running = true;
  ++_stills_started;
}

void FieldView::follow_field() {
  // 1. A still that has been made (the box's waker shows it at once; here when it cannot wake).
  _collect_still();
  // 2. Full frame.
  if (_mode == FieldMode::Full) {
    if (_still_shown || !_engine_page.empty()) _field_gone();
    return;
  }
  // 3.-4. A clip open and its record; not the web player.
  auto* player = _player_view ? _player_view->player() : nullptr;
  if (!player || !player->is_open() || !_player_view->project()) return;
  if (_routes.web_active()) return;
  // 5. The field view works only while paused.
  if (player->is_playing()) {
    if (_still_shown || !_engine_page.empty()) _field_gone();
    return;
  }
  // 6. One still at a time; fast stepping would otherwise start one ffmpeg a frame.
  if (_still_running) return;
  // 7. A usable order of the source.
  const std::string source = _field_source();
  const std::string page = tavlo_core::field_page(field_mode_name(_mode), _field_place());
  if (page.empty() || source.empty()) {
    if (_still_shown || !_engine_page.empty()) _field_gone();
    return;
  }
  // 8. Shown already.
  const Key key{source, _player_view->current_frame(), _mode};
  if (_shown == key) return;
  // The engine shows the source itself: it cuts the field from the decoded frame.
  if (_engine_shows_source(source) && player->show_field(page)) {
    if (_still_shown) player->still_off();
    _still_shown = false;
    _engine_page = page;
    _shown = key;
    return;
  }
  if (!_engine_page.empty()) {
    player->show_field("");
    _engine_page.clear();
  }
  // 9.-10. Otherwise ffmpeg makes the field of this frame. Its seek before the
  // input keeps the first frame that starts at or after the time given: half a
  // frame before the frame's start finds it whatever the rounding of the time,
  // where the middle of the frame would skip it and give the next one.
  const double fps = _player_view->project()->real_fps;
  if (!(fps > 0)) return;
  // The frames shown are a recording's: the still comes from the piece that holds
  // the frame, at the frame's place in that piece.
  std::string file = source;
  std::int64_t frame = std::get<1>(key);
  if (const tavlo_core::Recording* recording = _recording_shown(source)) {
    const std::size_t piece = recording->piece_at(frame);
    file = recording->pieces[piece].path;
    frame -= recording->first_frame_of(piece);
  }
  _start_still(key, file, (static_cast<double>(frame) - 0.5) / fps, page);
}

// ---------------------------------------------------------------- the deinterlaced copy

void FieldView::to_deinterlaced() {
  const auto* project = _player_view ? &_player_view->project() : nullptr;
  if (!project || !*project || (*project)->media_path.empty()) {
    _cx.say("No clip selected.", true);
    return;
  }
  const std::string clip = abs_path((*project)->media_path);
  if (lies_in_folder(clip, _routes.preview_folder())) {
    _cx.say("This is already a rendered clip.", true);
    return;
  }
  if (!_routes.has_ffmpeg()) {
    _cx.say(WITHOUT_FFMPEG_RENDER, true);
    return;
  }
  if (_routes.viewing_copy().running()) {
    _cx.say("Another render is still running.", true);
    return;
  }
  if (!_measured_done(clip)) _cx.say("Measuring the field order\u2026");
  _fetch_measurement(clip, [this, clip](const Measurement& m) { _deint_next(clip, m); });
}

void FieldView::_deint_next(const std::string& path, const Measurement& measurement) {
  if (measurement && measurement->verdict == "progressive") {
    _cx.say("This clip is progressive \u2014 deinterlacing would only soften it.", true);
    return;
  }
  if (!measurement || measurement->verdict != "interlaced") {
    _cx.say("Cannot confirm this clip is interlaced \u2014 not deinterlacing it on a guess.", true);
    return;
  }
  _cx.prefs().preview_quality = "deint";
  _cx.remember_pref("preview_quality", "deint");
  _cx.save_prefs();
  const std::string copy = _routes.viewing_copy_path(path);
  std::error_code ec;
  if (fs::exists(copy, ec)) {
    _cx.say("A deinterlaced version already exists \u2014 loading it.");
    _routes.adopt_copy(path, copy);
    return;
  }
  _cx.say(textf("Rendering deinterlaced (%s, 50p)\u2026", tavlo_core::fmt_fields(measurement->situation).c_str()));
  _routes.start_viewing_copy(path, copy, WITHOUT_FFMPEG_RENDER, tavlo_core::yadif_parity(measurement->situation));
}

}  // namespace vistrel
