// The browser's state and private steps as the tests (and benchmarks) reach them.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "services/tavlo_thumbs.h"
#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/base/background_run.h"
#include "vistrel/browser/browser.h"

namespace vistrel {

class BrowserTestView {
 public:
  // ---- the list's steps, one by one (the benchmark times them apart)
  // Sets the level shown without listing or arranging it.
  static void set_level(Browser& b, std::string folder, std::vector<std::string> child_folders,
                        std::vector<std::string> clips) {
    b._folder = std::move(folder);
    b._subfolders = std::move(child_folders);
    b._clips = std::move(clips);
  }
  static void forget_selection(Browser& b) { b._index.reset(); }
  static bool list_to_top(Browser& b) { return b._list_to_top(); }
  static const tk::Widget& build_row(Browser& b, std::size_t i) { return b._build_row(i); }
  static std::vector<std::string> clips_with_web(Browser& b, const std::string& folder,
                                                 std::vector<std::string> clips) {
    return b._clips_with_web(folder, std::move(clips));
  }
  static void sort_listen(Browser& b) { b._sort_listen(); }

  // ---- sorting
  static void show_sort_menu(Browser& b, std::optional<tk::Pill> button = std::nullopt) {
    b._show_sort_menu(std::move(button));
  }
  static void resort(Browser& b) { b._resort(); }

  // ---- ffmpeg stills
  static std::string ffthumb_path(const Browser& b, const std::string& path) { return b._ffthumb_path(path); }
  static void fetch_ffthumb(Browser& b, const std::string& path) { b._fetch_ffthumb(path); }

  // ---- widgets
  static const tk::ScrollableFrame& list(const Browser& b) { return b._list; }
  static const tk::Widget& column(const Browser& b) { return b._browser; }
  static const tk::Widget& head(const Browser& b) { return b._head; }
  static const tk::Widget& title(const Browser& b) { return b._title; }
  static const tk::Widget& path_row(const Browser& b) { return b._path_row; }
  static const std::vector<tk::Pill>& sort_btns(const Browser& b) { return b._sort_btns; }
  static const std::vector<tk::Pill>& sort_dir_btns(const Browser& b) { return b._sort_dir_btns; }
  static const tk::Widget& space_top(const Browser& b) { return b._space_top; }
  static const tk::Widget& space_bottom(const Browser& b) { return b._space_bottom; }

  // ---- the list's bookkeeping: rows arranged [first, second), the measured height
  static std::pair<int, int> view(const Browser& b) { return b._view; }
  static int row_height(const Browser& b) { return b._row_height; }

  // ---- thumbnails
  static const auto& thumbs(const Browser& b) { return b._thumbs; }
  static std::map<std::string, BackgroundRun>& ffthumb_running(Browser& b) { return b._ffthumb_running; }
  static const auto& ffthumb_empty(const Browser& b) { return b._ffthumb_empty; }
  static std::size_t thumbs_given_up(const Browser& b) { return b._thumb_given_up.size(); }
  static std::size_t thumb_jobs(const Browser& b) { return b._thumb_jobs; }
  static tavlo_thumbs::ThumbMaker* thumb_maker(const Browser& b) { return b._thumb_maker.get(); }
  // ---- the work kept near the view: rows with widgets, spare widgets, rows showing a picture,
  // picture orders waiting for the maker (source -> row)
  static std::size_t built_rows(const Browser& b) { return b._built_rows.size(); }
  // widgets of rows that left the window, waiting for rows that enter
  static std::size_t spare_rows(const Browser& b) { return b._spare_rows.size(); }
  static std::size_t pictured_rows(const Browser& b) { return b._pictured.size(); }
  static const auto& orders(const Browser& b) { return b._orders; }
};

}  // namespace vistrel
