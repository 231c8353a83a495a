// Small text helpers every part uses: printf-style texts, and the clock that the
// flash and the activity time are measured on.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace vistrel {

// printf into a std::string (the view's texts are C formats such as "%+d").
[[gnu::format(printf, 1, 2)]] inline std::string textf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}

// Seconds on the wall clock, the same scale as `_loading_until` of the clip list.
inline double now_seconds_view() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace vistrel
