// Sound controls: the audio row with one switch and one level lamp per track,
// the speaker (mute), the volume slider and "Audio scrub".
#include <algorithm>
#include <cmath>

#include "vistrel/player_view/player_view.h"
#include "vistrel/routes/web_route.h"
#include "vistrel/base/palette.h"
#include "vistrel/base/text.h"
#include "vistrel/player_view/speaker_icon.h"

namespace vistrel {

// Fits the stored switches to `n` tracks: surplus ones are left out, absent ones get the default.
// Stored {on, off} with six tracks gives on, off, on, on, off, off.
std::vector<bool> PlayerView::_flags(std::size_t n) const {
  std::vector<bool> out(_audio_flags.begin(), _audio_flags.begin() + std::min(n, _audio_flags.size()));
  // The first four tracks sound by default; more would pile up into noise.
  for (std::size_t i = out.size(); i < n; ++i) out.push_back(i < 4);
  return out;
}

void PlayerView::_build_audio_row() {
  if (!_audio_row.exists()) return;
  // Everything in the row is rebuilt, so the button and lamp handles must be cleared along with
  // the widgets they name.
  for (const auto& kind : _audio_row.children()) tk::Widget{&_cx.tk(), kind}.destroy();
  _audio_btns.clear();
  _lamps.clear();
  // Stays empty without an open player, which then shows the same "Audio: none" as a clip without
  // sound.
  std::vector<tavlo_player::AudioTrack> tracks;
  if (_player && _player->is_open()) tracks = _player->info().audio;
  if (tracks.empty()) {
    tk::label(_audio_row, {.text = "Audio: none", .fg = c(PLACE), .font = helvetica(11)}).pack("-side", "left");
    return;
  }
  tk::label(_audio_row, {.text = "Audio", .fg = c(DIM), .font = helvetica(11)})
      .pack("-side", "left", "-padx", std::vector<std::string>{"0", "8"});
  const std::vector<bool> flags = _flags(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    tk::Widget holder = tk::plain_frame(_audio_row);
    holder.pack("-side", "left", "-padx", 3);
    const std::string text = tracks[i].label.empty() ? textf("A%zu", i + 1) : tracks[i].label;
    const int nr = static_cast<int>(i);
    tk::Pill button = _cx.pill(
        holder, text, [this, nr] { toggle_track(nr); }, flags[i] ? "primary" : "ghost", 48, 26, helvetica(11));
    button.pack("-side", "top");
    tk::Widget lamp =
        tk::make(holder, "frame", "-height", 4, "-background", c(TROUGH), "-borderwidth", 0, "-highlightthickness", 0);
    lamp.pack("-side", "top", "-fill", "x", "-pady", std::vector<std::string>{"2", "0"});
    _audio_btns.push_back(button);
    _lamps.push_back(lamp);
  }
}

// Only recolours the existing buttons, so a toggle need not rebuild the row. The count comes from
// the buttons, which keeps `flags[i]` in range.
void PlayerView::_sync_audio_row() {
  const std::vector<bool> flags = _flags(_audio_btns.size());
  for (std::size_t i = 0; i < _audio_btns.size(); ++i) {
    if (flags[i])
      _cx.configure(_audio_btns[i], {{"-fill", c(ACCENT)}, {"-hover", c(ACCENT_H)}, {"-fg", c(TXT)}});
    else
      _cx.configure(_audio_btns[i], {{"-fill", ""}, {"-hover", c(CARD)}, {"-fg", c(DIM)}});
  }
}

void PlayerView::toggle_track(int i) {
  if (!_player || !_player->is_open()) return;
  std::vector<bool> flags = _flags(_player->info().audio.size());
  if (i < 0 || i >= static_cast<int>(flags.size())) return;
  // Refuses to switch off the last sounding track; nothing has been stored at this point, so the
  // state stays as it was.
  if (flags[i] && std::count(flags.begin(), flags.end(), true) == 1) {
    _cx.say("At least one track has to stay on.", true);
    return;
  }
  flags[i] = !flags[i];
  // Stores the full list, so from the first toggle on the defaults of this clip's other tracks are
  // kept as explicit choices.
  _audio_flags = flags;
  try {
    _player->apply_audio(_audio_flags);
  } catch (...) {
    _cx.log_exception("audio");
  }
  _sync_audio_row();
}

void PlayerView::sync_speaker() {
  // A volume of 0.001 or less is drawn as muted even when the mute switch is off.
  if (_spk) _spk->draw(_cx.prefs().volume, _cx.prefs().muted || _cx.prefs().volume <= 0.001);
}

void PlayerView::toggle_mute() {
  // A slider pulled down to zero counts as muted too, so the press brings sound back in both
  // cases.
  if (_cx.prefs().muted || _cx.prefs().volume <= 0.001) {
    _cx.prefs().muted = false;
    // Falls back to 0.7 when no audible volume was noted before, for example when the program
    // started muted.
    set_volume(_volume_before_mute > 0.0 ? _volume_before_mute : 0.7);
  } else {
    _volume_before_mute = _cx.prefs().volume;
    _cx.prefs().muted = true;
    // Leaves `muted` set, because `set_volume` clears it only above 0.001. Its own "Volume 0%" is
    // followed by "Muted." below.
    set_volume(0.0);
  }
  _cx.remember_pref("muted", _cx.prefs().muted);
  _cx.save_prefs();
  _cx.say(_cx.prefs().muted ? std::string("Muted.")
                            : textf("Volume %d%%", static_cast<int>(std::lround(_cx.prefs().volume * 100))));
}

void PlayerView::set_volume(double value) {
  // NaN would pass through `std::clamp` unchanged, since every comparison with it is false; the
  // current volume is used instead.
  if (std::isnan(value)) value = _cx.prefs().volume;
  _cx.prefs().volume = std::clamp(value, 0.0, 1.0);
  // Only the remembered value is rounded, to three decimals: 0.70449 is kept as 0.704, while the
  // running volume stays exact.
  _cx.remember_pref("volume", std::round(_cx.prefs().volume * 1000.0) / 1000.0);
  _cx.save_prefs();
  if (_cx.prefs().volume > 0.001) _cx.prefs().muted = false;
  if (_vol) _vol.set(_cx.prefs().volume);
  sync_speaker();
  if (_player) {
    // A failure here is logged and goes no further, so the web view below still gets the new
    // volume.
    try {
      _player->set_volume(_cx.prefs().volume);
    } catch (...) {
      _cx.log_exception("volume");
    }
  }
  if (auto* web = _web_front()) web->set_volume(_cx.prefs().volume);
  _cx.say(textf("Volume %d%%", static_cast<int>(std::lround(_cx.prefs().volume * 100))));
}

void PlayerView::toggle_scrub_audio() {
  _cx.prefs().audio_scrub = _scrub_audio_var.get();
  _cx.remember_pref("audio_scrub", _cx.prefs().audio_scrub);
  _cx.save_prefs();
  if (_player) {
    try {
      _player->set_scrub_audio(_cx.prefs().audio_scrub);
    } catch (...) {
      _cx.log_exception("audio scrub");
    }
  }
}

void PlayerView::_update_lamps(double seconds) {
  if (!_levels || !_cx.levels_api() || _lamps.empty()) return;
  const std::vector<bool> flags = _flags(_lamps.size());
  for (std::size_t i = 0; i < _lamps.size(); ++i) {
    // The track's switch goes in with its level, so the shade can depend on both.
    const char* colour = _cx.levels_api()->db_to_shade(_levels->level_at(static_cast<int>(i), seconds), flags[i]);
    try {
      // A lamp may vanish when the row is rebuilt; a Tk error on one lamp must not keep the others
      // from being updated.
      if (_lamps[i].exists()) _lamps[i].configure("-background", colour);
    } catch (const tk::Error&) {
    }
  }
}

}  // namespace vistrel
