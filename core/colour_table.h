// A baked colour transform as the pictures use it: the 3D LUT file the colour
// choice is baked into, read once, and applied to 8-bit pictures. The bake keeps
// the table it made beside its .cube file as it is held in memory ("<file>.table"),
// so that the first use of a table costs a read of 2 MB instead of parsing 275,000
// lines of text. The engine
// passes every picture on its way into the picture window through it (at the
// window's size, so it costs the same for every source size, and a change shows
// at once on the picture already there); the thumbnail maker passes the list's
// pictures through it.
//
// Threads: any thread; a table is immutable once read. Errors: answers nothing;
// nothing throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavlo_core::colour {

// A size³ table of RGB triples, red changing fastest.
struct ColourTable {
  int size = 0;
  // Blue, green, red and an unused fourth, as code values (0..255) times 64: one
  // entry is one 8-byte load for `apply_colour`, and a 65-point table is 2.2 MB.
  struct alignas(8) Entry {
    std::int16_t lane[4];
  };
  std::vector<Entry> entries;
};

// The table of a .cube file with a 3D LUT (LUT_3D_SIZE, 0..1 domain), or nothing.
// Taken from the table kept beside it when that copy is whole and was made of
// the file as it is now (its size and time), else from the text.
std::shared_ptr<const ColourTable> read_cube(const std::string& file);

// The table of `size`³ RGB triples (0..1, red changing fastest) as `read_cube`
// makes it of the same values read from a file's lines; nothing when `rgb` does
// not hold size³ triples.
std::shared_ptr<const ColourTable> table_of(const std::vector<float>& rgb, int size);

// Keeps `table`, made of the .cube file `cube_file` as it is now, beside that
// file (written in one step), for `read_cube`. False with the reason in `error`.
bool keep_table(const std::string& cube_file, const ColourTable& table, std::string* error = nullptr);

// Where the table of `cube_file` is kept.
std::string kept_table_file(const std::string& cube_file);

// How a picture's bytes are laid out: BGRA (bgr0, the engine's) or packed RGB.
enum class Pixels { bgra, rgb };

// Writes the picture `from` passed through the table into `to` (the same size
// and layout; it may be `from` itself), tetrahedral, in integer arithmetic
// (within half a code value of the exact blend).
void apply_table(const ColourTable& table, Pixels layout, const std::uint8_t* from, int from_stride, std::uint8_t* to,
                 int to_stride, int width, int height);

// The same, one pixel at a time: the reference `apply_table`'s faster path (eight
// pixels at a time where the processor has AVX2) matches to the bit.
void apply_table_reference(const ColourTable& table, Pixels layout, const std::uint8_t* from, int from_stride,
                           std::uint8_t* to, int to_stride, int width, int height);

// Which path `apply_table` takes on this processor: "avx2" or "reference".
const char* apply_table_path();

}  // namespace tavlo_core::colour
