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
  // The entries on the 0..255 scale, four lanes each, for `apply_colour`.
  struct alignas(16) Entry {
    float lane[4];
  };
  std::vector<Entry> scaled;
};

// The table of a .cube file with a 3D LUT (LUT_3D_SIZE, 0..1 domain), or nothing.
std::shared_ptr<const ColourTable> read_cube(const std::string& file);

// Passes a BGRA (bgr0) picture through the table in place, tetrahedral.
void apply_colour(const ColourTable& table, std::uint8_t* bgra, int width, int height, int stride);

}  // namespace tavlo_player::engine
