// The clip list: building the rows, arranging only those near the visible part,
// scrolling, and the selection.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <sys/stat.h>

#include "vistrel/browser/browser.h"
#include "vistrel/browser/player_for_browser.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/routes_logic.h"
#include "vistrel/base/palette.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/browser/clip_row.h"

namespace vistrel {

namespace {

// Every widget of every row carries this tag; one binding serves all rows.
constexpr const char* ROWS_TAG = "VistrelRow";

// Calls `pack <verb> w1 w2 …` in one go (nothing for an empty list).
void pack_many(tk::Interp& ip, const char* verb, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::vector<Tcl_Obj*> objv;
  objv.reserve(paths.size() + 2);
  objv.push_back(tk::to_obj("pack"));
  objv.push_back(tk::to_obj(verb));
  for (const auto& p : paths) objv.push_back(tk::to_obj(p));
  ip.invoke(objv.data(), objv.size());
}

void pack_row(const tk::Widget& w, const std::string* before = nullptr) {
  if (before)
    w.pack("-fill", "x", "-pady", 2, "-padx", 1, "-before", *before);
  else
    w.pack("-fill", "x", "-pady", 2, "-padx", 1);
}

std::optional<double> file_bytes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<double>(st.st_size);
}

std::string size_text(const std::string& path) {
  const auto bytes = file_bytes(path);
  return bytes ? tavlo_core::human_size(*bytes) : std::string();
}

// Arranges a row before `anchor` and answers the row's path (the next anchor).
std::string pack_row_before(const tk::Widget& w, const std::string& anchor) {
  pack_row(w, &anchor);
  return w.path;
}

// The list's rows live in one frame inside the canvas, and an X window is at most
// 32767 px high: a frame carrying the height of every row (10,000 rows of 50 px)
// wraps and shows a few rows only. So the frame holds just the arranged rows and
// sits on the canvas where they belong, and an invisible item as long as the whole
// list gives the scroll bar its extent.
constexpr const char* EXTENT_TAG = "vistrel_extent";

void place_rows(tk::Interp& ip, const tk::Widget& canvas, int top_px, int total_px) {
  const std::string& c = canvas.path;
  if (ip.call_list(c, "find", "withtag", EXTENT_TAG).empty())
    ip.call(c, "create", "rectangle", 0, 0, 1, 1, "-outline", "", "-fill", "", "-tags", EXTENT_TAG);
  const std::vector<std::string> extent = ip.call_list(c, "coords", EXTENT_TAG);
  if (extent.size() != 4 || std::stod(extent[3]) != static_cast<double>(total_px)) {
    ip.call(c, "coords", EXTENT_TAG, 0, 0, 1, total_px);
    ip.call(c, "configure", "-scrollregion", ip.call(c, "bbox", "all"));
  }
  ip.call(c, "coords", "inner", 0, top_px);
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

void Browser::fill_list() {
  // Only the rows' objects here: each row reads its summary (a folder's counts, a
  // clip's size) when it is first built, so a folder of thousands costs no look
  // at each entry beyond what sorting read.
  RowSet set;
  if (_list.inner.exists()) {
    std::vector<std::string> names;
    names.reserve(_clips.size());
    for (const auto& c : _clips) {
      const auto known = _sorted_names.find(c);
      names.push_back(known != _sorted_names.end() ? known->second : shown_name(c));
    }
    set = _make_rows(_list.inner, _subfolders, _clips, names, _cx.prefs().show_thumbs);
  }
  _sorted_names.clear();
  _show_rows(std::move(set));
}

Browser::RowSet Browser::_make_rows(const tk::Widget& list, const std::vector<std::string>& subfolders,
                                    const std::vector<std::string>& clips, const std::vector<std::string>& names,
                                    bool with_thumb) {
  RowSet set;
  const std::string tag = ROWS_TAG;
  set.rows.reserve(subfolders.size() + clips.size());
  for (const auto& p : subfolders) {
    ClipRow::Details s;
    s.path = p;
    s.is_folder = true;
    s.name = basisname(p).empty() ? p : basisname(p);
    s.sub_later = true;
    set.rows.push_back(std::make_shared<ClipRow>(list, s, tag));
  }
  set.row_of_clip.reserve(clips.size());
  for (std::size_t i = 0; i < clips.size(); ++i) {
    ClipRow::Details s;
    s.index = static_cast<int>(i);
    s.path = clips[i];
    s.with_thumb = with_thumb;
    s.name = i < names.size() ? names[i] : display_name(clips[i]);
    s.sub_later = true;
    set.row_of_clip.emplace(clips[i], set.rows.size());
    set.rows.push_back(std::make_shared<ClipRow>(list, std::move(s), tag));
  }
  return set;
}

void Browser::_show_rows(RowSet set) {
  tk::Interp& ip = _cx.tk();
  const std::string tag = ROWS_TAG;
  // The rows of the level left hand their widgets to the spares; the new level's
  // rows take them.
  _give_widgets(std::vector<std::size_t>(_built_rows.begin(), _built_rows.end()));
  _rows.clear();
  _row_by_path.clear();
  _row_of_clip.clear();
  _built_rows.clear();
  _pictured.clear();
  _orders.clear();
  _urgent.clear();
  _codec_asked.clear();
  _selected_row = -1;
  _loaded_row = -1;
  if (!_list.inner.exists()) return;
  _rows = std::move(set.rows);
  _row_of_clip = std::move(set.row_of_clip);
  if (_index) _select_row(*_index);
  mark_loaded_row();
  // The menus' commands follow the folder's clips at once, not only when a menu opens.
  if (_clips_listed) _clips_listed();

  _row_height = 0;
  _view = {0, 0};
  for (tk::Widget* space : {&_space_top, &_space_bottom}) {
    if (!space->exists()) {
      *space = tk::make(_list.inner, "frame", "-height", 1, "-background", std::string(PANEL), "-borderwidth", 0,
                        "-highlightthickness", 0);
      ip.call("pack", "propagate", space->path, 0);
    }
  }
  if (_rows.empty()) {
    // Nothing to carry: the spacers of the previous level leave the layout.
    pack_many(ip, "forget", {_space_top.path, _space_bottom.path});
    try {
      if (_list.canvas.exists()) place_rows(ip, _list.canvas, 0, 0);
    } catch (const tk::Error&) {
    }
  }
  follow_view(true);

  if (!_rad_bound) {
    _rad_bound = true;
    ip.bind(tag, "<Button-1>", [this](tk::Event& e) { _row_clicked(e.widget); });
    // The layer's own wheel binding scrolls the canvas; this one follows with the
    // arrangement once the scroll has happened.
    auto keep_in_step = [this](tk::Event& e) {
      const std::string& c = _list.canvas.path;
      if (c.empty() || (e.widget != c && e.widget.rfind(c + ".", 0) != 0) || _view_scheduled) return;
      _view_scheduled = true;
      _cx.tk().after_idle([this] {
        _view_scheduled = false;
        try {
          follow_view();
        } catch (...) {
          _cx.log_exception("layout");
        }
      });
    };
    for (const char* seq : {"<MouseWheel>", "<Button-4>", "<Button-5>"}) ip.bind("all", seq, keep_in_step, true);
  }
  try {
    check_marks();
  } catch (...) {
    // the marks pass runs again on its timer
  }
}

int Browser::_measure_row_height() {
  if (_rows.empty()) return 0;
  // The first row, and the first clip row when that is another kind: the taller
  // one sets the height of every row.
  std::vector<std::size_t> samples{0};
  if (_rows.front()->is_folder && !_clips.empty()) samples.push_back(_subfolders.size());
  long long h = 0;
  for (std::size_t i : samples) {
    if (i >= _rows.size()) continue;
    const tk::Widget& w = _build_row(i);
    pack_row(w);
    _cx.tk().update_idletasks();
    h = std::max(h, w.winfo_int("reqheight") + 4);
    _cx.tk().call("pack", "forget", w.path);
  }
  return h > 8 ? static_cast<int>(h) : 0;
}

void Browser::follow_view(bool required) {
  if (_rows.empty()) return;
  tk::Interp& ip = _cx.tk();
  const int n = static_cast<int>(_rows.size());
  try {
    if (!_list.canvas.exists() || !_space_top.exists() || !_space_bottom.exists()) {
      // No canvas to measure: every row arranged, no visible window.
      if (!required && _view == std::pair<int, int>{0, n}) return;
      for (std::size_t i = 0; i < _rows.size(); ++i) pack_row(_build_row(i));
      _view = {0, n};
      return;
    }
    const auto [alt_a, alt_e] = _view;
    const int alt_ende = std::min(alt_e, n);
    if (required) {
      // Out of the layout go the rows of the recorded window (the spacers stay,
      // so that a later incremental step has its anchor).
      std::vector<std::string> weg;
      for (int i = alt_a; i < alt_ende; ++i)
        if (_rows[i]->built()) weg.push_back(_rows[i]->widget().path);
      pack_many(ip, "forget", weg);
      _view = {0, 0};
      if (ip.call("winfo", "manager", _space_bottom.path).empty()) {
        _space_top.pack("-fill", "x");
        _space_bottom.pack("-fill", "x");
      }
    }
    int h = _row_height;
    if (h <= 0) {
      h = _row_height = _measure_row_height();
      if (h <= 0) return;
    }
    const double top = std::max(0.0, ip.call_double(_list.canvas.path, "canvasy", 0));
    const double height = std::max(1.0, static_cast<double>(_list.canvas.winfo_int("height")));
    const auto [first, last] = view_window(top, height, h, n);
    if (!required && std::pair<int, int>{first, last} == _view) return;

    // Rows leaving the window give their widgets to the rows entering it.
    std::vector<std::size_t> leaving;
    for (int i = alt_a; i < alt_ende; ++i)
      if (i < first || i >= last) leaving.push_back(static_cast<std::size_t>(i));
    if (required) {
      _give_widgets(leaving);
      pack_many(ip, "forget", {_space_top.path, _space_bottom.path});
      _space_top.pack("-fill", "x");
      for (int i = first; i < last; ++i) pack_row(_build_row(i));
      _space_bottom.pack("-fill", "x");
    } else {
      _give_widgets(leaving);
      // New rows after the kept ones go before the bottom spacer …
      for (int i = std::max(first, alt_ende); i < last; ++i) pack_row(_build_row(i), &_space_bottom.path);
      // … and new rows before them go in backwards, each before the row after it.
      const int keep_from = std::max(first, alt_a);
      const bool keep_something = keep_from < std::min(last, alt_ende);
      std::string anchor = keep_something ? _rows[keep_from]->widget().path : _space_bottom.path;
      for (int i = std::min(last, alt_a) - 1; i >= first; --i) {
        anchor = pack_row_before(_build_row(i), anchor);
      }
    }
    // The frame starts where its first row belongs (the top spacer's pixel above it).
    place_rows(ip, _list.canvas, first > 0 ? first * h - 1 : 0, n * h + 1);
    _view = {first, last};
  } catch (const tk::Error&) {
    // a destroyed widget: the next tick tries again
    return;
  }
  _after_view_change();
}

std::pair<int, int> Browser::_near_rows() const {
  const int n = static_cast<int>(_rows.size());
  return {std::max(0, _view.first - NEAR_ROWS), std::min(n, _view.second + NEAR_ROWS)};
}

bool Browser::_far(std::size_t row, int distance) const {
  const long long i = static_cast<long long>(row);
  return i < static_cast<long long>(_view.first) - distance || i >= static_cast<long long>(_view.second) + distance;
}

void Browser::_after_view_change() {
  // Work for rows that went far away is withdrawn: waiting orders, waiting codec
  // queries, pictures, widgets. Each set holds only rows that were near, so this
  // costs what is near, not what the folder holds.
  for (auto it = _orders.begin(); it != _orders.end();) {
    if (!_far(it->second, DROP_ROWS)) {
      ++it;
      continue;
    }
    if (_thumb_maker) _thumb_maker->forget({"clip", it->first});
    if (it->second < _rows.size()) _thumb_attempts.erase(_rows[it->second]->path);
    _urgent.erase(it->first);
    it = _orders.erase(it);
  }
  for (auto it = _codec_asked.begin(); it != _codec_asked.end();) {
    if (!_far(*it, DROP_ROWS)) {
      ++it;
      continue;
    }
    if (*it < _rows.size()) _routes.withdraw_codec_query(_rows[*it]->path);
    it = _codec_asked.erase(it);
  }
  for (auto it = _pictured.begin(); it != _pictured.end();) {
    if (!_far(it->first, DROP_ROWS)) {
      ++it;
      continue;
    }
    if (it->first < _rows.size()) _rows[it->first]->drop_thumb();
    it = _pictured.erase(it);
  }
  // Rows outside the window (built to be measured or by a caller) keep no widgets.
  std::vector<std::size_t> outside;
  for (std::size_t i : _built_rows)
    if (static_cast<int>(i) < _view.first || static_cast<int>(i) >= _view.second) outside.push_back(i);
  _give_widgets(outside);
  // The rows just arranged get their marks and their orders at once.
  try {
    _mark_arranged();
  } catch (...) {
    _cx.log_exception("preview marks");
  }
  if (_thumb_maker && _cx.prefs().show_thumbs)
    for (int i = _view.first; i < _view.second; ++i) {
      const auto& r = _rows[static_cast<std::size_t>(i)];
      if (!r->is_folder && r->thumb().empty() && !_thumb_attempts.contains(r->path)) _thumb_step(i, true);
    }
}

void Browser::_show_row(int number) {
  const int h = _row_height;
  if (!_list.canvas.exists() || h <= 0 || _rows.empty()) return;
  const double top = std::max(0.0, _cx.tk().call_double(_list.canvas.path, "canvasy", 0));
  const double height = std::max(1.0, static_cast<double>(_list.canvas.winfo_int("height")));
  if (auto fraction = show_row_fraction(number, h, static_cast<int>(_rows.size()), top, height))
    _list.canvas.call("yview", "moveto", *fraction);
  follow_view();
}

bool Browser::_list_to_top() {
  if (!_list.canvas.exists()) {
    std::cerr << "Liste: kein Bildlauf gefunden\n";
    return false;
  }
  try {
    _list.canvas.call("yview", "moveto", 0.0);
    follow_view(true);
    return true;
  } catch (const tk::Error&) {
    return false;
  }
}

std::string Browser::_row_summary(const ClipRow& r) const {
  // The clips the list would show on entering: media and web files alike.
  if (r.is_folder) return folder_row(clips_in_folder(r.path), tavlo_core::count_content(r.path).folders);
  const auto place = _places.find(r.path);
  if (place == _places.end()) return size_text(r.path);
  const bool pieces_listed = _any_piece_listed(place->second);
  // A recording that stands once: the size of all its files.
  std::string size = size_text(r.path);
  if (!pieces_listed) {
    double bytes = 0.0;
    for (const auto& f : _recording_files.at(place->second.first)) bytes += file_bytes(f).value_or(0.0);
    size = tavlo_core::human_size(bytes);
  }
  const std::string piece = piece_text(place->second, pieces_listed);
  return size.empty() ? piece : size + " \u00B7 " + piece;
}

bool Browser::_any_piece_listed(const tavlo_core::PiecePlace& place) const {
  const auto files = _recording_files.find(place.first);
  if (files == _recording_files.end()) return false;
  for (std::size_t k = 1; k < files->second.size(); ++k)
    if (_row_of_clip.contains(files->second[k])) return true;
  return false;
}

std::string Browser::_hidden_first(const std::string& path) const {
  if (_row_of_clip.contains(path)) return {};
  const auto place = _places.find(path);
  return place == _places.end() ? std::string() : place->second.first;
}

std::optional<int> Browser::_clip_row_of(const std::string& path) const {
  auto it = _row_of_clip.find(path);
  if (it == _row_of_clip.end()) {
    const std::string first = _hidden_first(path);
    if (first.empty()) return std::nullopt;
    it = _row_of_clip.find(first);
    if (it == _row_of_clip.end()) return std::nullopt;
  }
  const int i = _rows[it->second]->index;
  return i >= 0 ? std::optional<int>(i) : std::nullopt;
}

std::vector<std::string> Browser::all_clips() const {
  std::vector<std::string> all;
  all.reserve(_clips.size() + _places.size());
  for (const auto& c : _clips) {
    all.push_back(c);
    const auto files = _recording_files.find(c);
    if (files == _recording_files.end()) continue;
    for (std::size_t k = 1; k < files->second.size(); ++k)
      if (!_row_of_clip.contains(files->second[k]) && !files->second[k].empty()) all.push_back(files->second[k]);
  }
  return all;
}

const tk::Widget& Browser::_build_row(std::size_t i) {
  ClipRow& r = *_rows.at(i);
  if (!r.built()) {
    if (r.sub_later()) r.set_sub(_row_summary(r));
    // The latest spare of the row's kind (the others may go when the spares are too many).
    std::unique_ptr<RowWidgets> spare;
    for (auto it = _spare_rows.rbegin(); it != _spare_rows.rend(); ++it) {
      if ((*it)->kind != r.kind()) continue;
      spare = std::move(*it);
      _spare_rows.erase(std::next(it).base());
      break;
    }
    r.build(std::move(spare));
    _row_by_path[r.widget().path] = i;
    _built_rows.insert(i);
  }
  // Rows arranged before the measurement keep their own height until then.
  if (_row_height > 4) r.fix_height(_row_height - 4);
  return r.widget();
}

void Browser::_give_widgets(const std::vector<std::size_t>& rows) {
  std::vector<std::string> arranged;
  for (std::size_t i : rows)
    if (i < _rows.size() && _rows[i]->built()) arranged.push_back(_rows[i]->widget().path);
  try {
    pack_many(_cx.tk(), "forget", arranged);
  } catch (const tk::Error&) {
    // a window already gone: it is dropped below
  }
  for (std::size_t i : rows) {
    if (i >= _rows.size()) continue;
    _built_rows.erase(i);
    if (!_rows[i]->built()) continue;
    _row_by_path.erase(_rows[i]->widget().path);
    std::unique_ptr<RowWidgets> w = _rows[i]->detach();
    const auto same_kind = std::count_if(_spare_rows.begin(), _spare_rows.end(),
                                         [&](const auto& s) { return s->kind == w->kind; });
    if (static_cast<std::size_t>(same_kind) < SPARE_ROWS && w->frame.exists()) {
      _spare_rows.push_back(std::move(w));
      continue;
    }
    try {
      if (w->frame.exists()) w->frame.destroy();
    } catch (const tk::Error&) {
    }
  }
}

void Browser::_row_clicked(const std::string& widget) {
  const std::string& inside = _list.inner.path;
  if (inside.empty() || widget.rfind(inside + ".", 0) != 0) return;
  const auto ende = widget.find('.', inside.size() + 1);
  const auto it = _row_by_path.find(widget.substr(0, ende));
  if (it == _row_by_path.end() || it->second >= _rows.size()) return;
  // Copies: entering a folder destroys the rows.
  const std::shared_ptr<ClipRow> r = _rows[it->second];
  if (r->is_folder)
    enter_folder(r->path);
  else
    select_clip(r->index);
}

void Browser::mark_loaded_row() {
  std::string loaded;
  if (const auto& project = _player_view.project()) {
    loaded = project->media_path;
    if (_routes.is_preview() && !_routes.preview_source().empty()) loaded = _routes.preview_source();
  }
  int row = -1;
  if (!loaded.empty()) {
    // A piece of a recording the list shows once: the recording's row.
    std::optional<int> clip = _clip_row_of(loaded);
    if (!clip) clip = _clip_row_of(abs_path(loaded));
    if (clip) row = static_cast<int>(_subfolders.size()) + *clip;
  }
  if (row == _loaded_row) return;
  if (_loaded_row >= 0 && _loaded_row < static_cast<int>(_rows.size())) _rows[_loaded_row]->set_loaded(false);
  _loaded_row = row;
  if (row >= 0) _rows[row]->set_loaded(true);
}

void Browser::_select_row(int i) {
  const int row = i >= 0 && i < static_cast<int>(_clips.size()) ? static_cast<int>(_subfolders.size()) + i : -1;
  if (row == _selected_row) return;
  if (_selected_row >= 0 && _selected_row < static_cast<int>(_rows.size())) _rows[_selected_row]->set_selected(false);
  _selected_row = row;
  if (row >= 0 && row < static_cast<int>(_rows.size())) _rows[row]->set_selected(true);
}

void Browser::select_clip(int i) {
  if (i < 0 || i >= static_cast<int>(_clips.size())) return;
  _select_loading(i, _clips[i]);
}

bool Browser::select_file(const std::string& path) {
  const auto i = _clip_row_of(path);
  if (!i) return false;
  _select_loading(*i, path);
  return true;
}

void Browser::_select_loading(int i, const std::string& path) {
  _index = i;
  _select_row(i);
  _show_row(static_cast<int>(_subfolders.size()) + i);
  _player_view.monitor_hint("resolving clip \u2026");
  _cx.say("Reading " + shown_name(path) + " \u2026");
  _cx.tk().update_idletasks();  // the texts are on screen before loading blocks
  _loading_until = now_seconds() + 6.0;
  try {
    _player_view.load(path);
  } catch (...) {
    _loading_until = 0.0;
    throw;
  }
  _loading_until = 0.0;
}

void Browser::next_clip() {
  if (_clips.empty()) return;
  select_clip(std::min(static_cast<int>(_clips.size()) - 1, _index.value_or(0) + 1));
  _player_view.fs_flash("next", "clip \u2193");
}

void Browser::prev_clip() {
  if (_clips.empty()) return;
  select_clip(std::max(0, _index.value_or(0) - 1));
  _player_view.fs_flash("prev", "clip \u2191");
}

int Browser::_page_rows() const {
  // The rows the list shows at once, less one that stays in view across the step.
  if (!_list.canvas.exists() || _row_height <= 0) return 10;
  const long long height = _list.canvas.winfo_int("height");
  return std::max(1, static_cast<int>(height / _row_height) - 1);
}

void Browser::first_clip() {
  if (!_clips.empty()) select_clip(0);
}

void Browser::last_clip() {
  if (!_clips.empty()) select_clip(static_cast<int>(_clips.size()) - 1);
}

void Browser::page_down() {
  if (_clips.empty()) return;
  select_clip(std::min(static_cast<int>(_clips.size()) - 1, _index.value_or(0) + _page_rows()));
}

void Browser::page_up() {
  if (_clips.empty()) return;
  select_clip(std::max(0, _index.value_or(0) - _page_rows()));
}

}  // namespace vistrel
