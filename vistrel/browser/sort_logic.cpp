// Sort order of the browser and the arithmetic of the list's visible window.
#include "vistrel/browser/browser_logic.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace vistrel {

const Sortierung& sortierung_fuer(std::string_view key) {
  for (const auto& s : SORTIERUNGEN)
    if (s.key == key) return s;
  return SORTIERUNGEN[0];
}

double hinzugefuegt(const std::string& pfad) {
  struct statx sx {};
  if (::statx(AT_FDCWD, pfad.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &sx) != 0)
    return 0.0;
  // The birth time is the day the entry came into this folder (a copy off a card is
  // born when it is copied); file systems that do not keep it leave the bit unset.
  if ((sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0))
    return static_cast<double>(sx.stx_btime.tv_sec) + sx.stx_btime.tv_nsec / 1e9;
  if (sx.stx_mask & STATX_MTIME)
    return static_cast<double>(sx.stx_mtime.tv_sec) + sx.stx_mtime.tv_nsec / 1e9;
  return 0.0;
}

double geaendert(const std::string& pfad) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return 0.0;
  return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
}

namespace {

struct Eintrag {
  double zeit = 0.0;
  std::string name;
  std::string pfad;
};

void sortiere(std::vector<std::string>& pfade, bool nach_zeit, bool absteigend,
              const std::function<std::string(const std::string&)>& name_von,
              const std::function<double(const std::string&)>& zeit_von) {
  std::vector<Eintrag> e;
  e.reserve(pfade.size());
  for (auto& p : pfade) {
    Eintrag x;
    x.name = name_von(p);
    if (nach_zeit) x.zeit = zeit_von(p);
    x.pfad = std::move(p);
    e.push_back(std::move(x));
  }
  auto kleiner = [nach_zeit](const Eintrag& a, const Eintrag& b) {
    if (nach_zeit && a.zeit != b.zeit) return a.zeit < b.zeit;
    return a.name < b.name;
  };
  // Descending is the reversed order of the same keys; equal keys keep their order.
  if (absteigend)
    std::stable_sort(e.begin(), e.end(), [&](const Eintrag& a, const Eintrag& b) { return kleiner(b, a); });
  else
    std::stable_sort(e.begin(), e.end(), kleiner);
  for (std::size_t i = 0; i < e.size(); ++i) pfade[i] = std::move(e[i].pfad);
}

}  // namespace

void listen_sortieren(std::vector<std::string>& ordner, std::vector<std::string>& clips,
                      std::string_view art, bool absteigend, const SortFunktionen& f) {
  const std::string_view key = sortierung_fuer(art).key;
  const bool nach_zeit = key != "name";
  auto ordner_name = [](const std::string& p) { return klein(basisname(p)); };
  auto clip_name = [&f](const std::string& p) {
    if (f.clip_name) {
      try {
        return f.clip_name(p);
      } catch (...) {
        // fall back to the file name below
      }
    }
    return klein(basisname(p));
  };
  std::function<double(const std::string&)> zeit = f.zeit;
  if (!zeit) zeit = key == "added" ? std::function<double(const std::string&)>(hinzugefuegt)
                                   : std::function<double(const std::string&)>(geaendert);
  sortiere(clips, nach_zeit, absteigend, clip_name, zeit);
  sortiere(ordner, nach_zeit, absteigend, ordner_name, zeit);
}

std::pair<int, int> sicht_fenster(double oben, double hoehe, int h, int n) {
  if (h <= 0 || n <= 0) return {0, std::max(0, n)};
  oben = std::max(0.0, oben);
  hoehe = std::max(1.0, hoehe);
  const int erste = std::max(0, static_cast<int>(std::floor(oben / h)) - SICHT_RAND);
  const int letzte = std::min(n, static_cast<int>(std::floor((oben + hoehe) / h)) + 1 + SICHT_RAND);
  return {erste, std::max(erste, letzte)};
}

std::optional<double> zeile_zeigen_anteil(int nummer, int h, int n, double oben, double hoehe) {
  if (h <= 0 || n <= 0) return std::nullopt;
  const double gesamt = std::max(1.0, static_cast<double>(n) * h);
  const double y = static_cast<double>(nummer) * h;
  if (y < oben) return y / gesamt;
  if (y + h > oben + hoehe) return std::max(0.0, (y + h - hoehe) / gesamt);
  return std::nullopt;
}

}  // namespace vistrel
