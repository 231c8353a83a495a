// The marks pass: a codec label or "PREVIEW"/"PRORES" behind each clip's size, and
// the corner warning on clips the native player cannot show. One listing of the
// render folder per pass; codecs only from the cache or the background query.
#include <algorithm>
#include <sys/stat.h>

#include "vistrel/app.h"
#include "vistrel/browser_logic.h"
#include "vistrel/clip_row.h"

namespace vistrel {

void App::_marken_pruefen() {
  _codec_einsammeln();

  const std::string ro = vorschau_ordner();
  std::vector<std::string> kopien;
  struct stat st {};
  if (::stat(ro.c_str(), &st) == 0) {
    auto namen = namen_lesen(ro);
    if (!namen) return;   // a render folder that cannot be read ends the pass
    for (auto& n : *namen)
      if (n.ends_with(".mov") && !n.ends_with(".part.mov")) kopien.push_back(std::move(n));
    std::sort(kopien.begin(), kopien.end());
  }

  const std::vector<std::shared_ptr<ClipRow>> zeilen = rows;
  for (const auto& r : zeilen) {
    if (r->ist_ordner) continue;
    const std::string& echt = r->pfad;
    const std::string codec = _codec_gemerkt(echt);
    try {
      r->set_ecke(_braucht_hilfe(echt, codec));
    } catch (...) {
      // the warning corner is a hint; the mark below still counts
    }
    const std::string kennung = _clip_kennung(echt);
    if (kennung.empty()) continue;
    std::string treffer;
    if (auto marke = kopie_marke(kopien, kennung, &treffer)) {
      r->set_marke(*marke, true);
      if (!_vorschauen.contains(echt)) _vorschauen[echt] = ro + "/" + treffer;
    } else {
      const auto m = _codec_marke.find(echt);
      std::string label = m != _codec_marke.end() ? m->second : std::string();
      if (label.empty()) label = codec_kurz(codec);
      r->set_marke(label, false);
    }
  }
}

}  // namespace vistrel
