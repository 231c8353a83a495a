// One row of the clip list: symbol or thumbnail, name, summary and mark.
#include "vistrel/browser/clip_row.h"

#include "tk/themed.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/base/tooltip.h"

namespace vistrel {

namespace {

// Keeps one list row's state apart from the Tk widgets that show it. Setters store a value and
// then call the matching apply step, which does nothing until build has given the row widgets, so
// state can be set before there is a window. build takes a spare set of the same kind or makes a
// new one, then runs the apply steps in a fixed order. Each step compares the row's state with
// what RowWidgets records as shown and touches Tk only for a difference; without that record a
// reused set would keep another row's look.
constexpr const char* FOLDER_FRONT = "#7BA7D7";
constexpr const char* FOLDER_BACK = "#5A87B8";
constexpr const char* STRIP_BODY = "#D8A93B";
constexpr const char* MARK_FONT = "Helvetica 9 bold";
constexpr int MARK_H = 15;
constexpr int MARK_RADIUS = 5;

// Runs a widget call and ignores a window that is already gone.
template <class F>
void still(const tk::Widget& w, F&& f) {
  // An empty widget is skipped, and only tk::Error is swallowed; other exceptions reach the
  // caller. An error ends f where it happened, so later calls in the same f do not run.
  if (!w) return;
  try {
    f();
  } catch (const tk::Error&) {
  }
}

// The name label's text for a column `width` px wide.
void fit_name(const tk::Widget& label, const std::string& name, int width) {
  still(label, [&] {
    tk::Interp& ip = *label.ip;
    const std::string font = label.cget("-font");
    // Measures in the label's own font, so the bold folder names are shortened by their real
    // width.
    const std::string text = name_to_fit(
        name, [&](const std::string& t) { return static_cast<int>(ip.call_int("font", "measure", font, t)); }, width);
    if (label.cget("-text") != text) label.configure("-text", text);
  });
}

// A Tcl pair such as a -padx value "left right".
std::vector<std::string> pair(int a, int b) { return {std::to_string(a), std::to_string(b)}; }

}  // namespace

// The public copies are read from `details` before it is moved into _details. Members initialise
// in the order the class declares them, so index, path and is_folder must stay declared above
// _details.
ClipRow::ClipRow(const tk::Widget& list, Details details, std::string bindtag)
    : index(details.index),
      path(details.path),
      is_folder(details.is_folder),
      _list(list),
      _details(std::move(details)),
      _bindtag(std::move(bindtag)) {}

RowKind ClipRow::kind() const {
  if (is_folder) return RowKind::folder;
  return _details.with_thumb ? RowKind::picture : RowKind::strip;
}

// Builds the look of an unselected, unmarked row without a picture, which is what a fresh
// RowWidgets records. Name and summary are set and recorded here, so the apply steps in build find
// only the remaining state to change.
std::unique_ptr<RowWidgets> ClipRow::make_widgets() const {
  tk::Interp& ip = *_list.ip;
  const tk::Theme& t = ip.theme;
  auto w = std::make_unique<RowWidgets>();
  w->kind = kind();
  const std::string& fill = t.card;
  tk::FrameOptions fo;
  fo.fill = fill;
  fo.outline = t.border;
  fo.border_width = 1;
  fo.radius = 8;
  w->frame = tk::rounded_frame(_list, fo);
  bind(w->frame);
  bind(tk::Widget{&ip, w->frame.path + ".bg"});  // the frame's drawing canvas

  if (w->kind == RowKind::folder) {
    w->icon = folder_icon(w->frame, fill, FOLDER_FRONT, FOLDER_BACK, 24, 18);
    w->icon.pack("-side", "left", "-padx", pair(8 + 4, 12), "-pady", 6);
    bind(w->icon);
  } else if (w->kind == RowKind::picture) {
    // Starts without an image; apply_picture sets it once build owns the widgets.
    w->holder = thumb_holder(w->frame, std::string(), THUMB, fill);
    w->holder->frame.pack("-side", "left", "-padx", pair(8, 10), "-pady", 6);
    bind(w->holder->frame);
    bind(w->holder->picture);
  } else {
    w->icon = strip_icon(w->frame, fill, STRIP_BODY, t.card, 22, 16);
    w->icon.pack("-side", "left", "-padx", pair(8 + 6, 14), "-pady", 6);
    bind(w->icon);
  }

  w->column = tk::make(w->frame, "frame", "-background", fill, "-borderwidth", 0, "-highlightthickness", 0);
  w->column.pack("-side", "left", "-fill", "x", "-expand", 1, "-padx", pair(0, 8), "-pady", 6);
  bind(w->column);
  // Two pixels above and below: the font fontconfig gives for Helvetica reports an
  // ascent below its accented capitals, and without them "Ä" shows as "A".
  *w->full_name = _details.name;
  w->namelbl = tk::make(w->column, "label", "-text", _details.name, "-foreground", t.text, "-background", fill,
                        "-font", is_folder ? "Helvetica 13 bold" : "Helvetica 13", "-anchor", "w", "-borderwidth", 0,
                        "-highlightthickness", 0, "-padx", 0, "-pady", 2);
  w->namelbl.grid("-row", 0, "-column", 0, "-columnspan", 2, "-sticky", "w");
  bind(w->namelbl);
  set_tooltip(w->namelbl, std::shared_ptr<const std::string>(w->full_name));
  // A name wider than its column ends in "…" before its extension; the binding
  // reads the name of whichever row holds the widgets.
  w->column.bind("<Configure>", [name = w->full_name, label = w->namelbl](tk::Event& e) {
    fit_name(label, *name, e.width);
  });
  w->sub_text = _details.sub;
  w->sub = tk::make(w->column, "label", "-text", _details.sub, "-foreground", t.dim, "-background", fill, "-font",
                    "Helvetica 11", "-anchor", "w", "-borderwidth", 0, "-highlightthickness", 0, "-padx", 0, "-pady",
                    0);
  w->sub.grid("-row", 1, "-column", 0, "-sticky", "w");
  bind(w->sub);
  ip.call("grid", "anchor", w->column.path, "w");
  return w;
}

const tk::Widget& ClipRow::build(std::unique_ptr<RowWidgets> spare) {
  if (_w) return _w->frame;
  // The kind must match because the icon or holder is made once per set and no apply step converts
  // one into another.
  if (spare && spare->kind == kind() && spare->frame.exists())
    _w = std::move(spare);
  else
    _w = make_widgets();
  // The state the widgets show may be another row's: only what differs changes.
  apply_name();
  apply_sub();
  // Selection comes before the warning because apply_warn picks a new icon's background from the
  // colour state recorded here.
  apply_selection();
  apply_warn();
  apply_picture();
  apply_corner();
  apply_mark();
  return _w->frame;
}

void ClipRow::set_sub(const std::string& text) {
  _details.sub = text;
  // Cleared even for an empty text, so the summary counts as delivered and sub_later() turns
  // false.
  _details.sub_later = false;
  apply_sub();
}

void ClipRow::apply_name() {
  if (!_w || *_w->full_name == _details.name) return;
  *_w->full_name = _details.name;
  still(_w->column, [&] {
    // The column keeps its width, so no <Configure> comes: the name is fitted here.
    const long long width = _w->column.winfo_int("width");
    // Tk reports a width of 1 for a window not laid out yet. The full name goes in then, and the
    // <Configure> that follows the layout shortens it.
    if (width > 1)
      fit_name(_w->namelbl, _details.name, static_cast<int>(width));
    else
      _w->namelbl.configure("-text", _details.name);
  });
}

void ClipRow::apply_sub() {
  if (!_w || _w->sub_text == _details.sub) return;
  _w->sub_text = _details.sub;
  still(_w->sub, [&] { _w->sub.configure("-text", _details.sub); });
}

void ClipRow::drop_thumb() {
  if (_img.empty()) return;
  // The image is forgotten even while a warning covers it, so clearing the warning later brings no
  // picture back.
  _img.clear();
  apply_picture();
}

void ClipRow::fix_height(int px) {
  if (!_w || px <= 0 || px == _w->height) return;
  _w->height = px;
  still(_w->frame, [&] {
    // The height holds only with propagation off; otherwise the packed content would set the
    // frame's size again. It is recorded with the widgets, so a reused set of the right height
    // needs no call.
    _w->frame.configure("-height", px);
    _w->frame.ip->call("pack", "propagate", _w->frame.path, 0);
  });
}

// Tk delivers a click to the widget under the pointer, so each child needs the tag itself. It goes
// in second place: with tags {path, Label, ., all} it runs after the widget's own bindings and
// before the class's. Reused widgets keep the tag they were made with, so rows that exchange sets
// must share one bindtag.
void ClipRow::bind(const tk::Widget& w) const {
  tk::Interp& ip = *w.ip;
  std::vector<std::string> tags = ip.call_list("bindtags", w.path);
  tags.insert(tags.begin() + std::min<std::size_t>(1, tags.size()), _bindtag);
  ip.call("bindtags", w.path, tags);
}

// Drops only the widgets; the row's state remains, and a later build shows it again.
void ClipRow::destroy() {
  if (!_w) return;
  still(_w->frame, [&] {
    if (_w->frame.exists()) _w->frame.destroy();
  });
  _w.reset();
}

void ClipRow::apply_mark() {
  if (!_w) return;
  RowWidgets& w = *_w;
  still(w.frame, [&] {
    tk::Interp& ip = *w.frame.ip;
    const std::string& text = _mark_state ? _mark_state->first : std::string();
    if (text.empty()) {
      // The canvas is only taken out of the grid. Its mark_state stays, so the same mark on the
      // same colour returns without a redraw.
      if (w.mark && w.mark_visible) ip.call("grid", "forget", w.mark.path);
      w.mark_visible = false;
      return;
    }
    const tk::Theme& t = ip.theme;
    const std::string& behind = _selected ? t.card_selected : t.card;
    // A set whose mark was never made has no mark_state, so a non-empty text always enters here
    // and w.mark exists by the time it is gridded.
    if (w.mark_state != _mark_state || w.mark_behind != behind) {
      const bool warning_colour = _mark_state->second;
      const std::string shown = " " + text + " ";
      // Two pixels wider than the padded text: a measured 20 gives a 22 px canvas with the text
      // centred at 11, 7.5.
      const long long width = ip.call_int("font", "measure", MARK_FONT, shown) + 2;
      if (!w.mark) {
        w.mark = tk::make(w.column, "canvas", "-height", MARK_H, "-width", width, "-background", behind,
                          "-borderwidth", 0, "-highlightthickness", 0, "-takefocus", 0);
        bind(w.mark);
      }
      w.mark.configure("-width", width, "-background", behind);
      w.mark.call("delete", "all");
      std::vector<std::string> pts;
      for (double p : tk::rounded_rect_points(0, 0, static_cast<double>(width), MARK_H, MARK_RADIUS))
        pts.push_back(std::to_string(p));
      w.mark.call("create", "polygon", pts, "-fill", warning_colour ? t.mark : t.trough, "-outline", "", "-width", 0);
      w.mark.call("create", "text", static_cast<double>(width) / 2, MARK_H / 2.0, "-text", shown, "-fill",
                  warning_colour ? t.bg : t.dim, "-font", MARK_FONT, "-anchor", "center");
      // Recorded after the drawing, so a Tk error on the way leaves the old record and the next
      // apply_mark tries again.
      w.mark_state = _mark_state;
      w.mark_behind = behind;
    }
    if (!w.mark_visible) {
      w.mark.grid("-row", 1, "-column", 1, "-sticky", "w", "-padx", pair(8, 0));
      w.mark_visible = true;
    }
  });
}

void ClipRow::set_mark(const std::string& text, bool warning_colour) {
  const std::pair<std::string, bool> stand{text, warning_colour};
  // The marks pass sets every row every three seconds: repeats cost nothing.
  if (_mark_state == stand) return;
  _mark_state = stand;
  apply_mark();
}

void ClipRow::apply_corner() {
  if (!_w || !_w->holder || _w->corner == _corner_on) return;
  RowWidgets& w = *_w;
  w.corner = _corner_on;
  still(w.holder->frame, [&] {
    tk::Interp& ip = *w.holder->frame.ip;
    if (_corner_on) {
      if (!w.corner_icon) {
        w.corner_icon = warn_corner(w.holder->frame, 20, 17);
        bind(w.corner_icon);
      }
      // Sits 2 px inside the lower right corner: in a 76 by 43 holder the 20 by 17 icon covers x
      // 54 to 74 and y 24 to 41.
      w.corner_icon.place("-relx", 1.0, "-rely", 1.0, "-x", -2, "-y", -2, "-anchor", "se");
      ip.call("raise", w.corner_icon.path);
    } else if (w.corner_icon) {
      ip.call("place", "forget", w.corner_icon.path);
    }
  });
}

void ClipRow::set_corner(bool an) {
  if (!hat_holder() || an == _corner_on) return;
  _corner_on = an;
  apply_corner();
}

void ClipRow::apply_warn() {
  if (!_w || !_w->holder || _w->warn == _warn) return;
  RowWidgets& w = *_w;
  w.warn = _warn;
  still(w.holder->frame, [&] {
    tk::Interp& ip = *w.holder->frame.ip;
    if (_warn) {
      // The holder does not propagate its content's size, so it stays 76 by 43 while the picture
      // is unpacked.
      ip.call("pack", "forget", w.holder->picture.path);
      if (!w.warning_icon) {
        w.warning_icon = warn_icon(w.holder->frame, w.selected ? ip.theme.card_selected : ip.theme.card,
                                   THUMB.first, THUMB.second);
        bind(w.warning_icon);
      }
      w.warning_icon.place("-x", 0, "-y", 0, "-relwidth", 1.0, "-relheight", 1.0);
    } else {
      if (w.warning_icon) ip.call("place", "forget", w.warning_icon.path);
      w.holder->picture.pack("-fill", "both", "-expand", 1);
    }
    // A warning icon made after the corner icon stacks above it, so the corner has to be raised
    // again.
    if (w.corner && w.corner_icon) ip.call("raise", w.corner_icon.path);
  });
}

void ClipRow::set_warn(bool an) {
  if (!hat_holder() || an == _warn) return;
  _warn = an;
  apply_warn();
  // apply_warn swaps the widgets; this empties the label under a warning and puts _img back when
  // it ends.
  apply_picture();
}

void ClipRow::apply_picture() {
  if (!_w || !_w->holder) return;
  RowWidgets& w = *_w;
  // A warned row shows no picture; the holder's label keeps none meanwhile.
  const std::string& want = _warn ? std::string() : _img;
  if (w.img == want) return;
  w.img = want;
  still(w.holder->picture, [&] {
    w.holder->picture.configure("-image", want);
    if (w.corner && w.corner_icon) w.holder->frame.ip->call("raise", w.corner_icon.path);
  });
}

void ClipRow::set_thumb(const std::string& img) {
  // A picture offered during a warning is not stored, so the caller has to offer it again
  // afterwards.
  if (_warn || !hat_holder() || img.empty() || img == _img) return;
  _img = img;
  apply_picture();
}

void ClipRow::apply_selection() {
  if (!_w || (_w->selected == _selected && _w->loaded == _loaded)) return;
  RowWidgets& w = *_w;
  // Taken before the record is overwritten. A change of _loaded alone touches just the outline:
  // loaded but unselected gives the accent outline on the plain card colour.
  const bool colour_changes = w.selected != _selected;
  w.selected = _selected;
  w.loaded = _loaded;
  still(w.frame, [&] {
    tk::Interp& ip = *w.frame.ip;
    const tk::Theme& t = ip.theme;
    const std::string& fill = _selected ? t.card_selected : t.card;
    if (tk::Themed* th = ip.themed(w.frame.path)) {
      th->set_option("-fill", fill);
      th->set_option("-outline", _selected || _loaded ? t.accent : t.border);
    }
    if (!colour_changes) return;
    // Each widget has its own still, so one that is gone does not keep the others from being
    // recoloured. The corner icon is left out because its background is the trough colour, not the
    // row's.
    for (const tk::Widget* x : {&w.column, &w.namelbl, &w.sub, &w.icon, &w.warning_icon, &w.mark}) {
      if (*x) still(*x, [&] { x->configure("-background", fill); });
    }
    if (w.holder) {
      still(w.holder->frame, [&] { w.holder->frame.configure("-background", fill); });
      still(w.holder->picture, [&] { w.holder->picture.configure("-background", fill); });
    }
  });
  // The mark is drawn on the row's colour.
  if (colour_changes) apply_mark();
}

void ClipRow::set_selected(bool an) {
  if (an == _selected) return;
  _selected = an;
  apply_selection();
}

void ClipRow::set_loaded(bool an) {
  if (an == _loaded) return;
  _loaded = an;
  apply_selection();
}

}  // namespace vistrel
