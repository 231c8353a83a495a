// A baked colour transform applied to pictures: see colour_table.h.
#include "core/colour_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

#include "core/atomic_file.h"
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

// A triple of the file as an entry: blue, green, red, the order of the picture's bytes.
ColourTable::Entry entry_of(float r, float g, float b) { return {{to_entry(b), to_entry(g), to_entry(r), 0}}; }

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

namespace {

// The table kept beside a .cube file: this header, then the entries as they are
// in memory. The copy never leaves this machine; `order` tells a copy of another
// byte order anyway.
struct KeptHeader {
  char magic[8];
  std::uint32_t order;
  std::uint32_t size;           // points per side
  std::uint64_t cube_bytes;     // the .cube file's size and time when the copy was made
  std::int64_t cube_time_ns;
  std::uint64_t check;          // of the entries' bytes
};
constexpr char KEPT_MAGIC[8] = {'V', 'T', 'A', 'B', 'L', 'E', '0', '1'};
constexpr std::uint32_t KEPT_ORDER = 0x01020304;

// The size and modification time of a file: a .cube file replaced since the copy
// was made differs in one of them.
struct Stamp {
  std::uint64_t bytes = 0;
  std::int64_t time_ns = 0;
};
std::optional<Stamp> stamp_of(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Stamp{static_cast<std::uint64_t>(st.st_size),
               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// A check of the entries' bytes, eight at a time (a fraction of a millisecond for
// a 65-point table): a copy damaged in place is not taken.
std::uint64_t check_of(const ColourTable::Entry* entries, std::size_t count) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t word;
    std::memcpy(&word, &entries[i], sizeof word);
    h = (h ^ word) * 1099511628211ull;
  }
  return h;
}

// The kept table of `file` when it is whole and made of the file as it is now.
std::shared_ptr<const ColourTable> read_kept(const std::string& file) {
  const auto stamp = stamp_of(file);
  if (!stamp) return nullptr;
  constexpr std::size_t LARGEST = sizeof(KeptHeader) + std::size_t{LARGEST_CUBE} * LARGEST_CUBE * LARGEST_CUBE *
                                                           sizeof(ColourTable::Entry);
  const auto bytes = read_file_prefix(kept_table_file(file), LARGEST + 1);
  KeptHeader head{};
  if (!bytes || bytes->size() < sizeof head) return nullptr;
  std::memcpy(&head, bytes->data(), sizeof head);
  if (std::memcmp(head.magic, KEPT_MAGIC, sizeof KEPT_MAGIC) != 0 || head.order != KEPT_ORDER || head.size < 2 ||
      head.size > LARGEST_CUBE || head.cube_bytes != stamp->bytes || head.cube_time_ns != stamp->time_ns)
    return nullptr;
  const std::size_t count = std::size_t{head.size} * head.size * head.size;
  if (bytes->size() != sizeof head + count * sizeof(ColourTable::Entry)) return nullptr;
  auto table = std::make_shared<ColourTable>();
  table->size = static_cast<int>(head.size);
  table->entries.resize(count);
  std::memcpy(table->entries.data(), bytes->data() + sizeof head, count * sizeof(ColourTable::Entry));
  if (check_of(table->entries.data(), count) != head.check) return nullptr;
  return table;
}

}  // namespace

std::string kept_table_file(const std::string& cube_file) { return cube_file + ".table"; }

// The kept table when it holds, else one pass over the text in memory with
// from_chars: a 65-point table is about 275,000 lines, and this runs on the
// thread that switches the transform.
std::shared_ptr<const ColourTable> read_cube(const std::string& file) {
  if (auto kept = read_kept(file)) return kept;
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
    table->entries[filled++] = entry_of(v[0], v[1], v[2]);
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

// One layout's pixel: `step` bytes a pixel, red first or blue first.
template <int step, bool red_first>
struct Layout {
  static constexpr int R = red_first ? 0 : 2, B = red_first ? 2 : 0;
};

// The reference reading, one pixel at a time; the vector path must match it to
// the bit, and it finishes the rows' ends the vector path leaves.
template <int step, bool red_first>
void apply_pixels(const ColourTable& table, const Axis& axis, const std::uint8_t* in, std::uint8_t* out, int count) {
  constexpr int R = Layout<step, red_first>::R, B = Layout<step, red_first>::B;
  const ColourTable::Entry* lut = table.entries.data();
  const std::size_t dg = static_cast<std::size_t>(table.size), db = dg * dg;
  for (int x = 0; x < count; ++x, in += step, out += step) {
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

template <int step, bool red_first>
void apply_reference_in(const ColourTable& table, const std::uint8_t* from, int from_stride, std::uint8_t* to,
                        int to_stride, int width, int height) {
  const Axis axis(table.size);
  for (int y = 0; y < height; ++y)
    apply_pixels<step, red_first>(table, axis, from + static_cast<std::ptrdiff_t>(y) * from_stride,
                                  to + static_cast<std::ptrdiff_t>(y) * to_stride, width);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TAVLO_COLOUR_AVX2 1
// Only this stretch is built for AVX2; it runs where the processor says it has it.
#pragma GCC push_options
#pragma GCC target("avx2")

// Eight pixels at a time in AVX2: the same integer sums as the reference, with
// the corners fetched by gathers and the tetrahedron chosen by compares instead
// of branches (a picture's noise makes those branches a coin toss). A table
// entry of a tie's other corner has weight zero, so either choice adds the same.
struct Avx2Reader {
  // Per channel and code value: the grid offset of the cell's low corner along
  // that channel, shifted up by WEIGHT_BITS, with the weight below it. A 129-point
  // table's largest offset, 127 * 129², still fits beside the 9 bits.
  static constexpr int WEIGHT_BITS = 9;
  std::array<std::int32_t, 256> red{}, green{}, blue{};
  const long long* lut;
  int dg, db;

  Avx2Reader(const ColourTable& table, const Axis& axis)
      : lut(reinterpret_cast<const long long*>(table.entries.data())), dg(table.size), db(table.size * table.size) {
    for (int v = 0; v < 256; ++v) {
      red[v] = axis.lo[v] << WEIGHT_BITS | axis.weight[v];
      green[v] = axis.lo[v] * dg << WEIGHT_BITS | axis.weight[v];
      blue[v] = axis.lo[v] * db << WEIGHT_BITS | axis.weight[v];
    }
  }

  // Eight pixels' code values (0..255 in 32-bit lanes) to their blue, green, red
  // and a zero byte in each 32-bit lane.
  __m256i read(__m256i r, __m256i g, __m256i b) const {
    const __m256i pr = _mm256_i32gather_epi32(red.data(), r, 4);
    const __m256i pg = _mm256_i32gather_epi32(green.data(), g, 4);
    const __m256i pb = _mm256_i32gather_epi32(blue.data(), b, 4);
    const __m256i low = _mm256_set1_epi32((1 << WEIGHT_BITS) - 1);
    const __m256i fr = _mm256_and_si256(pr, low), fg = _mm256_and_si256(pg, low), fb = _mm256_and_si256(pb, low);
    const __m256i base = _mm256_add_epi32(_mm256_add_epi32(_mm256_srli_epi32(pr, WEIGHT_BITS),
                                                           _mm256_srli_epi32(pg, WEIGHT_BITS)),
                                          _mm256_srli_epi32(pb, WEIGHT_BITS));
    // The corners between the first and the last, as `tetrahedron` picks them.
    const __m256i r_g = _mm256_cmpgt_epi32(fr, fg), g_b = _mm256_cmpgt_epi32(fg, fb);
    const __m256i r_b = _mm256_cmpgt_epi32(fr, fb), b_g = _mm256_cmpgt_epi32(fb, fg);
    const __m256i b_r = _mm256_cmpgt_epi32(fb, fr);
    const __m256i one = _mm256_set1_epi32(1), vdg = _mm256_set1_epi32(dg), vdb = _mm256_set1_epi32(db);
    const __m256i mid1 = _mm256_blendv_epi8(_mm256_blendv_epi8(vdg, vdb, b_g), _mm256_blendv_epi8(vdb, one, r_b), r_g);
    const __m256i dg1 = _mm256_set1_epi32(dg + 1), db1 = _mm256_set1_epi32(db + 1), dbg = _mm256_set1_epi32(db + dg);
    const __m256i mid2 = _mm256_blendv_epi8(_mm256_blendv_epi8(dg1, dbg, _mm256_or_si256(b_g, b_r)),
                                            _mm256_blendv_epi8(db1, dg1, g_b), r_g);
    // The weights are the sorted fractions' steps, whichever axis is which.
    const __m256i hi = _mm256_max_epi32(fr, _mm256_max_epi32(fg, fb));
    const __m256i lo = _mm256_min_epi32(fr, _mm256_min_epi32(fg, fb));
    const __m256i mid = _mm256_sub_epi32(_mm256_add_epi32(fr, _mm256_add_epi32(fg, fb)), _mm256_add_epi32(hi, lo));
    const __m256i w0 = _mm256_sub_epi32(_mm256_set1_epi32(WEIGHT_ONE), hi), w1 = _mm256_sub_epi32(hi, mid);
    const __m256i w2 = _mm256_sub_epi32(mid, lo), w3 = lo;
    const __m256i w01 = _mm256_or_si256(w0, _mm256_slli_epi32(w1, 16));
    const __m256i w23 = _mm256_or_si256(w2, _mm256_slli_epi32(w3, 16));
    const __m256i c1 = _mm256_add_epi32(base, mid1), c2 = _mm256_add_epi32(base, mid2);
    const __m256i c3 = _mm256_add_epi32(base, _mm256_set1_epi32(db + dg + 1));
    const __m256i first = four(base, c1, c2, c3, w01, w23, 0);
    const __m256i second = four(base, c1, c2, c3, w01, w23, 1);
    // Lanes hold pixels 0 1 4 5 | 2 3 6 7.
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(first, second), _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
  }

  // Pixels 0-3 (half 0) or 4-7 (half 1) as 16-bit blue, green, red, zero: two
  // pixels in each 128-bit lane (0 1 | 2 3).
  __m256i four(__m256i c0, __m256i c1, __m256i c2, __m256i c3, __m256i w01,
                                               __m256i w23, int half) const {
    const auto corners = [&](__m256i c) {
      return _mm256_i32gather_epi64(lut, half ? _mm256_extracti128_si256(c, 1) : _mm256_castsi256_si128(c), 8);
    };
    const __m256i e0 = corners(c0), e1 = corners(c1), e2 = corners(c2), e3 = corners(c3);
    const int k = half * 4;
    // Pixels k and k+2 in the low words' unpack, k+1 and k+3 in the high ones'.
    const __m256i even = _mm256_setr_epi32(k, k, k, k, k + 2, k + 2, k + 2, k + 2);
    const __m256i odd = _mm256_add_epi32(even, _mm256_set1_epi32(1));
    const __m256i round = _mm256_set1_epi32(1 << (SUM_SHIFT - 1));
    const auto sum = [&](__m256i a, __m256i b, __m256i idx) {
      const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(a, _mm256_permutevar8x32_epi32(w01, idx)),
                                         _mm256_madd_epi16(b, _mm256_permutevar8x32_epi32(w23, idx)));
      return _mm256_srai_epi32(_mm256_add_epi32(s, round), SUM_SHIFT);
    };
    const __m256i s_even = sum(_mm256_unpacklo_epi16(e0, e1), _mm256_unpacklo_epi16(e2, e3), even);
    const __m256i s_odd = sum(_mm256_unpackhi_epi16(e0, e1), _mm256_unpackhi_epi16(e2, e3), odd);
    return _mm256_packs_epi32(s_even, s_odd);
  }
};

// BGRA rows: eight pixels are one 32-byte load; the fourth byte passes through.
int apply_bgra_avx2(const Avx2Reader& reader, const std::uint8_t* in,
                                                    std::uint8_t* out, int width) {
  const __m256i byte = _mm256_set1_epi32(0xff), fourth = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x * 4));
    const __m256i b = _mm256_and_si256(px, byte), g = _mm256_and_si256(_mm256_srli_epi32(px, 8), byte);
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(px, 16), byte);
    const __m256i bgr = reader.read(r, g, b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4),
                        _mm256_or_si256(bgr, _mm256_and_si256(px, fourth)));
  }
  return x;
}

// Packed RGB rows: eight pixels are 24 bytes, read as 32 (so the vector stops
// while 32 bytes remain in the row) and spread to one pixel a 32-bit lane.
int apply_rgb_avx2(const Avx2Reader& reader, const std::uint8_t* in,
                                                   std::uint8_t* out, int width) {
  const __m256i spread_dwords = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  // Blue, green, red, zero back to red, green, blue, twelve bytes a lane.
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i pack_dwords = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  const __m256i byte = _mm256_set1_epi32(0xff);
  int x = 0;
  for (; (x + 8) * 3 + 8 <= width * 3; x += 8) {
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x * 3));
    const __m256i px = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(raw, spread_dwords), spread);
    const __m256i r = _mm256_and_si256(px, byte), g = _mm256_and_si256(_mm256_srli_epi32(px, 8), byte);
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(px, 16), byte);
    const __m256i rgb = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(reader.read(r, g, b), pack), pack_dwords);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 3), _mm256_castsi256_si128(rgb));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x * 3 + 16), _mm256_extracti128_si256(rgb, 1));
  }
  return x;
}

#pragma GCC pop_options

bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

template <int step, bool red_first>
void apply_fast_in(const ColourTable& table, const std::uint8_t* from, int from_stride, std::uint8_t* to,
                   int to_stride, int width, int height) {
#if defined(TAVLO_COLOUR_AVX2)
  if (has_avx2()) {
    const Axis axis(table.size);
    const Avx2Reader reader(table, axis);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* in = from + static_cast<std::ptrdiff_t>(y) * from_stride;
      std::uint8_t* out = to + static_cast<std::ptrdiff_t>(y) * to_stride;
      const int done = step == 4 ? apply_bgra_avx2(reader, in, out, width) : apply_rgb_avx2(reader, in, out, width);
      apply_pixels<step, red_first>(table, axis, in + done * step, out + done * step, width - done);
    }
    return;
  }
#endif
  apply_reference_in<step, red_first>(table, from, from_stride, to, to_stride, width, height);
}

bool usable(const ColourTable& table) {
  const int n = table.size;
  return n >= 2 && table.entries.size() == static_cast<std::size_t>(n) * n * n;
}

}  // namespace

void apply_table(const ColourTable& table, Pixels layout, const std::uint8_t* from, int from_stride, std::uint8_t* to,
                 int to_stride, int width, int height) {
  if (!usable(table)) return;
  if (layout == Pixels::bgra)
    apply_fast_in<4, false>(table, from, from_stride, to, to_stride, width, height);
  else
    apply_fast_in<3, true>(table, from, from_stride, to, to_stride, width, height);
}

void apply_table_reference(const ColourTable& table, Pixels layout, const std::uint8_t* from, int from_stride,
                           std::uint8_t* to, int to_stride, int width, int height) {
  if (!usable(table)) return;
  if (layout == Pixels::bgra)
    apply_reference_in<4, false>(table, from, from_stride, to, to_stride, width, height);
  else
    apply_reference_in<3, true>(table, from, from_stride, to, to_stride, width, height);
}

std::shared_ptr<const ColourTable> table_of(const std::vector<float>& rgb, int size) {
  if (size < 2 || size > LARGEST_CUBE) return nullptr;
  const std::size_t count = static_cast<std::size_t>(size) * size * size;
  if (rgb.size() != count * 3) return nullptr;
  auto table = std::make_shared<ColourTable>();
  table->size = size;
  table->entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) table->entries[i] = entry_of(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  return table;
}

bool keep_table(const std::string& cube_file, const ColourTable& table, std::string* error) {
  const auto stamp = stamp_of(cube_file);
  if (!stamp || !usable(table) || table.size > LARGEST_CUBE) {
    if (error) *error = "keeping the table of '" + cube_file + "': " + (stamp ? "not a table" : "the file is gone");
    return false;
  }
  KeptHeader head{};
  std::memcpy(head.magic, KEPT_MAGIC, sizeof KEPT_MAGIC);
  head.order = KEPT_ORDER;
  head.size = static_cast<std::uint32_t>(table.size);
  head.cube_bytes = stamp->bytes;
  head.cube_time_ns = stamp->time_ns;
  head.check = check_of(table.entries.data(), table.entries.size());
  const std::size_t body = table.entries.size() * sizeof(ColourTable::Entry);
  std::string bytes(sizeof head + body, '\0');
  std::memcpy(bytes.data(), &head, sizeof head);
  std::memcpy(bytes.data() + sizeof head, table.entries.data(), body);
  return replace_file(kept_table_file(cube_file), bytes, error);
}

const char* apply_table_path() {
#if defined(TAVLO_COLOUR_AVX2)
  if (has_avx2()) return "avx2";
#endif
  return "reference";
}

}  // namespace tavlo_core::colour
