// The clip browser's rules that need no window: display texts, the sort order,
// the visible-window arithmetic of the list and the argument list of the background
// ffmpeg stills. (The needs-help rules, clip identity and codec query are the
// routes' own: vistrel/routes/routes_logic.h.)
//
// Everything here is a pure function of its arguments (or of the file system where
// the name says so) and may be called from any thread; nothing keeps state.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/recording.h"
#include "vistrel/base/names.h"

namespace vistrel {

// ---- names and texts -------------------------------------------------------

// The pseudo-path of the volumes view.
inline constexpr std::string_view VOLUMES_ROOT = "::volumes::";

// Extensions of web-format files that the browser lists beside the core's media.
inline constexpr std::array<std::string_view, 2> WEB_EXT = {".webm", ".ogv"};

// "8 clips  ·  3 folders", "1 clip", "no clips".
std::string folder_row(long films, long folder);

// The web-format files of a folder's entry `names` that the list shows beside the
// core's media: those without a sibling the native player shows. Touches the disk.
std::vector<std::string> web_clips(const std::string& folder, const std::vector<std::string>& names);

// How many clips the list shows for `folder` when it is entered: the core's flat
// count plus its web files (not beside a card's clips). Touches the disk.
long clips_in_folder(const std::string& folder);

// Short display name of a codec as ffprobe spells it ("h264" -> "H.264").
std::string codec_short(std::string_view codec);

// The parent as `go_up` understands it: trailing separators dropped, cut at the
// last separator ("/" for "/x", "" when there is no separator).
std::string parent_dir(std::string_view path);

// ---- reading a level -------------------------------------------------------

// What entering a folder reads of it: its sub-folders and clips in list order, the
// names the clips show (read while sorting), and the clips' total size.
struct Level {
  std::string folder;  // absolute
  bool read = false;   // the folder could be listed (else `error` says why)
  std::string error;
  std::vector<std::string> subfolders;
  std::vector<std::string> clips;
  std::vector<std::string> names;  // the name each clip shows, parallel to `clips`
  std::string size;                // human_size of all clips together
  // Clips that may be pieces of recordings split over several files, by their
  // names alone (tavlo_core::spanned_candidates); `join_recordings` checks them.
  std::vector<std::vector<std::string>> candidates;
  // Every piece of a recording of several files and its place in it; a later
  // piece's `first` is the piece whose row stands for the recording.
  std::unordered_map<std::string, tavlo_core::PiecePlace> places;
};

// Reads `folder` (absolute) as the list shows it: sub-folders (no hidden ones) and
// the core's media with the web files beside them, sorted by `art` and
// `descending`. Touches the disk (a stat per entry); any thread.
Level read_level(const std::string& folder, std::string_view art, bool descending);

// The candidates of `level` checked in fact (the pieces' own codec, size, rate and
// timecode; a group may split into several recordings): fills `places`, and unless
// `show_pieces` takes every piece after a recording's first out of `clips` and
// `names`, so that a recording stands in the list once. Opens each candidate's file
// (through the clip-facts cache): a worker's job. Any thread.
void join_recordings(Level& level, bool show_pieces);

// What a clip row's summary says of its place in a recording: "\u29C9 3 files" on
// the row that stands for the whole recording, or, when the list shows every piece,
// "\u29C9 2 of 3" on each; "" for a clip that stands alone.
std::string piece_text(const tavlo_core::PiecePlace& place, bool pieces_shown);

// A folder up to this many entries (or card clips) is read on the main thread as it
// is entered (a few ms); a bigger one on a worker, so entering never blocks the loop.
inline constexpr std::size_t INLINE_ENTRIES = 600;

// Whether `folder` holds more than INLINE_ENTRIES entries, or is a card root with
// more clips. Reads at most that many names of the folder itself. Any thread.
bool big_level(const std::string& folder);

// `list` (the core's media of `folder`) with the web files of `names` beside them
// that the list shows, in file-name order; never mixed into a card's clips.
std::vector<std::string> clips_with_web(const std::string& folder, std::vector<std::string> list,
                                        const std::vector<std::string>& names);

// ---- sorting ---------------------------------------------------------------

struct SortOrder {
  std::string_view key;     // "added", "modified", "name"
  std::string_view button;  // button text
  std::string_view lang;    // long label of the menu
};
inline constexpr std::array<SortOrder, 3> SORT_ORDERS = {{
    {"added", "Added", "Date Added"},
    {"modified", "Modified", "Date Modified"},
    {"name", "Name", "Name"},
}};

// The table entry for a stored key; anything unknown counts as the first ("added").
const SortOrder& sort_order_for(std::string_view key);

// Date the entry was added to its folder, seconds since 1970: the statx birth time,
// else the modification time; 0.0 when the entry cannot be examined.
double added(const std::string& path);

// Modification time in seconds since 1970, 0.0 when it cannot be read.
double changed(const std::string& path);

struct SortFunctions {
  std::function<std::string(const std::string&)> clip_name;  // already lower-cased
  std::function<double(const std::string&)> time;            // for "added"/"modified"
};

// Sorts `folder` and `clips` in place by the criterion `art` (stable). Names and
// times are read once per entry. For the time criteria equal times are ordered by
// name in the same direction.
void sort_listen(std::vector<std::string>& folder, std::vector<std::string>& clips, std::string_view art,
                 bool descending, const SortFunctions& f);

// ---- the visible window of the list ------------------------------------------

// Rows kept arranged beyond each edge of the visible part.
inline constexpr int VIEW_MARGIN = 6;

// What the list works on beyond the arranged rows (see browser.h): pictures,
// codec labels and marks are made for rows within NEAR_ROWS of them; orders and
// pictures of rows further than DROP_ROWS are withdrawn and dropped (the gap keeps
// a scroll back and forth from thrashing). Only arranged rows have widgets: a row
// that leaves hands its widgets to one that enters, and at most SPARE_ROWS of each
// kind wait unused meanwhile. At most PICTURE_CAP pictures are kept (more than the
// rows within DROP_ROWS on both sides of a full-screen list).
inline constexpr int NEAR_ROWS = 300;
inline constexpr int DROP_ROWS = 400;
inline constexpr std::size_t SPARE_ROWS = 64;
inline constexpr std::size_t PICTURE_CAP = 1000;

// First and one-past-last row to arrange for a canvas scrolled to `top` px with a
// visible height of `height` px, rows of `h` px, `n` rows.
std::pair<int, int> view_window(double top, double height, int h, int n);

// Fraction that puts row `number` into view, or nothing when it is visible already.
std::optional<double> show_row_fraction(int number, int h, int n, double top, double height);

// ---- background runs -----------------------------------------------------------

// Thumbnail size in px.
inline constexpr int THUMB_W = 76;
inline constexpr int THUMB_H = 43;

// ffmpeg's arguments for one list still (seek 1 s, deinterlace, fit and pad to THUMB).
std::vector<std::string> ffthumb_argv(const std::string& ffmpeg, const std::string& source, const std::string& part);

// ---- fitting names ---------------------------------------------------------------

// `name` as it fits into `room` px by `width_of`: whole when it fits; else its stem
// cut at a character boundary and marked with "…", the extension (up to 8 characters
// after the last dot) kept ("avcintra100_1080…mxf" keeps ".mxf"); at least "…" and the
// extension.
std::string name_to_fit(const std::string& name, const std::function<int(const std::string&)>& width_of, int room);

}  // namespace vistrel
