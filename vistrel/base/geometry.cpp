/*
 * Mixes colours and does the pixel arithmetic for placing windows and pictures. The functions
 * share no state and call each other nowhere; each takes doubles and turns them into whole pixels
 * or channel values at its very end. Colours and picture sizes round halves to the even neighbour,
 * while window positions are cut towards zero.
 */
#include "vistrel/base/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vistrel {

namespace {

// Rounds half to the even neighbour (the default rounding mode of the FPU).
double round_even(double v) { return std::nearbyint(v); }

// Two hex digits starting at `at`; a text too short for them reads as 0, so "#FF" gives red 255
// and no green or blue.
int hex_channel(std::string_view colour, std::size_t at) {
  if (colour.size() < at + 2) return 0;
  char buf[3] = {colour[at], colour[at + 1], 0};
  return static_cast<int>(std::strtol(buf, nullptr, 16));
}

}  // namespace

std::string mix(std::string_view front, const std::array<double, 3>& back, double fraction) {
  std::size_t start = !front.empty() && front[0] == '#' ? 1 : 0;
  fraction = std::clamp(fraction, 0.0, 1.0);
  int out[3];
  for (int i = 0; i < 3; ++i) {
    // "#FF0000" over black at 0.5 gives 127.5 for red, which rounds to 128: "#800000".
    double v = hex_channel(front, start + 2 * static_cast<std::size_t>(i)) * fraction + back[i] * (1.0 - fraction);
    out[i] = std::clamp(static_cast<int>(round_even(v)), 0, 255);
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", out[0], out[1], out[2]);
  return buf;
}

std::array<int, 2> onto_screen(double x, double y, double width, double height, double sw, double sh, double rand,
                               double top) {
  (void)height;
  auto i = [](double v) { return static_cast<long long>(std::trunc(v)); };
  // With width 300, `rand` 24 and `sw` 1920, x stays within -276..1896. The outer max lets the
  // left limit win if the two cross.
  long long xi = std::max(i(rand) - i(width), std::min(i(x), i(sw) - i(rand)));
  long long yi = std::max(i(top), std::min(i(y), i(sh) - i(rand)));
  return {static_cast<int>(xi), static_cast<int>(yi)};
}

int picture_height(double width, const tavlo_core::LogProject* clip) {
  double b = std::max(1.0, std::trunc(width));
  if (!clip || clip->width <= 0 || clip->height <= 0) return static_cast<int>(round_even(b * 9.0 / 16.0));
  return static_cast<int>(round_even(b * clip->height / clip->width));
}

bool lies_inside(const std::optional<Box>& window, const std::optional<Box>& box) {
  if (!window || !box) return false;
  double cx = window->x + window->b / 2.0, cy = window->y + window->h / 2.0;
  return cx >= box->x && cx <= box->x + box->b && cy >= box->y && cy <= box->y + box->h;
}

std::array<int, 4> fit_in(double picture_b, double picture_h, double space_b, double space_h) {
  // Without a usable size there is no scale to divide out, so the whole space is answered,
  // negative sides as 0.
  if (picture_b <= 0 || picture_h <= 0 || space_b <= 0 || space_h <= 0)
    return {0, 0, static_cast<int>(std::max(0.0, space_b)), static_cast<int>(std::max(0.0, space_h))};
  // The tighter side decides: 1920x1080 in 960x800 scales by 0.5 to 960x540, at offset 0, 130.
  double scale = std::min(space_b / picture_b, space_h / picture_h);
  double w = std::max(1.0, round_even(picture_b * scale));
  double h = std::max(1.0, round_even(picture_h * scale));
  return {static_cast<int>(std::floor((space_b - w) / 2.0)), static_cast<int>(std::floor((space_h - h) / 2.0)),
          static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace vistrel
