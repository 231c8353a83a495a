// One row of the clip list: symbol or thumbnail, name, summary and mark.
#include "vistrel/browser/clip_row.h"

#include "tk/themed.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/base/tooltip.h"

namespace vistrel {

namespace {

constexpr const char* FOLDER_FRONT = "#7BA7D7";
constexpr const char* FOLDER_BACK = "#5A87B8";
constexpr const char* STRIP_BODY = "#D8A93B";
constexpr const char* MARK_FONT = "Helvetica 9 bold";
constexpr int MARK_H = 15;
constexpr int MARK_RADIUS = 5;

// Runs a widget call and ignores a window that is already gone.
template <class F>
void still(const tk::Widget& w, F&& f) {
  if (!w) return;
  try {
    f();
  } catch (const tk::Error&) {
  }
}

// A Tcl pair such as a -padx value "left right".
std::vector<std::string> pair(int a, int b) { return {std::to_string(a), std::to_string(b)}; }

}  // namespace

ClipRow::ClipRow(const tk::Widget& list, Details details, std::string bindtag)
    : index(details.index),
      path(details.path),
      is_folder(details.is_folder),
      _list(list),
      _details(std::move(details)),
      _bindtag(std::move(bindtag)) {}

const tk::Widget& ClipRow::build() {
  if (_frame) return _frame;
  tk::Interp& ip = *_list.ip;
  const tk::Theme& t = ip.theme;
  const std::string fill = _selected ? t.card_selected : t.card;
  tk::FrameOptions fo;
  fo.fill = fill;
  fo.outline = _selected || _loaded ? t.accent : t.border;
  fo.border_width = 1;
  fo.radius = 8;
  _frame = tk::rounded_frame(_list, fo);
  bind(_frame);
  bind(tk::Widget{&ip, _frame.path + ".bg"});  // the frame's drawing canvas

  if (is_folder) {
    _icon = folder_icon(_frame, fill, FOLDER_FRONT, FOLDER_BACK, 24, 18);
    _icon.pack("-side", "left", "-padx", pair(8 + 4, 12), "-pady", 6);
    bind(_icon);
  } else if (_details.with_thumb) {
    _holder = thumb_holder(_frame, _warn ? std::string() : _img, THUMB, fill);
    _holder->frame.pack("-side", "left", "-padx", pair(8, 10), "-pady", 6);
    bind(_holder->frame);
    bind(_holder->picture);
  } else {
    _icon = strip_icon(_frame, fill, STRIP_BODY, t.card, 22, 16);
    _icon.pack("-side", "left", "-padx", pair(8 + 6, 14), "-pady", 6);
    bind(_icon);
  }

  _column = tk::make(_frame, "frame", "-background", fill, "-borderwidth", 0, "-highlightthickness", 0);
  _column.pack("-side", "left", "-fill", "x", "-expand", 1, "-padx", pair(0, 8), "-pady", 6);
  bind(_column);
  // Two pixels above and below: the font fontconfig gives for Helvetica reports an
  // ascent below its accented capitals, and without them "Ä" shows as "A".
  _namelbl = tk::make(_column, "label", "-text", _details.name, "-foreground", t.text, "-background", fill, "-font",
                      is_folder ? "Helvetica 13 bold" : "Helvetica 13", "-anchor", "w", "-borderwidth", 0,
                      "-highlightthickness", 0, "-padx", 0, "-pady", 2);
  _namelbl.grid("-row", 0, "-column", 0, "-columnspan", 2, "-sticky", "w");
  bind(_namelbl);
  set_tooltip(_namelbl, _details.name);
  // A name wider than its column ends in "…" before its extension.
  _column.bind("<Configure>", [this, alive = std::weak_ptr<int>(_alive)](tk::Event& e) {
    if (!alive.expired()) fit_name(e.width);
  });
  _sub = tk::make(_column, "label", "-text", _details.sub, "-foreground", t.dim, "-background", fill, "-font",
                  "Helvetica 11", "-anchor", "w", "-borderwidth", 0, "-highlightthickness", 0, "-padx", 0, "-pady", 0);
  _sub.grid("-row", 1, "-column", 0, "-sticky", "w");
  bind(_sub);
  ip.call("grid", "anchor", _column.path, "w");

  // State given before the widgets existed.
  if (_warn) apply_warn();
  if (_corner_on) apply_corner();
  if (_mark_state && !_mark_state->first.empty()) apply_mark();
  return _frame;
}

void ClipRow::release() {
  destroy();
  _frame = {};
  _column = {};
  _holder.reset();
  _icon = {};
  _warning_icon = {};
  _corner_icon = {};
  _namelbl = {};
  _sub = {};
  _mark = {};
  _mark_visible = false;
  _height = 0;
}

void ClipRow::set_sub(const std::string& text) {
  _details.sub = text;
  _details.sub_later = false;
  still(_sub, [&] { _sub.configure("-text", text); });
}

void ClipRow::drop_thumb() {
  if (_img.empty()) return;
  _img.clear();
  if (!_holder) return;
  still(_holder->picture, [&] { _holder->picture.configure("-image", ""); });
}

void ClipRow::fit_name(int width) {
  still(_namelbl, [&] {
    tk::Interp& ip = *_namelbl.ip;
    const std::string font = _namelbl.cget("-font");
    const std::string text = name_to_fit(
        _details.name, [&](const std::string& t) { return static_cast<int>(ip.call_int("font", "measure", font, t)); },
        width);
    if (_namelbl.cget("-text") != text) _namelbl.configure("-text", text);
  });
}

void ClipRow::fix_height(int px) {
  if (!_frame || px <= 0 || px == _height) return;
  _height = px;
  still(_frame, [&] {
    _frame.configure("-height", px);
    _frame.ip->call("pack", "propagate", _frame.path, 0);
  });
}

void ClipRow::bind(const tk::Widget& w) const {
  tk::Interp& ip = *w.ip;
  std::vector<std::string> tags = ip.call_list("bindtags", w.path);
  tags.insert(tags.begin() + std::min<std::size_t>(1, tags.size()), _bindtag);
  ip.call("bindtags", w.path, tags);
}

void ClipRow::destroy() {
  still(_frame, [&] {
    if (_frame.exists()) _frame.destroy();
  });
}

void ClipRow::apply_mark() {
  still(_frame, [&] {
    tk::Interp& ip = *_frame.ip;
    const std::string& text = _mark_state ? _mark_state->first : std::string();
    if (text.empty()) {
      if (_mark && _mark_visible) ip.call("grid", "forget", _mark.path);
      _mark_visible = false;
      return;
    }
    const tk::Theme& t = ip.theme;
    const bool warning_colour = _mark_state->second;
    const std::string shown = " " + text + " ";
    const long long width = ip.call_int("font", "measure", MARK_FONT, shown) + 2;
    const std::string behind = _selected ? t.card_selected : t.card;
    if (!_mark) {
      _mark = tk::make(_column, "canvas", "-height", MARK_H, "-width", width, "-background", behind, "-borderwidth", 0,
                       "-highlightthickness", 0, "-takefocus", 0);
      bind(_mark);
    }
    _mark.configure("-width", width, "-background", behind);
    _mark.call("delete", "all");
    std::vector<std::string> pts;
    for (double p : tk::rounded_rect_points(0, 0, static_cast<double>(width), MARK_H, MARK_RADIUS))
      pts.push_back(std::to_string(p));
    _mark.call("create", "polygon", pts, "-fill", warning_colour ? t.mark : t.trough, "-outline", "", "-width", 0);
    _mark.call("create", "text", static_cast<double>(width) / 2, MARK_H / 2.0, "-text", shown, "-fill",
               warning_colour ? t.bg : t.dim, "-font", MARK_FONT, "-anchor", "center");
    if (!_mark_visible) {
      _mark.grid("-row", 1, "-column", 1, "-sticky", "w", "-padx", pair(8, 0));
      _mark_visible = true;
    }
  });
}

void ClipRow::set_mark(const std::string& text, bool warning_colour) {
  const std::pair<std::string, bool> stand{text, warning_colour};
  // The marks pass sets every row every three seconds: repeats cost nothing.
  if (_mark_state == stand) return;
  _mark_state = stand;
  if (_frame) apply_mark();
}

void ClipRow::apply_corner() {
  if (!_holder) return;
  still(_holder->frame, [&] {
    tk::Interp& ip = *_holder->frame.ip;
    if (_corner_on) {
      if (!_corner_icon) {
        _corner_icon = warn_corner(_holder->frame, 20, 17);
        bind(_corner_icon);
      }
      _corner_icon.place("-relx", 1.0, "-rely", 1.0, "-x", -2, "-y", -2, "-anchor", "se");
      ip.call("raise", _corner_icon.path);
    } else if (_corner_icon) {
      ip.call("place", "forget", _corner_icon.path);
    }
  });
}

void ClipRow::set_corner(bool an) {
  if (!hat_holder() || an == _corner_on) return;
  _corner_on = an;
  if (_frame) apply_corner();
}

void ClipRow::apply_warn() {
  if (!_holder) return;
  still(_holder->frame, [&] {
    tk::Interp& ip = *_holder->frame.ip;
    if (_warn) {
      ip.call("pack", "forget", _holder->picture.path);
      if (!_warning_icon) {
        _warning_icon =
            warn_icon(_holder->frame, _selected ? ip.theme.card_selected : ip.theme.card, THUMB.first, THUMB.second);
        bind(_warning_icon);
      }
      _warning_icon.place("-x", 0, "-y", 0, "-relwidth", 1.0, "-relheight", 1.0);
    } else {
      if (_warning_icon) ip.call("place", "forget", _warning_icon.path);
      if (!_img.empty()) _holder->picture.configure("-image", _img);
      _holder->picture.pack("-fill", "both", "-expand", 1);
    }
    if (_corner_on && _corner_icon) ip.call("raise", _corner_icon.path);
  });
}

void ClipRow::set_warn(bool an) {
  if (!hat_holder() || an == _warn) return;
  _warn = an;
  if (_frame) apply_warn();
}

void ClipRow::set_thumb(const std::string& img) {
  if (_warn || !hat_holder() || img.empty() || img == _img) return;
  _img = img;
  if (!_holder) return;  // shown when the row is built
  still(_holder->picture, [&] {
    _holder->picture.configure("-image", img);
    if (_corner_on && _corner_icon) _holder->frame.ip->call("raise", _corner_icon.path);
  });
}

void ClipRow::background(const std::string& colour) const {
  for (const tk::Widget* w : {&_column, &_namelbl, &_sub, &_icon, &_warning_icon, &_mark}) {
    if (*w) still(*w, [&] { w->configure("-background", colour); });
  }
  if (_holder) {
    still(_holder->frame, [&] { _holder->frame.configure("-background", colour); });
    still(_holder->picture, [&] { _holder->picture.configure("-background", colour); });
  }
}

void ClipRow::apply_selection() {
  still(_frame, [&] {
    tk::Interp& ip = *_frame.ip;
    const tk::Theme& t = ip.theme;
    if (tk::Themed* th = ip.themed(_frame.path)) {
      th->set_option("-fill", _selected ? t.card_selected : t.card);
      th->set_option("-outline", _selected || _loaded ? t.accent : t.border);
    }
    background(_selected ? t.card_selected : t.card);
  });
}

void ClipRow::set_selected(bool an) {
  if (an == _selected) return;
  _selected = an;
  if (_frame) apply_selection();
}

void ClipRow::set_loaded(bool an) {
  if (an == _loaded) return;
  _loaded = an;
  if (_frame) apply_selection();
}

}  // namespace vistrel
