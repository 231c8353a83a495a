/*
 * Turns the facts read from each clip into a report and the report into text. read_clip gathers
 * what one file and its card structure tell; make_report then runs the checks over the whole list,
 * and each check appends findings that name clips by their index in that list. The findings are
 * sorted by kind at the end, and the verdicts rely on that order. One table is built from verdicts
 * and row order, and the CSV, plain text and HTML outputs all take their rows from it.
 */
#include "vistrel/card_check/card_report.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <utility>

#include "core/fs_util.h"
#include "core/text_util.h"
#include "vistrel/base/counts.h"

namespace vistrel {

namespace tc = tavlo_core;

namespace {

// The probe's texts for a file without a picture stream and for a timecode whose
// frame number cannot exist at the file's rate.
constexpr std::string_view NO_PICTURE = "no video stream in ";
const std::regex TC_ZU_GROSS(R"(frame (\d+) does not exist at (\d+) fps)");

// A frame that has no timecode at this rate becomes "?" in the text, so one odd clip cannot end
// the whole report with an exception.
std::string tc_text(long long frame, const tc::LogProject& p) {
  try {
    return tc::frames_to_tc(frame, p.base, p.drop);
  } catch (const tc::TimecodeError&) {
    return "?";
  }
}

std::string size_text(const tc::LogProject& p) { return std::to_string(p.width) + "\u00d7" + std::to_string(p.height); }

// Equal channel counts are folded, so {2, 2} reads "2 tracks × 2 ch", while {2, 1} is listed as "2
// tracks, 2+1 ch". majority_findings groups the clips by this text, so whatever it leaves out does
// not count as a difference between clips.
std::string ton_text(const tc::LogProject& p) {
  if (p.audio_channels.empty()) return "none";
  const bool same = std::all_of(p.audio_channels.begin(), p.audio_channels.end(),
                                [&](int n) { return n == p.audio_channels.front(); });
  const std::string tracks = count_text(static_cast<long long>(p.audio_channels.size()), "track", "tracks");
  if (same) return tracks + " \u00d7 " + std::to_string(p.audio_channels.front()) + " ch";
  std::string channels;
  for (int n : p.audio_channels) channels += (channels.empty() ? "" : "+") + std::to_string(n);
  return tracks + ", " + channels + " ch";
}

std::string names_of(const CardReport& b, const std::vector<std::size_t>& clips) {
  std::string s;
  for (std::size_t i : clips) s += (s.empty() ? "" : ", ") + tc::utf8_replace(b.clips[i].name);
  return s;
}

// The clips are indexes into b.clips. The order of appending matters only among findings of one
// kind, where the stable sort in make_report keeps it.
void fund(CardReport& b, Finding art, std::vector<std::size_t> clips, std::string text) {
  b.findings.push_back({art, std::move(clips), std::move(text)});
}

// ---- files cut short or damaged

using Cut = tc::Truncation;

bool cut_or_damaged(const CardClip& k) {
  return k.truncation.state == Cut::State::Truncated || k.truncation.state == Cut::State::Damaged;
}

// The frames of `t`'s present and promised length at the clip's rate (the
// container's own units when they count pictures); -1 where unknown.
std::pair<long long, long long> cut_frames(const Cut& t, double fps) {
  if (t.units_are_frames) return {t.units_present, t.units_total};
  // The present length is rounded down and the promised one up, so a frame that is only partly
  // there counts as missing. The 1e-6 absorbs floating-point error: 74.9999999 still gives 75
  // frames present, and 150.0000001 is not raised to 151 promised.
  auto frames = [&](double s, bool up) {
    if (s < 0 || fps <= 0) return -1LL;
    const double f = s * fps;
    return static_cast<long long>(up ? std::ceil(f - 1e-6) : std::floor(f + 1e-6));
  };
  return {frames(t.seconds_present, false), frames(t.seconds_total, true)};
}

// "ends at 00:00:03:00 of 00:00:06:00 — 75 frames missing", from what is known.
std::string cut_text(const CardClip& k) {
  const Cut& t = k.truncation;
  tc::LogProject rate;  // the clip's rate, else the container's
  if (k.record) {
    rate = *k.record;
  } else if (t.units_are_frames && t.units_total > 0 && t.seconds_total > 0) {
    // 150 units over 6 seconds give 25 fps. The base is the nearest whole rate, so 29.97 becomes
    // 30.
    rate.real_fps = static_cast<double>(t.units_total) / t.seconds_total;
    rate.base = static_cast<int>(std::lround(rate.real_fps));
    rate.drop = false;
  } else {
    // A rate of 0 makes cut_frames answer -1 for lengths known only in seconds, and the text then
    // ends after the reason.
    rate.real_fps = 0;
  }
  const auto [present, total] = cut_frames(t, rate.real_fps);
  std::string s = "The file is cut short: " + t.reason;
  if (present >= 0 && total > 0) {
    // Both numbers count from the start of the file, so the text shows lengths, not source
    // timecodes. A file holding more than it promised would give a negative difference; it is held
    // at 0 and reads "no frames missing".
    const long long missing = std::max(0LL, total - present);
    s += "; it ends at " + tc_text(present, rate) + " of " + tc_text(total, rate) + " — " +
         (missing == 0 ? std::string("no frames missing") : count_text(missing, "frame missing", "frames missing"));
  } else if (present >= 0) {
    s += "; the picture ends at " + tc_text(present, rate);
  }
  return s + ".";
}

void cut_findings(CardReport& b) {
  for (std::size_t i = 0; i < b.clips.size(); ++i)
    if (b.clips[i].truncation.state == Cut::State::Truncated) fund(b, Finding::Truncated, {i}, cut_text(b.clips[i]));
  for (std::size_t i = 0; i < b.clips.size(); ++i)
    if (b.clips[i].truncation.state == Cut::State::Damaged)
      fund(b, Finding::Damaged, {i}, "The file is damaged: " + b.clips[i].truncation.reason + ".");
}

// ---- the deep pass

std::string capitalised(std::string s) {
  // Where char is signed, the first byte of a multi-byte UTF-8 character is negative, and toupper
  // is undefined for such values; hence the cast to unsigned char.
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// The source timecode at `seconds` into the clip.
std::string source_tc(const CardClip& k, double seconds) {
  // Without a record neither start nor rate is known, so the time elapsed is shown instead.
  // Otherwise 3 seconds into a 25 fps clip that starts at frame 90000 is frame 90075, shown as
  // 01:00:03:00.
  if (!k.record) return tc::fmt_dur(seconds);
  const tc::LogProject& p = *k.record;
  return tc_text(p.start_frame + static_cast<long long>(std::floor(seconds * p.real_fps + 1e-6)), p);
}

// A clip gets at most one finding about decoding and one about its other problems. Counted errors
// take precedence over the message of a pass that broke off, and a pass that neither finished nor
// left an error text adds no decoding finding.
void deep_findings(CardReport& b) {
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    const CardClip& k = b.clips[i];
    if (!k.deep) continue;
    const tc::DeepCheck& d = *k.deep;
    // Stays null when errors were counted but none is in the list of problems; the finding then
    // gives the number without a place.
    const tc::DecodeProblem* first = nullptr;
    for (const auto& p : d.problems)
      if (p.what == "decode error") {
        first = &p;
        break;
      }
    if (d.decode_errors > 0)
      fund(b, Finding::DecodeErrors, {i},
           count_text(d.decode_errors, "decode error", "decode errors") +
               (first ? ", the first at " + source_tc(k, first->seconds) + " (" + first->stream + ")" : "") + ".");
    else if (!d.completed && !d.error.empty())
      fund(b, Finding::DecodeErrors, {i},
           "Decoding stopped at " + source_tc(k, d.seconds) + ": " + tc::utf8_replace(d.error) + ".");
  }
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    const CardClip& k = b.clips[i];
    if (!k.deep) continue;
    std::string wo;
    int n = 0;
    for (const auto& p : k.deep->problems) {
      if (p.what == "decode error") continue;
      // Only the first three problems are spelled out while n counts them all, so five problems
      // end in "and 2 more".
      if (n++ < 3) wo += (wo.empty() ? "" : ", ") + p.what + " at " + source_tc(k, p.seconds) + " (" + p.stream + ")";
    }
    if (n > 0)
      fund(b, Finding::Timestamps, {i},
           capitalised(wo) + (n > 3 ? " and " + std::to_string(n - 3) + " more" : "") + ".");
  }
}

// ---- findings of single clips

void clip_findings(CardReport& b) {
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    const CardClip& k = b.clips[i];
    if (k.record) {
      // Read at first, then gone or unreadable while its structure was checked.
      if (k.truncation.state == Cut::State::Unreadable)
        fund(b, Finding::Unreadable, {i}, "Cannot read file: " + k.truncation.reason + ".");
      continue;
    }
    if (cut_or_damaged(k)) continue;  // the finding above says why
    std::smatch m;
    // rfind at position 0 asks only whether the error begins with the phrase, whereas the pattern
    // below must match the whole text. Both depend on the probe's wording: a message phrased
    // differently falls through to the general "Cannot read file".
    if (k.error.rfind(NO_PICTURE, 0) == 0)
      fund(b, Finding::NoPicture, {i}, "No video stream.");
    else if (std::regex_match(k.error, m, TC_ZU_GROSS))
      fund(b, Finding::TcRate, {i},
           "The timecode counts frame " + m[1].str() + ", which does not exist at " + m[2].str() + " fps.");
    else
      fund(b, Finding::Unreadable, {i}, "Cannot read file: " + tc::utf8_replace(k.error));
  }
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    const auto& p = b.clips[i].record;
    if (p && p->drop && !tc::drop_frame_possible(p->base))
      fund(b, Finding::DropFrame, {i},
           "Drop-frame timecode at " + tc::fmt_fps(p->real_fps) + "; drop-frame exists only at 29.97 and 59.94 fps.");
  }
}

// ---- the card's Sony sidecar

// What differs between a clip's file and its sidecar, as "start timecode …, …"; ""
// when they agree. A start the sidecar gave the clip is not compared with itself.
std::string sidecar_differences(const CardClip& k) {
  // The caller must have made sure that the clip has both a record and a sidecar.
  const tc::LogProject& p = *k.record;
  const tc::SonySidecar& s = *k.sidecar;
  std::vector<std::string> d;
  if (s.start_tc && k.tc_from_file && !k.tc_from_card) {
    // Stays empty when the sidecar's timecode cannot be converted at the clip's rate. An empty
    // value is unequal to any frame number, so such a timecode is reported as a difference too.
    std::optional<long long> start;
    try {
      start = tc::tc_to_frames(*s.start_tc, p.base);
    } catch (const tc::TimecodeError&) {
    }
    if (start != p.start_frame)
      d.push_back("start timecode " + tc_text(p.start_frame, p) + " in the file, " + *s.start_tc + " on the card");
  }
  if (s.duration && *s.duration != p.total_frames)
    d.push_back("length " + std::to_string(p.total_frames) + " frames in the file, " + std::to_string(*s.duration) +
                " on the card");
  // The tolerance lets rounded rates pass: 23.98 against 23.976 differs by 0.004 and agrees, while
  // 30 against 29.97 differs by 0.03 and is reported.
  if (s.fps && std::abs(*s.fps - p.real_fps) > 0.01)
    d.push_back("rate " + tc::fmt_fps(p.real_fps) + " in the file, " + tc::utf8_replace(s.rate_text) + " on the card");
  std::string text;
  for (const auto& x : d) text += (text.empty() ? "" : "; ") + x;
  return text;
}

void sidecar_findings(CardReport& b) {
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    const CardClip& k = b.clips[i];
    if (!k.record || !k.sidecar) continue;
    const std::string d = sidecar_differences(k);
    if (d.empty()) continue;
    const std::string source =
        tc::utf8_replace(tc::base_name(k.sidecar->path)) + (k.sidecar->device.empty() ? "" : ", " + k.sidecar->device);
    fund(b, Finding::CardMetadata, {i}, "The file differs from its card metadata (" + source + "): " + d + ".");
  }
}

// ---- spanned P2 recordings

// The clip that holds the file before `k` in its recording, if it was checked too.
std::optional<std::size_t> predecessor(const CardReport& b, const CardClip& k) {
  if (!k.is_p2 || k.group.before.empty()) return std::nullopt;
  // Only clips with a record qualify, and span_findings relies on that when it dereferences the
  // record of the clip found. With several matches the first in the list wins.
  for (std::size_t j = 0; j < b.clips.size(); ++j)
    if (b.clips[j].is_p2 && b.clips[j].record && b.clips[j].group.clip_id == k.group.before) return j;
  return std::nullopt;
}

bool connected(const CardReport& b, std::size_t i, std::size_t j) {
  // A clip without a predecessor gives an empty value, which equals no index. Both directions are
  // tried because the place in the list does not say which file was recorded first.
  return predecessor(b, b.clips[i]) == j || predecessor(b, b.clips[j]) == i;
}

void span_findings(CardReport& b) {
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    const CardClip& k = b.clips[i];
    if (!k.record) continue;
    const auto j = predecessor(b, k);
    if (!j) continue;
    const tc::LogProject& a = *b.clips[*j].record;
    if (a.base != k.record->base) continue;  // the rate finding says it
    // The start plus the length is the first frame after the clip: 1500 frames from 90000 on must
    // be followed by 91500, which is 01:01:00:00 at 25 fps.
    const long long expected = a.start_frame + a.total_frames;
    if (k.record->start_frame == expected) continue;
    fund(b, Finding::SpanBreak, {*j, i},
         "Spanned recording does not run on: after " + tc::utf8_replace(b.clips[*j].name) + ", " +
             tc::utf8_replace(k.name) + " should start at " + tc_text(expected, a) + " but starts at " +
             tc_text(k.record->start_frame, *k.record) + ".");
  }
}

// ---- timecode ranges

// A clip whose range can be compared: read, with frames, and with a timecode of
// its own (clips without one all start at 00:00:00:00 and would all collide).
bool comparable(const CardClip& k) { return k.record && k.record->total_frames > 0 && k.tc_from_file; }

bool same_range(const tc::LogProject& p, const tc::LogProject& q) {
  // The base belongs to the comparison because a frame number alone is no timecode: frame 1500
  // reads 00:01:00:00 at base 25 but 00:00:50:00 at base 30.
  return p.base == q.base && p.start_frame == q.start_frame && p.total_frames == q.total_frames;
}

void range_findings(CardReport& b) {
  // The very same range: one finding for all clips that share it.
  std::vector<bool> counted(b.clips.size(), false);
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    if (counted[i] || !comparable(b.clips[i])) continue;
    const tc::LogProject& p = *b.clips[i].record;
    std::vector<std::size_t> same{i};
    for (std::size_t j = i + 1; j < b.clips.size(); ++j)
      if (comparable(b.clips[j]) && same_range(p, *b.clips[j].record)) same.push_back(j);
    if (same.size() < 2) continue;
    // Marking every member keeps the later ones from opening the same group again: clips 0, 2 and
    // 5 with one range give a single finding, not a second one for 2 and 5.
    for (std::size_t j : same) counted[j] = true;
    fund(b, Finding::Double, std::move(same),
         "Same timecode range " + tc_text(p.start_frame, p) + " \u2013 " +
             tc_text(p.start_frame + p.total_frames - 1, p) + ".");
  }
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    if (!comparable(b.clips[i])) continue;
    const tc::LogProject& p = *b.clips[i].record;
    for (std::size_t j = i + 1; j < b.clips.size(); ++j) {
      if (!comparable(b.clips[j])) continue;
      const tc::LogProject& q = *b.clips[j].record;
      // Frame numbers of different bases cannot be compared, and identical ranges were already
      // reported by the loop above.
      if (q.base != p.base || same_range(p, q)) continue;
      // The ends are exclusive, so clips that follow on directly do not overlap: 100 frames from 0
      // end at 100, where the next clip may start. If the next starts at 80 instead, the shared
      // range is 80 to 99, hence the minus one in the text.
      const long long p_ende = p.start_frame + p.total_frames;
      const long long q_ende = q.start_frame + q.total_frames;
      if (p.start_frame >= q_ende || q.start_frame >= p_ende) continue;
      if (connected(b, i, j)) continue;  // one recording: the continuity check speaks for it
      fund(b, Finding::Overlap, {i, j},
           "Timecode ranges overlap at " + tc_text(std::max(p.start_frame, q.start_frame), p) + " \u2013 " +
               tc_text(std::min(p_ende, q_ende) - 1, p) + ".");
    }
  }
}

// ---- the card's usual values

// Finds the clips whose value (by `value`, among readable clips) is not the card's.
void majority_findings(CardReport& b, Finding art, const std::string& was,
                       const std::function<std::string(const tc::LogProject&)>& value) {
  std::vector<std::pair<std::string, std::vector<std::size_t>>> groups;  // in order of first appearance
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    if (!b.clips[i].record) continue;
    const std::string w = value(*b.clips[i].record);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == w; });
    if (it == groups.end())
      groups.push_back({w, {i}});
    else
      it->second.push_back(i);
  }
  // No group means that no clip could be read, and a single one that all readable clips agree;
  // neither gives a finding.
  if (groups.size() < 2) return;
  std::size_t most = 0;
  for (const auto& g : groups) most = std::max(most, g.second.size());
  const auto peak = std::count_if(groups.begin(), groups.end(), [&](const auto& g) { return g.second.size() == most; });
  // Several groups share the largest size, for example two clips at 25 fps and two at 50, so none
  // can be called usual. One finding then names every readable clip, those of smaller groups
  // included, and lists each value with its number of clips.
  if (peak > 1) {
    std::vector<std::size_t> all;
    std::string list;
    for (const auto& g : groups) {
      all.insert(all.end(), g.second.begin(), g.second.end());
      list += (list.empty() ? "" : ", ") + g.first + " (" + std::to_string(g.second.size()) + ")";
    }
    std::sort(all.begin(), all.end());
    fund(b, art, std::move(all), was + " is mixed, with no usual value on the card: " + list + ".");
    return;
  }
  // Exactly one group has the largest size here, so the search always finds it. It need not hold
  // more than half of the clips: with groups of 3, 2 and 2, the value of the 3 is the usual one.
  const std::string& usual =
      std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.second.size() == most; })->first;
  // One finding per differing value, naming all clips that share it, so ten clips with the same
  // wrong size do not fill ten lines.
  for (const auto& g : groups) {
    if (g.first == usual) continue;
    fund(b, art, g.second, was + " is " + g.first + " where most clips have " + usual + ".");
  }
}

void null_findings(CardReport& b) {
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    const auto& p = b.clips[i].record;
    if (p && p->total_frames <= 0) fund(b, Finding::NullLength, {i}, "The clip has no frames.");
  }
}

// ---- order

// Where a clip's start timecode stands in the day, in seconds, as its label reads
// (so that 01:00:00;00 at 29.97 sorts beside 01:00:00:00 at 25); nothing for
// clips without a timecode of their own.
std::optional<double> start_of_day(const CardClip& k) {
  // The base is the divisor in the last line of this function, so a record without a positive base
  // counts as having no start.
  if (!k.record || !k.tc_from_file || k.record->base <= 0) return std::nullopt;
  const std::string t = tc_text(k.record->start_frame, *k.record);
  int h = 0, m = 0, s = 0, f = 0;
  char a = 0, b = 0, c = 0;
  // The separators are read as arbitrary characters, so both ":" and ";" are accepted. The "?"
  // that tc_text gives for an impossible timecode fills fewer than seven fields and leaves the
  // clip without a start.
  if (std::sscanf(t.c_str(), "%d%c%d%c%d%c%d", &h, &a, &m, &b, &s, &c, &f) != 7) return std::nullopt;
  // 01:00:00:12 at base 25 gives 3600 + 12/25 = 3600.48 seconds.
  return h * 3600.0 + m * 60.0 + s + static_cast<double>(f) / k.record->base;
}

std::vector<std::size_t> recording_order(const std::vector<CardClip>& clips) {
  // The starts are worked out once beforehand, since each needs a timecode formatted and parsed
  // and the sort asks for them repeatedly.
  std::vector<std::optional<double>> start(clips.size());
  for (std::size_t i = 0; i < clips.size(); ++i) start[i] = start_of_day(clips[i]);
  std::vector<std::size_t> order(clips.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Clips without a start go last: starts of none, 7200 and 3600 give the order 2, 1, 0. Being
  // stable, the sort keeps the list order among clips with equal starts and among those with none.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    if (start[x].has_value() != start[y].has_value()) return start[x].has_value();
    return start[x] && *start[x] < *start[y];
  });
  return order;
}

// ---- output

// A cell as CSV. A spreadsheet would run a cell that begins with "=", "+", "-" or
// "@" as a formula; clip and file names come from the card, so such a cell is
// written as text (a leading apostrophe, as spreadsheets mark text).
std::string csv_field(std::string s) {
  // The apostrophe goes in before the quoting, so a cell that needs both has it inside the quotes:
  // =A,B becomes "'=A,B".
  if (!s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos) s.insert(0, 1, '\'');
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    // A quote inside a quoted cell is doubled, so a"b becomes "a""b".
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string without_wrap(std::string s) {
  // In the tab-separated text a tab would start a new cell and a line break a new row, and that
  // form has no quoting to prevent it.
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

}  // namespace

// A failure to read the facts is kept in the clip's error, not thrown, and the checks of the
// file's structure still run after it. That way a file too short to be opened can be reported as
// cut short instead of merely unreadable. Lack of memory is the exception and is passed on to the
// caller.
CardClip read_clip(const std::string& path, std::string name, const std::function<bool()>& cancelled) {
  CardClip k;
  k.path = path;
  k.name = std::move(name);
  try {
    auto [record, probe] = tc::clip_facts_stoppbar(path, cancelled);
    k.record = std::move(record);
    k.tc_from_file = probe.tc_in_file;
    k.tc_from_card = probe.tc_from_card;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    k.error = e.what();
  }
  // After a cancel the remaining file checks are skipped, so the clip returned may lack its
  // truncation state, sidecar and P2 facts. An empty function means that the read cannot be
  // cancelled.
  if (cancelled && cancelled()) return k;
  k.truncation = tc::check_truncation(path);
  if (const std::string ext = tc::extension_of(tc::base_name(path)); ext == ".mp4" || ext == ".mxf")
    if (!tc::is_p2_video(path)) k.sidecar = tc::sony_sidecar(path);
  if (tc::is_p2_video(path)) {
    k.is_p2 = true;
    k.group = tc::p2_group(path);
    // A sound file cut short is as lost as the picture.
    for (const auto& ton : tc::p2_audio_files(path)) {
      // Only a clip that is whole so far takes over the state of a sound file. A fault of the
      // picture file thus keeps its own reason, and of several faulty sound files the first is
      // named. A sound file that merely cannot be read is passed over and leaves the state as it
      // was.
      if (k.truncation.state != tc::Truncation::State::Whole) break;
      tc::Truncation t = tc::check_truncation(ton);
      if (t.state != tc::Truncation::State::Truncated && t.state != tc::Truncation::State::Damaged) continue;
      t.reason = "its sound file " + tc::utf8_replace(tc::base_name(ton)) + ": " + t.reason;
      k.truncation = std::move(t);
    }
    if (k.record) {
      // A P2 picture file holds no sound: each track is a mono file of the card.
      const auto ton = tc::p2_audio_files(path);
      // Four sound files become four tracks of one channel each, which ton_text shows as "4 tracks
      // × 1 ch". The three audio fields must keep the same length.
      k.record->audio_tracks = static_cast<int>(ton.size());
      k.record->audio_channels.assign(ton.size(), 1);
      k.record->audio_layouts.assign(ton.size(), "mono");
      k.record->has_audio = !ton.empty();
    }
  }
  return k;
}

CardReport make_report(std::string folder, std::vector<CardClip> clips) {
  CardReport b;
  b.folder = std::move(folder);
  // The findings refer to clips by their place in this list, so it must not be reordered
  // afterwards. Other orders are made as separate lists of indexes.
  b.clips = std::move(clips);
  cut_findings(b);
  deep_findings(b);
  clip_findings(b);
  sidecar_findings(b);
  span_findings(b);
  range_findings(b);
  majority_findings(b, Finding::Rate, "rate", [](const tc::LogProject& p) { return tc::fmt_fps(p.real_fps); });
  majority_findings(b, Finding::Size, "picture size", size_text);
  majority_findings(b, Finding::Ton, "audio", ton_text);
  null_findings(b);
  // Each finding names its clips in the order they were recorded.
  const std::vector<std::size_t> order = recording_order(b.clips);
  // The inverse of the order: an order of 2, 0, 1 gives the ranks 1, 2, 0, so clip 2 stands first.
  // The names in a finding follow the start timecode whichever row order the table uses.
  std::vector<std::size_t> rank(order.size());
  for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
  for (Fund& f : b.findings)
    std::stable_sort(f.clips.begin(), f.clips.end(), [&](std::size_t x, std::size_t y) { return rank[x] < rank[y]; });
  // The order in which the kinds are declared in Finding decides the order in the report, so
  // moving one there moves its findings. The stable sort keeps findings of one kind as the checks
  // made them.
  std::stable_sort(b.findings.begin(), b.findings.end(), [](const Fund& x, const Fund& y) { return x.art < y.art; });
  // Needed for the texts of majority_findings, which begin with the name of the value in lower
  // case, such as "rate is".
  for (Fund& f : b.findings) f.text = capitalised(std::move(f.text));
  return b;
}

std::string finding_title(Finding art) {
  // There is no default case, so a compiler that checks switches over enums can point out a new
  // kind that has no title yet.
  switch (art) {
    case Finding::Truncated:
      return "truncated";
    case Finding::Damaged:
      return "damaged";
    case Finding::DecodeErrors:
      return "decode errors";
    case Finding::Timestamps:
      return "timestamps missing or repeated";
    case Finding::Unreadable:
      return "cannot be read";
    case Finding::NoPicture:
      return "no video";
    case Finding::TcRate:
      return "timecode rate differs from the video rate";
    case Finding::DropFrame:
      return "drop-frame where it does not apply";
    case Finding::CardMetadata:
      return "differs from card metadata";
    case Finding::SpanBreak:
      return "spanned recording breaks";
    case Finding::Double:
      return "duplicate timecode range";
    case Finding::Overlap:
      return "overlapping timecode";
    case Finding::Rate:
      return "rate differs from the card";
    case Finding::Size:
      return "picture size differs from the card";
    case Finding::Ton:
      return "audio layout differs from the card";
    case Finding::NullLength:
      return "zero length";
  }
  return "?";
}

const std::vector<std::string>& columns() {
  // table() fills its cells by these positions, so a column added or moved here must be changed
  // there as well. The verdict has to stay last, because als_html marks the last cell of a row.
  static const std::vector<std::string> s = {"Clip",       "File", "Start", "End",    "Duration", "Rate",
                                             "Drop frame", "Size", "Codec", "Fields", "Audio",    "Verdict"};
  return s;
}

std::vector<std::string> verdicts(const CardReport& b) {
  // Findings are ordered by kind, so each clip's kinds arrive in order.
  std::vector<std::vector<Finding>> kinds(b.clips.size());
  // Comparing with the last kind is therefore enough to drop repeats: a clip that overlaps with
  // two others still shows "overlapping timecode" once.
  for (const Fund& f : b.findings)
    for (std::size_t i : f.clips)
      if (i < kinds.size() && (kinds[i].empty() || kinds[i].back() != f.art)) kinds[i].push_back(f.art);
  std::vector<std::string> u(b.clips.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    for (Finding a : kinds[i]) u[i] += (u[i].empty() ? "" : "; ") + finding_title(a);
    // als_html compares with this exact text to tell which cells to mark.
    if (u[i].empty()) u[i] = "OK";
  }
  return u;
}

// Works out the verdicts of all clips to answer for one, so a loop over the clips should call
// verdicts once instead. An index past the end gives an empty text.
std::string verdict(const CardReport& b, std::size_t clip) {
  const auto u = verdicts(b);
  return clip < u.size() ? u[clip] : std::string();
}

// The place in the answer is the table row and the value there is the clip's index. In list order
// the two are the same.
std::vector<std::size_t> rows(const CardReport& b) {
  if (b.order == RowOrder::StartTimecode) return recording_order(b.clips);
  std::vector<std::size_t> order(b.clips.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  return order;
}

std::vector<std::vector<std::string>> table(const CardReport& b) {
  std::vector<std::vector<std::string>> table_rows;
  table_rows.reserve(b.clips.size());
  const std::vector<std::string> u = verdicts(b);
  for (const std::size_t i : rows(b)) {
    const CardClip& k = b.clips[i];
    // For a clip without a record, the cells from start to audio stay empty and only names and
    // verdict are filled in.
    std::vector<std::string> z(columns().size());
    z[0] = tc::utf8_replace(k.name);
    z[1] = tc::utf8_replace(tc::base_name(k.path));
    if (const auto& p = k.record) {
      z[2] = tc_text(p->start_frame, *p);
      // The end is the last frame itself, not the one after it: 1500 frames from 01:00:00:00 at 25
      // fps end at 01:00:59:24. A clip without frames has no last frame, so its cell stays empty.
      z[3] = p->total_frames > 0 ? tc_text(p->start_frame + p->total_frames - 1, *p) : "";
      z[4] = tc_text(std::max(0LL, p->total_frames), *p);
      z[5] = tc::fmt_fps(p->real_fps);
      z[6] = p->drop ? "yes" : "no";
      z[7] = size_text(*p);
      z[8] = tc::utf8_replace(tc::codec_display(p->codec, p->codec_detail));
      z[9] = tc::fmt_fields(p->field_order);
      z[10] = ton_text(*p);
    }
    // The verdicts are indexed by clip, not by row, so they stay with their clip in either row
    // order.
    z[11] = u[i];
    table_rows.push_back(std::move(z));
  }
  return table_rows;
}

std::string als_csv(const CardReport& b) {
  std::string out;
  auto row = [&](const std::vector<std::string>& z) {
    for (std::size_t i = 0; i < z.size(); ++i) out += (i ? "," : "") + csv_field(z[i]);
    out += "\r\n";
  };
  row(columns());
  for (const auto& z : table(b)) row(z);
  return out;
}

std::string als_text(const CardReport& b) {
  std::string out;
  auto row = [&](const std::vector<std::string>& z) {
    for (std::size_t i = 0; i < z.size(); ++i) out += (i ? "\t" : "") + without_wrap(z[i]);
    out += "\n";
  };
  row(columns());
  for (const auto& z : table(b)) row(z);
  return out;
}

std::string als_html(const CardReport& b) {
  // Names, paths and finding texts may hold characters that HTML treats as markup, so each goes
  // through html_escape where it is inserted; text added to the page later needs the same.
  const std::string folder = tc::utf8_replace(b.folder);
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Card check: " +
      tc::html_escape(tc::base_name(folder)) +
      "</title>\n"
      "<style>\n"
      "body{font-family:Helvetica,Arial,sans-serif;margin:24px;color:#222}\n"
      "h1{font-size:20px;margin:0 0 4px}\n"
      ".folder{color:#666;font-family:monospace;margin-bottom:16px}\n"
      "table{border-collapse:collapse;font-size:13px}\n"
      "th,td{border:1px solid #ccc;padding:4px 8px;text-align:left;white-space:nowrap}\n"
      "th{background:#eee}\n"
      "td.bad{color:#b00020;white-space:normal}\n"
      "li{margin:2px 0}\n"
      "</style>\n</head>\n<body>\n";
  h += "<h1>Card check: " + tc::html_escape(tc::base_name(folder)) + "</h1>\n";
  h += "<div class=\"folder\">" + tc::html_escape(folder) + "</div>\n";
  h += "<p>" + count_text(static_cast<long long>(b.clips.size()), "clip", "clips") + ", " +
       (b.findings.empty() ? std::string("no findings")
                           : count_text(static_cast<long long>(b.findings.size()), "finding", "findings")) +
       ".</p>\n";
  if (!b.findings.empty()) {
    h += "<ul class=\"findings\">\n";
    for (const Fund& f : b.findings)
      h += "<li>" + tc::html_escape(f.text) + " <em>(" + tc::html_escape(names_of(b, f.clips)) + ")</em></li>\n";
    h += "</ul>\n";
  }
  // make_report does not set this flag, so a caller that has had every frame decoded must set it
  // before exporting.
  h += std::string("<p>") + (b.decoded ? "Every frame decoded." : "Quick check: pictures not decoded.") + "</p>\n";
  h += "<table>\n<thead><tr>";
  for (const auto& s : columns()) h += "<th>" + tc::html_escape(s) + "</th>";
  h += "</tr></thead>\n<tbody>\n";
  for (const auto& z : table(b)) {
    h += "<tr>";
    for (std::size_t i = 0; i < z.size(); ++i) {
      // Only the last cell of a row, the verdict, can be marked, and only when the clip has a
      // finding.
      const bool bad = i + 1 == z.size() && z[i] != "OK";
      h += std::string(bad ? "<td class=\"bad\">" : "<td>") + tc::html_escape(z[i]) + "</td>";
    }
    h += "</tr>\n";
  }
  h += "</tbody>\n</table>\n</body>\n</html>\n";
  return h;
}

}  // namespace vistrel
