// The marks pass: a codec label (with "PREVIEW"/"PRORES" when a copy exists) behind each clip's size, and
// the corner warning on clips the native player cannot show. One listing of the
// render folder per pass; codecs only from the cache or the background query, whose
// answers the thumbnail pass brings to their rows as they arrive.
#include <algorithm>
#include <optional>
#include <set>
#include <sys/stat.h>

#include "vistrel/browser/browser.h"
#include "vistrel/browser/player_for_browser.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/routes_logic.h"
#include "vistrel/base/palette.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/browser/clip_row.h"

namespace vistrel {

namespace {

// The viewing copies in the render folder `ro`, sorted; nothing when the folder
// exists but cannot be read.
std::optional<std::vector<std::string>> read_copies(const std::string& ro) {
  std::vector<std::string> copies;
  struct stat st {};
  if (::stat(ro.c_str(), &st) == 0) {
    auto names = read_names(ro);
    if (!names) return std::nullopt;
    for (auto& n : *names)
      if (n.ends_with(".mov") && !n.ends_with(".part.mov")) copies.push_back(std::move(n));
    std::sort(copies.begin(), copies.end());
  }
  return copies;
}

}  // namespace

void Browser::_mark_row(ClipRow& r, const std::vector<std::string>& copies, const std::string& ro, bool visible) {
  const std::string& real = r.path;
  const std::string codec = _routes.remembered_codec(real, _player_view.project(), visible);
  try {
    r.set_corner(_routes.clip_needs_help(real, codec));
  } catch (...) {
    // the warning corner is a hint; the mark below still counts
  }
  const std::string id = _routes.clip_id_of(real);
  if (id.empty()) return;
  std::string label = _routes.codec_mark(real);
  if (label.empty()) label = codec_short(codec);
  std::string hits;
  if (auto mark = copy_mark(copies, id, &hits)) {
    // The row stays the source's: its own codec first, then the copy it has.
    r.set_mark(label.empty() ? *mark : label + " \u00B7 " + *mark, true);
    _routes.remember_preview(real, ro + "/" + hits);
  } else {
    r.set_mark(label, false);
  }
}

void Browser::check_marks() {
  _routes.gather_codecs();
  const std::string ro = _routes.preview_folder();
  const auto copies = read_copies(ro);
  if (!copies) return;  // a render folder that cannot be read ends the pass

  // Rows on screen are asked first, then the rest in list order.
  const std::vector<std::shared_ptr<ClipRow>> rows = _rows;
  const auto [first, last] = _view;
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
      const bool visible = i >= first && i < last;
      if (rows[i]->is_folder || visible != (round == 0)) continue;
      _mark_row(*rows[i], *copies, ro, visible);
    }
}

void Browser::_add_later_codecs() {
  const std::vector<std::string> fresh = _routes.gather_codecs();
  if (fresh.empty()) return;
  const std::set<std::string> known(fresh.begin(), fresh.end());
  const std::string ro = _routes.preview_folder();
  const auto copies = read_copies(ro);
  if (!copies) return;
  const std::vector<std::shared_ptr<ClipRow>> rows = _rows;
  for (const auto& r : rows)
    if (!r->is_folder && known.contains(abs_path(r->path))) _mark_row(*r, *copies, ro, false);
}

}  // namespace vistrel
