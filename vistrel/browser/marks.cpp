// The marks pass: a codec label or "PREVIEW"/"PRORES" behind each clip's size, and
// the corner warning on clips the native player cannot show. One listing of the
// render folder per pass; codecs only from the cache or the background query.
#include <algorithm>
#include <sys/stat.h>

#include "vistrel/browser/browser.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/routes_logic.h"
#include "vistrel/shell/palette.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/browser/clip_row.h"

namespace vistrel {

void Browser::_marken_pruefen() {
  _routes._codec_einsammeln();

  const std::string ro = _routes.vorschau_ordner();
  std::vector<std::string> kopien;
  struct stat st {};
  if (::stat(ro.c_str(), &st) == 0) {
    auto namen = namen_lesen(ro);
    if (!namen) return;   // a render folder that cannot be read ends the pass
    for (auto& n : *namen)
      if (n.ends_with(".mov") && !n.ends_with(".part.mov")) kopien.push_back(std::move(n));
    std::sort(kopien.begin(), kopien.end());
  }

  const std::vector<std::shared_ptr<ClipRow>> zeilen = _rows;
  for (const auto& r : zeilen) {
    if (r->ist_ordner) continue;
    const std::string& echt = r->pfad;
    const std::string codec = _routes._codec_gemerkt(echt, _player_view.project());
    try {
      r->set_ecke(_routes._braucht_hilfe(echt, codec));
    } catch (...) {
      // the warning corner is a hint; the mark below still counts
    }
    const std::string kennung = _routes._clip_kennung(echt);
    if (kennung.empty()) continue;
    std::string treffer;
    if (auto marke = kopie_marke(kopien, kennung, &treffer)) {
      r->set_marke(*marke, true);
      _routes.vorschau_merken(echt, ro + "/" + treffer);
    } else {
      std::string label = _routes.codec_marke(echt);
      if (label.empty()) label = codec_kurz(codec);
      r->set_marke(label, false);
    }
  }
}

}  // namespace vistrel
