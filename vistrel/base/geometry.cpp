#include "vistrel/base/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vistrel {

namespace {

// Rounds half to the even neighbour (the default rounding mode of the FPU).
double round_even(double v) { return std::nearbyint(v); }

int hex_channel(std::string_view colour, std::size_t at) {
  if (colour.size() < at + 2) return 0;
  char buf[3] = {colour[at], colour[at + 1], 0};
  return static_cast<int>(std::strtol(buf, nullptr, 16));
}

}  // namespace

std::string misch(std::string_view vorne, const std::array<double, 3>& hinten, double anteil) {
  std::size_t start = !vorne.empty() && vorne[0] == '#' ? 1 : 0;
  anteil = std::clamp(anteil, 0.0, 1.0);
  int out[3];
  for (int i = 0; i < 3; ++i) {
    double v = hex_channel(vorne, start + 2 * static_cast<std::size_t>(i)) * anteil + hinten[i] * (1.0 - anteil);
    out[i] = std::clamp(static_cast<int>(round_even(v)), 0, 255);
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", out[0], out[1], out[2]);
  return buf;
}

std::array<int, 2> auf_den_schirm(double x, double y, double breite, double hoehe, double sw, double sh, double rand,
                                  double oben) {
  (void)hoehe;
  auto i = [](double v) { return static_cast<long long>(std::trunc(v)); };
  long long xi = std::max(i(rand) - i(breite), std::min(i(x), i(sw) - i(rand)));
  long long yi = std::max(i(oben), std::min(i(y), i(sh) - i(rand)));
  return {static_cast<int>(xi), static_cast<int>(yi)};
}

int bildhoehe(double breite, const tavlo_core::LogProject* clip) {
  double b = std::max(1.0, std::trunc(breite));
  if (!clip || clip->width <= 0 || clip->height <= 0) return static_cast<int>(round_even(b * 9.0 / 16.0));
  return static_cast<int>(round_even(b * clip->height / clip->width));
}

bool liegt_innen(const std::optional<Kasten>& fenster, const std::optional<Kasten>& kasten) {
  if (!fenster || !kasten) return false;
  double cx = fenster->x + fenster->b / 2.0, cy = fenster->y + fenster->h / 2.0;
  return cx >= kasten->x && cx <= kasten->x + kasten->b && cy >= kasten->y && cy <= kasten->y + kasten->h;
}

std::array<int, 4> passe_ein(double bild_b, double bild_h, double platz_b, double platz_h) {
  if (bild_b <= 0 || bild_h <= 0 || platz_b <= 0 || platz_h <= 0)
    return {0, 0, static_cast<int>(std::max(0.0, platz_b)), static_cast<int>(std::max(0.0, platz_h))};
  double scale = std::min(platz_b / bild_b, platz_h / bild_h);
  double w = std::max(1.0, round_even(bild_b * scale));
  double h = std::max(1.0, round_even(bild_h * scale));
  return {static_cast<int>(std::floor((platz_b - w) / 2.0)), static_cast<int>(std::floor((platz_h - h) / 2.0)),
          static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace vistrel
