// The clip browser: the left column with its header, the folder shown, its entries
// and rows, the selection, sorting, thumbnails (the thumbnail maker and ffmpeg
// stills) and the marks pass. Selecting a clip hands it to the player view; the
// codec query, the needs-help rules and viewing copies are asked of the routes.
//
// Threads: main thread only; the thumbnail maker's worker rings a Mailbox whose
// waker takes its pictures at once (so does `thumb_pass`). Errors: a folder that cannot be
// read is reported in the status line; nothing here throws into Tk except what a
// caller's own load raises (the select path passes the player view's errors on).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "services/tavlo_thumbs.h"
#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/base/context.h"
#include "vistrel/base/background_run.h"
#include "vistrel/base/mailbox.h"

namespace vistrel {

class ClipRow;
class PlayerForBrowser;
class Routes;

class Browser {
 public:
  // Makes the thumbnail maker when the thumbnail module is there.
  Browser(Context& cx, PlayerForBrowser& player_view, Routes& routes);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Called after the list was filled, so that the menus' commands follow the
  // folder's clips at once. (the App, once, before building)
  void on_clips_listed(std::function<void()> fn) { _clips_listed = std::move(fn); }

  // ---- building and the periodic work (shell)
  void build_browser();  // the column in grid row 0, column 0
  // Tick step 2 (and the list's own follow-ups): arranges only the rows near the
  // visible part (all when forced).
  void follow_view(bool required = false);
  void thumb_pass();             // one thumbnail pass (every 400 ms)
  void check_marks();            // one marks pass (every 3000 ms; after filling the list)
  void apply_p2_names(bool an);  // the P2-name switch, from the preferences
  void end_runs();               // shutdown: ends the ffmpeg stills, removes work files
  void pause_thumbs();           // shutdown: stops the thumbnail maker
  void delete_rows();            // the shell's destructor: the rows go first

  // ---- navigation (start-up, rows, header buttons, menus and keys)
  void enter_folder(const std::string& path);
  // Enters `folder` and selects (and so loads) `clip` when the folder lists it;
  // otherwise selects nothing and warns in the status line, naming the file.
  // (start-up with a file argument)
  void folder_with_clip(const std::string& folder, const std::string& clip);
  void show_volumes();
  void go_up();
  void go_down();
  void pick_folder();
  // The name a row shows: the P2 clip name when switched on, else the file name.
  // (rows, sorting, the player view's status line)
  std::string shown_name(const std::string& path) const;

  // ---- the list (rows, keys, menus)
  void select_clip(int i);
  // Outlines the row of the clip in the player (the source of a viewing copy shown).
  // (the player view after each load's answer, filling the list)
  void mark_loaded_row();
  void next_clip();
  void prev_clip();
  void fill_list();                             // enter_folder, re-sorting
  bool _list_to_top();                          // enter_folder
  const tk::Widget& _build_row(std::size_t i);  // the row's widgets, made on first use (the list)
  std::vector<std::string> _clips_with_web(const std::string& folder, std::vector<std::string> clips);
  void _sort_listen();  // enter_folder, re-sorting

  // ---- sorting (the header's sort pair and its menu)
  void _show_sort_menu(std::optional<tk::Pill> button = std::nullopt);
  void sort_by(const std::string& art);
  void toggle_sort_direction();
  void _resort();  // after a change of criterion or direction

  // ---- thumbnails (the thumbnail pass)
  std::string _ffthumb_path(const std::string& path) const;
  void _fetch_ffthumb(const std::string& path);

  // ---- the column's width (the player view's wall)
  void set_width(int px);

  // ---- reading (player view, shell, tests)
  const std::string& folder() const { return _folder; }
  const std::vector<std::string>& subfolders() const { return _subfolders; }
  const std::vector<std::string>& clips() const { return _clips; }
  const std::vector<std::shared_ptr<ClipRow>>& rows() const { return _rows; }
  std::optional<int> index() const { return _index; }
  // The path of the selected clip, "" when none is selected. (clip information)
  std::string chosen_clip() const {
    return _index && *_index >= 0 && static_cast<std::size_t>(*_index) < _clips.size() ? _clips[*_index]
                                                                                       : std::string();
  }
  void forget_selection() { _index.reset(); }  // test accessor
  // Sets the level shown without listing or arranging it (the benchmark times those
  // steps one by one). // test accessor
  void set_level(std::string folder, std::vector<std::string> child_folders, std::vector<std::string> clips) {
    _folder = std::move(folder);
    _subfolders = std::move(child_folders);
    _clips = std::move(clips);
  }

  // ---- test accessors
  const tk::ScrollableFrame& list() const { return _list; }
  const tk::Widget& column() const { return _browser; }
  const tk::Widget& head() const { return _head; }
  const tk::Widget& title() const { return _title; }
  const tk::Widget& path_row() const { return _path_row; }
  const std::vector<tk::Pill>& sort_btns() const { return _sort_btns; }
  const std::vector<tk::Pill>& sort_dir_btns() const { return _sort_dir_btns; }
  const tk::Widget& space_top() const { return _space_top; }
  const tk::Widget& space_bottom() const { return _space_bottom; }
  std::pair<int, int> view() const { return _view; }
  int row_height() const { return _row_height; }
  const std::map<std::string, std::string>& thumbs() const { return _thumbs; }
  std::map<std::string, BackgroundRun>& ffthumb_running() { return _ffthumb_running; }
  const std::set<std::string>& ffthumb_empty() const { return _ffthumb_empty; }
  std::size_t thumbs_given_up() const { return _thumb_given_up.size(); }  // test accessor
  std::size_t thumb_jobs() const { return _thumb_jobs; }                  // test accessor
  tavlo_thumbs::ThumbMaker* thumb_maker() const { return _thumb_maker.get(); }
  double loading_until() const { return _loading_until; }

 private:
  // The codec answers that arrived, onto their rows' marks and corners (every
  // thumbnail pass).
  void _add_later_codecs();
  double _added(const std::string& path) const;  // the "added" date of a path (sorting)
  void _enter_folder(const std::string& folder, const std::string& wish);
  void _show_volumes();
  std::pair<std::string, bool> _sort_order() const;
  void _set_sort_buttons();
  tk::Widget _sort_pair(const tk::Widget& parent);
  void _show_first_clip();
  int _measure_row_height();
  void _show_row(int number);
  void _fit_head();
  void _row_clicked(const std::string& widget);
  void _gather_ffthumb();
  void _take_thumbs();                                       // the maker's finished pictures into their rows
  std::string _thumb_source(const std::string& path) const;  // the file a row's picture is made from
  void _show_thumb(ClipRow& r, const std::string& picture);
  void _mark_row(ClipRow& r, const std::vector<std::string>& copies, const std::string& ro, bool visible);
  std::string _picture_from_png(const std::string& key, const std::string* base64, const std::string* file);

  Context& _cx;
  PlayerForBrowser& _player_view;
  Routes& _routes;
  std::function<void()> _clips_listed;  // set by `on_clips_listed`

  // widgets
  tk::Widget _browser, _head, _title, _path_row, _sortbox;
  tk::Pill _up_btn, _volumes_btn, _folder_btn;
  tk::ScrollableFrame _list;
  std::vector<tk::Pill> _sort_btns, _sort_dir_btns;
  tk::Widget _space_top, _space_bottom;  // the two spacers (empty: none)

  // the level shown
  std::string _folder;
  std::vector<std::string> _subfolders;
  std::vector<std::string> _clips;
  std::vector<std::shared_ptr<ClipRow>> _rows;
  std::optional<int> _index;  // selected clip

  // the list's bookkeeping
  std::string _head_layout;                         // "full" or "ohne_titel" once fitted
  std::map<std::string, std::size_t> _row_by_path;  // row frame path -> position in rows
  bool _rad_bound = false;                          // wheel follow-up bound (once per run)
  bool _view_scheduled = false;                     // an idle follow-up of the list is pending
  int _row_height = 0;
  std::pair<int, int> _view{0, 0};
  double _loading_until = 0.0;  // wall-clock second until which a selected clip loads

  // thumbnails
  std::unique_ptr<tavlo_thumbs::ThumbMaker> _thumb_maker;
  // rung by the maker's worker when a picture waits; its waker takes the pictures
  std::unique_ptr<Mailbox<bool>> _thumbs_ready;
  std::map<std::string, std::string> _thumbs;  // key -> Tk image name
  std::map<std::string, int> _thumb_attempts;
  // clips whose thumbnail failed -> their identity (mtime s, ns, size) then
  std::map<std::string, std::tuple<long long, long long, long long>> _thumb_given_up;
  int _thumb_pass = 0;          // thumbnail passes, for the look at given-up clips
  std::size_t _thumb_jobs = 0;  // orders accepted by the maker and ffmpeg stills started
  std::map<std::string, BackgroundRun> _ffthumb_running;
  std::set<std::string> _ffthumb_empty;
  bool _ffthumb_possible = true;
};

}  // namespace vistrel
