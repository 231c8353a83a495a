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

std::string folder_row(long films, long folder) {
  std::string parts;
  if (films > 0) parts = count_text(films, "clip", "clips");
  if (folder > 0) {
    if (!parts.empty()) parts += "  \u00b7  ";
    parts += count_text(folder, "folder", "folders");
  }
  return parts.empty() ? "no clips" : parts;
}

std::vector<std::string> web_clips(const std::string& folder, const std::vector<std::string>& names) {
  std::vector<std::string> web;
  for (const auto& n : names) {
    if (n.starts_with(".")) continue;
    const std::string ext = tavlo_core::extension_of(n);
    if (std::find(WEB_EXT.begin(), WEB_EXT.end(), ext) == WEB_EXT.end()) continue;
    const std::string full = folder == "/" ? "/" + n : folder + "/" + n;
    // The native player shows a sibling of the same stem; that one is listed.
    if (!tavlo_core::playable_sibling(full).empty()) continue;
    web.push_back(full);
  }
  return web;
}

long clips_in_folder(const std::string& folder) {
  const auto content = tavlo_core::count_content(folder);
  long clips = content.films;
  // Web files are never mixed into a card's clips (the first clip then lies deeper).
  if (!content.first.empty() && parent_dir(content.first) != abs_path(folder)) return clips;
  if (const auto names = read_names(folder)) clips += static_cast<long>(web_clips(folder, *names).size());
  return clips;
}

std::string codec_short(std::string_view codec) { return tavlo_core::codec_short_name(codec); }

std::string parent_dir(std::string_view path) { return tavlo_core::dir_name(path); }

}  // namespace vistrel
