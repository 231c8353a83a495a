// Clip identity: SHA-1 of the path, modification time and size.
#include "core/clip_identity.h"

#include <sys/stat.h>

#include <cstdint>

#include "core/fs_util.h"

namespace tavlo_core {

namespace {

// SHA-1 over a byte string (FIPS 180-4). Only used to name files, never for trust.
class Sha1 {
 public:
  // Input may come in pieces of any size: a full block is compressed at once and the rest waits in
  // block_, so fill_ is 0 to 63 between calls.
  void update(std::string_view data) {
    for (char ch : data) {
      block_[fill_++] = static_cast<std::uint8_t>(ch);
      if (fill_ == 64) {
        compress();
        fill_ = 0;
      }
    }
    length_ += data.size();
  }

  // Pads through update() and so alters the state: call it once, as the last step. For "abc", 0x80
  // and 52 zeros bring fill_ to 56, then eight length bytes complete the block.
  std::string hex() {
    // Taken before the padding, since update() counts the padding bytes into length_ too.
    const std::uint64_t bits = length_ * 8;
    const char pad0 = static_cast<char>(0x80);
    update(std::string_view(&pad0, 1));
    const char zero = 0;
    while (fill_ != 56) update(std::string_view(&zero, 1));
    // Most significant byte first; the eighth byte fills the block, which makes update() compress
    // it.
    for (int i = 7; i >= 0; --i) {
      const char b = static_cast<char>((bits >> (i * 8)) & 0xFF);
      update(std::string_view(&b, 1));
    }
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (std::uint32_t w : h_)
      for (int i = 7; i >= 0; --i) out += DIGITS[(w >> (i * 4)) & 0xF];
    return out;
  }

 private:
  // n must be 1 to 31: with 0 the right shift would be by 32, which is undefined.
  static std::uint32_t rol(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

  void compress() {
    std::uint32_t w[80];
    // Bytes are widened to unsigned before the shift, so that a high byte moved by 24 cannot reach
    // the sign bit of an int.
    for (int i = 0; i < 16; ++i)
      w[i] = (std::uint32_t{block_[i * 4]} << 24) | (std::uint32_t{block_[i * 4 + 1]} << 16) |
             (std::uint32_t{block_[i * 4 + 2]} << 8) | std::uint32_t{block_[i * 4 + 3]};
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const std::uint32_t t = rol(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rol(b, 30);
      b = a;
      a = t;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
  }

  std::uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::uint8_t block_[64] = {};
  std::size_t fill_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace

std::string sha1_hex(std::string_view bytes) {
  Sha1 s;
  s.update(bytes);
  return s.hex();
}

std::string clip_id(const std::string& path) {
  const std::string a = absolute_path(path);
  std::string text = a;
  struct stat st {};
  // A rewrite within the same second that keeps the size keeps the id.
  if (::stat(a.c_str(), &st) == 0)
    text += "|" + std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + "|" +
            std::to_string(static_cast<long long>(st.st_size));
  return sha1_hex(text).substr(0, 12);
}

std::string recording_id(const std::vector<std::string>& files) {
  if (files.size() == 1) return clip_id(files.front());
  std::string text = "recording";
  // Two pieces hash "recording|<12 digits>|<12 digits>", so their order counts; an empty list
  // hashes "recording" alone.
  for (const std::string& f : files) text += "|" + clip_id(f);
  return sha1_hex(text).substr(0, 12);
}

}  // namespace tavlo_core
