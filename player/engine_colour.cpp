// The engine's colour transform: see engine_colour.h.
#include "player/engine_colour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>


namespace tavlo_player::engine {

namespace {

constexpr int LARGEST_CUBE = 129;

// The grid position and weight of an 8-bit value on a `size`-point axis.
struct Axis {
  std::array<int, 256> lo{};
  std::array<float, 256> frac{};
  explicit Axis(int size) {
    for (int v = 0; v < 256; ++v) {
      const float x = static_cast<float>(v) * static_cast<float>(size - 1) / 255.0f;
      lo[v] = std::min(static_cast<int>(x), size - 2);
      frac[v] = x - static_cast<float>(lo[v]);
    }
  }
};

// A value already on the 0..255 scale, rounded.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

}  // namespace

std::shared_ptr<const ColourTable> read_cube(const std::string& file) {
  std::FILE* in = std::fopen(file.c_str(), "r");
  if (!in) return nullptr;
  auto table = std::make_shared<ColourTable>();
  char line[256];
  std::size_t wanted = 0;
  bool good = true;
  while (good && std::fgets(line, sizeof line, in)) {
    const std::string_view text(line);
    if (text.starts_with("LUT_3D_SIZE")) {
      table->size = std::atoi(line + 11);
      good = table->size >= 2 && table->size <= LARGEST_CUBE;
      wanted = static_cast<std::size_t>(table->size) * table->size * table->size * 3;
      table->rgb.reserve(wanted);
      continue;
    }
    float r, g, b;
    if (std::sscanf(line, "%f %f %f", &r, &g, &b) != 3) continue;  // titles, comments, domain lines
    // Values before the size or beyond it: not a 3D cube this reader takes.
    good = wanted > 0 && table->rgb.size() < wanted;
    if (good) table->rgb.insert(table->rgb.end(), {r, g, b});
  }
  std::fclose(in);
  if (!good || wanted == 0 || table->rgb.size() != wanted) return nullptr;
  table->scaled.resize(wanted / 3);
  for (std::size_t i = 0; i < table->scaled.size(); ++i)
    table->scaled[i] = {{table->rgb[i * 3] * 255.0f, table->rgb[i * 3 + 1] * 255.0f, table->rgb[i * 3 + 2] * 255.0f, 0}};
  return table;
}

namespace {

// Four lanes: red, green, blue and an unused fourth, so that one entry of the
// table is one vector operation.
typedef float Lanes __attribute__((vector_size(16)));
static_assert(sizeof(Lanes) == sizeof(ColourTable::Entry) && alignof(ColourTable::Entry) >= alignof(Lanes));

}  // namespace

void apply_colour(const ColourTable& table, std::uint8_t* bgra, int width, int height, int stride) {
  const int n = table.size;
  if (n < 2) return;
  if (table.scaled.size() != static_cast<std::size_t>(n) * n * n) return;
  const Axis axis(n);
  const Lanes* lut = reinterpret_cast<const Lanes*>(table.scaled.data());
  const std::size_t dg = static_cast<std::size_t>(n), db = dg * dg;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* px = bgra + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, px += 4) {
      const float fr = axis.frac[px[2]], fg = axis.frac[px[1]], fb = axis.frac[px[0]];
      const std::size_t base = axis.lo[px[0]] * db + axis.lo[px[1]] * dg + axis.lo[px[2]];
      const Lanes c000 = lut[base], c111 = lut[base + db + dg + 1];
      // The tetrahedron of the cube the point lies in, by the order of its fractions.
      Lanes v;
      if (fr > fg) {
        if (fg > fb)
          v = (1 - fr) * c000 + (fr - fg) * lut[base + 1] + (fg - fb) * lut[base + dg + 1] + fb * c111;
        else if (fr > fb)
          v = (1 - fr) * c000 + (fr - fb) * lut[base + 1] + (fb - fg) * lut[base + db + 1] + fg * c111;
        else
          v = (1 - fb) * c000 + (fb - fr) * lut[base + db] + (fr - fg) * lut[base + db + 1] + fg * c111;
      } else {
        if (fb > fg)
          v = (1 - fb) * c000 + (fb - fg) * lut[base + db] + (fg - fr) * lut[base + db + dg] + fr * c111;
        else if (fb > fr)
          v = (1 - fg) * c000 + (fg - fb) * lut[base + dg] + (fb - fr) * lut[base + db + dg] + fr * c111;
        else
          v = (1 - fg) * c000 + (fg - fr) * lut[base + dg] + (fr - fb) * lut[base + dg + 1] + fb * c111;
      }
      px[2] = to_byte(v[0]);
      px[1] = to_byte(v[1]);
      px[0] = to_byte(v[2]);
    }
  }
}

}  // namespace tavlo_player::engine
