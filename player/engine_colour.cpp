// The engine's colour transform: see engine_colour.h.
#include "player/engine_colour.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "core/fs_util.h"


namespace tavlo_player::engine {

namespace {

constexpr int LARGEST_CUBE = 129;
// 129³ lines of three numbers with a generous width each.
constexpr std::size_t LARGEST_CUBE_FILE = std::size_t{129} * 129 * 129 * 64;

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

// Three numbers at the start of `line` (blanks between), or false: titles,
// comments and domain lines start with a word.
bool three_numbers(std::string_view line, float (&v)[3]) {
  const char* p = line.data();
  const char* end = p + line.size();
  for (float& x : v) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    const auto [next, error] = std::from_chars(p, end, x);
    if (error != std::errc()) return false;
    p = next;
  }
  return true;
}

}  // namespace

// One pass over the file in memory with from_chars: a 65-point table is about
// 275,000 lines, and this runs on the thread that switches the transform.
std::shared_ptr<const ColourTable> read_cube(const std::string& file) {
  const auto text = tavlo_core::read_file_prefix(file, LARGEST_CUBE_FILE + 1);
  if (!text || text->size() > LARGEST_CUBE_FILE) return nullptr;
  auto table = std::make_shared<ColourTable>();
  std::size_t wanted = 0, filled = 0;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    const std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (line.starts_with("LUT_3D_SIZE")) {
      std::string_view number = line.substr(11);
      while (!number.empty() && (number.front() == ' ' || number.front() == '\t')) number.remove_prefix(1);
      int size = 0;
      std::from_chars(number.data(), number.data() + number.size(), size);
      if (size < 2 || size > LARGEST_CUBE || wanted > 0) return nullptr;
      table->size = size;
      wanted = static_cast<std::size_t>(size) * size * size;
      table->scaled.resize(wanted);
      continue;
    }
    float v[3];
    if (!three_numbers(line, v)) continue;
    // Values before the size or beyond it: not a 3D cube this reader takes.
    if (filled >= wanted) return nullptr;
    table->scaled[filled++] = {{v[0] * 255.0f, v[1] * 255.0f, v[2] * 255.0f, 0}};
  }
  if (wanted == 0 || filled != wanted) return nullptr;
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
