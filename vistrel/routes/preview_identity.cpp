// The render folder and the choice of an existing viewing copy.
#include "vistrel/base/names.h"
#include "vistrel/routes/routes_logic.h"

#include "core/text_util.h"

#include <algorithm>
#include <filesystem>

namespace vistrel {

namespace {

bool ist_ordner(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

}  // namespace

std::string render_ordner(std::string_view preview_dir, const std::string& home,
                          const std::string& videos) {
  std::string p(tavlo_core::trim(preview_dir));
  if (!p.empty()) {
    if (p == "~") return home;
    if (p.starts_with("~/")) return home + p.substr(1);
    return p;
  }
  const std::string neu = videos + "/Vistrel-Render";
  const std::string alt = videos + "/Vistrel Previews";
  if (!ist_ordner(neu) && ist_ordner(alt)) return alt;
  return neu;
}

bool ist_begleitdatei(std::string_view name) {
  return name.ends_with(".part.mov") || name.ends_with(".log") || name.ends_with(".progress");
}

std::string kopie_waehlen(const std::vector<std::string>& namen, std::string_view kennung,
                          std::string_view art) {
  const std::string marker = "." + std::string(kennung) + ".";
  const std::string art_marker = "." + std::string(art) + ".";
  const std::string* beste = nullptr;
  bool beste_passt = false;
  for (const auto& n : namen) {
    if (n.find(marker) == std::string::npos || ist_begleitdatei(n)) continue;
    const bool passt = n.find(art_marker) != std::string::npos;
    if (!beste || (passt && !beste_passt) || (passt == beste_passt && n < *beste)) {
      beste = &n;
      beste_passt = passt;
    }
  }
  return beste ? *beste : std::string();
}

std::optional<std::string> kopie_marke(const std::vector<std::string>& render_namen,
                                       std::string_view kennung, std::string* treffer) {
  const std::string marker = "." + std::string(kennung) + ".";
  bool gefunden = false, edit = false;
  for (const auto& n : render_namen) {
    if (n.find(marker) == std::string::npos) continue;
    if (!gefunden && treffer) *treffer = n;
    gefunden = true;
    if (n.find(".edit.") != std::string::npos) edit = true;
  }
  if (!gefunden) return std::nullopt;
  return std::string(edit ? "PRORES" : "PREVIEW");
}

bool liegt_in_ordner(const std::string& pfad, std::string ordner) {
  while (ordner.size() > 1 && ordner.back() == '/') ordner.pop_back();
  return !ordner.empty() && pfad.size() > ordner.size() && pfad.compare(0, ordner.size(), ordner) == 0 &&
         pfad[ordner.size()] == '/';
}

}  // namespace vistrel
