// Sorting the shown level: the criterion and direction controls, the pop-up menu
// and re-sorting without reloading the selected clip.
#include "vistrel/browser/browser.h"
#include "vistrel/base/palette.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/browser/clip_row.h"

namespace vistrel {

// The stored key goes through the table of sort orders, so a key the table lacks comes back as its
// first entry's and callers get one that exists. _take_levels compares this pair with the one a
// listing was started with, to see whether it must sort again.
std::pair<std::string, bool> Browser::_sort_order() const {
  const std::string art(sort_order_for(_cx.prefs().list_sort).key);
  return {art, _cx.prefs().list_sort_desc};
}

// Each call adds its two buttons to the lists that _set_sort_buttons walks, so several pairs show
// the same order. The texts given here are fixed and hold until that method runs.
tk::Widget Browser::_sort_pair(const tk::Widget& parent) {
  tk::Widget box = tk::plain_frame(parent, std::string(PANEL));
  tk::Pill button = _cx.pill(box, "Added", {}, "ghost", 54, 26, helvetica(11));
  // The menu opens under this very button (found again by its path, so the
  // button's command holds no handle to itself).
  button.set_command([this, path = button.path] {
    for (const auto& b : _sort_btns)
      if (b.path == path) _show_sort_menu(b);
  });
  button.pack("-side", "left");
  tk::Pill direction = _cx.pill(
      box, "\u2191", [this] { toggle_sort_direction(); }, "ghost", 22, 26, helvetica(11));
  direction.pack("-side", "left", "-padx", std::vector<std::string>{"3", "0"});
  _sort_btns.push_back(button);
  _sort_dir_btns.push_back(direction);
  return box;
}

void Browser::_set_sort_buttons() {
  const auto [art, descending] = _sort_order();
  const std::string text(sort_order_for(art).button);
  for (const auto& b : _sort_btns) _cx.configure(b, {{"-text", text}});
  // The up arrow stands for descending, the down arrow for ascending.
  for (const auto& b : _sort_dir_btns) _cx.configure(b, {{"-text", descending ? "\u2191" : "\u2193"}});
}

void Browser::_show_sort_menu(std::optional<tk::Pill> button) {
  // Without a button the menu opens under the first pair made; with no pair yet nothing happens.
  if (!button) {
    if (_sort_btns.empty()) return;
    button = _sort_btns.front();
  }
  if (!button->exists()) return;
  tk::Interp& ip = _cx.tk();
  const std::string menu = ".vistrel_sortmenue";
  // The menu has a fixed path, and Tk refuses to create a widget whose path is taken, so the
  // previous menu goes first.
  if (ip.exists(menu)) ip.call("destroy", menu);
  ip.call("menu", menu, "-tearoff", 0, "-background", std::string(PANEL), "-foreground", std::string(TXT),
          "-activebackground", std::string(CARD_HOV), "-activeforeground", std::string(TXT), "-selectcolor",
          std::string(ACCENT), "-borderwidth", 1, "-relief", "flat");
  const std::string var = "::vistrel_sortwahl";
  // Set before the entries are added, so that the radio mark sits on the order in force.
  ip.call("set", var, _sort_order().first);
  for (const auto& s : SORT_ORDERS) {
    const std::string key(s.key);
    ip.call(menu, "add", "radiobutton", "-label", std::string(s.lang), "-variable", var, "-value", key, "-command",
            ip.command([this, key](const std::vector<std::string>&) { sort_by(key); }, menu));
  }
  const long long x = button->winfo_int("rootx");
  // The menu's top edge meets the button's bottom edge: a button at 100 with a height of 26 gives
  // 126.
  const long long y = button->winfo_int("rooty") + button->winfo_int("height");
  try {
    ip.call("tk_popup", menu, x, y);
  } catch (const tk::Error&) {
    // no display position (window hidden): nothing to show
  }
  try {
    ip.call("grab", "release", menu);
  } catch (const tk::Error&) {
  }
}

double Browser::_added(const std::string& path) const { return added(path); }

// Names are asked for even when sorting by time, where they break ties, so _sorted_names fills
// under either criterion. It keeps the name as displayed, while the comparison uses the klein()
// form.
void Browser::_sort_listen() {
  const auto [art, descending] = _sort_order();
  SortFunctions f;
  // Each name is read once (a P2 clip's from its card's metadata): the rows take
  // the names sorting read.
  _sorted_names.clear();
  _sorted_names.reserve(_clips.size());
  f.clip_name = [this](const std::string& p) {
    std::string name = shown_name(p);
    std::string key = klein(name);
    _sorted_names[p] = std::move(name);
    return key;
  };
  sort_listen(_subfolders, _clips, art, descending, f);
}

void Browser::_resort() {
  // The path is remembered, not the index: a clip at 2 may stand at 0 after sorting. Setting
  // _index directly, without select_clip, leaves the player alone.
  std::optional<std::string> remembered;
  if (_index && *_index >= 0 && *_index < static_cast<int>(_clips.size())) remembered = _clips[*_index];
  _set_sort_buttons();
  if (_folder == VOLUMES_ROOT) return;  // volumes keep the core's order
  _sort_listen();
  _index.reset();
  fill_list();
  if (remembered) {
    for (std::size_t i = 0; i < _clips.size(); ++i)
      if (_clips[i] == *remembered) _index = static_cast<int>(i);
  }
  _select_row(_index.value_or(-1));
  _cx.tk().after_idle([this] {
    try {
      _show_first_clip();
    } catch (...) {
      _cx.log_exception("layout");
    }
  });
}

// Folder rows come before the clips, so the fraction skips them: 3 folders among 12 rows of height
// 50 give 150 / 600 = 0.25. A level without clips goes to the top.
void Browser::_show_first_clip() {
  const int h = _row_height;
  if (!_list.canvas.exists() || h <= 0 || _rows.empty() || _clips.empty()) {
    if (_list.canvas.exists()) _list.canvas.call("yview", "moveto", 0.0);
  } else {
    const double total = std::max(1.0, static_cast<double>(_rows.size()) * h);
    _list.canvas.call("yview", "moveto", static_cast<double>(_subfolders.size()) * h / total);
  }
  follow_view();
}

void Browser::sort_by(const std::string& art) {
  // The preference must change before _resort, which reads the order back from it.
  _cx.prefs().list_sort = art;
  _cx.remember_pref("list_sort", art);
  _cx.save_prefs();
  _resort();
  _cx.say("Sorted by " + klein(sort_order_for(art).lang));
}

void Browser::toggle_sort_direction() {
  const bool descending = !_cx.prefs().list_sort_desc;
  _cx.prefs().list_sort_desc = descending;
  _cx.remember_pref("list_sort_desc", descending);
  _cx.save_prefs();
  _resort();
  _cx.say(std::string("Sort order: ") + (descending ? "descending" : "ascending"));
}

}  // namespace vistrel
