// The player view's widgets and state as the tests read and set them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "player/tavlo_player.h"
#include "services/tavlo_levels.h"
#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/player_view/player_view.h"

namespace vistrel {

class PlayerViewTestView {
 public:
  // ---- sound
  static const std::vector<bool>& audio_flags(const PlayerView& p) { return p._audio_flags; }
  // The line beside the transport naming the colour transform.
  static const tk::Widget& colour_label(const PlayerView& p) { return p._colour_lbl; }
  static void set_audio_flags(PlayerView& p, std::vector<bool> flags) { p._audio_flags = std::move(flags); }
  static double volume_before_mute(const PlayerView& p) { return p._volume_before_mute; }
  static tavlo_levels::LevelReader* levels(const PlayerView& p) { return p._levels.get(); }
  static const std::shared_ptr<SpeakerIcon>& spk(const PlayerView& p) { return p._spk; }
  static const std::vector<tk::Pill>& audio_btns(const PlayerView& p) { return p._audio_btns; }
  static const std::vector<tk::Widget>& lamps(const PlayerView& p) { return p._lamps; }
  static const tk::Widget& audio_row(const PlayerView& p) { return p._audio_row; }
  static const tk::Slider& vol(const PlayerView& p) { return p._vol; }
  static const tk::CheckBox& scrub_audio_var(const PlayerView& p) { return p._scrub_audio_var; }

  // ---- transport and the timecode bar
  // "back", "step_back", "play", "step_fwd", "fwd"
  static const std::map<std::string, tk::Pill>& buttons(const PlayerView& p) { return p._buttons; }
  static const tk::Widget& speed_lbl(const PlayerView& p) { return p._speed_lbl; }
  static const tk::OptionMenu& speed_menu(const PlayerView& p) { return p._speed_menu; }
  static const tk::Pill& fs_btn(const PlayerView& p) { return p._fs_btn; }
  static const tk::Pill& free_btn(const PlayerView& p) { return p._free_btn; }
  static const tk::Widget& tc_big(const PlayerView& p) { return p._tc_big; }
  static const tk::Widget& pos_lbl(const PlayerView& p) { return p._pos_lbl; }
  static const tk::Widget& len_lbl(const PlayerView& p) { return p._len_lbl; }
  static const tk::Widget& time_bar(const PlayerView& p) { return p._bar; }
  static const tk::Widget& scrub_canvas(const PlayerView& p) { return p._scrub_canvas; }

  // ---- the monitor area, the wall and the picture's placement
  static const tk::Widget& monitor(const PlayerView& p) { return p._monitor; }
  static const tk::Widget& monitor_hint_lbl(const PlayerView& p) { return p._monitor_hint; }
  static const tk::Widget& wall(const PlayerView& p) { return p._wall; }
  static const std::optional<tavlo_player::Rect>& last_rect(const PlayerView& p) { return p._last_rect; }
  // Counts clip records; identity for the scrub bar.
  static std::uint64_t clip_series(const PlayerView& p) { return p._clip_series; }
  // Placements run so far.
  static int sync_runs(const PlayerView& p) { return p._sync_runs; }
};

}  // namespace vistrel
