// Which floating set stands: none, the one over the full screen, or the one over the
// free monitor window.
#pragma once

#include <string>
#include <string_view>

namespace vistrel {

enum class ScreenMode { Off, Full, Free };

// The mode's name where a text is needed: the suffix of the floats' stored places
// ("fs_pos_controls_full", "fs_pos_tc_free"); "" for Off.
constexpr std::string_view screen_mode_name(ScreenMode m) {
  switch (m) {
    case ScreenMode::Full:
      return "full";
    case ScreenMode::Free:
      return "free";
    case ScreenMode::Off:
      break;
  }
  return "";
}

// The preferences key of a floating window's place in a mode: "fs_pos_controls_full".
inline std::string float_place_key(std::string_view float_name, ScreenMode m) {
  return "fs_pos_" + std::string(float_name) + "_" + std::string(screen_mode_name(m));
}

}  // namespace vistrel
