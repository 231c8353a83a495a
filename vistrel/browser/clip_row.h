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

// What a row's widgets look like: a folder symbol, a thumbnail holder, or a film strip.
enum class RowKind { folder, picture, strip };

// The widgets of one row and what they show. A row that leaves the list's window
// hands them to a row of the same kind that enters; that row changes only what
// differs (texts, picture, mark, colours), so paging through thousands of rows
// makes no new windows. Held by at most one row at a time, or by the list's spares.
struct RowWidgets {
  RowKind kind = RowKind::strip;
  tk::Widget frame;                    // rounded frame: what the list arranges
  tk::Widget column;                   // name over summary and mark
  tk::Widget namelbl, sub, mark;       // mark: made with the first mark
  std::optional<ThumbHolder> holder;   // picture rows only
  tk::Widget icon;                     // folder symbol or film strip
  tk::Widget warning_icon, corner_icon;  // made when first needed
  // The full name the label shortens to its column's width; read by the column's
  // <Configure> binding and by the label's tooltip, so a new owner only sets it.
  std::shared_ptr<std::string> full_name = std::make_shared<std::string>();
  // What the widgets show now, so that a new owner changes only what differs.
  std::string sub_text;
  std::string img;  // picture in the holder ("" = none)
  bool warn = false;
  bool corner = false;
  std::optional<std::pair<std::string, bool>> mark_state;  // mark drawn (text, warning colour)
  std::string mark_behind;                                 // the colour the mark was drawn on
  bool mark_visible = false;
  bool selected = false;
  bool loaded = false;
  int height = 0;
};

// A row keeps its whole state (name, summary, picture, warnings, mark, selection)
// in itself and gets widgets only while the list arranges it, so a folder of
// thousands of clips costs a few small objects and the widgets of the rows shown.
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
  // clicks and the wheel on all rows. Made by the browser as it fills the list
  // (any thread: making a row touches no window).
  ClipRow(const tk::Widget& list, Details details, std::string bindtag);
  ClipRow(const ClipRow&) = delete;
  ClipRow& operator=(const ClipRow&) = delete;

  RowKind kind() const;
  // Takes `spare` (widgets of this kind another row gave up; made anew when empty
  // or of another kind) and makes it show this row's state; answers the outer
  // frame, which is what the list arranges. A row that has widgets keeps them.
  // (the browser's list)
  const tk::Widget& build(std::unique_ptr<RowWidgets> spare = nullptr);
  bool built() const { return static_cast<bool>(_w); }  // the browser's list; tests
  // The outer frame (empty until built). (the browser's list and marks; tests)
  const tk::Widget& widget() const { return _w ? _w->frame : _none; }
  // Gives up the widgets, still arranged where they were, and keeps the state;
  // `build` takes them or others. (the browser, for rows that leave the window)
  std::unique_ptr<RowWidgets> detach() { return std::move(_w); }
  void destroy();  // the browser, for widgets it keeps no more; tests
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
  std::unique_ptr<RowWidgets> make_widgets() const;
  void bind(const tk::Widget& w) const;
  // Each brings the widgets to the row's state, changing only what differs.
  void apply_name();
  void apply_sub();
  void apply_picture();
  void apply_mark();
  void apply_corner();
  void apply_warn();
  void apply_selection();

  tk::Widget _list;
  Details _details;
  std::string _bindtag;
  std::unique_ptr<RowWidgets> _w;  // empty while the row is not arranged
  std::string _img;                // image shown ("" = none)
  bool _warn = false;
  bool _corner_on = false;
  std::optional<std::pair<std::string, bool>> _mark_state;
  bool _selected = false;
  bool _loaded = false;
  static inline const tk::Widget _none{};
};

}  // namespace vistrel
