// The path and name helpers every part shares: display names, folder listings,
// lower-casing for comparisons.
#include "vistrel/base/names.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>

#include "core/fs_util.h"
#include "core/tavlo_core.h"
#include "core/text_util.h"

namespace vistrel {

std::atomic<bool> P2_NAMES{true};

std::string display_name(const std::string& path) {
  // Shown as the file system has it; bytes that are not UTF-8 show as U+FFFD (Tcl
  // would read them as Latin-1 letters that the name does not have).
  if (P2_NAMES) {
    std::string name = tavlo_core::p2_clip_name(path);
    if (!name.empty()) return tavlo_core::utf8_replace(name);
  }
  std::string b = basisname(path);
  return tavlo_core::utf8_replace(b.empty() ? path : b);
}

std::optional<std::vector<std::string>> read_names(const std::string& folder, std::string* error) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) {
    if (error) *error = std::string(std::strerror(errno)) + ": '" + folder + "'";
    return std::nullopt;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) {
    if (error) *error = std::string(std::strerror(err)) + ": '" + folder + "'";
    return std::nullopt;
  }
  return names;
}

namespace {

// Decodes one UTF-8 sequence at `i`; answers the code point and advances `i`, or
// answers nothing (and leaves `i`) for a byte that does not start a valid sequence.
std::optional<char32_t> read_utf8(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int n = 0;
  char32_t cp = 0;
  if (b < 0x80) {
    ++i;
    return b;
  }
  if ((b & 0xE0) == 0xC0) {
    n = 1;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 2;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 3;
    cp = b & 0x07;
  } else
    return std::nullopt;
  for (std::size_t k = 1; k <= static_cast<std::size_t>(n); ++k) {
    if (i + k >= s.size()) return std::nullopt;
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<std::size_t>(n) + 1;
  return cp;
}

void write_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t klein_cp(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) return cp + 32;  // Latin-1 capitals
  if (cp >= 0x100 && cp <= 0x17F && cp != 0x130 && cp != 0x138 && cp != 0x149) {
    // Latin Extended-A alternates capital/small, with an offset between 0x139 and 0x148
    // and again from 0x179.
    const bool offset = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
    const bool gross = offset ? (cp % 2 == 1) : (cp % 2 == 0);
    if (cp == 0x178) return 0xFF;
    if (cp == 0x17F) return cp;
    return gross ? cp + 1 : cp;
  }
  if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 32;  // Greek
  if (cp >= 0x410 && cp <= 0x42F) return cp + 32;                 // Cyrillic
  if (cp >= 0x400 && cp <= 0x40F) return cp + 80;
  return cp;
}

}  // namespace

std::string klein(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    if (auto cp = read_utf8(text, i)) {
      write_utf8(klein_cp(*cp), out);
    } else {
      out += text[start];  // not UTF-8: the byte stands for itself
      i = start + 1;
    }
  }
  return out;
}

std::string abs_path(std::string_view path) { return tavlo_core::absolute_path(std::string(path)); }

std::string basisname(std::string_view path) { return tavlo_core::base_name(path); }

}  // namespace vistrel
