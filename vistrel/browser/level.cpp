// Reading a level for the list: what the folder holds, sorted, with the clips'
// names and total size. Runs on the main thread for small folders and on a worker
// for big ones.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "core/recording.h"
#include "core/tavlo_core.h"
#include "core/text_util.h"
#include "vistrel/browser/browser_logic.h"

namespace vistrel {

namespace {

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be examined
// counts as no folder.
bool is_folder(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The root is the one folder that already ends in a slash: "/" and "a" give "/a", while "/x" and
// "a" give "/x/a".
std::string connect(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Sorts paths by their lower-cased file name; equal keys keep their order.
void by_file_name(std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> e;
  e.reserve(paths.size());
  // std::move is only a cast here. The path is moved out when the pair is built, after klein has
  // produced its key, so the order of the arguments does not matter.
  for (auto& p : paths) e.emplace_back(klein(basisname(p)), std::move(p));
  std::stable_sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < e.size(); ++i) paths[i] = std::move(e[i].second);
}

}  // namespace

std::vector<std::string> clips_with_web(const std::string& folder, std::vector<std::string> list,
                                        const std::vector<std::string>& names) {
  const std::vector<std::string> fresh = web_clips(folder, names);
  // Without web files the list goes back in the order it came, not sorted by file name.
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
  // A failed read leaves names empty and level.read false, with the reason left to level.error;
  // the media listing below is still tried.
  if (auto n = read_names(folder, &level.error)) {
    names = std::move(*n);
    level.read = true;
  }
  std::vector<std::pair<std::string, std::string>> sorted;
  sorted.reserve(names.size());
  for (const auto& n : names) sorted.emplace_back(klein(n), n);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [k, n] : sorted) {
    // Tested before is_folder, so hidden entries cost no stat call.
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
  // Called during the sort: it returns the lower-cased key and keeps the name as displayed in
  // shown, under the clip's path.
  f.clip_name = [&shown](const std::string& p) {
    std::string name = display_name(p);
    std::string key = klein(name);
    shown[p] = std::move(name);
    return key;
  };
  sort_listen(level.subfolders, level.clips, art, descending, f);
  // Runs after the sort, so that names[i] belongs to clips[i]; a clip whose name the sort never
  // asked for gets it read here.
  level.names.reserve(level.clips.size());
  for (const auto& c : level.clips) {
    const auto it = shown.find(c);
    level.names.push_back(it != shown.end() ? std::move(it->second) : display_name(c));
  }
  level.size = tavlo_core::folder_stats(level.clips).size;
  level.candidates = tavlo_core::spanned_candidates(level.clips);
  return level;
}

// Records each piece's place in its recording, then, unless pieces are to be shown, takes all but
// the first piece out of clips and names. For pieces A, B and C, places holds 1, 2 and 3 of 3,
// each pointing to A, and only A stays listed. The candidates are used up, so a second call
// changes nothing.
void join_recordings(Level& level, bool show_pieces) {
  std::unordered_map<std::string, std::string> later;  // a later piece -> the first of its recording
  for (const auto& group : level.candidates) {
    for (const tavlo_core::Recording& r : tavlo_core::recordings_of_group(group)) {
      if (!r.spanned()) continue;
      const std::string& first = r.pieces.front().path;
      const int count = static_cast<int>(r.pieces.size());
      for (int k = 0; k < count; ++k) {
        const std::string& path = r.pieces[static_cast<std::size_t>(k)].path;
        level.places[path] = tavlo_core::PiecePlace{first, k + 1, count};
        if (k > 0) later.emplace(path, first);
      }
    }
  }
  level.candidates.clear();
  // The places stay filled even when every piece remains listed, as piece_text needs them for "2
  // of 3".
  if (show_pieces || later.empty()) return;
  std::vector<std::string> clips, names;
  clips.reserve(level.clips.size());
  names.reserve(level.names.size());
  for (std::size_t i = 0; i < level.clips.size(); ++i) {
    if (later.contains(level.clips[i])) continue;
    clips.push_back(std::move(level.clips[i]));
    // Names are dropped together with their clips, which keeps both lists in step by index.
    if (i < level.names.size()) names.push_back(std::move(level.names[i]));
  }
  level.clips = std::move(clips);
  level.names = std::move(names);
}

// For the second of three pieces the text ends in "2 of 3" when pieces are listed, and in "3
// files" when the recording stands once.
std::string piece_text(const tavlo_core::PiecePlace& place, bool pieces_shown) {
  if (place.count < 2) return {};
  if (!pieces_shown) return "\u29C9 " + std::to_string(place.count) + " files";
  return "\u29C9 " + std::to_string(place.number) + " of " + std::to_string(place.count);
}

bool big_level(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;  // the main thread says why at once
  std::size_t entries = 0;
  bool card = false;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    // One entry past the limit settles the answer, so the rest of a huge folder is never read and
    // card no longer matters.
    if (++entries > INLINE_ENTRIES) break;
    card = card || tavlo_core::iequals(n, "CONTENTS") || tavlo_core::iequals(n, "XDROOT");
  }
  ::closedir(d);
  if (entries > INLINE_ENTRIES) return true;
  // A card has few entries at its top but may hold many films deeper down, so only there is the
  // costlier count made.
  return card && static_cast<std::size_t>(tavlo_core::count_content(folder).films) > INLINE_ENTRIES;
}

}  // namespace vistrel
