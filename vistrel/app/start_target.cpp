#include "vistrel/app/start_target.h"

#include <algorithm>

#include "core/fs_util.h"
#include "core/tavlo_core.h"
#include "core/text_util.h"

namespace vistrel {

namespace {

using tavlo_core::base_name;
using tavlo_core::dir_name;

// The media file of `clip_folder` whose stem begins the stem of `file` (a card's
// side files are named after their clip: 0001AB00.MXF, 0001AB.XML, C0001M01.XML);
// the longest such stem wins. "" when none.
std::string clip_to_file(const std::string& clip_folder, const std::string& file) {
  auto entries = tavlo_core::list_dir(clip_folder);
  if (!entries) return {};
  const std::string stem = tavlo_core::upper(tavlo_core::stem_of(base_name(file)));
  std::string best;
  std::size_t length = 0;
  for (const auto& e : *entries) {
    if (!tavlo_core::is_media_name(e.name)) continue;
    const std::string s = tavlo_core::upper(tavlo_core::stem_of(e.name));
    if (s.empty() || !stem.starts_with(s) || s.size() <= length) continue;
    best = tavlo_core::join(clip_folder, e.name);
    length = s.size();
  }
  return best;
}

// The card's view of a file inside one of its structure folders, or nothing when
// the file lies elsewhere or belongs to no clip. `part` is the folder holding the
// file (AUDIO, CLIP, Sub ...), `structure` its parent (CONTENTS or XDROOT).
std::optional<StartTarget> card_target(const std::string& file) {
  const std::string part = dir_name(file);
  const std::string structure = dir_name(part);
  const std::string part_name = tavlo_core::upper(base_name(part));
  const std::string structure_name = tavlo_core::upper(base_name(structure));
  std::optional<std::string> clip_folder;
  if (structure_name == "CONTENTS")
    clip_folder = tavlo_core::_child_folders(structure, "VIDEO");
  else if (structure_name == "XDROOT" && (part_name == "CLIP" || part_name == "SUB"))
    clip_folder = tavlo_core::_child_folders(structure, "Clip");
  if (!clip_folder) return std::nullopt;
  std::string clip = tavlo_core::is_media_name(base_name(file)) && dir_name(file) == *clip_folder
                         ? file
                         : clip_to_file(*clip_folder, file);
  if (clip.empty()) return std::nullopt;
  // The card's root lists the clip unless it holds media files of its own; then
  // the clip folder itself is the view that shows it.
  const std::string root = dir_name(structure);
  const auto list = tavlo_core::list_media(root);
  if (std::find(list.begin(), list.end(), clip) != list.end()) return StartTarget{root, clip};
  return StartTarget{*clip_folder, clip};
}

}  // namespace

std::optional<StartTarget> start_target(const std::string& argument) {
  if (argument.empty()) return std::nullopt;
  const std::string path = tavlo_core::absolute_path(argument);
  if (tavlo_core::is_dir(path)) return StartTarget{path, ""};
  if (!tavlo_core::exists(path)) return std::nullopt;
  if (auto card = card_target(path)) return card;
  return StartTarget{dir_name(path), path};
}

}  // namespace vistrel
