// Reading a level for the list: what the folder holds, sorted, with the clips'
// names and total size. Runs on the main thread for small folders and on a worker
// for big ones.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "core/tavlo_core.h"
#include "core/text_util.h"
#include "vistrel/browser/browser_logic.h"

namespace vistrel {

namespace {

bool is_folder(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string connect(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Sorts paths by their lower-cased file name; equal keys keep their order.
void by_file_name(std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> e;
  e.reserve(paths.size());
  for (auto& p : paths) e.emplace_back(klein(basisname(p)), std::move(p));
  std::stable_sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < e.size(); ++i) paths[i] = std::move(e[i].second);
}

}  // namespace

std::vector<std::string> clips_with_web(const std::string& folder, std::vector<std::string> list,
                                        const std::vector<std::string>& names) {
  const std::vector<std::string> fresh = web_clips(folder, names);
  if (fresh.empty()) return list;
  // Web files are never mixed into a card's clips.
  if (!list.empty() && parent_dir(list.front()) != folder) return list;
  list.insert(list.end(), fresh.begin(), fresh.end());
  by_file_name(list);
  return list;
}

Level read_level(const std::string& folder, std::string_view art, bool descending) {
  Level level;
  level.folder = folder;
  std::vector<std::string> names;
  if (auto n = read_names(folder, &level.error)) {
    names = std::move(*n);
    level.read = true;
  }
  std::vector<std::pair<std::string, std::string>> sorted;
  sorted.reserve(names.size());
  for (const auto& n : names) sorted.emplace_back(klein(n), n);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [k, n] : sorted) {
    if (n.starts_with(".")) continue;
    std::string full = connect(folder, n);
    if (is_folder(full)) level.subfolders.push_back(std::move(full));
  }
  level.clips = tavlo_core::list_media(folder);
  if (level.read) level.clips = clips_with_web(folder, std::move(level.clips), names);

  // Each name is read once (a P2 clip's from its card's metadata) and kept for the rows.
  std::unordered_map<std::string, std::string> shown;
  shown.reserve(level.clips.size());
  SortFunctions f;
  f.clip_name = [&shown](const std::string& p) {
    std::string name = display_name(p);
    std::string key = klein(name);
    shown[p] = std::move(name);
    return key;
  };
  sort_listen(level.subfolders, level.clips, art, descending, f);
  level.names.reserve(level.clips.size());
  for (const auto& c : level.clips) {
    const auto it = shown.find(c);
    level.names.push_back(it != shown.end() ? std::move(it->second) : display_name(c));
  }
  level.size = tavlo_core::folder_stats(level.clips).size;
  return level;
}

bool big_level(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;  // the main thread says why at once
  std::size_t entries = 0;
  bool card = false;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (++entries > INLINE_ENTRIES) break;
    card = card || tavlo_core::iequals(n, "CONTENTS") || tavlo_core::iequals(n, "XDROOT");
  }
  ::closedir(d);
  if (entries > INLINE_ENTRIES) return true;
  return card && static_cast<std::size_t>(tavlo_core::count_content(folder).films) > INLINE_ENTRIES;
}

}  // namespace vistrel
