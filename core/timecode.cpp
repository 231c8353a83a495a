// Timecode and rate arithmetic: whole display rate versus real rate, frames to
// timecode text and back (SMPTE drop-frame at 30 and 60), readable rates and
// durations, and the timecode methods of the clip record.
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/tavlo_core.h"
#include "core/text_util.h"

namespace tavlo_core {

namespace {

// Floor division, so negative totals count minutes the way the arithmetic
// above zero does.
long long floor_div(long long a, long long b) {
  // Division in C++ truncates toward zero, so -1 / 10 gives 0 and is lowered to -1, while -20 / 10
  // is exact and stays -2.
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Reads one group of a timecode: blanks around it and a sign are allowed.
std::optional<long long> read_group(std::string_view g) {
  // Blanks are removed before the sign is read, so " +5 " gives 5 but "+ 5" is rejected at the
  // inner blank.
  g = trim(g);
  if (g.empty()) return std::nullopt;
  bool negative = false;
  if (g.front() == '+' || g.front() == '-') {
    negative = g.front() == '-';
    g.remove_prefix(1);
  }
  if (g.empty()) return std::nullopt;
  long long value = 0;
  for (char c : g) {
    if (c < '0' || c > '9') return std::nullopt;
    // A value too large for long long is reported like a non-number. The value built here is never
    // negative, so negating it at the end cannot overflow.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
      return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

bool drop_frame_possible(long long base) { return base == 30 || base == 60; }

std::pair<int, bool> display_base(std::optional<double> real_fps) {
  // A base of 0 stands for an unusable rate; frames_to_tc and tc_to_frames throw when given it.
  if (!real_fps || !std::isfinite(*real_fps) || *real_fps <= 0) return {0, false};
  const double fps = *real_fps;
  const double rounded = std::nearbyint(fps);  // halves to even
  // Converting a double beyond the range of int is undefined, so this test must come before the
  // cast.
  if (rounded > std::numeric_limits<int>::max()) return {0, false};
  const int base = static_cast<int>(rounded);
  // True when the rate lies nearer to base × 1000/1001 than to base itself: 29.97 is about 0.00003
  // from 29.97003 but 0.03 from 30, so it gives {30, true}, while 25.0 gives {25, false}.
  const bool ntsc = std::fabs(fps - base * 1000.0 / 1001.0) < std::fabs(fps - base);
  return {base, ntsc};
}

std::string frames_to_tc(long long frame, long long base, bool drop) {
  if (base <= 0) throw TimecodeError("the frame rate must be above 0");
  if (frame < 0) throw TimecodeError("the frame number must not be negative");
  const char* sep = ":";
  // At any other base the drop request is ignored, and the text gets ":" and a plain count.
  if (drop && drop_frame_possible(base)) {
    sep = ";";
    // Drop-frame skips labels, not pictures: the first d frame numbers of each minute are left
    // out, except in every tenth minute.
    const long long d = base == 30 ? 2 : 4;
    const long long m = base * 60;
    // Real frames in ten minutes, with nine minutes each short of d labels: 10 × 1800 - 9 × 2 =
    // 17982 at base 30.
    const long long t = 10 * m - 9 * d;
    // The count repeats every 24 hours (144 ten-minute blocks); reducing first
    // keeps the additions below far from overflow for any frame.
    frame %= t * 144;
    const long long tens = frame / t;
    // Adds back the skipped labels so that plain division works afterwards. Frame 1800 at base 30
    // has tens = 0 and r = 1800, and (1800 - 2) / (1800 - 2) = 1 adds 2, so 1802 prints as
    // 00:01:00;02. The first minute of a block skips nothing, hence the subtraction of d before
    // dividing.
    long long r = frame % t;
    if (r < d) r = d;
    frame += 9 * d * tens + d * ((r - d) / (m - d));
  }
  const long long ff = frame % base;
  const long long s = frame / base;
  // Hours wrap at 24, so a count without drop also starts again from 00 after a day.
  const long long hh = (s / 3600) % 24, mm = (s / 60) % 60, ss = s % 60;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld%s%02lld", hh, mm, ss, sep, ff);
  return buf;
}

long long tc_to_frames(const std::string& tc, long long base) {
  // Empty text means frame 0 and returns before the base is checked; text of blanks alone goes on
  // and fails the four-group test.
  if (tc.empty()) return 0;
  std::string text(trim(tc));
  // One ";" or "." anywhere marks the timecode as drop-frame. This has to be noted before the loop
  // below turns them all into ":".
  const bool drop = text.find_first_of(";.") != std::string::npos;
  for (char& c : text)
    if (c == ';' || c == '.') c = ':';
  std::vector<std::string_view> groups;
  std::string_view rest(text);
  for (;;) {
    const auto colon = rest.find(':');
    // The groups are views into text, which must stay unchanged while they are in use. For the
    // last group colon is npos, and substr takes all that remains.
    groups.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (groups.size() != 4) throw TimecodeError("a timecode needs four groups: " + py_repr(tc));
  long long v[4];
  for (int i = 0; i < 4; ++i) {
    const auto g = read_group(groups[static_cast<std::size_t>(i)]);
    if (!g) throw TimecodeError("the timecode holds a group that is not a number: " + py_repr(tc));
    v[i] = *g;
  }
  if (base <= 0) throw TimecodeError("the frame rate must be above 0");
  const long long hh = v[0], mm = v[1], ss = v[2], ff = v[3];
  // Only the frame group has an upper limit; larger minutes and seconds carry over, so 00:90:00:00
  // equals 01:30:00:00.
  if (ff >= base) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "frame %lld does not exist at %lld fps", ff, base);
    throw TimecodeError(buf);
  }
  long long total = 0;
  long long minutes = 0;
  // The whole minutes are kept apart from total because the drop correction below needs them. The
  // chain stops at the first step that overflows.
  const bool overflow = __builtin_mul_overflow(hh, 60, &minutes) || __builtin_add_overflow(minutes, mm, &minutes) ||
                        __builtin_mul_overflow(minutes, 60, &total) || __builtin_add_overflow(total, ss, &total) ||
                        __builtin_mul_overflow(total, base, &total) || __builtin_add_overflow(total, ff, &total);
  if (overflow) throw TimecodeError("the timecode is out of range: " + py_repr(tc));
  if (drop && drop_frame_possible(base)) {
    // Reverses the label skipping of frames_to_tc: 00:01:00;02 at base 30 counts as 1802 and loses
    // 2 × (1 - 0), giving 1800; 00:10:00;00 loses 2 × (10 - 1) and gives 17982.
    const long long d = base == 30 ? 2 : 4;
    // |minutes| is far below the overflow range here, since total did not overflow.
    total -= d * (minutes - floor_div(minutes, 10));
  }
  return total;
}

std::string fmt_fps(std::optional<double> fps) {
  const double v = fps.value_or(0.0);
  if (!std::isfinite(v)) return "?";
  const double whole = std::nearbyint(v);
  // Rates within 0.001 of a whole number print without decimals, so 25.0004 becomes "25 fps";
  // 29.97 goes on and loses its trailing zero.
  if (std::fabs(v - whole) < 0.001) return fixed_text(whole, 0) + " fps";
  std::string s = fixed_text(v, 3);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s + " fps";
}

std::string fmt_dur(std::optional<double> seconds) {
  double v = seconds.value_or(0.0);
  if (!std::isfinite(v) || v < 0) v = 0;
  char buf[64];
  if (v < 60) return fixed_text(v, 1) + " s";
  // The cap keeps the cast within long long and the value exact as a double. Rounding before the
  // split lets a carry reach the minutes and hours: 3599.7 becomes 3600 and prints as 1:00:00.
  const double rounded = std::nearbyint(std::min(v, 9.0e15));  // halves to even
  const long long total = static_cast<long long>(rounded);
  const long long h = total / 3600, m = (total % 3600) / 60, s = total % 60;
  if (h > 0)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", h, m, s);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", m, s);
  return buf;
}

// ---- LogProject --------------------------------------------------------------

std::string LogProject::tc(long long frame) const {
  // The frame counts from the start of the clip. A sum below zero that does not overflow is
  // refused by frames_to_tc.
  long long f = 0;
  if (__builtin_add_overflow(start_frame, frame, &f)) throw TimecodeError("the frame number must not be negative");
  return frames_to_tc(f, base, drop);
}

std::string LogProject::start_tc() const { return frames_to_tc(start_frame, base, drop); }

// Drop counting follows the separator in the text, not the record's drop field, and a timecode
// before start_frame gives a negative result.
long long LogProject::frame_from_tc(const std::string& text) const { return tc_to_frames(text, base) - start_frame; }

double LogProject::duration() const {
  // A rate below 1 or not finite is replaced by 1, so the division never meets zero and the result
  // equals the frame count.
  const double rate = real_fps < 1.0 || !std::isfinite(real_fps) ? 1.0 : real_fps;
  return static_cast<double>(total_frames) / rate;
}

}  // namespace tavlo_core
