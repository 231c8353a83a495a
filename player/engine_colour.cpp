// The engine's colour transform: see engine_colour.h.
#include "player/engine_colour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "core/colour.h"
#include "player/engine_mpv.h"

namespace tavlo_player::engine {

namespace {

constexpr std::string_view LABEL = "tavlo-colour";
constexpr int LARGEST_CUBE = 129;

// The entry of ours in mpv's chain as mpv writes it back, "" when there is none.
std::string entry_in_chain(const MpvSession& session) {
  const std::string vf = session.get_string("vf");
  const auto at = vf.find(LABEL);
  if (at == std::string::npos) return {};
  const auto end = vf.find(']', at);
  return vf.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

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

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f)); }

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
  return table;
}

void apply_colour(const ColourTable& table, std::uint8_t* bgra, int width, int height, int stride) {
  const int n = table.size;
  if (n < 2) return;
  const Axis axis(n);
  const float* lut = table.rgb.data();
  auto at = [&](int r, int g, int b) { return lut + (static_cast<std::size_t>(b * n + g) * n + r) * 3; };
  for (int y = 0; y < height; ++y) {
    std::uint8_t* px = bgra + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, px += 4) {
      const int r0 = axis.lo[px[2]], g0 = axis.lo[px[1]], b0 = axis.lo[px[0]];
      const float fr = axis.frac[px[2]], fg = axis.frac[px[1]], fb = axis.frac[px[0]];
      const float* c000 = at(r0, g0, b0);
      const float* c111 = at(r0 + 1, g0 + 1, b0 + 1);
      // The tetrahedron of the cube the point lies in, by the order of its fractions.
      const float *c1, *c2;
      float w0, w1, w2, w3;
      if (fr > fg) {
        if (fg > fb) {
          c1 = at(r0 + 1, g0, b0), c2 = at(r0 + 1, g0 + 1, b0);
          w0 = 1 - fr, w1 = fr - fg, w2 = fg - fb, w3 = fb;
        } else if (fr > fb) {
          c1 = at(r0 + 1, g0, b0), c2 = at(r0 + 1, g0, b0 + 1);
          w0 = 1 - fr, w1 = fr - fb, w2 = fb - fg, w3 = fg;
        } else {
          c1 = at(r0, g0, b0 + 1), c2 = at(r0 + 1, g0, b0 + 1);
          w0 = 1 - fb, w1 = fb - fr, w2 = fr - fg, w3 = fg;
        }
      } else {
        if (fb > fg) {
          c1 = at(r0, g0, b0 + 1), c2 = at(r0, g0 + 1, b0 + 1);
          w0 = 1 - fb, w1 = fb - fg, w2 = fg - fr, w3 = fr;
        } else if (fb > fr) {
          c1 = at(r0, g0 + 1, b0), c2 = at(r0, g0 + 1, b0 + 1);
          w0 = 1 - fg, w1 = fg - fb, w2 = fb - fr, w3 = fr;
        } else {
          c1 = at(r0, g0 + 1, b0), c2 = at(r0 + 1, g0 + 1, b0);
          w0 = 1 - fg, w1 = fg - fr, w2 = fr - fb, w3 = fb;
        }
      }
      for (int c = 0; c < 3; ++c) {
        const float v = w0 * c000[c] + w1 * c1[c] + w2 * c2[c] + w3 * c111[c];
        px[2 - c] = to_byte(v);
      }
    }
  }
}

bool plain_path(const std::string& file) { return tavlo_core::colour::plain_path(file); }

std::string colour_filter_entry(const std::string& file, const std::string& matrix, const std::string& levels) {
  const std::string chain = tavlo_core::colour::lut_filters(file, matrix, levels);
  return chain.empty() ? std::string() : "@" + std::string(LABEL) + ":lavfi=[" + chain + "]";
}

bool colour_filter(MpvSession& session, const std::string& file, bool again) {
  const std::string now = entry_in_chain(session);
  if (file.empty()) return now.empty() || session.command({"vf", "remove", "@" + std::string(LABEL)});
  const std::string entry = colour_filter_entry(file, session.get_string("video-params/colormatrix"),
                                                session.get_string("video-params/colorlevels"));
  if (entry.empty()) return false;
  if (!again && !now.empty() && now.find(file) != std::string::npos) return true;
  if (!now.empty() && !session.command({"vf", "remove", "@" + std::string(LABEL)})) return false;
  return session.command({"vf", "add", entry});
}

}  // namespace tavlo_player::engine
