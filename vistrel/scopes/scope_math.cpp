/*
 * Counts the pixels of a picture area by 8-bit code value and draws the counts as a waveform,
 * parade, vectorscope or histogram. The area fields of ScopeInput must be set before counting,
 * which fit_area does from the display aspect. draw_scope then picks a counting function; these
 * share each_pixel, which converts BGRA pixels to luma and, on request, colour differences. The
 * traces turn counts into brightness through glow, the histogram into bar heights, and both are
 * added to the picture through Canvas. Nothing is kept between calls.
 */
#include "vistrel/scopes/scope_math.h"

#include <algorithm>
#include <cmath>

namespace vistrel {

namespace {

// Weights of red and blue in luma; green takes the rest, 1 - kr - kb, so the three always sum to
// 1.
struct Matrix {
  double kr, kb;
};
Matrix matrix(bool bt709) { return bt709 ? Matrix{0.2126, 0.0722} : Matrix{0.299, 0.114}; }

int clamp_level(double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); }

// Every pixel of the area, handed to `take(x_in_area, y, r, g, b, cv)`: luma
// in code values always, the colour differences only `WithChroma` (they cost
// more than the rest together, and the waveforms do without them).
template <bool WithChroma, class Take>
void each_pixel(const ScopeInput& in, Take take) {
  // With no picture or an empty area `take` is never called and the counts stay zero. The area is
  // not checked against width and height: the caller must keep it inside the buffer.
  if (!in.bgra || in.area_w <= 0 || in.area_h <= 0) return;
  const Matrix m = matrix(in.bt709);
  // Luma in code values, 16.16 fixed point: 16 + (kr R + kg G + kb B) * 219 / 255.
  const double gain = 219.0 / 255.0 * 65536;
  const int kr = static_cast<int>(std::lround(m.kr * gain)), kb = static_cast<int>(std::lround(m.kb * gain));
  // Green gets the remainder, so the three weights sum to exactly 56284 whatever the rounding of
  // the others. White then gives (16 * 65536 + 56284 * 255 + 32768) >> 16 = 235 and black 16, so
  // luma needs no clamp before it is used as an index.
  const int kg = static_cast<int>(std::lround(219.0 / 255.0 * 65536)) - kr - kb;
  // Colour differences: 128 + (B - Y) * cb_gain, 128 + (R - Y) * cr_gain, Y in full range.
  const double cb_gain = 224.0 / 255 / (2 * (1 - m.kb)), cr_gain = 224.0 / 255 / (2 * (1 - m.kr));
  for (int y = 0; y < in.area_h; ++y) {
    // Casting to size_t before multiplying keeps large offsets out of int. `stride` counts bytes
    // per row, and a pixel is four bytes: blue, green, red and one that is not read.
    const std::uint8_t* p =
        in.bgra + static_cast<std::size_t>(in.area_y + y) * in.stride + static_cast<std::size_t>(in.area_x) * 4;
    for (int x = 0; x < in.area_w; ++x, p += 4) {
      const int b = p[0], g = p[1], r = p[2];
      CodeValues cv;
      cv.y = (16 * 65536 + kr * r + kg * g + kb * b + 32768) >> 16;
      if constexpr (WithChroma) {
        const double luma = m.kr * r + (1 - m.kr - m.kb) * g + m.kb * b;
        // The gains make a pure primary reach the end of the range: for blue at 255, b - luma is
        // 255 * (1 - kb), which scales to 112 and gives 240. Pure yellow gives 16.
        cv.cb = clamp_level(128 + (b - luma) * cb_gain);
        cv.cr = clamp_level(128 + (r - luma) * cr_gain);
      }
      take(x, y, r, g, b, cv);
    }
  }
}

}  // namespace

// Centres the largest area of the given aspect in the window, leaving out the bars. A window of
// 1920 by 1200 at 16:9 gets a height of 1080 and area_y 60. Aspects within 0.001 keep the whole
// window, as does an aspect that is zero, negative or NaN.
void fit_area(ScopeInput& in, double display_aspect) {
  in.area_x = 0;
  in.area_y = 0;
  in.area_w = in.width;
  in.area_h = in.height;
  if (in.width <= 0 || in.height <= 0 || !(display_aspect > 0)) return;
  const double window_aspect = static_cast<double>(in.width) / in.height;
  if (window_aspect > display_aspect + 1e-3) {
    in.area_w = std::max(1, static_cast<int>(std::lround(in.height * display_aspect)));
    in.area_x = (in.width - in.area_w) / 2;
  } else if (window_aspect < display_aspect - 1e-3) {
    in.area_h = std::max(1, static_cast<int>(std::lround(in.width / display_aspect)));
    in.area_y = (in.height - in.area_h) / 2;
  }
}

// The formulas of each_pixel for a single colour, in floating point. With BT.709, (191, 0, 0)
// gives luma 51, cb 109 and cr 212.
CodeValues code_values(int r, int g, int b, bool bt709) {
  const Matrix m = matrix(bt709);
  const double luma = m.kr * r + (1 - m.kr - m.kb) * g + m.kb * b;
  return {clamp_level(16 + luma * 219 / 255), clamp_level(128 + (b - luma) / (2 * (1 - m.kb)) * 224 / 255),
          clamp_level(128 + (r - luma) / (2 * (1 - m.kr)) * 224 / 255)};
}

// Codes below 16 become 0 and codes above 235 become 255. From 16 to 235, code_of_full gives the
// same code back; the other way loses steps, since 256 values share 220 codes.
int full_of_code(int code) { return std::clamp(static_cast<int>(std::lround((code - 16) * 255.0 / 219)), 0, 255); }
int code_of_full(int full) { return clamp_level(16 + full * 219.0 / 255); }

// The table holds 256 levels for each column, one column after another. A negative `channel`
// counts luma, 0 red, 1 green and any other value blue.
std::vector<std::uint32_t> waveform_counts(const ScopeInput& in, int columns, int channel) {
  columns = std::max(columns, 1);
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(columns) * 256, 0);
  if (in.area_w <= 0) return counts;
  std::vector<int> column_of(static_cast<std::size_t>(in.area_w));
  // Spreads the area evenly: with 1920 pixels and 480 columns, x 0 to 3 go to column 0 and 1919 to
  // column 479. The 64-bit product cannot overflow.
  for (int x = 0; x < in.area_w; ++x) column_of[x] = static_cast<int>(static_cast<std::int64_t>(x) * columns / in.area_w);
  int code_of[256];
  for (int v = 0; v < 256; ++v) code_of[v] = code_of_full(v);
  each_pixel<false>(in, [&](int x, int, int r, int g, int b, const CodeValues& cv) {
    const int level = channel < 0 ? cv.y : code_of[channel == 0 ? r : channel == 1 ? g : b];
    ++counts[static_cast<std::size_t>(column_of[x]) * 256 + level];
  });
  return counts;
}

// Rows are cr and columns cb; clamp_level keeps both within 0 to 255, so the index stays inside
// the table.
std::vector<std::uint32_t> vectorscope_counts(const ScopeInput& in) {
  std::vector<std::uint32_t> counts(256 * 256, 0);
  each_pixel<true>(in, [&](int, int, int, int, int, const CodeValues& cv) { ++counts[cv.cr * 256 + cv.cb]; });
  return counts;
}

// The order is luma, red, green, blue; draw_scope's histogram colours rely on it.
std::array<std::vector<std::uint32_t>, 4> histogram_counts(const ScopeInput& in) {
  std::array<std::vector<std::uint32_t>, 4> h;
  for (auto& v : h) v.assign(256, 0);
  int code_of[256];
  for (int v = 0; v < 256; ++v) code_of[v] = code_of_full(v);
  each_pixel<false>(in, [&](int, int, int r, int g, int b, const CodeValues& cv) {
    ++h[0][cv.y];
    ++h[1][code_of[r]];
    ++h[2][code_of[g]];
    ++h[3][code_of[b]];
  });
  return h;
}

std::array<CodeValues, 6> targets_75(bool bt709) {
  const int on = 191;  // 75 % of full range
  const int rgb[6][3] = {{on, 0, 0}, {on, on, 0}, {0, on, 0}, {0, on, on}, {0, 0, on}, {on, 0, on}};
  std::array<CodeValues, 6> t;
  for (int i = 0; i < 6; ++i) t[i] = code_values(rgb[i][0], rgb[i][1], rgb[i][2], bt709);
  return t;
}

// Level 255 lies on row 0 and level 0 on row h - 1; at a height of 256 the row is 255 - level.
int level_row(int level, int h) { return (h - 1) - static_cast<int>(std::lround(level * (h - 1) / 255.0)); }

std::vector<std::pair<int, std::string>> level_labels(ScopeScale scale) {
  if (scale == ScopeScale::CodeValues)
    return {{16, "16 / 64"}, {64, "64"}, {128, "128 / 512"}, {192, "192"}, {235, "235 / 940"}};
  std::vector<std::pair<int, std::string>> labels;
  for (int percent : {0, 25, 50, 75, 100})
    labels.emplace_back(static_cast<int>(std::lround(16 + percent * 2.19)), std::to_string(percent) + " %");
  return labels;
}

// ---------------------------------------------------------------- drawing

namespace {

// Drawing adds light and stops at 255, so overlapping traces and lines brighten each other. Alpha
// is left alone, and points outside the picture are dropped, so callers need not clip.
struct Canvas {
  ScopePicture& p;
  void dot(int x, int y, int r, int g, int b) {
    if (x < 0 || y < 0 || x >= p.width || y >= p.height) return;
    std::uint8_t* o = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
    o[0] = static_cast<std::uint8_t>(std::min(255, o[0] + r));
    o[1] = static_cast<std::uint8_t>(std::min(255, o[1] + g));
    o[2] = static_cast<std::uint8_t>(std::min(255, o[2] + b));
  }
  void hline(int y, int x0, int x1, int grey) {
    for (int x = x0; x < x1; ++x) dot(x, y, grey, grey, grey / 2);
  }
  void line(double x0, double y0, double x1, double y1, int grey) {
    // One step more than the longer side keeps the points less than a pixel apart and n at least
    // 1, so a line of zero length does not divide by zero.
    const int n = static_cast<int>(std::max(std::abs(x1 - x0), std::abs(y1 - y0))) + 1;
    for (int i = 0; i <= n; ++i)
      dot(static_cast<int>(std::lround(x0 + (x1 - x0) * i / n)), static_cast<int>(std::lround(y0 + (y1 - y0) * i / n)),
          grey, grey / 2, grey / 3);
  }
};

// Brightness of a trace point from its count, relative to the picture's size.
int glow(std::uint32_t count, double scale) {
  // No hits stay black, while a single hit shows at 40 or more. The square root lifts sparse
  // areas: a count * scale of 0.25 gives 147, and 1 or more gives 255.
  if (count == 0) return 0;
  return std::clamp(static_cast<int>(40 + 215 * std::sqrt(count * scale)), 40, 255);
}

void draw_levels(Canvas& c, int x0, int w, const std::vector<std::uint32_t>& counts, int columns, double scale,
                 const int colour[3]) {
  const int h = c.p.height;
  for (int col = 0; col < columns; ++col) {
    // With fewer columns than pixels, gaps stay between the traces. When the height is below 256,
    // several levels share a row and their light adds up.
    const int x = x0 + col * w / columns;
    for (int level = 0; level < 256; ++level) {
      const int v = glow(counts[static_cast<std::size_t>(col) * 256 + level], scale);
      if (v) c.dot(x, level_row(level, h), v * colour[0] / 255, v * colour[1] / 255, v * colour[2] / 255);
    }
  }
}

// The legal range brighter, the scale's other levels faint.
void level_lines(Canvas& c, int x0, int x1, ScopeScale scale) {
  // 16 and 235 are left out here because dot adds: drawn in both loops they would come out
  // brighter than intended.
  for (const auto& [level, text] : level_labels(scale))
    if (level != 16 && level != 235) c.hline(level_row(level, c.p.height), x0, x1, 45);
  for (int level : {16, 235}) c.hline(level_row(level, c.p.height), x0, x1, 110);
}

}  // namespace

ScopePicture draw_scope(ScopeKind kind, const ScopeInput& in, int w, int h, ScopeScale scale) {
  ScopePicture p;
  p.width = std::max(w, 16);
  p.height = std::max(h, 16);
  p.rgba.assign(static_cast<std::size_t>(p.width) * p.height * 4, 0);
  for (std::size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 255;
  Canvas c{p};
  // At least 1, so the scales below never divide by zero for an empty area.
  const double pixels = std::max(1, in.area_w * in.area_h);
  switch (kind) {
    case ScopeKind::Waveform: {
      level_lines(c, 0, p.width, scale);
      const int white[3] = {120, 255, 140};
      const int columns = std::min(p.width, std::max(in.area_w, 1));
      // A column holds pixels / columns hits, and the factor 8 gives full brightness once an
      // eighth of them share a level. For 1920 by 1080 in 480 columns that is 540 of 4320.
      draw_levels(c, 0, p.width, waveform_counts(in, columns, -1), columns, columns / pixels * 8, white);
      break;
    }
    case ScopeKind::Parade: {
      level_lines(c, 0, p.width, scale);
      const int colours[3][3] = {{255, 70, 70}, {70, 255, 70}, {90, 120, 255}};
      const int third = p.width / 3;
      const int columns = std::min(third, std::max(in.area_w, 1));
      for (int ch = 0; ch < 3; ++ch)
        draw_levels(c, ch * third, third, waveform_counts(in, columns, ch), columns, columns / pixels * 8,
                    colours[ch]);
      break;
    }
    case ScopeKind::Vectorscope: {
      const int side = std::min(p.width, p.height);
      const double x0 = (p.width - side) / 2.0, y0 = (p.height - side) / 2.0, k = (side - 1) / 255.0;
      // Maps the 0 to 255 code square onto the centred square of the picture; 255 - cr makes red
      // differences point upwards.
      auto at = [&](double cb, double cr) { return std::pair{x0 + cb * k, y0 + (255 - cr) * k}; };
      // The circle of the colour-difference range and the axes.
      for (int i = 0; i < 720; ++i) {
        const double a = i * M_PI / 360;
        const auto [x, y] = at(128 + 112 * std::cos(a), 128 + 112 * std::sin(a));
        c.dot(static_cast<int>(x), static_cast<int>(y), 60, 60, 40);
      }
      {
        const auto [l, m] = at(16, 128);
        const auto [r, n] = at(240, 128);
        c.line(l, m, r, n, 50);
        const auto [t, u] = at(128, 16);
        const auto [b, v] = at(128, 240);
        c.line(t, u, b, v, 50);
      }
      const auto counts = vectorscope_counts(in);
      // A cb/cr pair reaches full brightness when it holds a 64th of the area's pixels.
      const double scale = 64.0 / pixels;
      for (int cr = 0; cr < 256; ++cr)
        for (int cb = 0; cb < 256; ++cb)
          if (const int v = glow(counts[cr * 256 + cb], scale)) {
            const auto [x, y] = at(cb, cr);
            c.dot(static_cast<int>(x), static_cast<int>(y), v / 2, v, v / 2);
          }
      for (const CodeValues& t : targets_75(in.bt709)) {
        const auto [x, y] = at(t.cb, t.cr);
        // Outlines a box of 9 by 9 pixels around the target.
        for (int d = -4; d <= 4; ++d) {
          c.dot(static_cast<int>(x) + d, static_cast<int>(y) - 4, 200, 200, 80);
          c.dot(static_cast<int>(x) + d, static_cast<int>(y) + 4, 200, 200, 80);
          c.dot(static_cast<int>(x) - 4, static_cast<int>(y) + d, 200, 200, 80);
          c.dot(static_cast<int>(x) + 4, static_cast<int>(y) + d, 200, 200, 80);
        }
      }
      const double a = SKIN_TONE_DEGREES * M_PI / 180;
      const auto [cx, cy] = at(128, 128);
      const auto [sx, sy] = at(128 + 120 * std::cos(a), 128 + 120 * std::sin(a));
      c.line(cx, cy, sx, sy, 150);
      break;
    }
    case ScopeKind::Histogram: {
      const auto h4 = histogram_counts(in);
      // One peak for all four tables keeps their bars comparable; starting at 1 avoids a division
      // by zero when nothing was counted.
      std::uint32_t most = 1;
      for (const auto& v : h4)
        for (std::size_t i = 1; i + 1 < v.size(); ++i) most = std::max(most, v[i]);  // clipped ends do not squash the rest
      const int colours[4][3] = {{110, 110, 110}, {150, 40, 40}, {40, 150, 40}, {50, 70, 170}};
      for (int ch = 0; ch < 4; ++ch)
        for (int level = 0; level < 256; ++level) {
          // Below 256 pixels of width each bar is still one pixel wide, so neighbouring levels
          // overlap and add up; at 512 each level gets two.
          const int x0 = level * p.width / 256, x1 = std::max(x0 + 1, (level + 1) * p.width / 256);
          const double share = std::min(1.0, static_cast<double>(h4[ch][level]) / most);
          const int top = p.height - 1 - static_cast<int>(std::lround(share * (p.height - 1)));
          // Without this test, empty levels would paint the bottom row, because a share of 0 still
          // gives top = height - 1.
          if (h4[ch][level] == 0) continue;
          for (int x = x0; x < x1; ++x)
            for (int y = top; y < p.height; ++y) c.dot(x, y, colours[ch][0], colours[ch][1], colours[ch][2]);
        }
      for (int level : {16, 235}) {
        const int x = level * p.width / 256;
        for (int y = 0; y < p.height; ++y) c.dot(x, y, 110, 110, 55);
      }
      break;
    }
  }
  return p;
}

}  // namespace vistrel
