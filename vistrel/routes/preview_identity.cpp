// The render folder and the choice of an existing viewing copy.
#include "vistrel/base/names.h"
#include "vistrel/routes/routes_logic.h"

#include "core/text_util.h"

#include <algorithm>
#include <filesystem>

namespace vistrel {

namespace {

// The error_code overload does not throw; a path that is missing or cannot be examined counts as
// no folder.
bool is_folder(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

}  // namespace

// A preference that is not blank wins. With home "/home/a", "~/Clips" becomes "/home/a/Clips", as
// substr(1) keeps the slash; other forms such as "~b/x" pass unchanged.
std::string render_folder(std::string_view preview_dir, const std::string& home, const std::string& videos) {
  std::string p(tavlo_core::trim(preview_dir));
  if (!p.empty()) {
    if (p == "~") return home;
    if (p.starts_with("~/")) return home + p.substr(1);
    return p;
  }
  const std::string fresh = videos + "/Vistrel-Render";
  const std::string alt = videos + "/Vistrel Previews";
  // The second name is used only while it alone exists; with neither present the first is
  // returned, though not created here.
  if (!is_folder(fresh) && is_folder(alt)) return alt;
  return fresh;
}

bool is_companion_file(std::string_view name) {
  return name.ends_with(".part.mov") || name.ends_with(".log") || name.ends_with(".progress");
}

// A copy of the wanted kind beats others, and equal ones are settled by the smaller name, so the
// listing order does not matter. For id "ab" and art "edit", "x.ab.edit.mov" beats
// "x.ab.view.mov", which is still returned when alone. The dots keep "ab" from matching "abc".
std::string choose_copy(const std::vector<std::string>& names, std::string_view id, std::string_view art) {
  const std::string marker = "." + std::string(id) + ".";
  const std::string art_marker = "." + std::string(art) + ".";
  const std::string* best = nullptr;
  bool best_fits = false;
  for (const auto& n : names) {
    if (n.find(marker) == std::string::npos || is_companion_file(n)) continue;
    const bool fits = n.find(art_marker) != std::string::npos;
    if (!best || (fits && !best_fits) || (fits == best_fits && n < *best)) {
      best = &n;
      best_fits = fits;
    }
  }
  return best ? *best : std::string();
}

std::optional<std::string> copy_mark(const std::vector<std::string>& render_names, std::string_view id,
                                     std::string* hits) {
  const std::string marker = "." + std::string(id) + ".";
  bool found = false, edit = false;
  for (const auto& n : render_names) {
    if (n.find(marker) == std::string::npos) continue;
    if (!found && hits) *hits = n;
    found = true;
    if (n.find(".edit.") != std::string::npos) edit = true;
  }
  if (!found) return std::nullopt;
  return std::string(edit ? "PRORES" : "PREVIEW");
}

// Compares text only, so both paths must be absolute. The slash test keeps "/rx/a" out of "/r";
// the folder itself does not count as inside.
bool lies_in_folder(const std::string& path, std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace vistrel
