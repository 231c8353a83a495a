// Loading a clip: the one way a clip gets into the player. Probe, open, dock,
// sound, level measurement, and the texts that tell the user what happened.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/fs_util.h"
#include "core/recording.h"
#include "core/text_util.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/browser/browser.h"
#include "vistrel/routes/routes.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/screen_modes/monitor_window.h"
#include "vistrel/base/names.h"
#include "vistrel/base/text.h"

namespace vistrel {

namespace fs = std::filesystem;

// What a reader of the clip facts hands back to the main thread.
struct PlayerView::LoadAnswer {
  std::uint64_t number = 0;
  std::string path;
  std::optional<std::pair<tavlo_core::LogProject, tavlo_core::ProbeResult>> facts;
  std::string error;  // the reader's text when `facts` is empty
  // The recording the clip is a piece of, when the camera split it over several files.
  std::optional<tavlo_core::Recording> recording;
};

Mailbox<PlayerView::LoadAnswer>& PlayerView::_loads() {
  if (!_load_mailbox) _load_mailbox = std::make_unique<Mailbox<LoadAnswer>>([this] { fetch_load_results(); });
  return *_load_mailbox;
}

bool PlayerView::loading() const { return _load_newest->load() != _load_done; }

bool PlayerView::free() const { return _monitor_window.free(); }

void PlayerView::monitor_hint(const std::string& text) { _cx.configure(_monitor_hint, {{"-text", text}}); }

void PlayerView::load(const std::string& path) {
  // 1. The facts are read off the main thread (a file can block for minutes: a FIFO,
  //    a hung mount); a newer selection supersedes this one, whose answer is dropped.
  auto& loads = _loads();
  const std::uint64_t number = ++*_load_newest;
  _cx.configure(_monitor_hint, {{"-text", "resolving clip \u2026"}});
  std::thread([box = loads.box(), newest = _load_newest, number, path] {
    if (newest->load() != number) return;  // superseded before it began
    LoadAnswer a{number, path, std::nullopt, {}};
    try {
      a.facts = tavlo_core::clip_facts(path);
      if (a.facts) {
        tavlo_core::Recording r = tavlo_core::find_recording(path);
        if (r.spanned() || !r.notes.empty()) a.recording = std::move(r);
      }
    } catch (const std::exception& x) {
      a.error = x.what();
    }
    if (newest->load() == number) box->post(std::move(a));
  }).detach();
}

void PlayerView::fetch_load_results() {
  if (!_load_mailbox) return;
  for (auto& a : _load_mailbox->empty()) {
    if (a.number != _load_newest->load()) continue;  // a newer selection came since
    _load_done = a.number;
    try {
      if (a.facts)
        _finish_load(a.path, std::move(a.facts->first), std::move(a.facts->second), std::move(a.recording));
      else
        _load_failed(a.error);
    } catch (...) {
      _cx.log_exception("load");
    }
    if (_clip_loaded) _clip_loaded();
    if (_browser) _browser->mark_loaded_row();
  }
}

tavlo_player::ClipInfo PlayerView::_open(const std::string& path, std::optional<tavlo_core::Recording>& recording) {
  _recording.reset();
  if (!recording) return _player->open(path);
  std::vector<tavlo_player::ClipPiece> pieces;
  for (const auto& p : recording->pieces) pieces.push_back({p.path, p.audio_files, p.frames});
  try {
    const tavlo_player::ClipInfo info = _player->open_pieces(pieces, recording->first_frame_of(recording->asked));
    // The clip is the whole recording: its length, and the first file's start timecode.
    _project->total_frames = recording->total_frames();
    if (recording->pieces.front().has_timecode) _project->start_frame = recording->pieces.front().start_frame;
    const std::string joined = textf("one recording of %zu files, from file %zu", recording->pieces.size(),
                                     recording->asked + 1);
    _recording_note = _recording_note.empty() ? joined : joined + "  \u00B7  " + _recording_note;
    _recording = recording;
    return info;
  } catch (const tavlo_player::PlayerError& e) {
    // Pieces the engine cannot run as one clip are shown one by one.
    _recording_note = textf("%s The file is shown on its own.", e.what());
    recording.reset();
    return _player->open(path);
  }
}

void PlayerView::_load_failed(const std::string& reason) {
  // The previous clip stays where it is.
  _cx.configure(_monitor_hint, {{"-text", ""}});
  _cx.say(textf("Cannot read file: %s", reason.c_str()), true);
}

void PlayerView::_finish_load(const std::string& path, tavlo_core::LogProject rec, tavlo_core::ProbeResult probe,
                              std::optional<tavlo_core::Recording> recording) {
  _project = std::move(rec);
  // Where the recording ends early, or a neighbour was not joined, the status line says why.
  _recording_note = recording && !recording->notes.empty() ? recording->notes.front() : std::string();
  if (recording && !recording->spanned()) recording.reset();
  _probe = std::move(probe);
  ++_clip_series;
  // 2.-3.
  if (_levels) _levels->stop();
  if (!_player) {
    _cx.say("No player module.", true);
    return;
  }
  // 4.-7.
  _routes.check_clip(path, _project->codec, recording ? &*recording : nullptr);
  if (_routes.web_active()) _routes.close_web();

  auto offer_in = [this, path](int ms) { _cx.tk().after(ms, [this, path] { _routes.offer_fallback(path); }); };

  // 8. Open and show, as one guarded block.
  try {
    const tavlo_player::ClipInfo info = _open(path, recording);
    const bool outside = free() || _player->is_fullscreen();
    // In full screen the picture stays a top-level window over its monitor.
    if (!_player->is_docked() && !_player->is_fullscreen()) _player->dock_to(free() ? "Vistrel Monitor" : win_title());
    if (!outside) _cx.configure(_monitor_hint, {{"-text", ""}});
    _last_rect.reset();
    _sync_monitor();
    if (outside) _full_screen.restore_frame();
    _player->show();
    if (free() && _full_screen.floats_open()) {
      try {
        _full_screen.floats_to_top();
      } catch (...) {
      }
    }
    _player->set_scrub_audio(_cx.prefs().audio_scrub);
    _player->set_volume(_cx.prefs().muted ? 0.0 : _cx.prefs().volume);

    // The engine is trusted over the probe where the two disagree.
    if (info.real_fps > 0 && std::fabs(info.real_fps - _project->real_fps) > 0.01) {
      std::fprintf(stderr, "Bildrate: ffprobe %.3f, Player %.3f \u2014 Player gilt\n", _project->real_fps,
                   info.real_fps);
      _project->real_fps = info.real_fps;
      const auto [base, ntsc] = tavlo_core::display_base(info.real_fps);
      _project->base = base;
      _project->ntsc = ntsc;
    }
    if (info.total_frames > 0 && std::llabs(info.total_frames - _project->total_frames) > 1) {
      std::fprintf(stderr, "Laenge: ffprobe %lld, Player %lld Bilder \u2014 Player gilt\n", _project->total_frames,
                   static_cast<long long>(info.total_frames));
      _project->total_frames = info.total_frames;
    }
    const auto n = info.audio.size();
    if (n > 0) {
      _project->audio_tracks = static_cast<int>(n);
      _project->has_audio = true;
      _audio_flags = _flags(n);
      _player->apply_audio(_audio_flags);
      if (_levels && recording) {
        // The lamps follow the recording's time across the seams.
        _levels->start_recording(*recording, static_cast<int>(n));
      } else if (_levels) {
        std::vector<std::string> files;
        if (tavlo_core::is_p2_video(path)) files = tavlo_core::p2_audio_files(path);
        if (!files.empty())
          _levels->start_files(files);
        else
          _levels->start(path, static_cast<int>(n));
      }
    }
  } catch (const std::exception& e) {
    // 9.
    std::fprintf(stderr, "Player: %s\n", e.what());
    _cx.configure(_monitor_hint, {{"-text", _routes.codec_hint().empty() ? "no picture" : "cannot play this format"}});
    offer_in(50);
  }
  // 10.
  if (_routes.is_preview()) {
    const std::string name = fs::path(path).filename().string();
    _cx.configure(_monitor_hint,
                  {{"-text", name.find(".edit.") != std::string::npos ? "editing copy" : "viewing copy"}});
  }
  // 11.-12.
  if (!_routes.codec_hint().empty() && !_player->is_open()) {
    _cx.configure(_monitor_hint, {{"-text", "cannot play this format"}});
    offer_in(50);
  }
  offer_in(80);
  // 13.-14.
  try {
    _build_audio_row();
  } catch (...) {
    _cx.log_exception("audio");
  }
  _scrub_state.reset();
  // 15. The clip line.
  _time_bar_for_clip(tavlo_core::codec_display(_project->codec, _project->codec_detail));
  // 16. The status line.
  std::string start;
  try {
    start = _project->start_tc();
  } catch (const std::exception&) {
    start = "?";
  }
  std::string row = textf("%s  \u00B7  %d\u00D7%d  \u00B7  start %s", display_name(path).c_str(), _project->width,
                          _project->height, start.c_str());
  // A copy the program made says where it was saved: the user looks for it there.
  if (_routes.is_preview()) row += "  \u00B7  saved in " + fs::path(abs_path(path)).parent_path().string();
  if (!_recording_note.empty()) row += "  \u00B7  " + _recording_note;
  _cx.say(row);
}

}  // namespace vistrel
