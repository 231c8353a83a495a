// One row of the clip list, and the small symbols the rows draw.
//
// All symbols are drawn on canvases; the program ships no image files for them.
// Colours come from the interpreter's theme (the program's palette).
//
// Every method ignores errors from widgets that are already destroyed: rows are
// rebuilt wholesale and a pass of the list may meet a row whose window is gone.
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tk/tk.h"

namespace vistrel {

// ---- drawn symbols ---------------------------------------------------------------

// A film strip for clips without a thumbnail.
tk::Widget strip_icon(const tk::Widget& parent, const std::string& bg, const std::string& body, const std::string& hole,
                      int w = 22, int h = 16);
// The large warning that replaces a thumbnail.
tk::Widget warn_icon(const tk::Widget& parent, const std::string& bg, int w = 76, int h = 43);
// The small corner warning over a thumbnail (with a dark rim).
tk::Widget warn_corner(const tk::Widget& parent, int w = 20, int h = 17);
// A folder.
tk::Widget folder_icon(const tk::Widget& parent, const std::string& bg, const std::string& front,
                       const std::string& back, int w = 20, int h = 15);

// A picture holder of exactly `size` px that neither shrinks nor grows with its
// content: a plain frame holding one borderless picture label that fills it.
struct ThumbHolder {
  tk::Widget frame;
  tk::Widget picture;
};
ThumbHolder thumb_holder(const tk::Widget& parent, const std::string& img, std::pair<int, int> size,
                         const std::string& bg);

// Thumbnail size of the list.
inline constexpr std::pair<int, int> THUMB = {76, 43};

// ---- the row -------------------------------------------------------------------------

class ClipRowTestView;  // tests read and drive the window through this; defined under tests/

// A row keeps its whole state (name, summary, picture, warnings, mark, selection)
// in itself and makes its widgets only when the list first arranges it, so a
// folder of thousands of clips costs a few small objects until rows are shown.
class ClipRow {
  friend class ClipRowTestView;

 public:
  struct Details {
    int index = -1;    // position in the browser's clips; -1 for folder rows
    std::string path;  // full path
    bool is_folder = false;
    bool with_thumb = true;  // clip rows: thumbnail holder (else a film strip)
    std::string name;        // display name
    std::string sub;         // summary line
    bool sub_later = false;  // the summary is asked for when the row is first built
  };

  // Every widget of the row gets `bindtag`, so one binding of that tag serves
  // clicks and the wheel on all rows. Made by the browser as it fills the list.
  ClipRow(const tk::Widget& list, Details details, std::string bindtag);
  ClipRow(const ClipRow&) = delete;
  ClipRow& operator=(const ClipRow&) = delete;

  // Makes the widgets (once) and applies the state; answers the outer frame, which
  // is what the list arranges. (the browser's list)
  const tk::Widget& build();
  bool built() const { return static_cast<bool>(_frame); }  // the browser's list; tests
  // The outer frame (empty until built). (the browser's list and marks; tests)
  const tk::Widget& widget() const { return _frame; }
  void destroy();  // the browser, when the list drops its rows; tests
  // Gives up the widgets and keeps the state; `build` makes them anew. (the browser,
  // for rows far from the view)
  void release();
  // Fixes the built row's height in px, so that every row of the list is exactly as
  // high as the measured one whatever its content (folder symbol, thumbnail, mark).
  // (the browser's list)
  void fix_height(int px);

  // The row's state, set by the browser (marks pass, thumbnails, selection, loads)
  // and by tests.
  void set_mark(const std::string& text, bool warning_colour = true);
  void set_corner(bool an = true);
  void set_warn(bool an = true);
  void set_thumb(const std::string& img);
  // Shows no picture any more (a row far from the view). (the browser's thumbnails)
  void drop_thumb();
  void set_sub(const std::string& text);  // the browser, when the row is first built
  bool sub_later() const { return _details.sub_later; }  // the summary is still to be asked for
  const std::string& thumb() const { return _img; }    // the picture shown ("" = none)
  void set_selected(bool an);
  // The clip of this row is the one in the player (outlined when another row is
  // selected, e.g. after the selected clip could not be read).
  void set_loaded(bool an);

  // Read back by the browser's thumbnail pass (and tests).
  bool warn() const { return _warn; }
  // Whether a mark (even an empty one) was given. (the browser's marks pass)
  bool marked() const { return _mark_state.has_value(); }
  // Whether the row has a thumbnail holder. (the browser's thumbnails; tests)
  bool hat_holder() const { return !is_folder && _details.with_thumb; }

  int index;
  std::string path;
  bool is_folder;

 private:
  void bind(const tk::Widget& w) const;
  void background(const std::string& colour) const;
  void apply_mark();
  void fit_name(int width);  // the name label's text for a column `width` px wide
  void apply_corner();
  void apply_warn();
  void apply_selection();

  tk::Widget _list;
  Details _details;
  std::string _bindtag;
  tk::Widget _frame;                   // rounded frame (empty until built)
  tk::Widget _column;                  // name over summary and mark
  std::string _img;                    // image shown ("" = none)
  std::optional<ThumbHolder> _holder;  // clip rows with thumbnails only
  tk::Widget _icon;                    // folder symbol or film strip
  bool _warn = false;
  tk::Widget _warning_icon;
  bool _corner_on = false;
  tk::Widget _corner_icon;
  std::optional<std::pair<std::string, bool>> _mark_state;
  tk::Widget _namelbl, _sub, _mark;
  bool _mark_visible = false;
  bool _selected = false;
  bool _loaded = false;
  int _height = 0;
  // Lives as long as the row; the widgets' bindings hold it weakly, since the
  // widgets may outlive the row when the list drops its rows.
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace vistrel
