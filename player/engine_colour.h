// The colour transform inside the engine: a 3D LUT file (baked by the host) that
// every picture passes through. For mpv's pictures it is one labelled filter at
// the end of mpv's video chain (the decoded picture turned into full-range RGB
// with the clip's own matrix, then libavfilter's lut3d, tetrahedral); pictures
// the engine decodes itself for the shuttle by the clock go through the same
// table here, on their converting thread.
//
// Threads: `colour_filter` on the engine's controlling thread (like every
// MpvSession call); the table functions on any thread. Errors: answers false or
// nothing; nothing throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavlo_player::engine {

class MpvSession;

// A size³ table of RGB triples, red changing fastest, values 0..1.
struct ColourTable {
  int size = 0;
  std::vector<float> rgb;
};

// The table of a .cube file with a 3D LUT (LUT_3D_SIZE, 0..1 domain), or nothing.
std::shared_ptr<const ColourTable> read_cube(const std::string& file);

// Passes a BGRA (bgr0) picture through the table in place, tetrahedral.
void apply_colour(const ColourTable& table, std::uint8_t* bgra, int width, int height, int stride);

// True for a path the filter chain can carry as it is (letters, digits, "/._+-").
bool plain_path(const std::string& file);

// The filter entry for `file`: the matrix and range are mpv's names for the
// clip's ("bt.709", "limited"), empty when unknown.
std::string colour_filter_entry(const std::string& file, const std::string& matrix, const std::string& levels);

// Puts the entry for `file` at the end of the chain ("" takes it out). A chain
// that already ends in that entry is left alone unless `again`. False when the
// path is not plain or mpv refuses.
bool colour_filter(MpvSession& session, const std::string& file, bool again = false);

}  // namespace tavlo_player::engine
