// Sound controls: the audio row with one switch and one level lamp per track,
// the speaker (mute), the volume slider and "Audio scrub".
#include <algorithm>
#include <cmath>

#include "vistrel/app.h"
#include "vistrel/player_view_text.h"
#include "vistrel/speaker_icon.h"

namespace vistrel {

namespace {

std::string c(std::string_view farbe) { return std::string(farbe); }

}  // namespace

// Returns exactly `n` switches: the stored ones first, cut off at `n`, then defaults for the rest.
// With {true, false} stored and n = 6 the result is true, false, true, true, false, false.
std::vector<bool> App::_flags(std::size_t n) const {
  std::vector<bool> out(audio_flags.begin(), audio_flags.begin() + std::min(n, audio_flags.size()));
  // The first four tracks sound by default; more would pile up into noise.
  for (std::size_t i = out.size(); i < n; ++i) out.push_back(i < 4);
  return out;
}

// Rebuilds the row from the open clip's tracks. The old children are destroyed and both lists
// emptied first, so that index i in `_audio_btns` and `_lamps` always means track i.
void App::_build_audio_row() {
  if (!_audio_row.exists()) return;
  for (const auto& kind : _audio_row.children()) tk::Widget{&tk(), kind}.destroy();
  _audio_btns.clear();
  _lamps.clear();
  std::vector<tavlo_player::AudioTrack> spuren;
  if (player && player->is_open()) spuren = player->info().audio;
  if (spuren.empty()) {
    tk::label(_audio_row, {.text = "Audio: none", .fg = c(PLACE), .font = helvetica(11)}).pack("-side", "left");
    return;
  }
  tk::label(_audio_row, {.text = "Audio", .fg = c(DIM), .font = helvetica(11)})
      .pack("-side", "left", "-padx", std::vector<std::string>{"0", "8"});
  const std::vector<bool> flags = _flags(spuren.size());
  for (std::size_t i = 0; i < spuren.size(); ++i) {
    tk::Widget halter = tk::plain_frame(_audio_row);
    halter.pack("-side", "left", "-padx", 3);
    const std::string text = spuren[i].label.empty() ? textf("A%zu", i + 1) : spuren[i].label;
    // Captured by value, so each button keeps its own track number after the loop has moved on.
    const int nr = static_cast<int>(i);
    tk::Pill knopf = pill(halter, text, [this, nr] { toggle_track(nr); }, flags[i] ? "primary" : "ghost", 48, 26,
                          helvetica(11));
    knopf.pack("-side", "top");
    tk::Widget lampe = tk::make(halter, "frame", "-height", 4, "-background", c(TROUGH), "-borderwidth", 0,
                                "-highlightthickness", 0);
    lampe.pack("-side", "top", "-fill", "x", "-pady", std::vector<std::string>{"2", "0"});
    _audio_btns.push_back(knopf);
    _lamps.push_back(lampe);
  }
}

// Recolours the existing buttons from the switches without rebuilding the row.
void App::_sync_audio_row() {
  const std::vector<bool> flags = _flags(_audio_btns.size());
  for (std::size_t i = 0; i < _audio_btns.size(); ++i) {
    if (flags[i])
      _set(_audio_btns[i], {{"-fill", c(ACCENT)}, {"-hover", c(ACCENT_H)}, {"-fg", c(TXT)}});
    else
      _set(_audio_btns[i], {{"-fill", ""}, {"-hover", c(CARD)}, {"-fg", c(DIM)}});
  }
}

void App::toggle_track(int i) {
  if (!player || !player->is_open()) return;
  std::vector<bool> flags = _flags(player->info().audio.size());
  if (i < 0 || i >= static_cast<int>(flags.size())) return;
  // Refuses to switch off the last sounding track; switching one on is never refused.
  if (flags[i] && std::count(flags.begin(), flags.end(), true) == 1) {
    say("At least one track has to stay on.", true);
    return;
  }
  flags[i] = !flags[i];
  // Stores the full list, so tracks that ran on defaults until now get explicit switches as well.
  audio_flags = flags;
  try {
    player->apply_audio(audio_flags);
  } catch (...) {
    _log("audio");
  }
  _sync_audio_row();
}

void App::_sync_speaker() {
  // A level of practically zero is drawn with the slash too, even if `muted` is not set.
  if (_spk) _spk->draw(volume, muted || volume <= 0.001);
}

// Muting sets the volume to 0 and keeps the former level in `vor_stumm`: from 0.6 the first call
// goes to 0 and the second back to 0.6. If no level was kept, it comes back at 0.7. A slider
// pulled down to zero counts as muted here.
void App::toggle_mute() {
  if (muted || volume <= 0.001) {
    muted = false;
    set_volume(vor_stumm > 0.0 ? vor_stumm : 0.7);
  } else {
    vor_stumm = volume;
    // Survives the call below, because `set_volume` clears the flag only for levels above 0.001.
    muted = true;
    set_volume(0.0);
  }
  prefs["muted"] = muted;
  save_prefs();
  say(muted ? std::string("Muted.") : textf("Volume %d%%", static_cast<int>(std::lround(volume * 100))));
}

void App::set_volume(double wert) {
  // NaN would pass through the clamp unchanged, so the current volume is kept instead.
  if (std::isnan(wert)) wert = volume;
  volume = std::clamp(wert, 0.0, 1.0);
  prefs["volume"] = std::round(volume * 1000.0) / 1000.0;
  save_prefs();
  // Has to happen before `_sync_speaker`, which reads the flag; raising the volume thus also
  // removes the slash.
  if (volume > 0.001) muted = false;
  if (_vol) _vol.set(volume);
  _sync_speaker();
  if (player) {
    try {
      player->set_volume(volume);
    } catch (...) {
      _log("volume");
    }
  }
  say(textf("Volume %d%%", static_cast<int>(std::lround(volume * 100))));
}

void App::toggle_scrub_audio() {
  audio_scrub = _scrub_audio_var.get();
  prefs["audio_scrub"] = audio_scrub;
  save_prefs();
  if (player) {
    try {
      player->set_scrub_audio(audio_scrub);
    } catch (...) {
      _log("audio scrub");
    }
  }
}

// Colours each lamp by its track's level at the given second and by whether the track is switched
// on. Does nothing without level data or lamps.
void App::_update_lamps(double sekunden) {
  if (!_levels || !_levels_api || _lamps.empty()) return;
  const std::vector<bool> flags = _flags(_lamps.size());
  for (std::size_t i = 0; i < _lamps.size(); ++i) {
    const char* farbe = _levels_api->db_to_shade(_levels->level_at(static_cast<int>(i), sekunden), flags[i]);
    // Caught per lamp, so a Tk error on one does not keep the others from updating.
    try {
      if (_lamps[i].exists()) _lamps[i].configure("-background", farbe);
    } catch (const tk::Error&) {
    }
  }
}

}  // namespace vistrel
