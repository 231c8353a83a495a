// Field order: measuring it with ffmpeg's idet filter, the texts that describe
// it, F1/F2 to top/bottom, the parity for yadif, and one field as a still.
#include <cmath>
#include <cstdio>

#include "core/fs_util.h"
#include "core/tavlo_core.h"
#include "core/text_util.h"

namespace tavlo_core {

namespace {

enum class Order { Progressive, UpperFirst, LowerFirst, Unknown };

// The one place where flag texts are read, whatever their case. "tt" and "tb" count as the same
// order, as do "bb" and "bt"; an empty or unfamiliar text is Unknown, which the callers treat as
// no statement at all.
Order order_of(std::string_view situation) {
  const std::string l = lower(situation);
  if (l == "progressive" || l == "prog") return Order::Progressive;
  if (l == "tt" || l == "tb") return Order::UpperFirst;
  if (l == "bb" || l == "bt") return Order::LowerFirst;
  return Order::Unknown;
}

// A missing, negative or non-finite time becomes "0.000", so ffmpeg is handed a plain decimal
// number in every case.
std::string seconds_arg(std::optional<double> s) {
  double v = s.value_or(0.0);
  if (!std::isfinite(v) || v < 0) v = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// An input path ffmpeg cannot mistake for an option or a protocol.
std::string input_arg(const std::string& path) { return path.front() == '/' ? path : absolute_path(path); }

// The cap of 1e9 seconds keeps the conversion to long long in range, as an overflowing one is
// undefined. Infinity and NaN become 0, not the cap.
std::chrono::milliseconds limit_of(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  return std::chrono::milliseconds(static_cast<long long>(std::min(seconds, 1.0e9) * 1000.0));
}

// The number after "<name>:" (blanks allowed) in a summary line; 0 when absent.
long long count_after(std::string_view line, std::string_view name) {
  const std::string key = std::string(name) + ":";
  const auto pos = line.find(key);
  if (pos == std::string_view::npos) return 0;
  std::size_t i = pos + key.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  long long n = 0;
  bool any = false;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    any = true;
    // From 1e12 on, further digits are read but dropped. A count therefore stays below 1e13, and
    // the sum of four counts cannot overflow.
    if (n < 1'000'000'000'000LL) n = n * 10 + (line[i] - '0');
    ++i;
  }
  return any ? n : 0;
}

}  // namespace

std::vector<std::string> measure_fields_argv(const std::string& path, const std::string& exe, int frames,
                                             double from_second) {
  // "-ss" stands before "-i" so that it seeks in the input, and the null output decodes without
  // writing a file. There is no "-loglevel error" as in field_still_argv: idet's summary is an
  // info message and would vanish with it. `path` must not be empty, as input_arg looks at its
  // first character.
  return {exe,
          "-hide_banner",
          "-nostdin",
          "-ss",
          seconds_arg(from_second),
          "-i",
          input_arg(path),
          "-map",
          "0:v:0",
          "-an",
          "-sn",
          "-dn",
          "-frames:v",
          std::to_string(std::max(frames, 20)),
          "-vf",
          "idet",
          "-f",
          "null",
          "-"};
}

std::optional<FieldMeasurement> fields_from_idet(std::string_view text) {
  long long best[4] = {0, 0, 0, 0};
  // Starts below zero so that even a summary of all zeros is taken; the test after the loop then
  // rejects it together with the case of no summary.
  long long best_sum = -1;
  while (!text.empty()) {
    const auto nl = text.find_first_of("\r\n");
    const auto line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.find("Multi frame detection") == std::string_view::npos) continue;
    const long long c[4] = {count_after(line, "TFF"), count_after(line, "BFF"), count_after(line, "Progressive"),
                            count_after(line, "Undetermined")};
    const long long sum = c[0] + c[1] + c[2] + c[3];
    // With several summaries the one covering the most pictures counts; on a tie the first stays.
    if (sum > best_sum) {
      best_sum = sum;
      std::copy(c, c + 4, best);
    }
  }
  if (best_sum <= 0) return std::nullopt;
  const long long tff = best[0], bff = best[1], prog = best[2], undetermined = best[3];
  const long long interlaced = tff + bff;
  const double total = static_cast<double>(best_sum);
  // One field order must hold three quarters of the interlaced pictures. With TFF 70, BFF 5,
  // progressive 20 and undetermined 5, interlaced is 75 of 100 and 70 >= 56.25, so the verdict is
  // "tt". With TFF 40 and BFF 35, 40 misses 56.25, progressive misses 66, and the result is
  // "unklar" with an empty `situation`.
  const bool decisive = interlaced > 0 && static_cast<double>(std::max(tff, bff)) >= 0.75 * interlaced;
  FieldMeasurement m;
  if (static_cast<double>(interlaced) >= 0.66 * total && decisive) {
    m.verdict = "interlaced";
    m.situation = tff >= bff ? "tt" : "bb";
  } else if (static_cast<double>(prog) >= 0.66 * total) {
    m.verdict = "progressive";
    m.situation = "progressive";
  } else {
    m.verdict = "unklar";
  }
  auto to_int = [](long long v) { return static_cast<int>(std::min<long long>(v, std::numeric_limits<int>::max())); };
  m.tff = to_int(tff);
  m.bff = to_int(bff);
  m.progressive = to_int(prog);
  m.unclear = to_int(undetermined);
  m.pictures = to_int(best_sum);
  return m;
}

std::optional<FieldMeasurement> measure_fields(const std::string& path, const std::string& exe, int frames,
                                               double from_second, double timeout) {
  // Must come before the arguments are built, because input_arg needs a non-empty path.
  if (path.empty()) return std::nullopt;
  const std::string ffmpeg = exe.empty() ? find_on_path("ffmpeg") : exe;
  if (ffmpeg.empty()) return std::nullopt;
  RunOptions options;
  options.limit = limit_of(timeout);
  // The measurement is read from standard error (r.err), and the null output leaves nothing of use
  // on standard output.
  options.capture_stdout = false;
  const auto r = run(measure_fields_argv(path, ffmpeg, frames, from_second), options);
  // Past this point the text alone decides: without a usable summary fields_from_idet answers
  // nothing.
  if (!r.started || r.timed_out) return std::nullopt;
  return fields_from_idet(r.err);
}

std::string fmt_fields(std::string_view situation) {
  switch (order_of(situation)) {
    case Order::Progressive:
      return "progressive";
    case Order::UpperFirst:
      return "interlaced, upper field first";
    case Order::LowerFirst:
      return "interlaced, lower field first";
    case Order::Unknown:
      break;
  }
  return "unknown";
}

// An unknown order counts as not interlaced, so false does not mean that the clip is progressive.
bool is_interlaced(std::string_view situation) {
  const Order o = order_of(situation);
  return o == Order::UpperFirst || o == Order::LowerFirst;
}

// Compares flag and measurement by their finished texts, not by their codes: a clip flagged "tb"
// and measured "tt" reads "interlaced, upper field first" both ways and so counts as confirmed.
// Without a measurement only the flag is described.
std::string fmt_fields_measured(std::string_view situation, const std::optional<FieldMeasurement>& mess) {
  if (!mess) return fmt_fields(situation);
  const std::string claimed = fmt_fields(situation);
  const int n = mess->pictures;
  char buf[512];
  if (mess->verdict == "unklar") {
    std::snprintf(buf, sizeof buf, "%s (flagged) — measurement inconclusive over %d frames", claimed.c_str(), n);
    return buf;
  }
  const std::string measured = mess->verdict == "progressive" ? "progressive" : fmt_fields(mess->situation);
  // The order of these cases matters: an unknown flag is no contradiction, so it is dealt with
  // before the comparison, and the PsF wording needs a flag that really says interlaced.
  if (claimed == "unknown")
    std::snprintf(buf, sizeof buf, "%s (measured over %d frames; the file itself says nothing)", measured.c_str(), n);
  else if (claimed == measured)
    std::snprintf(buf, sizeof buf, "%s (measured, %d frames)", measured.c_str(), n);
  else if (mess->verdict == "progressive" && is_interlaced(situation))
    std::snprintf(buf, sizeof buf, "flagged %s, MEASURED PROGRESSIVE over %d frames — looks like PsF", claimed.c_str(),
                  n);
  else
    std::snprintf(buf, sizeof buf, "flagged %s, measured %s over %d frames", claimed.c_str(), measured.c_str(), n);
  return buf;
}

// F1 is the field that comes first in time, so its place depends on the order: top for "tt",
// bottom for "bb". Progressive and unknown clips give "", which field_still refuses as a page.
std::string field_page(std::string_view welches, std::string_view situation) {
  const std::string w = upper(welches);
  if (w != "F1" && w != "F2") return {};
  switch (order_of(situation)) {
    case Order::UpperFirst:
      return w == "F1" ? "top" : "bottom";
    case Order::LowerFirst:
      return w == "F1" ? "bottom" : "top";
    default:
      return {};
  }
}

// The numbers are yadif's own: 0 for top field first, 1 for bottom field first. Nothing is
// returned when the order gives no parity to choose.
std::optional<int> yadif_parity(std::string_view situation) {
  switch (order_of(situation)) {
    case Order::UpperFirst:
      return 0;
    case Order::LowerFirst:
      return 1;
    default:
      return std::nullopt;
  }
}

std::vector<std::string> field_still_argv(const std::string& path, std::optional<double> second,
                                          const std::string& page, const std::string& exe, const std::string& look) {
  // The field filter keeps every second line, so a picture of 576 lines shrinks to 288; scaling by
  // 2 with "neighbor" repeats each line to reach 576 again without blending. A `look` is put after
  // that, followed by a conversion to rgb24. The PNG goes to standard output.
  return {exe,
          "-hide_banner",
          "-nostdin",
          "-loglevel",
          "error",
          "-ss",
          seconds_arg(second),
          "-i",
          input_arg(path),
          "-map",
          "0:v:0",
          "-an",
          "-sn",
          "-dn",
          "-frames:v",
          "1",
          "-vf",
          "field=" + page + ",scale=iw:ih*2:flags=neighbor" + (look.empty() ? "" : "," + look + ",format=rgb24"),
          "-f",
          "image2",
          "-c:v",
          "png",
          "-"};
}

std::optional<std::string> field_still(const std::string& path, std::optional<double> second, const std::string& page,
                                       const std::string& exe, double timeout, const std::string& look) {
  // `page` is pasted into the filter text, so just the two words that field_page can produce are
  // let through.
  if (path.empty() || (page != "top" && page != "bottom")) return std::nullopt;
  const std::string ffmpeg = exe.empty() ? find_on_path("ffmpeg") : exe;
  if (ffmpeg.empty()) return std::nullopt;
  RunOptions options;
  options.limit = limit_of(timeout);
  options.capture_stderr = false;
  auto r = run(field_still_argv(path, second, page, ffmpeg, look), options);
  if (!r.started || r.timed_out) return std::nullopt;
  // The length is given by hand to cover the whole eight-byte PNG signature. Output that is empty
  // or cut off within it compares unequal and is refused as well.
  static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
  if (r.out.compare(0, kPng.size(), kPng) != 0) return std::nullopt;
  // `r` is not const so that the image can be moved out instead of copied.
  return std::move(r.out);
}

}  // namespace tavlo_core
