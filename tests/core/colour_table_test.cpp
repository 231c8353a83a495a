// The baked table's fast path (eight pixels at a time where the processor allows)
// against the one-pixel reference: to the bit, for every layout, row length and
// code value that could trip a vector loop, and without touching bytes past a row;
// the table the bake keeps beside its file, taken only while it holds.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/colour.h"
#include "core/colour_table.h"
#include "tests/support/fixtures.h"

namespace colour = tavlo_core::colour;
namespace fs = std::filesystem;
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

namespace {

bool same_table(const ColourTable& a, const ColourTable& b) {
  return a.size == b.size && a.entries.size() == b.entries.size() &&
         std::memcmp(a.entries.data(), b.entries.data(), a.entries.size() * sizeof(ColourTable::Entry)) == 0;
}

// The .cube text of a `size`-point table whose output is f(input), red fastest.
template <class F>
std::string cube_of(int size, F f) {
  std::string text = "TITLE \"test\"\nLUT_3D_SIZE " + std::to_string(size) + "\n";
  for (int b = 0; b < size; ++b)
    for (int g = 0; g < size; ++g)
      for (int r = 0; r < size; ++r) {
        const float in[3] = {r / float(size - 1), g / float(size - 1), b / float(size - 1)};
        const auto out = f(in);
        char line[64];
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", out[0], out[1], out[2]);
        text += line;
      }
  return text;
}

// The table of a .cube file's text alone (its kept copy moved away meanwhile).
std::shared_ptr<const ColourTable> text_table(const std::string& cube) {
  const std::string kept = colour::kept_table_file(cube), aside = kept + ".aside";
  std::error_code ec;
  fs::rename(kept, aside, ec);
  auto table = colour::read_cube(cube);
  if (!ec) fs::rename(aside, kept);
  return table;
}

}  // namespace

TEST(ColourKeptTable, TheBakeKeepsTheTableItsTextMakes) {
  const auto folder = vistrel_test::temp_dir("colour_kept_bake");
  for (const char* camera : {"slog3-sgamut3cine", "log3g10-rwg"}) {
    SCOPED_TRACE(camera);
    std::string error;
    const auto baked = colour::bake(colour::Choice::of_camera(camera), folder.string(), &error);
    ASSERT_TRUE(baked) << error;
    ASSERT_TRUE(fs::is_regular_file(colour::kept_table_file(baked->file)));
    const auto kept = colour::read_cube(baked->file);
    const auto text = text_table(baked->file);
    ASSERT_TRUE(kept && text);
    EXPECT_EQ(kept->size, colour::BAKE_SIZE);
    EXPECT_TRUE(same_table(*kept, *text));  // to the bit: the picture does not change with the way it was read
  }
}

// A kept table stands for its .cube file only while it is whole and the file is
// as it was: in every other case the text is read, and the picture follows it.
TEST(ColourKeptTable, AStaleOrDamagedCopyIsNotTaken) {
  const auto folder = vistrel_test::temp_dir("colour_kept");
  const auto identity = [](const float (&in)[3]) { return std::array<float, 3>{in[0], in[1], in[2]}; };
  const auto swapped = [](const float (&in)[3]) { return std::array<float, 3>{in[2], in[1], in[0]}; };
  const std::string identity_text = cube_of(5, identity), swapped_text = cube_of(5, swapped);
  const auto header_bytes = fs::file_size([&] {
    const auto probe = folder / "probe.cube";
    vistrel_test::write_file(probe, identity_text);
    EXPECT_TRUE(colour::keep_table(probe.string(), *colour::read_cube(probe.string())));
    return fs::path(colour::kept_table_file(probe.string()));
  }()) - 125 * sizeof(ColourTable::Entry);

  struct Case {
    const char* what;
    std::function<void(const fs::path& cube, const fs::path& kept)> spoil;
    bool taken;  // the kept (swapped) table is what the reading answers
  };
  const auto flip = [](const fs::path& file, std::size_t at) {
    std::string bytes = vistrel_test::read_file(file);
    bytes.at(at) ^= 0x10;
    vistrel_test::write_file(file, bytes);
  };
  const Case cases[] = {
      {"whole and made of the file as it is", [](const fs::path&, const fs::path&) {}, true},
      {"the file rewritten alike since", [&](const fs::path& cube, const fs::path&) {
         vistrel_test::write_file(cube, identity_text);
         fs::last_write_time(cube, fs::last_write_time(cube) + std::chrono::seconds(2));
       }, false},
      {"the file replaced by another table", [&](const fs::path& cube, const fs::path&) {
         vistrel_test::write_file(cube, cube_of(5, [](const float (&in)[3]) {
                                    return std::array<float, 3>{1 - in[0], 1 - in[1], 1 - in[2]};
                                  }));
       }, false},
      {"cut short by a byte", [](const fs::path&, const fs::path& kept) {
         fs::resize_file(kept, fs::file_size(kept) - 1);
       }, false},
      {"empty", [](const fs::path&, const fs::path& kept) { fs::resize_file(kept, 0); }, false},
      {"one byte longer", [](const fs::path&, const fs::path& kept) {
         vistrel_test::write_file(kept, vistrel_test::read_file(kept) + "x");
       }, false},
      {"an entry damaged", [&](const fs::path&, const fs::path& kept) { flip(kept, header_bytes + 8 * 60 + 2); }, false},
      {"its mark damaged", [&](const fs::path&, const fs::path& kept) { flip(kept, 0); }, false},
      {"its size damaged", [&](const fs::path&, const fs::path& kept) { flip(kept, 12); }, false},
      {"a folder in its place", [](const fs::path&, const fs::path& kept) {
         fs::remove(kept);
         fs::create_directory(kept);
       }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto cube = folder / ("case " + std::to_string(++n) + ".cube");
    const fs::path kept = colour::kept_table_file(cube.string());
    vistrel_test::write_file(cube, identity_text);
    // A kept table that differs from the text (red and blue swapped), so that
    // the answer tells which of the two was read.
    vistrel_test::write_file(folder / "swapped.cube", swapped_text);
    const auto swapped_table = colour::read_cube((folder / "swapped.cube").string());
    ASSERT_TRUE(swapped_table);
    ASSERT_TRUE(colour::keep_table(cube.string(), *swapped_table));
    c.spoil(cube, kept);
    const auto read = colour::read_cube(cube.string());
    ASSERT_TRUE(read);
    const auto text = text_table(cube.string());
    ASSERT_TRUE(text);
    ASSERT_FALSE(same_table(*text, *swapped_table));
    EXPECT_TRUE(same_table(*read, c.taken ? *swapped_table : *text));
  }
}

TEST(ColourKeptTable, NothingIsKeptForAFileThatIsGoneOrATableThatIsNone) {
  const auto folder = vistrel_test::temp_dir("colour_kept_none");
  const auto cube = folder / "gone.cube";
  const auto table = colour::table_of(std::vector<float>(2 * 2 * 2 * 3, 0.5f), 2);
  ASSERT_TRUE(table);
  std::string error;
  EXPECT_FALSE(colour::keep_table(cube.string(), *table, &error));
  EXPECT_NE(error.find("gone.cube"), std::string::npos) << error;
  vistrel_test::write_file(cube, "LUT_3D_SIZE 2\n");
  EXPECT_FALSE(colour::keep_table(cube.string(), ColourTable{}, &error));
  EXPECT_FALSE(fs::exists(colour::kept_table_file(cube.string())));
  EXPECT_FALSE(colour::table_of(std::vector<float>(7 * 3, 0.5f), 2));  // not 2³ triples
}
