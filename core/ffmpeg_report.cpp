// Reading ffmpeg's reports: see ffmpeg_report.h.
#include "core/ffmpeg_report.h"

#include <algorithm>
#include <charconv>

#include "core/text_util.h"

namespace tavlo_core {

std::optional<double> ffmpeg_progress(std::string_view report, double duration) {
  // Written as a negation so that a NaN duration is turned away too.
  if (!(duration > 0)) return std::nullopt;
  // From the last line upwards: ffmpeg appends a block per report.
  std::size_t end = report.size();
  while (end > 0) {
    // Searching from end - 1 steps over the line break that `end` rests on, so each round moves up
    // one line and the loop ends.
    const auto nl = report.rfind('\n', end - 1);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view row = trim(report.substr(start, end - start));
    if (row == "progress=end") return 1.0;
    for (std::string_view key : {"out_time_us=", "out_time_ms="}) {
      if (!row.starts_with(key)) continue;
      const std::string_view value = trim(row.substr(key.size()));
      long long us = 0;
      const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), us);
      // A value such as "N/A" or "12x" ends the search with nothing, without falling back to an
      // older block. A good one, 2500000 over 10 seconds, gives 0.25.
      if (ec != std::errc() || p != value.data() + value.size()) return std::nullopt;
      return std::clamp(static_cast<double>(us) / 1e6 / duration, 0.0, 1.0);
    }
    if (nl == std::string_view::npos) break;
    end = nl;
  }
  return std::nullopt;
}

std::string last_line(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // A "\r\n" pair yields an empty row between its two characters, which the test below skips.
    const auto nl = text.find_last_of("\r\n", end - 1);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view row = trim(text.substr(start, end - start));
    if (!row.empty()) return std::string(row);
    if (nl == std::string_view::npos) break;
    end = nl;
  }
  return {};
}

}  // namespace tavlo_core
