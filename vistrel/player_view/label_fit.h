// The texts of the timecode bar in the room they get: the facts label (picture size,
// rate, codec) and the position label shorten on purpose, whole words at a time,
// never by a cut through a word. Pure functions; any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vistrel {

// What the facts label tells about the clip shown.
struct ClipFacts {
  int width = 0;
  int height = 0;
  std::string rate;   // as `fmt_fps` writes it ("29.97 fps")
  std::string codec;  // empty: no codec is named
};

// The forms of the facts label, longest first, each one shorter than the last:
//   1. the whole line "1440×1080  ·  29.97 fps  ·  AVC-Intra 50";
//   2. the same facts with narrow separators ("1440×1080 · 29.97 fps · AVC-Intra 50");
//   3. the codec cut back word by word, marked by "…" ("… · AVC-Intra…"), while a
//      word of it is left;
//   4. the codec dropped ("1440×1080 · 29.97 fps");
//   5. the rate alone ("29.97 fps"), the fact the timecode beside it depends on;
//   6. nothing.
// A form equal to the one before it is left out.
std::vector<std::string> format_facts(const ClipFacts& f);

// The forms of the position label: "position / length", then the position alone,
// then nothing.
std::vector<std::string> format_position(const std::string& position, const std::string& length);

// The first form that `width_of` measures at most `space` pixels wide; "" when none
// does (an empty text always fits).
std::string matching_form(const std::vector<std::string>& format,
                          const std::function<int(const std::string&)>& width_of, int space);

// How the timecode bar shares its width between the position column (left) and the
// facts column (right) around the big timecode.
struct Split {
  int links = 0;
  int right = 0;
};

// `bar`: the bar's width; `timecode_text`: the big timecode's width; `facts`: the whole
// facts line's width; `position`: the widest the position label gets for this clip.
// The outer columns are equal, which keeps the timecode centred over the transport,
// as long as that gives the facts line its whole text; otherwise the facts column
// takes what the position column does not need, up to the whole facts line, and the
// timecode moves left by half the difference. Never below the equal share; widths
// below 0 count as 0.
Split split_time_bar(int bar, int timecode_text, int facts, int position);

}  // namespace vistrel
