// Colour mixing and the rectangle arithmetic shared by the browser, the player
// view and the floating windows. Pure functions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/tavlo_core.h"

namespace vistrel {

// x, y, width, height in pixels.
struct Box {
  double x = 0, y = 0, b = 0, h = 0;
};

// `front` ("#RRGGBB") mixed into `back` (red, green, blue 0..255) by `fraction`
// (clamped to 0..1); answers "#RRGGBB" in upper case. Channels round half to even.
std::string mix(std::string_view front, const std::array<double, 3>& back, double fraction);

// A window position clamped so that a strip of `rand` px stays on the usable area
// (`top` .. `sh`, 0 .. `sw`); never above `top`. Fractions are cut off.
std::array<int, 2> onto_screen(double x, double y, double width, double height, double sw, double sh, double rand = 24,
                               double top = 0);

// Picture height for a width: the clip's aspect, else 16:9. Rounds half to even.
int picture_height(double width, const tavlo_core::LogProject* clip);

// Whether the centre of `window` lies in `box` (edges included); false when
// either is missing.
bool lies_inside(const std::optional<Box>& window, const std::optional<Box>& box);

// The largest rectangle of the picture's aspect inside the space, centred:
// x offset, y offset, width, height.
std::array<int, 4> fit_in(double picture_b, double picture_h, double space_b, double space_h);

}  // namespace vistrel
