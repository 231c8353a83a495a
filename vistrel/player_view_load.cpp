// Loading a clip: the one way a clip gets into the player. Probe, open, dock,
// sound, level measurement, and the texts that tell the user what happened.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/fs_util.h"
#include "vistrel/app.h"
#include "vistrel/browser_logic.h"
#include "vistrel/player_view_text.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

// The second search cannot fail once the first has found something, so b is valid there. For "
// h264\n", a is 2 and b is 5, and substr(2, 4) gives "h264"; text of blanks alone gives an empty
// string.
std::string trimmed(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  const auto b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether `pfad` lies inside `ordner` (a prefix test on whole path components).
bool liegt_in(const std::string& pfad, const std::string& ordner) {
  // Without this an empty folder would match every absolute path, because the test below would
  // then only look for a leading slash.
  if (ordner.empty()) return false;
  std::string o = ordner;
  while (o.size() > 1 && o.back() == '/') o.pop_back();
  // The slash after the prefix keeps neighbours apart: "/a/preview/x.mov" does not lie in
  // "/a/prev", since the character at index 7 is "i". The strict size test excludes the folder
  // itself and keeps that index in range.
  return pfad.size() > o.size() && pfad.compare(0, o.size(), o) == 0 && pfad[o.size()] == '/';
}

}  // namespace

// The handle can outlast the window it names, so the interpreter is asked as well.
bool App::frei() const { return static_cast<bool>(_monitorfenster) && _monitorfenster.ip->exists(_monitorfenster.path); }

// Returns an empty string when nothing is known against the clip. It reads the codec from the
// project, so load() must store the new record before calling it.
std::string App::_nicht_abspielbar(const std::string& pfad) {
  std::string codec = project ? lower(trimmed(project->codec)) : std::string();
  // Keeps the first word only: "prores 422" becomes "prores". Without a blank the search gives
  // npos and the whole text stays.
  codec = codec.substr(0, codec.find_first_of(" \t"));
  const std::string ext = lower(fs::path(pfad).extension().string());
  std::string hinweis;
  if (ext == ".webm")
    hinweis =
        "WebM \u2014 the built-in player cannot decode VP9 this way; repacking does not help (measured 18.08.). "
        "Convert it first.";
  else
    hinweis = std::string(tavlo_core::liefercodec_note(codec));
  if (!hinweis.empty()) {
    const std::string geschwister = tavlo_core::playable_sibling(pfad);
    if (!geschwister.empty())
      hinweis += textf("  There is a %s with the same name in this folder \u2014 try that one.",
                       lower(fs::path(geschwister).extension().string()).c_str());
  }
  return hinweis;
}

void App::load(const std::string& pfad) {
  // 1. Probe. On failure the previous clip stays where it is.
  try {
    // Both results land in locals first, so a throwing probe leaves project, _probe and the clip
    // counter untouched.
    auto [rec, probe] = tavlo_core::project_from_media(pfad);
    project = std::move(rec);
    _probe = std::move(probe);
    ++_clip_serie;
  } catch (const std::exception& e) {
    say(textf("Cannot read file: %s", e.what()), true);
    return;
  }
  // 2.-3.
  if (_levels) _levels->stop();
  if (!player) {
    say("No player module.", true);
    return;
  }
  // 4.-7.
  _codec_hinweis = _nicht_abspielbar(pfad);
  _ersatz_gefragt.reset();
  const std::string abs_pfad = tavlo_core::absolute_path(pfad);
  try {
    _ist_vorschau = liegt_in(abs_pfad, tavlo_core::absolute_path(vorschau_ordner()));
  } catch (...) {
    // If the folder cannot be determined, the clip counts as an ordinary one and loading goes on.
    _ist_vorschau = false;
  }
  if (_web_aktiv) _web_schliessen();

  // The path is captured by value because the timer fires after load() has returned. One load can
  // queue up to three of these calls for the same path, two at 50 ms and one at 80 ms.
  auto anbieten_in = [this, pfad](int ms) {
    tk().after(ms, [this, pfad] { _ersatzweg_anbieten(pfad); });
  };

  // 8. Open and show, as one guarded block.
  try {
    // A throw from here on skips the rest of the block, sound and level measurement included, and
    // ends in the hint text below.
    const tavlo_player::ClipInfo info = player->open(pfad);
    const bool draussen = frei() || player->is_fullscreen();
    if (!player->is_docked()) player->dock_to(frei() ? "Vistrel Monitor" : win_title());
    if (!draussen) _set(_monitor_hint, {{"-text", ""}});
    // _sync_monitor() does nothing when the rectangle equals the last one. Forgetting it makes
    // sure the new clip gets its dock rectangle even if it has the same shape as the previous
    // clip.
    _last_rect.reset();
    _sync_monitor();
    if (draussen) _rahmen_wiederherstellen();
    player->show();
    if (frei() && !_floats.empty()) {
      try {
        // Guarded on its own: a failure to raise the floating windows must not reach the outer
        // catch, which would report the clip as having no picture.
        _floats_nach_oben();
      } catch (...) {
      }
    }
    player->set_scrub_audio(audio_scrub);
    // Muting sends zero to the engine and leaves the stored volume alone, so it is still there for
    // unmuting.
    player->set_volume(muted ? 0.0 : volume);

    // The engine is trusted over the probe where the two disagree.
    if (info.real_fps > 0 && std::fabs(info.real_fps - project->real_fps) > 0.01) {
      std::fprintf(stderr, "Bildrate: ffprobe %.3f, Player %.3f \u2014 Player gilt\n", project->real_fps,
                   info.real_fps);
      project->real_fps = info.real_fps;
      // base and ntsc are derived from the rate and have to change together with it.
      const auto [base, ntsc] = tavlo_core::display_base(info.real_fps);
      project->base = base;
      project->ntsc = ntsc;
    }
    // One frame of difference is tolerated: 1500 against 1501 keeps the probe's count, 1500
    // against 1502 takes the engine's.
    if (info.total_frames > 0 && std::llabs(info.total_frames - project->total_frames) > 1) {
      std::fprintf(stderr, "Laenge: ffprobe %lld, Player %lld Bilder \u2014 Player gilt\n", project->total_frames,
                   static_cast<long long>(info.total_frames));
      project->total_frames = info.total_frames;
    }
    const auto n = info.audio.size();
    if (n > 0) {
      project->audio_tracks = static_cast<int>(n);
      project->has_audio = true;
      audio_flags = _flags(n);
      player->apply_audio(audio_flags);
      if (_levels) {
        std::vector<std::string> dateien;
        // The sound of a P2 clip is in separate files, which are measured instead of the video
        // file. If none are found, the clip itself is measured.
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
    _set(_monitor_hint, {{"-text", _codec_hinweis.empty() ? "no picture" : "cannot play this format"}});
    anbieten_in(50);
  }
  // 10.
  if (_ist_vorschau) {
    // The quality is part of a copy's file name, as Routes::viewing_copy_path() builds it:
    // "A001.<identity>.edit.mov" is an editing copy, while ".view." and ".deint." both read as
    // viewing copies.
    const std::string name = fs::path(pfad).filename().string();
    _set(_monitor_hint,
         {{"-text", name.find(".edit.") != std::string::npos ? "editing copy" : "viewing copy"}});
  }
  // 11.-12.
  if (!_codec_hinweis.empty() && !player->is_open()) {
    // Comes after the copy text so that it replaces it. A codec note alone is not enough: if the
    // engine opened the clip, the note stays off the monitor.
    _set(_monitor_hint, {{"-text", "cannot play this format"}});
    anbieten_in(50);
  }
  anbieten_in(80);
  // 13.-14.
  try {
    _build_audio_row();
  } catch (...) {
    _log("audio");
  }
  _scrub_state.reset();
  // 15. The clip line.
  std::string codec = trimmed(project->codec_detail);
  // Falls back from the detailed name to the short one, then to the raw codec.
  if (codec.empty()) codec = codec_kurz(project->codec);
  if (codec.empty()) codec = trimmed(project->codec);
  _set(_len_lbl, {{"-text", textf("%d\u00D7%d  \u00B7  %s%s", project->width, project->height,
                                 tavlo_core::fmt_fps(project->real_fps).c_str(),
                                 codec.empty() ? "" : ("  \u00B7  " + codec).c_str())}});
  // 16. The status line.
  std::string start;
  try {
    start = project->start_tc();
  } catch (const std::exception&) {
    start = "?";
  }
  say(textf("%s  \u00B7  %d\u00D7%d  \u00B7  start %s", anzeigename(pfad).c_str(), project->width,
            project->height, start.c_str()));
}

}  // namespace vistrel
