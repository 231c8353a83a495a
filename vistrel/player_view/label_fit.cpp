#include "vistrel/player_view/label_fit.h"

#include <algorithm>

namespace vistrel {

namespace {

const std::string WEIT = "  \u00B7  ";  // the separator of the whole line
const std::string ENG = " \u00B7 ";     // the narrow separator of the shortened forms
const std::string AUSLASSUNG = "\u2026";

void dazu(std::vector<std::string>& formen, std::string form) {
  if (formen.empty() || formen.back() != form) formen.push_back(std::move(form));
}

// The codec's words from the front: "AVC-Intra 100" gives "AVC-Intra". Blanks at
// either end and runs of blanks do not make words.
std::vector<std::string> vordere_woerter(const std::string& codec) {
  std::vector<std::string> woerter;
  std::string wort;
  for (char ch : codec) {
    if (ch == ' ') {
      if (!wort.empty()) woerter.push_back(wort);
      wort.clear();
    } else {
      wort += ch;
    }
  }
  if (!wort.empty()) woerter.push_back(wort);
  std::vector<std::string> vorne;  // the codec without its last word, without its last two, ...
  std::string text;
  for (std::size_t i = 0; i + 1 < woerter.size(); ++i) {
    text += (i ? " " : "") + woerter[i];
    vorne.push_back(text);
  }
  std::reverse(vorne.begin(), vorne.end());
  return vorne;
}

}  // namespace

std::vector<std::string> fakten_formen(const ClipFakten& f) {
  const std::string groesse = std::to_string(f.breite) + "\u00D7" + std::to_string(f.hoehe);
  std::vector<std::string> formen;
  if (f.codec.empty()) {
    dazu(formen, groesse + WEIT + f.rate);
  } else {
    dazu(formen, groesse + WEIT + f.rate + WEIT + f.codec);
    dazu(formen, groesse + ENG + f.rate + ENG + f.codec);
    for (const std::string& vorne : vordere_woerter(f.codec)) dazu(formen, groesse + ENG + f.rate + ENG + vorne + AUSLASSUNG);
  }
  dazu(formen, groesse + ENG + f.rate);
  dazu(formen, f.rate);
  dazu(formen, "");
  return formen;
}

std::vector<std::string> position_formen(const std::string& position, const std::string& laenge) {
  std::vector<std::string> formen;
  dazu(formen, position + " / " + laenge);
  dazu(formen, position);
  dazu(formen, "");
  return formen;
}

std::string passende_form(const std::vector<std::string>& formen,
                          const std::function<int(const std::string&)>& breite_von, int platz) {
  for (const std::string& form : formen)
    if (form.empty() || breite_von(form) <= platz) return form;
  return {};
}

Teilung zeitleiste_teilen(int leiste, int zeitcode, int fakten, int position) {
  const int frei = std::max(0, leiste - std::max(0, zeitcode));
  const int gleich = frei / 2;
  int rechts = gleich;
  if (fakten > gleich) rechts = std::max(gleich, std::min(fakten, frei - std::max(0, position)));
  return {frei - rechts, rechts};
}

}  // namespace vistrel
