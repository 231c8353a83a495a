// The clip browser: the left column with its header, the folder shown, its entries
// and rows, the selection, sorting, thumbnails (the thumbnail maker and ffmpeg
// stills) and the marks pass. Selecting a clip hands it to the player view; the
// codec query, the needs-help rules and viewing copies are asked of the routes.
//
// Scale: every periodic pass and list operation costs what is visible or what
// changed, not the size of the folder. Rows are looked up by path through hashes;
// pictures, codec labels and marks are made for the arranged rows first, then for
// the rows within NEAR_ROWS of them, and never for rows further away until the user
// scrolls there; orders for rows that scroll beyond DROP_ROWS are withdrawn and such
// rows drop their picture. Only the arranged rows have widgets: a row that leaves
// the window hands them to a row that enters, which changes only the texts, picture
// and colours that differ, so scrolling and paging make no new windows (their state
// stays with the rows). Bounds: at most PICTURE_CAP pictures in memory (76 x 43 px,
// about 13 KB each), widgets for the arranged rows plus SPARE_ROWS spares of each
// kind, the clip-facts cache of the core (4096 entries), at most two ffmpeg stills
// and the reader's two threads.
//
// Threads: main thread only; the thumbnail maker's worker rings a Mailbox whose
// waker takes its pictures at once (so does `thumb_pass`); the codec reader's
// workers ring another whose waker brings the labels to their rows in batches. A
// folder of more than INLINE_ENTRIES entries is listed, sorted and made into rows
// on a worker of its own, whose answer comes through a third Mailbox (only the
// newest entering's answer counts); smaller folders are entered at once. Errors: a folder that cannot be
// read is reported in the status line; nothing here throws into Tk except what a
// caller's own load raises (the select path passes the player view's errors on).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <list>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "services/tavlo_thumbs.h"
#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/base/context.h"
#include "vistrel/base/background_run.h"
#include "vistrel/base/mailbox.h"
#include "vistrel/browser/browser_logic.h"

namespace vistrel {

class ClipRow;
struct RowWidgets;
class PlayerForBrowser;
class Routes;
class BrowserTestView;  // tests read and drive the window through this; defined under tests/

class Browser {
  friend class BrowserTestView;

 public:
  // Makes the thumbnail maker when the thumbnail module is there. Made by the App.
  Browser(Context& cx, PlayerForBrowser& player_view, Routes& routes);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Called after the list was filled, so that the menus' commands follow the
  // folder's clips at once. Called by the App, once, before building.
  void on_clips_listed(std::function<void()> fn) { _clips_listed = std::move(fn); }

  // ---- building and the periodic work (shell)
  void build_browser();  // the column in grid row 0, column 0 (the App's layout build)
  // Tick step 2 (and the list's own follow-ups): arranges only the rows near the
  // visible part (all when forced). Called by the App's tick, the list's scrolling
  // and sorting, and benchmarks.
  void follow_view(bool required = false);
  void thumb_pass();   // one thumbnail pass (the App's job, every 400 ms)
  void check_marks();  // one marks pass (the App's job every 3000 ms; after filling the list; tests)
  // The P2-name switch, from the preferences. (the App at the start, the settings
  // dialog, tests)
  void apply_p2_names(bool an);
  // The colour transform of a clip's thumbnail: its baked LUT, "" for none,
  // nothing while it is not known yet (the row waits for a later pass). Called by
  // the App, once.
  void set_thumb_look(std::function<std::optional<std::string>(const std::string& clip)> look) {
    _thumb_look = std::move(look);
  }
  // The clips' pictures are made anew: their looks changed. (the App's wiring of
  // the colour choice, the settings dialog)
  void refresh_thumbnails();
  void end_runs();      // the App's shutdown: ends the ffmpeg stills, removes work files
  void pause_thumbs();  // the App's shutdown: stops the thumbnail maker
  void delete_rows();   // the App's destructor: the rows go first

  // ---- navigation
  // Called by the App's start, a folder row's click, `show_volumes`, `go_up`,
  // `pick_folder`, tests and benchmarks. A small folder is listed before this
  // returns; a big one (see INLINE_ENTRIES) shows an empty list until its listing
  // arrives from a worker, its first clip selected on the loop's turn after that.
  void enter_folder(const std::string& path);
  // Enters `folder` and selects (and so loads) `clip` when the folder lists it (a
  // big folder: when its listing has arrived); otherwise selects nothing and warns
  // in the status line, naming the file.
  // Called by the App's start with a file argument and the card check (a clip picked
  // in its report).
  void folder_with_clip(const std::string& folder, const std::string& clip);
  // Called by MenuKeys (menu "Volumes", Ctrl+Shift+Up), the header's "Volumes"
  // button, `go_up` at the top, and tests.
  void show_volumes();
  // Called by MenuKeys (menu "Go up", Ctrl+Up), the header's up button, and tests.
  void go_up();
  // Called by MenuKeys (menu "Open selected folder", Ctrl+Down) and tests.
  void go_down();
  // Called by MenuKeys (menu "Choose folder…", Ctrl+O), the header's "Folder…"
  // button, and tests.
  void pick_folder();
  // The name a row shows: the P2 clip name when switched on, else the file name.
  // Called by the rows, sorting, the clip information, the card check and tests.
  std::string shown_name(const std::string& path) const;

  // ---- the list
  // Selects (and so loads) the clip at `i`. Called by a clip row's click, the next
  // and previous clip, entering a folder, the card check (a clip picked in its
  // report), and tests.
  void select_clip(int i);
  // Selects the clip of `path` and loads it: a clip of the list, or a piece of a
  // recording the list shows once (its recording's row is selected, the recording
  // loads at that piece). False when the list has no such clip. Called by the card
  // check (a clip picked in its report) and entering a folder with a clip to show.
  bool select_file(const std::string& path);
  // Outlines the row of the clip in the player (the source of a viewing copy shown).
  // Called by the player view after each load's answer and by filling the list.
  void mark_loaded_row();
  // Called by MenuKeys (menu "Next clip", Down), the player view's next button, tests.
  void next_clip();
  // Called by MenuKeys (menu "Previous clip", Up), the player view's previous
  // button, tests.
  void prev_clip();
  // The first and the last clip, one page down and up (the rows the list shows at
  // once). Called by MenuKeys (Home, End, Page Down, Page Up) and tests.
  void first_clip();
  void last_clip();
  void page_down();
  void page_up();
  // Rebuilds the rows of the level shown. Called by entering a folder, the volumes,
  // re-sorting, the settings dialog (a changed list), tests and benchmarks.
  void fill_list();
  // Reads the folder shown once more (a changed setting of what the list shows);
  // the clip in the player stays loaded and selected. Called by the settings dialog.
  void read_again();

  // ---- sorting (the header's sort pair and its menu)
  void sort_by(const std::string& art);  // the sort menu's entries; tests
  void toggle_sort_direction();          // the header's direction button; tests

  // ---- the column's width: called by the player view (its wall)
  void set_width(int px);

  // ---- reading (player view, shell, tests)
  // The level shown. Called by the card check, tests and benchmarks.
  const std::string& folder() const { return _folder; }
  // Its folders, clips (MenuKeys, the card check), rows and the selected clip's
  // position (MenuKeys); all also read by tests and benchmarks.
  const std::vector<std::string>& subfolders() const { return _subfolders; }
  const std::vector<std::string>& clips() const { return _clips; }
  // Every file the clips of the list stand for: the clips, each followed by the
  // later pieces of its recording that the list does not show on rows of their own.
  // (the card check, which checks every file)
  std::vector<std::string> all_clips() const;
  const std::vector<std::shared_ptr<ClipRow>>& rows() const { return _rows; }
  std::optional<int> index() const { return _index; }
  // The path of the selected clip, "" when none is selected. (clip information, tests)
  std::string chosen_clip() const {
    return _index && *_index >= 0 && static_cast<std::size_t>(*_index) < _clips.size() ? _clips[*_index]
                                                                                       : std::string();
  }
  // Wall-clock second until which a selected clip loads. (the player view, for the
  // floating set's fading)
  double loading_until() const { return _loading_until; }

 private:
  bool _list_to_top();                          // enter_folder
  const tk::Widget& _build_row(std::size_t i);  // the row's widgets, spare or new (the list)
  // Rows leaving the window: out of the arrangement in one go, their widgets to the spares.
  void _give_widgets(const std::vector<std::size_t>& rows);
  std::vector<std::string> _clips_with_web(const std::string& folder, std::vector<std::string> clips);
  void _sort_listen();  // enter_folder, re-sorting
  // The header's sort button: the menu of sort orders under `button` (the first
  // sort button when none is given).
  void _show_sort_menu(std::optional<tk::Pill> button = std::nullopt);
  void _resort();                                            // after a change of criterion or direction
  std::string _ffthumb_path(const std::string& path) const;  // the thumbnail pass
  void _fetch_ffthumb(const std::string& path);              // the thumbnail pass
  // The codec answers that arrived, onto their rows' marks and corners (every
  // thumbnail pass).
  void _add_later_codecs();
  double _added(const std::string& path) const;  // the "added" date of a path (sorting)
  void _enter_folder(const std::string& folder, const std::string& wish);
  void _take_levels();  // the worker's answers (the newest one only)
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
  // ---- working on what is visible (the scale rules above)
  std::pair<int, int> _near_rows() const;       // arranged rows plus NEAR_ROWS each side
  bool _far(std::size_t row, int distance) const;  // more than `distance` rows from the arranged ones
  void _after_view_change();                    // follow_view: withdraw, drop and release far work
  void _thumb_step(std::size_t row, bool visible);  // one row of the thumbnail pass
  void _mark_arranged();                        // marks of the rows just arranged
  void _select_row(int i);                      // outlines only the selected clip's row
  void _show_picture(std::size_t row, const std::string& key);
  void _touch_picture(const std::string& key);
  void _trim_pictures();
  // Forgets a picture: its image, the rows showing it, the maker's order.
  void _drop_picture(const std::string& key);
  int _page_rows() const;
  std::string _row_summary(const ClipRow& r) const;
  void _select_loading(int i, const std::string& path);  // selects clip `i`'s row, loads `path`
  // The clip position of `path`'s row: its own, or its recording's when the list
  // shows the recording once.
  std::optional<int> _clip_row_of(const std::string& path) const;
  // The recording's first piece when `path` is a later piece without a row of its own, else "".
  std::string _hidden_first(const std::string& path) const;
  bool _any_piece_listed(const tavlo_core::PiecePlace& place) const;  // a later piece has its own row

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

  // The rows of a level and where each clip's row is; made on the main thread for
  // small levels, on the reading worker for big ones (making a row touches no window).
  struct RowSet {
    std::vector<std::shared_ptr<ClipRow>> rows;
    std::unordered_map<std::string, std::size_t> row_of_clip;
  };
  static RowSet _make_rows(const tk::Widget& list, const std::vector<std::string>& subfolders,
                           const std::vector<std::string>& clips, const std::vector<std::string>& names,
                           bool with_thumb);
  void _show_rows(RowSet set);  // fill_list's second half: the rows into the list
  void _select_wish(const std::string& wish);  // after entering: `wish`, else the first clip
  // A level read (on the main thread or a worker) into the list: rows (made here
  // unless `rows` brings them), texts, and without `rows` the selection of `wish`.
  void _show_level(Level level, const std::string& wish, std::optional<RowSet> rows = std::nullopt);

  // reading big levels on a worker: the answer of the newest entering counts
  struct LevelAnswer {
    std::uint64_t number = 0;
    std::string wish;                    // the clip to select
    std::pair<std::string, bool> order;  // the sort order it was read in
    std::string list;                    // the list frame its rows were made for
    bool with_thumb = true;              // and the thumbnail switch
    Level level;
    RowSet rows;
  };
  std::unique_ptr<Mailbox<LevelAnswer>> _levels_read;
  // The number of the newest entering; workers read it to give up early.
  std::shared_ptr<std::atomic<std::uint64_t>> _level_newest = std::make_shared<std::atomic<std::uint64_t>>(0);

  // the level shown
  std::string _folder;
  std::vector<std::string> _subfolders;
  std::vector<std::string> _clips;
  // Pieces of recordings split over several files: each piece's place, and each
  // recording's files in order under its first piece.
  std::unordered_map<std::string, tavlo_core::PiecePlace> _places;
  std::unordered_map<std::string, std::vector<std::string>> _recording_files;
  std::vector<std::shared_ptr<ClipRow>> _rows;
  std::optional<int> _index;  // selected clip

  // the list's bookkeeping
  std::string _head_layout;                                   // "full" or "ohne_titel" once fitted
  std::unordered_map<std::string, std::size_t> _row_by_path;  // built row frame path -> position in rows
  std::unordered_map<std::string, std::size_t> _row_of_clip;  // clip path -> position in rows
  std::unordered_map<std::string, std::string> _sorted_names;  // names read while sorting, for the rows
  std::unordered_set<std::size_t> _built_rows;                 // rows that have their widgets
  std::vector<std::unique_ptr<RowWidgets>> _spare_rows;       // unarranged widgets waiting for a row
  int _selected_row = -1;                                      // row shown selected (-1: none)
  int _loaded_row = -1;                                        // row outlined as loaded (-1: none)
  bool _rad_bound = false;                          // wheel follow-up bound (once per run)
  bool _view_scheduled = false;                     // an idle follow-up of the list is pending
  int _row_height = 0;
  std::pair<int, int> _view{0, 0};
  double _loading_until = 0.0;  // wall-clock second until which a selected clip loads

  // thumbnails
  std::unique_ptr<tavlo_thumbs::ThumbMaker> _thumb_maker;
  // rung by the maker's worker when a picture waits; its waker takes the pictures
  std::unique_ptr<Mailbox<bool>> _thumbs_ready;
  // rung by the codec reader's workers when labels wait; its waker brings them to their rows
  std::unique_ptr<Mailbox<bool>> _codecs_ready;
  std::unordered_map<std::string, std::string> _thumbs;  // key -> Tk image name, at most PICTURE_CAP
  std::list<std::string> _picture_use;                   // keys of _thumbs, most recently shown first
  std::unordered_map<std::string, std::list<std::string>::iterator> _picture_place;  // key -> its place in _picture_use
  std::unordered_map<std::size_t, std::string> _pictured;  // row -> key of the picture it shows
  std::unordered_map<std::string, std::size_t> _orders;    // picture source ordered from the maker -> row
  std::unordered_set<std::string> _urgent;                 // orders asked again for a visible row
  std::unordered_set<std::size_t> _codec_asked;            // rows whose codec was asked for, unanswered
  std::deque<std::string> _labels_waiting;                 // answered clips whose rows wait for their label
  std::vector<std::string> _copies;                        // the render folder's copies at the last marks pass
  std::string _copies_folder;                              // the render folder they were read from
  std::unordered_map<std::string, int> _thumb_attempts;
  // clips whose thumbnail failed -> their identity (mtime s, ns, size) then
  std::unordered_map<std::string, std::tuple<long long, long long, long long>> _thumb_given_up;
  std::function<std::optional<std::string>(const std::string&)> _thumb_look;  // set by `set_thumb_look`
  int _thumb_pass = 0;          // thumbnail passes, for the look at given-up clips
  std::size_t _thumb_jobs = 0;  // orders accepted by the maker and ffmpeg stills started
  std::map<std::string, BackgroundRun> _ffthumb_running;
  std::unordered_set<std::string> _ffthumb_empty;
  bool _ffthumb_possible = true;
};

}  // namespace vistrel
