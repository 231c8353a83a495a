// Loading a clip: the one way a clip gets into the player. Probe, open, dock,
// sound, level measurement, and the texts that tell the user what happened.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/fs_util.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/routes/routes.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/screen_modes/monitor_window.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/player_view/text.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  const auto b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

}  // namespace

bool PlayerView::frei() const { return _monitor_window.frei(); }

void PlayerView::monitor_hinweis(const std::string& text) { _cx._set(_monitor_hint, {{"-text", text}}); }

void PlayerView::load(const std::string& pfad) {
  // 1. Probe. On failure the previous clip stays where it is.
  try {
    auto [rec, probe] = tavlo_core::project_from_media(pfad);
    _project = std::move(rec);
    _probe = std::move(probe);
    ++_clip_serie;
  } catch (const std::exception& e) {
    _cx.say(textf("Cannot read file: %s", e.what()), true);
    return;
  }
  // 2.-3.
  if (_levels) _levels->stop();
  if (!_player) {
    _cx.say("No player module.", true);
    return;
  }
  // 4.-7.
  _routes.clip_pruefen(pfad, _project->codec);
  if (_routes.web_aktiv()) _routes.web_schliessen();

  auto anbieten_in = [this, pfad](int ms) {
    _cx.tk().after(ms, [this, pfad] { _routes._ersatzweg_anbieten(pfad); });
  };

  // 8. Open and show, as one guarded block.
  try {
    const tavlo_player::ClipInfo info = _player->open(pfad);
    const bool draussen = frei() || _player->is_fullscreen();
    if (!_player->is_docked()) _player->dock_to(frei() ? "Vistrel Monitor" : win_title());
    if (!draussen) _cx._set(_monitor_hint, {{"-text", ""}});
    _last_rect.reset();
    _sync_monitor();
    if (draussen) _full_screen._rahmen_wiederherstellen();
    _player->show();
    if (frei() && _full_screen.floats_offen()) {
      try {
        _full_screen._floats_nach_oben();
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
      if (_levels) {
        std::vector<std::string> dateien;
        if (tavlo_core::is_p2_video(pfad)) dateien = tavlo_core::p2_audio_files(pfad);
        if (!dateien.empty())
          _levels->start_files(dateien);
        else
          _levels->start(pfad, static_cast<int>(n));
      }
    }
  } catch (const std::exception& e) {
    // 9.
    std::fprintf(stderr, "Player: %s\n", e.what());
    _cx._set(_monitor_hint, {{"-text", _routes.codec_hinweis().empty() ? "no picture" : "cannot play this format"}});
    anbieten_in(50);
  }
  // 10.
  if (_routes.ist_vorschau()) {
    const std::string name = fs::path(pfad).filename().string();
    _cx._set(_monitor_hint,
         {{"-text", name.find(".edit.") != std::string::npos ? "editing copy" : "viewing copy"}});
  }
  // 11.-12.
  if (!_routes.codec_hinweis().empty() && !_player->is_open()) {
    _cx._set(_monitor_hint, {{"-text", "cannot play this format"}});
    anbieten_in(50);
  }
  anbieten_in(80);
  // 13.-14.
  try {
    _build_audio_row();
  } catch (...) {
    _cx._log("audio");
  }
  _scrub_state.reset();
  // 15. The clip line.
  std::string codec = trimmed(_project->codec_detail);
  if (codec.empty()) codec = codec_kurz(_project->codec);
  if (codec.empty()) codec = trimmed(_project->codec);
  _zeitleiste_fuer_clip(codec);
  // 16. The status line.
  std::string start;
  try {
    start = _project->start_tc();
  } catch (const std::exception&) {
    start = "?";
  }
  _cx.say(textf("%s  \u00B7  %d\u00D7%d  \u00B7  start %s", anzeige_name(pfad).c_str(), _project->width,
            _project->height, start.c_str()));
}

}  // namespace vistrel
