// Writing a still picture (a frame grab) as PNG or TIFF bytes: 8 or 16 bits a
// sample, RGB, with text (timecode, clip name, date) kept in the file: PNG text
// chunks, the TIFF's image description.
//
// Threads: any thread; nothing is kept between calls. Errors: never throws;
// answers "" when the picture is empty or its samples do not match its size.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavlo_core {

// RGB samples, 16 bits each (0..65535), top-down, tight rows; not owned.
struct StillPicture {
  int width = 0;
  int height = 0;
  const std::vector<std::uint16_t>* rgb = nullptr;  // width * height * 3 samples
};

// (keyword, text) pairs; texts are UTF-8.
using StillText = std::vector<std::pair<std::string, std::string>>;

// PNG with `bits` 8 or 16 a sample (8 takes the nearest byte). Texts that
// Latin-1 can hold go into tEXt chunks (in Latin-1), others into iTXt (UTF-8).
std::string encode_png(const StillPicture& picture, int bits, const StillText& text);

// Uncompressed 16-bit TIFF; the texts become its description ("key: text" lines).
std::string encode_tiff(const StillPicture& picture, const StillText& text);

}  // namespace tavlo_core
