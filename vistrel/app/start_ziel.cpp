#include "vistrel/app/start_ziel.h"

#include <algorithm>

#include "core/fs_util.h"
#include "core/tavlo_core.h"
#include "core/text_util.h"

namespace vistrel {

namespace {

using tavlo_core::base_name;
using tavlo_core::dir_name;

// The media file of `clip_ordner` whose stem begins the stem of `datei` (a card's
// side files are named after their clip: 0001AB00.MXF, 0001AB.XML, C0001M01.XML);
// the longest such stem wins. "" when none.
std::string clip_zur_datei(const std::string& clip_ordner, const std::string& datei) {
  auto eintraege = tavlo_core::list_dir(clip_ordner);
  if (!eintraege) return {};
  const std::string stamm = tavlo_core::upper(tavlo_core::stem_of(base_name(datei)));
  std::string bester;
  std::size_t laenge = 0;
  for (const auto& e : *eintraege) {
    if (!tavlo_core::is_media_name(e.name)) continue;
    const std::string s = tavlo_core::upper(tavlo_core::stem_of(e.name));
    if (s.empty() || !stamm.starts_with(s) || s.size() <= laenge) continue;
    bester = tavlo_core::join(clip_ordner, e.name);
    laenge = s.size();
  }
  return bester;
}

// The card's view of a file inside one of its structure folders, or nothing when
// the file lies elsewhere or belongs to no clip. `teil` is the folder holding the
// file (AUDIO, CLIP, Sub ...), `struktur` its parent (CONTENTS or XDROOT).
std::optional<StartZiel> karten_ziel(const std::string& datei) {
  const std::string teil = dir_name(datei);
  const std::string struktur = dir_name(teil);
  const std::string teil_name = tavlo_core::upper(base_name(teil));
  const std::string struktur_name = tavlo_core::upper(base_name(struktur));
  std::optional<std::string> clip_ordner;
  if (struktur_name == "CONTENTS")
    clip_ordner = tavlo_core::_unterordner(struktur, "VIDEO");
  else if (struktur_name == "XDROOT" && (teil_name == "CLIP" || teil_name == "SUB"))
    clip_ordner = tavlo_core::_unterordner(struktur, "Clip");
  if (!clip_ordner) return std::nullopt;
  std::string clip = tavlo_core::is_media_name(base_name(datei)) && dir_name(datei) == *clip_ordner
                         ? datei
                         : clip_zur_datei(*clip_ordner, datei);
  if (clip.empty()) return std::nullopt;
  // The card's root lists the clip unless it holds media files of its own; then
  // the clip folder itself is the view that shows it.
  const std::string wurzel = dir_name(struktur);
  const auto liste = tavlo_core::list_media(wurzel);
  if (std::find(liste.begin(), liste.end(), clip) != liste.end()) return StartZiel{wurzel, clip};
  return StartZiel{*clip_ordner, clip};
}

}  // namespace

std::optional<StartZiel> start_ziel(const std::string& argument) {
  if (argument.empty()) return std::nullopt;
  const std::string pfad = tavlo_core::absolute_path(argument);
  if (tavlo_core::is_dir(pfad)) return StartZiel{pfad, ""};
  if (!tavlo_core::exists(pfad)) return std::nullopt;
  if (auto karte = karten_ziel(pfad)) return karte;
  return StartZiel{dir_name(pfad), pfad};
}

}  // namespace vistrel
