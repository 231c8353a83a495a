// The colour transform inside the engine: a 3D LUT file (baked by the host) that
// every picture passes through on its way into the picture window, whichever
// path made it (mpv's renderer, the shuttle's own decoding). Applied to the
// rendered picture at the window's size, it costs the same for every source
// size, and a change shows at once on the picture already there: nothing is
// decoded again.
//
// Threads: any thread; a table is immutable once read. Errors: answers nothing;
// nothing throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavlo_player::engine {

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
std::shared_ptr<const ColourTable> read_cube(const std::string& file);

// Writes the BGRA (bgr0) picture `from` passed through the table into `to`
// (the same size; it may be `from` itself), tetrahedral, in integer arithmetic
// (within half a code value of the exact blend).
void apply_colour(const ColourTable& table, const std::uint8_t* from, int from_stride, std::uint8_t* to, int to_stride,
                  int width, int height);

}  // namespace tavlo_player::engine
