#include "core/still_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

namespace tavlo_core {
namespace {

bool usable(const StillPicture& p) {
  return p.width > 0 && p.height > 0 && p.rgb &&
         p.rgb->size() == static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3;
}

void put_be32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

void chunk(std::string& out, const char type[4], const std::string& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t at = out.size();
  out.append(type, 4);
  out += data;
  const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + at), static_cast<uInt>(out.size() - at));
  put_be32(out, static_cast<std::uint32_t>(crc));
}

bool ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The UTF-8 text in Latin-1 (what tEXt chunks hold, and what most readers
// read), or nothing when it has a character beyond Latin-1 or is not UTF-8.
std::optional<std::string> latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\n') return std::nullopt;
      out += static_cast<char>(c);
    } else if ((c == 0xc2 || c == 0xc3) && i + 1 < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + 1]) & 0xc0) == 0x80) {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3f));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::uint8_t high_byte(std::uint16_t v) { return static_cast<std::uint8_t>(std::min(255, (v + 128) / 257)); }

// The bytes of one row as PNG stores them (16-bit samples big-endian).
void row_bytes(const std::uint16_t* src, std::size_t samples, int bits, std::uint8_t* out) {
  if (bits == 16) {
    for (std::size_t i = 0; i < samples; ++i) {
      out[2 * i] = static_cast<std::uint8_t>(src[i] >> 8);
      out[2 * i + 1] = static_cast<std::uint8_t>(src[i]);
    }
  } else {
    for (std::size_t i = 0; i < samples; ++i) out[i] = high_byte(src[i]);
  }
}

// Rows [y0, y1) with PNG's "up" filter (each byte less the one above): cheap,
// and on camera pictures it roughly halves the compressed size.
std::string filtered_rows(const StillPicture& p, int bits, int y0, int y1) {
  const std::size_t samples = static_cast<std::size_t>(p.width) * 3;
  const std::size_t row = samples * (bits / 8);
  std::string out(static_cast<std::size_t>(y1 - y0) * (row + 1), '\0');
  std::vector<std::uint8_t> prev(row, 0), cur(row);
  if (y0 > 0) row_bytes(p.rgb->data() + (y0 - 1) * samples, samples, bits, prev.data());
  for (int y = y0; y < y1; ++y) {
    row_bytes(p.rgb->data() + y * samples, samples, bits, cur.data());
    char* o = out.data() + static_cast<std::size_t>(y - y0) * (row + 1);
    o[0] = 2;  // up
    for (std::size_t i = 0; i < row; ++i) o[1 + i] = static_cast<char>(static_cast<std::uint8_t>(cur[i] - prev[i]));
    prev.swap(cur);
  }
  return out;
}

// One piece of the image data, raw deflate: `last` ends the stream, any other
// piece ends on a full flush (byte-aligned, no history carried over), so that
// pieces made side by side join into one stream. Runs only (Z_RLE): measured
// on a grainy 1080p 16-bit frame it is a third faster than level 1's matching
// and makes the smaller file, since grain leaves little for matching to find.
struct Piece {
  std::string deflated;
  uLong adler = 0;
  uLong length = 0;
  bool ok = false;
};
Piece deflate_piece(const std::string& raw, bool last) {
  Piece piece;
  piece.length = static_cast<uLong>(raw.size());
  piece.adler = adler32(adler32(0L, nullptr, 0), reinterpret_cast<const Bytef*>(raw.data()), piece.length);
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) return piece;
  piece.deflated.resize(deflateBound(&z, piece.length) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(piece.deflated.data());
  z.avail_out = static_cast<uInt>(piece.deflated.size());
  const int done = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
  piece.ok = last ? done == Z_STREAM_END : (done == Z_OK && z.avail_in == 0 && z.avail_out > 0);
  piece.deflated.resize(z.total_out);
  deflateEnd(&z);
  return piece;
}

// The image data of the PNG: one zlib stream, filtered and deflated in two
// halves side by side (a 1080p 16-bit frame is 12 MB of samples).
std::string image_data(const StillPicture& p, int bits) {
  const int half = p.height >= 64 ? p.height / 2 : p.height;
  Piece second;
  std::thread other;
  if (half < p.height)
    other = std::thread([&] { second = deflate_piece(filtered_rows(p, bits, half, p.height), true); });
  const Piece first = deflate_piece(filtered_rows(p, bits, 0, half), half == p.height);
  if (other.joinable()) other.join();
  if (!first.ok || (half < p.height && !second.ok)) return {};
  std::string out("\x78\x01", 2);  // deflate, 32 KiB window, fastest
  out += first.deflated;
  uLong adler = first.adler;
  if (half < p.height) {
    out += second.deflated;
    adler = adler32_combine(first.adler, second.adler, static_cast<z_off_t>(second.length));
  }
  put_be32(out, static_cast<std::uint32_t>(adler));
  return out;
}

void put_le16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void put_le32(std::string& out, std::uint32_t v) {
  put_le16(out, static_cast<std::uint16_t>(v & 0xffff));
  put_le16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

std::string encode_png(const StillPicture& picture, int bits, const StillText& text) {
  if (!usable(picture) || (bits != 8 && bits != 16)) return {};
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string head;
  put_be32(head, static_cast<std::uint32_t>(picture.width));
  put_be32(head, static_cast<std::uint32_t>(picture.height));
  head += static_cast<char>(bits);
  head += std::string("\x02\x00\x00\x00", 4);  // RGB, deflate, adaptive filtering, no interlace
  chunk(out, "IHDR", head);
  for (const auto& [key, value] : text) {
    if (key.empty() || key.size() > 79 || !ascii(key)) continue;
    if (const auto text_latin1 = latin1(value)) {
      chunk(out, "tEXt", key + '\0' + *text_latin1);
    } else {
      // keyword, no compression, no language tag, no translated keyword
      chunk(out, "iTXt", key + std::string("\0\0\0\0\0", 5) + value);
    }
  }
  const std::string data = image_data(picture, bits);
  if (data.empty()) return {};
  chunk(out, "IDAT", data);
  chunk(out, "IEND", {});
  return out;
}

std::string encode_tiff(const StillPicture& picture, const StillText& text) {
  if (!usable(picture)) return {};
  std::string description;
  for (const auto& [key, value] : text) description += key + ": " + value + "\n";
  description += '\0';
  const std::uint32_t pixels_bytes = static_cast<std::uint32_t>(picture.rgb->size() * 2);
  // Layout: header, description, bits-per-sample values, pixels, then the one IFD.
  std::string out("II*\0", 4);
  const std::uint32_t description_at = 8;
  const std::uint32_t bits_at = description_at + static_cast<std::uint32_t>(description.size());
  const std::uint32_t pixels_at = bits_at + 6 + ((bits_at + 6) & 1);
  const std::uint32_t ifd_at = pixels_at + pixels_bytes;
  put_le32(out, ifd_at);
  out += description;
  put_le16(out, 16);
  put_le16(out, 16);
  put_le16(out, 16);
  if (out.size() < pixels_at) out += '\0';
  const std::size_t pixels_start = out.size();
  out.resize(pixels_start + pixels_bytes);
  char* o = out.data() + pixels_start;
  for (const std::uint16_t v : *picture.rgb) {
    *o++ = static_cast<char>(v & 0xff);
    *o++ = static_cast<char>(v >> 8);
  }
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  constexpr std::uint16_t SHORT = 3, LONG = 4, ASCII = 2;
  const Entry entries[] = {
      {256, LONG, 1, static_cast<std::uint32_t>(picture.width)},
      {257, LONG, 1, static_cast<std::uint32_t>(picture.height)},
      {258, SHORT, 3, bits_at},
      {259, SHORT, 1, 1},  // no compression
      {262, SHORT, 1, 2},  // RGB
      {270, ASCII, static_cast<std::uint32_t>(description.size()), description_at},
      {273, LONG, 1, pixels_at},
      {277, SHORT, 1, 3},
      {278, LONG, 1, static_cast<std::uint32_t>(picture.height)},
      {279, LONG, 1, pixels_bytes},
      {284, SHORT, 1, 1},  // one plane, samples interleaved
  };
  put_le16(out, static_cast<std::uint16_t>(std::size(entries)));
  for (const Entry& e : entries) {
    put_le16(out, e.tag);
    put_le16(out, e.type);
    put_le32(out, e.count);
    // A single SHORT sits in the first two bytes of the value field.
    if (e.type == SHORT && e.count == 1) {
      put_le16(out, static_cast<std::uint16_t>(e.value));
      put_le16(out, 0);
    } else {
      put_le32(out, e.value);
    }
  }
  put_le32(out, 0);  // no further IFD
  return out;
}

}  // namespace tavlo_core
