// Reading what ffprobe and ffmpeg print for the level measurement.
//
// Internal to libtavlo_levels (tests use it directly). Plain values, no threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo_levels {

// Slots beyond this many (24 hours of 40 ms) are not stored: a damaged file with a
// wild timestamp must not make the list grow without bound.
inline constexpr std::size_t MAX_SLOTS = 24 * 3600 * 25;

// Collects ffmpeg's ametadata lines into per-slot peaks: a "pts_time:<number>"
// sets the current time, a "Peak_level=<number|inf|-inf|nan>" (any case) stores
// its level in the slot of that time when it is higher than what the slot holds.
// Infinite and "nan" readings count as FLOOR_DB, as do slots no window reached.
class PeakSlots {
 public:
  void feed(std::string_view line);
  const std::vector<double>& slots() const { return slots_; }
  // Number of leading slots no later window can change: windows arrive in time
  // order, so every slot before the one of the current time is complete.
  std::size_t settled() const;
  std::vector<double> take() { return std::move(slots_); }

 private:
  double time_ = 0.0;
  std::vector<double> slots_;
};

// The codec names of ffprobe's "-show_entries stream=codec_name" output, one per
// audio stream in order; "unknown" and "none" (any case) become "": no decoder.
std::vector<std::string> codec_names(std::string_view ffprobe_output);

}  // namespace tavlo_levels
