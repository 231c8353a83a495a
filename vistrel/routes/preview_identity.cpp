// Clip identity, the render folder and the choice of an existing viewing copy.
#include "vistrel/browser/browser_logic.h"
#include "vistrel/routes/routes_logic.h"

#include "core/text_util.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace vistrel {

namespace {

// SHA-1 over a byte string (FIPS 180-4). Only used to name files, never for trust.
class Sha1 {
 public:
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

  std::string hex() {
    const std::uint64_t bits = length_ * 8;
    const char pad0 = static_cast<char>(0x80);
    update(std::string_view(&pad0, 1));
    const char zero = 0;
    while (fill_ != 56) update(std::string_view(&zero, 1));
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
  static std::uint32_t rol(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

  void compress() {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i)
      w[i] = (std::uint32_t{block_[i * 4]} << 24) | (std::uint32_t{block_[i * 4 + 1]} << 16) |
             (std::uint32_t{block_[i * 4 + 2]} << 8) | std::uint32_t{block_[i * 4 + 3]};
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f, k;
      if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
      else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
      else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
      else { f = b ^ c ^ d; k = 0xCA62C1D6; }
      const std::uint32_t t = rol(a, 5) + f + e + k + w[i];
      e = d; d = c; c = rol(b, 30); b = a; a = t;
    }
    h_[0] += a; h_[1] += b; h_[2] += c; h_[3] += d; h_[4] += e;
  }

  std::uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::uint8_t block_[64] = {};
  std::size_t fill_ = 0;
  std::uint64_t length_ = 0;
};

bool ist_ordner(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

}  // namespace

std::string sha1_hex(std::string_view bytes) {
  Sha1 s;
  s.update(bytes);
  return s.hex();
}

std::string clip_kennung(const std::string& pfad) {
  const std::string a = abs_pfad(pfad);
  std::string text = a;
  struct stat st {};
  if (::stat(a.c_str(), &st) == 0)
    text += "|" + std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + "|" +
            std::to_string(static_cast<long long>(st.st_size));
  return sha1_hex(text).substr(0, 12);
}

std::string render_ordner(std::string_view preview_dir, const std::string& home,
                          const std::string& videos) {
  std::string p(tavlo_core::trim(preview_dir));
  if (!p.empty()) {
    if (p == "~") return home;
    if (p.starts_with("~/")) return home + p.substr(1);
    return p;
  }
  const std::string neu = videos + "/Vistrel-Render";
  const std::string alt = videos + "/Vistrel Previews";
  if (!ist_ordner(neu) && ist_ordner(alt)) return alt;
  return neu;
}

bool ist_begleitdatei(std::string_view name) {
  return name.ends_with(".part.mov") || name.ends_with(".log") || name.ends_with(".progress");
}

std::string kopie_waehlen(const std::vector<std::string>& namen, std::string_view kennung,
                          std::string_view art) {
  const std::string marker = "." + std::string(kennung) + ".";
  const std::string art_marker = "." + std::string(art) + ".";
  const std::string* beste = nullptr;
  bool beste_passt = false;
  for (const auto& n : namen) {
    if (n.find(marker) == std::string::npos || ist_begleitdatei(n)) continue;
    const bool passt = n.find(art_marker) != std::string::npos;
    if (!beste || (passt && !beste_passt) || (passt == beste_passt && n < *beste)) {
      beste = &n;
      beste_passt = passt;
    }
  }
  return beste ? *beste : std::string();
}

std::optional<std::string> kopie_marke(const std::vector<std::string>& render_namen,
                                       std::string_view kennung, std::string* treffer) {
  const std::string marker = "." + std::string(kennung) + ".";
  bool gefunden = false, edit = false;
  for (const auto& n : render_namen) {
    if (n.find(marker) == std::string::npos) continue;
    if (!gefunden && treffer) *treffer = n;
    gefunden = true;
    if (n.find(".edit.") != std::string::npos) edit = true;
  }
  if (!gefunden) return std::nullopt;
  return std::string(edit ? "PRORES" : "PREVIEW");
}

bool liegt_in_ordner(const std::string& pfad, std::string ordner) {
  while (ordner.size() > 1 && ordner.back() == '/') ordner.pop_back();
  return !ordner.empty() && pfad.size() > ordner.size() && pfad.compare(0, ordner.size(), ordner) == 0 &&
         pfad[ordner.size()] == '/';
}

}  // namespace vistrel
