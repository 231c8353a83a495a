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
#include "vistrel/routes/recording_save.h"
#include "vistrel/routes/routes.h"
#include "vistrel/colour/colour.h"
#include "vistrel/routes/render_logic.h"
#include "vistrel/routes/routes_logic.h"
#include "vistrel/routes/viewing_copy.h"
#include "vistrel/routes/web_route.h"

namespace vistrel {

namespace fs = std::filesystem;

Routes::Routes(Context& cx, FieldMeasurements& measurements, const Colour& colour)
    : _cx(cx),
      _colour(colour),
      _dialog(std::make_unique<OfferDialog>(cx,
                                            [this] {
                                              // Asked later, not during construction: until
                                              // connect() has supplied the callback and it returns
                                              // true, the answer is no.
                                              if (!_start_done || !_start_done()) return false;
                                              try {
                                                return _cx.tk().call_int("winfo", "viewable", ".") == 1;
                                              } catch (const tk::Error&) {
                                                // A Tk error counts as a window that is not
                                                // viewable.
                                                return false;
                                              }
                                            })),
      _copy(std::make_unique<ViewingCopy>(cx)),
      _recording_save(std::make_unique<RecordingSave>(cx)),
      _web(std::make_unique<WebRoute>(cx)),
      _field(std::make_unique<FieldView>(cx, *this, measurements)) {}

// Defined here because destroying the unique_ptr members needs their complete types, which this
// file includes.
Routes::~Routes() = default;

// Only the address of the player view is kept, so it must outlive its use here. Methods that can
// run before this call test the pointer for null.
void Routes::connect(PlayerForRoutes& player_view, std::function<bool()> start_done) {
  _player_view = &player_view;
  _start_done = std::move(start_done);
  _web->connect(player_view);
  _field->connect(player_view);
}

// With no quality set, "/media/A001.mxf" becomes "<folder>/A001.<identity>.view.mov". Other code
// relies on the parts of this name: FieldView::_field_source() searches it for the identity, and
// App::load() for ".edit.".
std::string Routes::viewing_copy_path(const std::string& path) {
  std::string art = _cx.prefs().preview_quality;
  if (art.empty()) art = "view";
  const std::string a = abs_path(path);
  // A recording's copy is named after its first piece, whichever piece asked.
  const tavlo_core::Recording* recording = recording_of(a);
  const std::string named = recording ? recording->pieces.front().path : a;
  return preview_folder() + "/" + fs::path(named).stem().string() + "." + copy_identity(a) + "." + art + ".mov";
}

// Zero means unknown, whether the tool is missing, the run fails or the output is no number. The
// caller waits for the result, with a limit of 15 seconds.
double Routes::_duration_from_ffprobe(const std::string& path) const {
  const std::string ffprobe = _cx.tool_path("ffprobe");
  if (ffprobe.empty()) return 0.0;
  tavlo_core::RunOptions o;
  o.limit = std::chrono::milliseconds(15000);
  o.capture_stderr = false;
  o.search_path = false;
  const auto r = tavlo_core::run(
      {ffprobe, "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", abs_path(path)}, o);
  if (!r.ok()) return 0.0;
  try {
    // The options reduce the output to the bare number, so "12.480000\n" gives 12.48. A negative
    // value is raised to zero.
    return std::max(0.0, std::stod(r.out));
  } catch (const std::exception&) {
    return 0.0;
  }
}

void Routes::start_viewing_copy(const std::string& path, const std::string& copy, const std::string& without_ffmpeg,
                                std::optional<int> parity) {
  const std::string ffmpeg = _cx.tool_path("ffmpeg");
  if (ffmpeg.empty()) {
    _cx.say(without_ffmpeg.empty() ? "No ffmpeg found \u2014 'sudo apt install ffmpeg' enables viewing copies."
                                   : without_ffmpeg,
            true);
    return;
  }
  // One render at a time; the test comes before ffprobe might be run for the duration.
  if (_copy->running()) {
    _cx.say("Another render is still running.", true);
    return;
  }
  ViewingCopy::Job job;
  job.clip = abs_path(path);
  job.copy = copy;
  // The same fallback as in viewing_copy_path(), so that the kind of render matches the name of
  // the copy.
  job.art = _cx.prefs().preview_quality.empty() ? "view" : _cx.prefs().preview_quality;
  job.name = display_name(path);
  job.parity = parity;
  // A piece of a recording split over several files: the copy is the whole recording.
  if (const tavlo_core::Recording* recording = recording_of(job.clip)) {
    job.recording = *recording;
    // 1500 frames at 25 per second give 60 seconds for the whole recording.
    if (recording->real_fps > 0) job.duration = static_cast<double>(recording->total_frames()) / recording->real_fps;
  }
  // The duration for the fraction: the loaded record of this clip, else ffprobe.
  if (_player_view && !job.recording) {
    const auto& project = _player_view->project();
    if (project && abs_path(project->media_path) == job.clip) {
      job.duration = project->duration();
      if (!(job.duration > 0) && project->real_fps > 0)
        job.duration = static_cast<double>(project->total_frames) / project->real_fps;
    }
  }
  // Written as a negation so that NaN is caught along with zero and negative values.
  if (!(job.duration > 0)) job.duration = _duration_from_ffprobe(job.clip);
  job.look = _look_for(job.clip, job.art);
  std::fprintf(stderr, "Render: Dauer %.2f s\n", job.duration);
  _copy->make_viewing_copy(job, ffmpeg,
                           [this](const std::string& clip, const std::string& done, int) { _copy_done(clip, done); });
}

// The filters for a still of the field view, so that it matches the colours on screen. Unlike
// _look_for() it asks no preference, only for an open engine and a baked file.
std::string Routes::view_look() const {
  const tavlo_player::Player* engine = _player_view ? _player_view->player() : nullptr;
  if (!engine || !engine->is_open() || _colour.baked_file().empty()) return {};
  const tavlo_player::ClipInfo info = engine->info();
  return tavlo_core::colour::lut_filters(_colour.baked_file(), info.colour_matrix, info.colour_levels);
}

std::string Routes::_look_for(const std::string& clip, const std::string& art) const {
  // The transform belongs to the clip shown; a copy of another clip stays as shot.
  const bool wanted = art == "edit" ? _cx.prefs().colour_in_editing_copies : _cx.prefs().colour_in_viewing_copies;
  // Any quality other than "edit", "deint" included, follows the preference for viewing copies.
  if (!wanted || !_player_view || _colour.baked_file().empty()) return {};
  const auto& project = _player_view->project();
  // clip is compared as it stands, so the caller must pass an absolute path.
  if (!project || abs_path(project->media_path) != clip) return {};
  const tavlo_player::Player* engine = _player_view->player();
  // Matrix and levels come from the engine's description of the open clip; without one no filter
  // can be built.
  if (!engine || !engine->is_open()) return {};
  const tavlo_player::ClipInfo info = engine->info();
  return look_filters(_colour.baked_file(), info.colour_matrix, info.colour_levels);
}

// Runs when a render has finished, possibly long after it was started. The copy is remembered in
// either case, but loaded only if its clip is still the one in the player, so that a finished
// render does not replace another clip.
void Routes::_copy_done(const std::string& clip, const std::string& copy) {
  _previews[clip] = copy;
  const auto* project = _player_view ? &_player_view->project() : nullptr;
  // Two tests for two cases: the pointer is null without a player view, the optional is empty
  // without a loaded clip.
  if (project && *project && abs_path((*project)->media_path) == clip) {
    _load_copy(clip, copy);
  } else {
    // The copy is not shown yet: the line says where it went, as a loaded copy's does.
    _cx.say("Preview ready \u2014 select the clip to watch it.  \u00B7  saved in " +
            fs::path(copy).parent_path().string());
  }
}

void Routes::adopt_copy(const std::string& clip, const std::string& copy) {
  _previews[clip] = copy;
  _load_copy(clip, copy);
}

void Routes::_load_copy(const std::string& clip, const std::string& copy) {
  // Set before the load, because the field view uses it to trace a loaded copy back to its source,
  // and the load may already lead there.
  _preview_source = clip;
  if (_player_view) _player_view->load(copy);
}

void Routes::cancel_render() {
  // At the shutdown with nothing running there is nobody to tell.
  if (_cx.shutting_down() && !_copy->running()) return;
  _copy->cancel_render();
}

void Routes::follow_field() { _field->follow_field(); }
void Routes::set_field_view(FieldMode mode) { _field->set_field_view(mode); }
void Routes::to_deinterlaced() { _field->to_deinterlaced(); }
bool Routes::clip_is_progressive() const { return _field->progressive(); }

void Routes::save_recording() {
  const auto* project = _player_view ? &_player_view->project() : nullptr;
  if (!project || !*project || (*project)->media_path.empty()) {
    _cx.say("No clip selected.", true);
    return;
  }
  _recording_save->save(abs_path((*project)->media_path), preview_folder());
}

// All refusals come before the preference is changed, so a refused request leaves the quality as
// it was.
void Routes::to_prores() {
  const auto* project = _player_view ? &_player_view->project() : nullptr;
  if (!project || !*project || (*project)->media_path.empty()) {
    _cx.say("No clip selected.", true);
    return;
  }
  const std::string clip = abs_path((*project)->media_path);
  if (lies_in_folder(clip, preview_folder())) {
    _cx.say("This is already a rendered clip.", true);
    return;
  }
  if (!has_ffmpeg()) {
    _cx.say("No ffmpeg found \u2014 'sudo apt install ffmpeg' enables rendering.", true);
    return;
  }
  if (_copy->running()) {
    _cx.say("Another render is still running.", true);
    return;
  }
  // Must precede viewing_copy_path() and start_viewing_copy(), which both read the quality from
  // the preferences. It is saved, so later copies are editing copies too until another quality is
  // set.
  _cx.prefs().preview_quality = "edit";
  _cx.remember_pref("preview_quality", "edit");
  _cx.save_prefs();
  const std::string copy = viewing_copy_path(clip);
  std::error_code ec;
  // The overload with an error code does not throw; a failed check counts as no existing copy and
  // leads to a render.
  if (fs::exists(copy, ec)) {
    _cx.say("A ProRes version already exists \u2014 loading it.");
    adopt_copy(clip, copy);
    return;
  }
  start_viewing_copy(clip, copy, "No ffmpeg found \u2014 'sudo apt install ffmpeg' enables rendering.");
}

void Routes::show_render_folder() {
  const std::string folder = preview_folder();
  std::error_code ec;
  // The folder may not exist before the first render. One that is already there is no error.
  fs::create_directories(folder, ec);
  if (ec) {
    _cx.say(textf("Cannot open the render folder: %s", ec.message().c_str()), true);
    return;
  }
  // Filled when the program cannot be started; what xdg-open does afterwards is not reported.
  std::string error;
  // Not waited for: xdg-open hands the folder over to the desktop and ends.
  if (!_cx.start_program({"xdg-open", folder}, &error))
    _cx.say(textf("Cannot open the render folder: %s", error.c_str()), true);
}

}  // namespace vistrel
