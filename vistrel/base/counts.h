// A number with its noun, as English reads it: "1 clip", "2 clips", "0 clips".
// The one helper for every count the window shows. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vistrel {

inline std::string count_text(long long n, std::string_view one, std::string_view many) {
  std::string text = std::to_string(n);
  text += ' ';
  text += n == 1 ? one : many;
  return text;
}

}  // namespace vistrel
