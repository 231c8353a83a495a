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
struct Kasten {
  double x = 0, y = 0, b = 0, h = 0;
};

// `vorne` ("#RRGGBB") mixed into `hinten` (red, green, blue 0..255) by `anteil`
// (clamped to 0..1); answers "#RRGGBB" in upper case. Channels round half to even.
std::string misch(std::string_view vorne, const std::array<double, 3>& hinten, double anteil);

// A window position clamped so that a strip of `rand` px stays on the usable area
// (`oben` .. `sh`, 0 .. `sw`); never above `oben`. Fractions are cut off.
std::array<int, 2> auf_den_schirm(double x, double y, double breite, double hoehe, double sw, double sh,
                                  double rand = 24, double oben = 0);

// Picture height for a width: the clip's aspect, else 16:9. Rounds half to even.
int bildhoehe(double breite, const tavlo_core::LogProject* clip);

// Whether the centre of `fenster` lies in `kasten` (edges included); false when
// either is missing.
bool liegt_innen(const std::optional<Kasten>& fenster, const std::optional<Kasten>& kasten);

// The largest rectangle of the picture's aspect inside the space, centred:
// x offset, y offset, width, height.
std::array<int, 4> passe_ein(double bild_b, double bild_h, double platz_b, double platz_h);

}  // namespace vistrel
