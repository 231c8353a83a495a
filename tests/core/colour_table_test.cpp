// The baked table's fast path (eight pixels at a time where the processor allows)
// against the one-pixel reference: to the bit, for every layout, row length and
// code value that could trip a vector loop, and without touching bytes past a row.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/colour.h"
#include "core/colour_table.h"
#include "tests/support/fixtures.h"

namespace colour = tavlo_core::colour;
using colour::ColourTable;
using colour::Pixels;

namespace {

// A `size`-point table of random entries over the whole stored range, far
// beyond 0..255 both ways, so that the results' clamping is exercised too.
std::shared_ptr<const ColourTable> random_table(int size, unsigned seed) {
  auto table = std::make_shared<ColourTable>();
  table->size = size;
  table->entries.resize(static_cast<std::size_t>(size) * size * size);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(-32000, 32000);
  for (auto& e : table->entries)
    e = {{static_cast<std::int16_t>(value(rng)), static_cast<std::int16_t>(value(rng)),
          static_cast<std::int16_t>(value(rng)), 0}};
  return table;
}

// Rows of `width` pixels: first every mix of the extremes 0 and 255 and of ties
// between channels (where the tetrahedron's choice of corner is open), then
// random bytes. `pad` bytes after each row are a pattern that must survive.
std::vector<std::uint8_t> picture(int step, int width, int height, int stride, unsigned seed) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(stride) * height, 0xa5);
  std::mt19937 rng(seed);
  const std::uint8_t special[] = {0, 255, 1, 254, 128, 127, 4, 251};
  std::size_t k = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = px.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * step;
      for (int c = 0; c < step; ++c)
        p[c] = k < 512 ? special[(k >> (3 * c)) & 7] : static_cast<std::uint8_t>(rng());
      if (k >= 512 && rng() % 4 == 0) p[1] = p[0];  // a tie now and then among the random ones
      ++k;
    }
  return px;
}

struct Case {
  Pixels layout;
  int width, height;
};

}  // namespace

TEST(ColourTableFastPath, MatchesTheReferenceToTheBitForAnyRowLengthAndTable) {
  std::string error;
  const auto baked = colour::bake(colour::Choice::of_camera("slog3-sgamut3cine"),
                                  vistrel_test::temp_dir("colour_table_fast").string(), &error);
  ASSERT_TRUE(baked) << error;
  const auto slog3 = colour::read_cube(baked->file);
  ASSERT_TRUE(slog3);
  ASSERT_EQ(slog3->size, 65);
  const std::vector<std::pair<std::string, std::shared_ptr<const ColourTable>>> tables = {
      {"baked S-Log3", slog3},
      {"2-point random", random_table(2, 1)},
      {"17-point random", random_table(17, 2)},
      {"129-point random", random_table(129, 3)}};
  // Widths below, at and around the eight-pixel step, the RGB loop's stop
  // (32 bytes must remain) and a long row.
  const Case cases[] = {{Pixels::bgra, 1, 3},  {Pixels::bgra, 7, 3},  {Pixels::bgra, 8, 2},   {Pixels::bgra, 9, 3},
                        {Pixels::bgra, 17, 4}, {Pixels::bgra, 64, 8}, {Pixels::bgra, 965, 5}, {Pixels::rgb, 1, 3},
                        {Pixels::rgb, 8, 3},   {Pixels::rgb, 10, 3},  {Pixels::rgb, 11, 3},   {Pixels::rgb, 16, 2},
                        {Pixels::rgb, 19, 4},  {Pixels::rgb, 64, 8},  {Pixels::rgb, 963, 5}};
  RecordProperty("path", colour::apply_table_path());
  for (const auto& [name, table] : tables)
    for (const Case& c : cases) {
      const int step = c.layout == Pixels::bgra ? 4 : 3;
      const int stride = c.width * step + 13;
      SCOPED_TRACE(name + ", " + (step == 4 ? "BGRA" : "RGB") + " " + std::to_string(c.width) + " wide");
      const auto from = picture(step, c.width, c.height, stride, static_cast<unsigned>(c.width));
      auto want = from, fast = from;
      colour::apply_table_reference(*table, c.layout, from.data(), stride, want.data(), stride, c.width, c.height);
      colour::apply_table(*table, c.layout, from.data(), stride, fast.data(), stride, c.width, c.height);
      ASSERT_EQ(fast, want);  // padding included: nothing written past a row
      ASSERT_NE(want, from);
      auto in_place = from;  // the thumbnails and a switch while paused write over the picture itself
      colour::apply_table(*table, c.layout, in_place.data(), stride, in_place.data(), stride, c.width, c.height);
      ASSERT_EQ(in_place, want);
    }
}
