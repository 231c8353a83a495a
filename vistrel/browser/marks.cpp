// The marks pass: a codec label (with "PREVIEW"/"PRORES" when a copy exists) behind each clip's size, and
// the corner warning on clips the native player cannot show. One listing of the
// render folder per pass; codecs only from the cache or the background query, whose
// answers the thumbnail pass brings to their rows as they arrive.
#include <algorithm>
#include <optional>
#include <set>
#include <sys/stat.h>

#include "vistrel/browser/browser.h"
#include "vistrel/browser/player_for_browser.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/routes_logic.h"
#include "vistrel/base/palette.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/browser/clip_row.h"

namespace vistrel {

namespace {

// The viewing copies in the render folder `ro`, sorted; nothing when the folder
// exists but cannot be read.
std::optional<std::vector<std::string>> kopien_lesen(const std::string& ro) {
  std::vector<std::string> kopien;
  struct stat st {};
  if (::stat(ro.c_str(), &st) == 0) {
    auto namen = namen_lesen(ro);
    if (!namen) return std::nullopt;
    for (auto& n : *namen)
      if (n.ends_with(".mov") && !n.ends_with(".part.mov")) kopien.push_back(std::move(n));
    std::sort(kopien.begin(), kopien.end());
  }
  return kopien;
}

}  // namespace

void Browser::_zeile_markieren(ClipRow& r, const std::vector<std::string>& kopien, const std::string& ro,
                               bool sichtbar) {
  const std::string& echt = r.pfad;
  const std::string codec = _routes._codec_gemerkt(echt, _player_view.project(), sichtbar);
  try {
    r.set_ecke(_routes._braucht_hilfe(echt, codec));
  } catch (...) {
    // the warning corner is a hint; the mark below still counts
  }
  const std::string kennung = _routes._clip_kennung(echt);
  if (kennung.empty()) return;
  std::string label = _routes.codec_marke(echt);
  if (label.empty()) label = codec_kurz(codec);
  std::string treffer;
  if (auto marke = kopie_marke(kopien, kennung, &treffer)) {
    // The row stays the source's: its own codec first, then the copy it has.
    r.set_marke(label.empty() ? *marke : label + " \u00B7 " + *marke, true);
    _routes.vorschau_merken(echt, ro + "/" + treffer);
  } else {
    r.set_marke(label, false);
  }
}

void Browser::_marken_pruefen() {
  _routes._codec_einsammeln();
  const std::string ro = _routes.vorschau_ordner();
  const auto kopien = kopien_lesen(ro);
  if (!kopien) return;   // a render folder that cannot be read ends the pass

  // Rows on screen are asked first, then the rest in list order.
  const std::vector<std::shared_ptr<ClipRow>> zeilen = _rows;
  const auto [erste, letzte] = _sicht;
  for (int runde = 0; runde < 2; ++runde)
    for (int i = 0; i < static_cast<int>(zeilen.size()); ++i) {
      const bool sichtbar = i >= erste && i < letzte;
      if (zeilen[i]->ist_ordner || sichtbar != (runde == 0)) continue;
      _zeile_markieren(*zeilen[i], *kopien, ro, sichtbar);
    }
}

void Browser::_codecs_nachtragen() {
  const std::vector<std::string> neu = _routes._codec_einsammeln();
  if (neu.empty()) return;
  const std::set<std::string> bekannt(neu.begin(), neu.end());
  const std::string ro = _routes.vorschau_ordner();
  const auto kopien = kopien_lesen(ro);
  if (!kopien) return;
  const std::vector<std::shared_ptr<ClipRow>> zeilen = _rows;
  for (const auto& r : zeilen)
    if (!r->ist_ordner && bekannt.contains(abs_pfad(r->pfad))) _zeile_markieren(*r, *kopien, ro, false);
}

}  // namespace vistrel
