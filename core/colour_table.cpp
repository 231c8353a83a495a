// A baked colour transform applied to pictures: see colour_table.h.
#include "core/colour_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/fs_util.h"


namespace tavlo_core::colour {

namespace {

constexpr int LARGEST_CUBE = 129;
// 129³ lines of three numbers with a generous width each.
constexpr std::size_t LARGEST_CUBE_FILE = std::size_t{129} * 129 * 129 * 64;

// Entries are code values times ENTRY_ONE and weights run to WEIGHT_ONE, so that
// a weighted sum of four entries is code values times 2^14 in 32 bits.
constexpr int ENTRY_ONE = 64;
constexpr int WEIGHT_ONE = 256;
constexpr int SUM_SHIFT = 14;
static_assert(ENTRY_ONE * WEIGHT_ONE == 1 << SUM_SHIFT);

// The grid position and weight of an 8-bit value on a `size`-point axis.
struct Axis {
  std::array<int, 256> lo{};
  std::array<int, 256> weight{};
  explicit Axis(int size) {
    for (int v = 0; v < 256; ++v) {
      const double x = v * static_cast<double>(size - 1) / 255.0;
      lo[v] = std::min(static_cast<int>(x), size - 2);
      weight[v] = static_cast<int>(std::lround((x - lo[v]) * WEIGHT_ONE));
    }
  }
};

// A 0..1 value of the file as an entry; far beyond the picture's range is clamped
// (the sum must stay in 32 bits, and the result is clamped to 0..255 anyway).
std::int16_t to_entry(float v) {
  return static_cast<std::int16_t>(std::lround(std::clamp(v * 255.0f * ENTRY_ONE, -32000.0f, 32000.0f)));
}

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
  const auto text = read_file_prefix(file, LARGEST_CUBE_FILE + 1);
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
      table->entries.resize(wanted);
      continue;
    }
    float v[3];
    if (!three_numbers(line, v)) continue;
    // Values before the size or beyond it: not a 3D cube this reader takes.
    if (filled >= wanted) return nullptr;
    // Blue, green, red: the order of the picture's bytes.
    table->entries[filled++] = {{to_entry(v[2]), to_entry(v[1]), to_entry(v[0]), 0}};
  }
  if (wanted == 0 || filled != wanted) return nullptr;
  return table;
}

namespace {

// The corners of the tetrahedron a point lies in besides the cell's first and last
// corner (offsets into the table), and the four weights, summing to WEIGHT_ONE.
struct Tetrahedron {
  std::size_t mid1, mid2;
  int w0, w1, w2, w3;
};

// By the order of the point's fractions along red, green and blue.
Tetrahedron tetrahedron(int fr, int fg, int fb, std::size_t dg, std::size_t db) {
  constexpr int ONE = WEIGHT_ONE;
  if (fr > fg) {
    if (fg > fb) return {1, dg + 1, ONE - fr, fr - fg, fg - fb, fb};
    if (fr > fb) return {1, db + 1, ONE - fr, fr - fb, fb - fg, fg};
    return {db, db + 1, ONE - fb, fb - fr, fr - fg, fg};
  }
  if (fb > fg) return {db, db + dg, ONE - fb, fb - fg, fg - fr, fr};
  if (fb > fr) return {dg, db + dg, ONE - fg, fg - fb, fb - fr, fr};
  return {dg, dg + 1, ONE - fg, fg - fr, fr - fb, fb};
}

#if defined(__SSE2__)
// Blue, green and red of the weighted corners, each pair of corners in one
// multiply-add of 16-bit lanes.
void blend(const ColourTable::Entry* c0, const ColourTable::Entry* c1, const ColourTable::Entry* c2,
           const ColourTable::Entry* c3, const Tetrahedron& t, std::uint8_t (&px)[3]) {
  const __m128i a = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c0)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c1)));
  const __m128i b = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c2)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c3)));
  const __m128i wa = _mm_set1_epi32(static_cast<int>(static_cast<unsigned>(t.w1) << 16 | static_cast<unsigned>(t.w0)));
  const __m128i wb = _mm_set1_epi32(static_cast<int>(static_cast<unsigned>(t.w3) << 16 | static_cast<unsigned>(t.w2)));
  __m128i sum = _mm_add_epi32(_mm_madd_epi16(a, wa), _mm_madd_epi16(b, wb));
  sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (SUM_SHIFT - 1))), SUM_SHIFT);
  const __m128i words = _mm_packs_epi32(sum, sum);
  const std::uint32_t bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  px[0] = static_cast<std::uint8_t>(bytes);
  px[1] = static_cast<std::uint8_t>(bytes >> 8);
  px[2] = static_cast<std::uint8_t>(bytes >> 16);
}
#else
void blend(const ColourTable::Entry* c0, const ColourTable::Entry* c1, const ColourTable::Entry* c2,
           const ColourTable::Entry* c3, const Tetrahedron& t, std::uint8_t (&px)[3]) {
  for (int k = 0; k < 3; ++k) {
    const int sum = c0->lane[k] * t.w0 + c1->lane[k] * t.w1 + c2->lane[k] * t.w2 + c3->lane[k] * t.w3;
    px[k] = static_cast<std::uint8_t>(std::clamp((sum + (1 << (SUM_SHIFT - 1))) >> SUM_SHIFT, 0, 255));
  }
}
#endif

}  // namespace

namespace {

// One layout's loop: `step` bytes a pixel, red first or blue first.
template <int step, bool red_first>
void apply_in(const ColourTable& table, const std::uint8_t* from, int from_stride, std::uint8_t* to, int to_stride,
              int width, int height) {
  constexpr int R = red_first ? 0 : 2, B = red_first ? 2 : 0;
  const int n = table.size;
  const Axis axis(n);
  const ColourTable::Entry* lut = table.entries.data();
  const std::size_t dg = static_cast<std::size_t>(n), db = dg * dg;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = from + static_cast<std::ptrdiff_t>(y) * from_stride;
    std::uint8_t* out = to + static_cast<std::ptrdiff_t>(y) * to_stride;
    for (int x = 0; x < width; ++x, in += step, out += step) {
      const std::size_t base = axis.lo[in[B]] * db + axis.lo[in[1]] * dg + axis.lo[in[R]];
      const Tetrahedron t = tetrahedron(axis.weight[in[R]], axis.weight[in[1]], axis.weight[in[B]], dg, db);
      std::uint8_t bgr[3];
      blend(lut + base, lut + base + t.mid1, lut + base + t.mid2, lut + base + db + dg + 1, t, bgr);
      out[B] = bgr[0];
      out[1] = bgr[1];
      out[R] = bgr[2];
      if constexpr (step == 4) out[3] = in[3];
    }
  }
}

}  // namespace

void apply_table(const ColourTable& table, Pixels layout, const std::uint8_t* from, int from_stride, std::uint8_t* to,
                 int to_stride, int width, int height) {
  const int n = table.size;
  if (n < 2 || table.entries.size() != static_cast<std::size_t>(n) * n * n) return;
  if (layout == Pixels::bgra)
    apply_in<4, false>(table, from, from_stride, to, to_stride, width, height);
  else
    apply_in<3, true>(table, from, from_stride, to, to_stride, width, height);
}

}  // namespace tavlo_core::colour
