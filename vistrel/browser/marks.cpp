// The marks pass: a codec label (with "PREVIEW"/"PRORES" when a copy exists) behind each clip's size, and
// the corner warning on clips the native player cannot show. One listing of the
// render folder per pass; codecs only from the cache or the background query, whose
// answers the thumbnail pass brings to their rows as they arrive.
#include <algorithm>
#include <optional>
#include <set>
#include <sys/stat.h>

#include "core/clip_identity.h"
#include "vistrel/browser/browser.h"
#include "vistrel/browser/player_for_browser.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/routes_logic.h"
#include "vistrel/base/palette.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/browser/clip_row.h"

namespace vistrel {

namespace {

// Codec answers brought to their rows at once; more wait for the loop's next turn.
constexpr std::size_t LABELS_PER_TAKE = 48;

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
  if (codec.empty() && !_routes.codec_unreadable(real)) {
    // Asked for: withdrawn again if the row scrolls far away before its answer.
    if (const auto row = _row_of_clip.find(real); row != _row_of_clip.end()) _codec_asked.insert(row->second);
  }
  try {
    r.set_corner(_routes.clip_needs_help(real, codec));
  } catch (...) {
    // the warning corner is a hint; the mark below still counts
  }
  // A viewing copy of a recording split over several files is the whole
  // recording's: every row of it carries the copy's mark.
  std::string id = _routes.clip_id_of(real);
  if (const auto place = _places.find(real); place != _places.end())
    if (const auto files = _recording_files.find(place->second.first); files != _recording_files.end())
      id = tavlo_core::recording_id(files->second);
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
  const std::string ro = _routes.preview_folder();
  const auto copies = read_copies(ro);
  if (!copies) {
    _routes.gather_codecs();
    return;  // a render folder that cannot be read ends the pass
  }
  _copies = *copies;
  _copies_folder = ro;
  _add_later_codecs();  // answers waiting: onto their rows

  // The arranged rows get their marks; the rows near them only have their codec
  // asked for (their labels come with the answers, their copy marks when they are
  // arranged). Rows further away cost nothing until the user scrolls there.
  const auto [first, last] = _view;
  const auto [near_first, near_last] = _near_rows();
  for (int i = first; i < last && i < static_cast<int>(_rows.size()); ++i) {
    // Held: what a row call triggers may rebuild the rows.
    const std::shared_ptr<ClipRow> r = _rows[i];
    if (!r->is_folder) _mark_row(*r, _copies, ro, true);
  }
  for (int i = near_first; i < near_last && i < static_cast<int>(_rows.size()); ++i) {
    if (i >= first && i < last) continue;
    const std::shared_ptr<ClipRow> r = _rows[i];
    if (r->is_folder) continue;
    const bool known = !_routes.remembered_codec(r->path, _player_view.project(), false).empty() ||
                       _routes.codec_unreadable(r->path);
    if (!known)
      _codec_asked.insert(static_cast<std::size_t>(i));
    else if (!r->marked())  // answered before its row was made (an earlier visit)
      _mark_row(*r, _copies, ro, false);
  }
}

void Browser::_mark_arranged() {
  if (_copies_folder.empty()) return;  // no marks pass yet: the first one marks them
  const auto [first, last] = _view;
  for (int i = first; i < last && i < static_cast<int>(_rows.size()); ++i) {
    const std::shared_ptr<ClipRow> r = _rows[i];
    if (!r->is_folder) _mark_row(*r, _copies, _copies_folder, true);
  }
}

void Browser::_add_later_codecs() {
  if (_codecs_ready) _codecs_ready->empty();  // the rings so far: gathering below answers them
  for (auto& path : _routes.gather_codecs()) _labels_waiting.push_back(std::move(path));
  if (_labels_waiting.empty() || _copies_folder.empty()) return;
  // Each answer finds its row by a hashed look-up: a batch costs what arrived. A
  // burst (hundreds of rows read while the loop was busy) is taken in slices.
  for (std::size_t k = 0; k < LABELS_PER_TAKE && !_labels_waiting.empty(); ++k) {
    const std::string path = std::move(_labels_waiting.front());
    _labels_waiting.pop_front();
    const auto row = _row_of_clip.find(path);
    if (row == _row_of_clip.end() || row->second >= _rows.size()) continue;
    _codec_asked.erase(row->second);
    const std::shared_ptr<ClipRow> r = _rows[row->second];
    if (!r->is_folder) _mark_row(*r, _copies, _copies_folder, false);
  }
  if (!_labels_waiting.empty() && _codecs_ready) _codecs_ready->box()->post(true);
}

}  // namespace vistrel
