// Names shortened to their room with a visible sign, keeping what tells files apart
// at the end (the extension).
#include <cstddef>

#include "vistrel/browser/browser_logic.h"

namespace vistrel {

namespace {

constexpr std::string_view ELLIPSIS = "\u2026";

// Byte offsets where UTF-8 characters of `s` begin, and its size last.
std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(s.size());
  return starts;
}

}  // namespace

std::string name_to_fit(const std::string& name, const std::function<int(const std::string&)>& width_of, int room) {
  if (width_of(name) <= room) return name;
  std::string_view stem = name, ext;
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.size() - dot <= 9) {
    stem = std::string_view(name).substr(0, dot);
    ext = std::string_view(name).substr(dot);
  }
  const auto starts = char_starts(stem);
  auto form = [&](std::size_t chars) {
    return std::string(stem.substr(0, starts[chars])) + std::string(ELLIPSIS) + std::string(ext);
  };
  // The most characters of the stem that still fit.
  std::size_t lo = 0, hi = starts.size() - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (width_of(form(mid)) <= room)
      lo = mid;
    else
      hi = mid - 1;
  }
  return form(lo);
}

}  // namespace vistrel
