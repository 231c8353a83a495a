/*
 * Turns the text lines of ffmpeg and ffprobe into slot levels and codec names. PeakSlots::feed
 * finds a marker in a line, cuts out the number behind it and parses it. The time it reads stays
 * in the object, so a level line is filed under the last time line fed before it; feeding lines
 * out of order puts levels in the wrong slot.
 */
#include "services/level_lines.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

#include "services/tavlo_levels.h"

namespace tavlo_levels {

namespace {

bool same_letters(std::string_view a, std::string_view b) {
  // The size check comes first because std::equal takes its length from `a` alone and would read
  // past a shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Position just after `needle` in `line` (ASCII letters in any case), or npos.
std::size_t after(std::string_view line, std::string_view needle, bool any_case) {
  if (line.size() < needle.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= line.size(); ++i) {
    const std::string_view here = line.substr(i, needle.size());
    if (any_case ? same_letters(here, needle) : here == needle) return i + needle.size();
  }
  return std::string_view::npos;
}

// The run of digits, '-' and '.' at the start of `text`.
std::string_view number_run(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && (std::isdigit(static_cast<unsigned char>(text[n])) || text[n] == '-' || text[n] == '.'))
    ++n;
  return text.substr(0, n);
}

std::optional<double> read_number(std::string_view run) {
  if (run.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
  // The whole run must parse: "12.5-3" stops at the second '-' and gives nothing.
  if (ec != std::errc() || end != run.data() + run.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool starts_any_case(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && same_letters(text.substr(0, word.size()), word);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

void PeakSlots::feed(std::string_view line) {
  if (const std::size_t at = after(line, "pts_time:", false); at != std::string_view::npos) {
    const std::string_view run = number_run(line.substr(at));
    if (!run.empty()) {
      // A run that does not parse keeps the previous time.
      if (const auto t = read_number(run)) time_ = *t;
      return;
    }
  }
  const std::size_t at = after(line, "Peak_level=", true);
  if (at == std::string_view::npos) return;
  const std::string_view rest = line.substr(at);
  std::optional<double> level;
  // Tested before the digits, since number_run would cut "-inf" down to "-", which is no number.
  if (starts_any_case(rest, "-inf") || starts_any_case(rest, "inf") || starts_any_case(rest, "nan")) {
    level = FLOOR_DB;
  } else {
    level = read_number(number_run(rest));
  }
  if (!level) return;
  const double slot_pos = std::floor(std::max(0.0, time_) / SLOT);
  // Compared as a double, because casting a value too large for size_t is undefined.
  if (slot_pos >= static_cast<double>(MAX_SLOTS)) return;
  const auto slot = static_cast<std::size_t>(slot_pos);
  // Skipped slots are filled too: slot 5 on a list of 2 adds slots 2 to 5.
  if (slots_.size() <= slot) slots_.resize(slot + 1, FLOOR_DB);
  if (*level > slots_[slot]) slots_[slot] = *level;
}

std::size_t PeakSlots::settled() const {
  const double current = std::floor(std::max(0.0, time_) / SLOT);
  // Capped at the stored size so callers can slice slots() up to this count. At time 0.1 the
  // current slot is 2, so slots 0 and 1 are settled.
  if (current >= static_cast<double>(slots_.size())) return slots_.size();
  return static_cast<std::size_t>(current);
}

std::vector<std::string> codec_names(std::string_view output) {
  std::vector<std::string> names;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string_view line = trim(output.substr(0, end));
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    // Blank lines add no entry, which would shift the index of later streams.
    if (line.empty()) continue;
    names.emplace_back(same_letters(line, "unknown") || same_letters(line, "none") ? std::string_view() : line);
  }
  return names;
}

}  // namespace tavlo_levels
