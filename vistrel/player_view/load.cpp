// Loading a clip: the one way a clip gets into the player. Probe, open, dock,
// sound, level measurement, and the texts that tell the user what happened.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/fs_util.h"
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
struct PlayerView::LadeAntwort {
  std::uint64_t nummer = 0;
  std::string pfad;
  std::optional<std::pair<tavlo_core::LogProject, tavlo_core::ProbeResult>> fakten;
  std::string fehler;  // the reader's text when `fakten` is empty
};

Postfach<PlayerView::LadeAntwort>& PlayerView::_ladungen() {
  if (!_lade_postfach)
    _lade_postfach = std::make_unique<Postfach<LadeAntwort>>([this] { lade_ergebnisse_holen(); });
  return *_lade_postfach;
}

bool PlayerView::laedt() const { return _lade_neueste->load() != _lade_fertig; }

bool PlayerView::frei() const { return _monitor_window.frei(); }

void PlayerView::monitor_hinweis(const std::string& text) { _cx._set(_monitor_hint, {{"-text", text}}); }

void PlayerView::load(const std::string& pfad) {
  // 1. The facts are read off the main thread (a file can block for minutes: a FIFO,
  //    a hung mount); a newer selection supersedes this one, whose answer is dropped.
  auto& ladungen = _ladungen();
  const std::uint64_t nummer = ++*_lade_neueste;
  _cx._set(_monitor_hint, {{"-text", "resolving clip \u2026"}});
  std::thread([box = ladungen.box(), neueste = _lade_neueste, nummer, pfad] {
    if (neueste->load() != nummer) return;  // superseded before it began
    LadeAntwort a{nummer, pfad, std::nullopt, {}};
    try {
      a.fakten = tavlo_core::clip_facts(pfad);
    } catch (const std::exception& x) {
      a.fehler = x.what();
    }
    if (neueste->load() == nummer) box->einwerfen(std::move(a));
  }).detach();
}

void PlayerView::lade_ergebnisse_holen() {
  if (!_lade_postfach) return;
  for (auto& a : _lade_postfach->leeren()) {
    if (a.nummer != _lade_neueste->load()) continue;   // a newer selection came since
    _lade_fertig = a.nummer;
    try {
      if (a.fakten)
        _laden_abschliessen(a.pfad, std::move(a.fakten->first), std::move(a.fakten->second));
      else
        _laden_gescheitert(a.fehler);
    } catch (...) {
      _cx._log("load");
    }
    if (_clip_loaded) _clip_loaded();
    if (_browser) _browser->mark_loaded_row();
  }
}

void PlayerView::_laden_gescheitert(const std::string& grund) {
  // The previous clip stays where it is.
  _cx._set(_monitor_hint, {{"-text", ""}});
  _cx.say(textf("Cannot read file: %s", grund.c_str()), true);
}

void PlayerView::_laden_abschliessen(const std::string& pfad, tavlo_core::LogProject rec,
                                     tavlo_core::ProbeResult probe) {
  _project = std::move(rec);
  _probe = std::move(probe);
  ++_clip_serie;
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
    // In full screen the picture stays a top-level window over its monitor.
    if (!_player->is_docked() && !_player->is_fullscreen()) _player->dock_to(frei() ? "Vistrel Monitor" : win_title());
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
  _zeitleiste_fuer_clip(tavlo_core::codec_display(_project->codec, _project->codec_detail));
  // 16. The status line.
  std::string start;
  try {
    start = _project->start_tc();
  } catch (const std::exception&) {
    start = "?";
  }
  std::string zeile = textf("%s  \u00B7  %d\u00D7%d  \u00B7  start %s", anzeige_name(pfad).c_str(),
                            _project->width, _project->height, start.c_str());
  // A copy the program made says where it was saved: the user looks for it there.
  if (_routes.ist_vorschau()) zeile += "  \u00B7  saved in " + fs::path(abs_pfad(pfad)).parent_path().string();
  _cx.say(zeile);
}

}  // namespace vistrel
