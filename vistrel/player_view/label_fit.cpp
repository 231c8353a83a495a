/*
 * Chooses how much text fits around the timecode in a bar of limited width. The builders list the
 * forms of a text from fullest to barest, ending with an empty one, and `matching_form` takes the
 * first that the caller's measuring function finds narrow enough. `split_time_bar` supplies the
 * room on either side.
 */
#include "vistrel/player_view/label_fit.h"

#include <algorithm>

namespace vistrel {

namespace {

const std::string FAR = "  \u00B7  ";  // the separator of the whole line
const std::string ENG = " \u00B7 ";    // the narrow separator of the shortened forms
const std::string ELLIPSIS = "\u2026";

// Skips a form equal to the one before it: with an empty rate, the bare rate and the closing empty
// form would otherwise both be listed.
void extra(std::vector<std::string>& format, std::string form) {
  if (format.empty() || format.back() != form) format.push_back(std::move(form));
}

// The codec's words from the front: "AVC-Intra 100" gives "AVC-Intra". Blanks at
// either end and runs of blanks do not make words.
std::vector<std::string> front_words(const std::string& codec) {
  std::vector<std::string> words;
  std::string word;
  for (char ch : codec) {
    if (ch == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += ch;
    }
  }
  if (!word.empty()) words.push_back(word);
  std::vector<std::string> front;  // the codec without its last word, without its last two, ...
  std::string text;
  // Stops before the last word, since the whole codec is already a form of its own. "A B C" gives
  // "A B", then "A"; a single word gives nothing.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    text += (i ? " " : "") + words[i];
    front.push_back(text);
  }
  std::reverse(front.begin(), front.end());
  return front;
}

}  // namespace

std::vector<std::string> format_facts(const ClipFacts& f) {
  const std::string size = std::to_string(f.width) + "\u00D7" + std::to_string(f.height);
  std::vector<std::string> format;
  if (f.codec.empty()) {
    extra(format, size + FAR + f.rate);
  } else {
    extra(format, size + FAR + f.rate + FAR + f.codec);
    extra(format, size + ENG + f.rate + ENG + f.codec);
    for (const std::string& front : front_words(f.codec)) extra(format, size + ENG + f.rate + ENG + front + ELLIPSIS);
  }
  extra(format, size + ENG + f.rate);
  extra(format, f.rate);
  extra(format, "");
  return format;
}

std::vector<std::string> format_position(const std::string& position, const std::string& length) {
  std::vector<std::string> format;
  extra(format, position + " / " + length);
  extra(format, position);
  extra(format, "");
  return format;
}

std::string matching_form(const std::vector<std::string>& format,
                          const std::function<int(const std::string&)>& width_of, int space) {
  // The empty form is accepted unmeasured, so a list ending in one always yields a result, even
  // for negative space.
  for (const std::string& form : format)
    if (form.empty() || width_of(form) <= space) return form;
  return {};
}

Split split_time_bar(int bar, int timecode_text, int facts, int position) {
  const int free = std::max(0, bar - std::max(0, timecode_text));
  const int same = free / 2;
  int right = same;
  // The facts may grow past half only into room the position leaves. With 500 free and facts of
  // 320, a position of 120 gives {180, 320}, one of 220 gives {220, 280}, and one of 300 keeps the
  // halves.
  if (facts > same) right = std::max(same, std::min(facts, free - std::max(0, position)));
  return {free - right, right};
}

}  // namespace vistrel
