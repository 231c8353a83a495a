// Folder navigation and the volumes view: which level is shown and how the user
// moves between levels; the display name of a clip.
#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

#include "vistrel/browser/browser.h"
#include "vistrel/browser/player_for_browser.h"
#include "vistrel/routes/routes.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/browser/clip_row.h"
#include "vistrel/base/counts.h"

namespace vistrel {

namespace {

bool is_folder(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void Browser::apply_p2_names(bool an) { P2_NAMES = an; }

std::string Browser::shown_name(const std::string& path) const { return display_name(path); }

void Browser::enter_folder(const std::string& folder) { _enter_folder(folder, {}); }

void Browser::folder_with_clip(const std::string& folder, const std::string& clip) { _enter_folder(folder, clip); }

void Browser::_enter_folder(const std::string& folder, const std::string& wish) {
  if (folder == VOLUMES_ROOT) {
    ++*_level_newest;  // a folder's answer still to come is dropped
    _show_volumes();
    return;
  }
  const std::string p = abs_path(folder);
  if (!is_folder(p)) {
    _cx.say("Not a folder: " + p, true);
    return;
  }
  // Any answer still to come for a folder entered before is dropped.
  const std::uint64_t number = ++*_level_newest;
  _routes.end_codec_query();  // the codecs of the folder left are not wanted now
  _folder = p;
  _cx.prefs().last_folder = p;
  _cx.remember_pref("last_folder", p);
  _cx.save_prefs();
  _cx.configure(_path_row, {{"-text", tavlo_core::short_path(p, 3)}});
  const auto order = _sort_order();
  std::optional<Level> small;
  if (!big_level(p)) {
    small = read_level(p, order.first, order.second);
    if (small->candidates.empty()) {
      _show_level(std::move(*small), wish);
      return;
    }
  }
  // A big folder is listed, examined and sorted on a worker, and so are the pieces
  // of split recordings checked (each piece's file is opened); the list stays empty
  // until its answer comes (the main loop keeps its pace meanwhile).
  _subfolders.clear();
  _clips.clear();
  _places.clear();
  _recording_files.clear();
  _index.reset();
  fill_list();
  std::thread([box = _levels_read->box(), newest = _level_newest, number, p, wish, order, list = _list.inner,
               with_thumb = _cx.prefs().show_thumbs, pieces = _cx.prefs().show_recording_pieces,
               small = std::move(small)]() mutable {
    if (newest->load() != number) return;  // superseded before it began
    Level level = small ? std::move(*small) : read_level(p, order.first, order.second);
    if (newest->load() != number) return;
    join_recordings(level, pieces);
    LevelAnswer a{number, wish, order, list.path, with_thumb, std::move(level), {}};
    // The rows' objects too: the main thread only takes them.
    a.rows = _make_rows(list, a.level.subfolders, a.level.clips, a.level.names, with_thumb);
    if (newest->load() == number) box->post(std::move(a));
  }).detach();
}

void Browser::_take_levels() {
  for (auto& a : _levels_read->empty()) {
    if (a.number != _level_newest->load() || a.level.folder != _folder) continue;  // entered another since
    const bool resort = a.order != _sort_order();                                // sorted otherwise since
    std::optional<RowSet> rows;
    if (a.list == _list.inner.path && a.with_thumb == _cx.prefs().show_thumbs) rows = std::move(a.rows);
    const std::string wish = a.wish;
    const std::uint64_t number = a.number;
    _show_level(std::move(a.level), {}, std::move(rows));
    if (resort) _resort();
    // The selection (and its load) on the loop's next turn, once the first rows are
    // drawn: the two blocks stay apart.
    _cx.tk().after(1, [this, number, wish] {
      // A clip the user selected meanwhile stays selected.
      if (number != _level_newest->load() || _index) return;
      try {
        _select_wish(wish);
      } catch (...) {
        _cx.log_exception("folder");
      }
    });
  }
}

void Browser::_show_level(Level level, const std::string& wish, std::optional<RowSet> rows) {
  const std::string& p = level.folder;
  if (!level.read) _cx.say("Cannot read folder: " + level.error, true);
  _subfolders = std::move(level.subfolders);
  _clips = std::move(level.clips);
  _places = std::move(level.places);
  _recording_files.clear();
  for (const auto& [path, place] : _places) {
    auto& files = _recording_files[place.first];
    if (files.size() < static_cast<std::size_t>(place.count)) files.resize(place.count);
    if (place.number >= 1 && place.number <= place.count) files[place.number - 1] = path;
  }
  _index.reset();
  if (rows) {
    _show_rows(std::move(*rows));
  } else {
    _sorted_names.clear();
    _sorted_names.reserve(_clips.size());
    for (std::size_t i = 0; i < _clips.size() && i < level.names.size(); ++i)
      _sorted_names.emplace(_clips[i], std::move(level.names[i]));
    fill_list();
  }
  _list_to_top();
  _cx.info(count_text(static_cast<long long>(_clips.size()), "clip", "clips") + " \u00b7 " +
           count_text(static_cast<long long>(_subfolders.size()), "folder", "folders") + " \u00b7 " + level.size);
  // After a failed listing the warning stays in the status line: "0 clips" alone
  // would hide why the folder looks empty.
  const std::string name = basisname(p);
  if (level.read)
    _cx.say((name.empty() ? p : name) + " \u2014 " +
            count_text(static_cast<long long>(_clips.size()), "clip", "clips"));
  if (!rows) _select_wish(wish);
}

void Browser::_select_wish(const std::string& wish) {
  if (wish.empty()) {
    if (!_clips.empty()) select_clip(0);
    return;
  }
  const std::string sought = abs_path(wish);
  // The clip already in the player (the list read again) keeps playing where it is.
  const auto& loaded = _player_view.project();
  if (loaded && abs_path(loaded->media_path) == sought) {
    if (const auto row = _clip_row_of(sought)) {
      _index = *row;
      _select_row(*row);
      _show_row(static_cast<int>(_subfolders.size()) + *row);
      mark_loaded_row();
      return;
    }
  }
  if (select_file(sought)) return;
  // Not a clip of this folder (a file the list leaves out): the folder shows with
  // nothing selected, so that no other clip loads in its place, and the status line
  // says why.
  _cx.say("Not a clip Vistrel lists: " + basisname(sought), true);
}

void Browser::_show_volumes() {
  _routes.end_codec_query();
  _folder = std::string(VOLUMES_ROOT);
  _cx.prefs().last_folder = std::string(VOLUMES_ROOT);
  _cx.remember_pref("last_folder", std::string(VOLUMES_ROOT));
  _cx.save_prefs();
  _subfolders = tavlo_core::volumes();
  _clips.clear();
  _places.clear();
  _recording_files.clear();
  _index.reset();
  _cx.configure(_path_row, {{"-text", "Volumes"}});
  fill_list();
  _list_to_top();
  _cx.info(count_text(static_cast<long long>(_subfolders.size()), "volume", "volumes"));
  _cx.say("Volumes \u2014 pick a disk or card, then go down");
}

std::vector<std::string> Browser::_clips_with_web(const std::string& folder, std::vector<std::string> list) {
  auto names = read_names(folder);
  if (!names) return list;
  return clips_with_web(folder, std::move(list), *names);
}

void Browser::read_again() {
  if (_folder.empty() || _folder == VOLUMES_ROOT) return;
  std::string keep = chosen_clip();
  if (const auto& loaded = _player_view.project(); loaded && _clip_row_of(loaded->media_path)) keep = loaded->media_path;
  _enter_folder(_folder, keep);
}

void Browser::show_volumes() { enter_folder(std::string(VOLUMES_ROOT)); }

void Browser::go_up() {
  if (_folder.empty() || _folder == VOLUMES_ROOT) return;
  if (tavlo_core::is_volume_root(_folder)) {
    show_volumes();
    return;
  }
  const std::string parent = parent_dir(_folder);
  if (parent.empty() || parent == _folder || parent == tavlo_core::VOLUMES_DIR) {
    show_volumes();
    return;
  }
  enter_folder(parent);
}

void Browser::go_down() {
  // Folder rows are never selected (a click enters them at once), so there is never
  // a selected folder to go down into.
  _cx.say("Select a folder first.", true);
}

void Browser::pick_folder() {
  tk::Interp& ip = _cx.tk();
  std::string chosen;
  try {
    if (!_folder.empty() && _folder != VOLUMES_ROOT && is_folder(_folder))
      chosen = ip.call("tk_chooseDirectory", "-title", "Choose a folder", "-parent", ".", "-mustexist", 1,
                       "-initialdir", _folder);
    else
      chosen = ip.call("tk_chooseDirectory", "-title", "Choose a folder", "-parent", ".", "-mustexist", 1);
  } catch (const tk::Error& e) {
    _cx.say(std::string("Cannot open the folder dialog: ") + e.what(), true);
    return;
  }
  if (!chosen.empty()) enter_folder(chosen);
}

}  // namespace vistrel
