// Display texts of the browser.
#include "vistrel/browser/browser_logic.h"

#include "core/fs_util.h"
#include "core/tavlo_core.h"
#include "core/text_util.h"
#include "vistrel/base/counts.h"

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <optional>
#include <system_error>

namespace vistrel {

std::string ordner_zeile(long filme, long ordner) {
  std::string teile;
  if (filme > 0) teile = count_text(filme, "clip", "clips");
  if (ordner > 0) {
    if (!teile.empty()) teile += "  \u00b7  ";
    teile += count_text(ordner, "folder", "folders");
  }
  return teile.empty() ? "no clips" : teile;
}

std::vector<std::string> web_clips(const std::string& ordner, const std::vector<std::string>& namen) {
  std::vector<std::string> web;
  for (const auto& n : namen) {
    if (n.starts_with(".")) continue;
    const std::string ext = tavlo_core::extension_of(n);
    if (std::find(WEB_EXT.begin(), WEB_EXT.end(), ext) == WEB_EXT.end()) continue;
    const std::string voll = ordner == "/" ? "/" + n : ordner + "/" + n;
    // The native player shows a sibling of the same stem; that one is listed.
    if (!tavlo_core::playable_sibling(voll).empty()) continue;
    web.push_back(voll);
  }
  return web;
}

long clips_in_folder(const std::string& ordner) {
  const auto inhalt = tavlo_core::count_inhalt(ordner);
  long clips = inhalt.films;
  // Web files are never mixed into a card's clips (the first clip then lies deeper).
  if (!inhalt.first.empty() && elternpfad(inhalt.first) != abs_pfad(ordner)) return clips;
  if (const auto namen = namen_lesen(ordner)) clips += static_cast<long>(web_clips(ordner, *namen).size());
  return clips;
}

std::string codec_kurz(std::string_view codec) { return tavlo_core::codec_short_name(codec); }


std::string elternpfad(std::string_view pfad) { return tavlo_core::dir_name(pfad); }

}  // namespace vistrel
