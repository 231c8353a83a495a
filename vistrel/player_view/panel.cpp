// The player column and the wall beside it: monitor area, scrub bar, timecode bar,
// transport row, tool row and audio row; dragging the wall changes the browser's
// width.
#include <algorithm>
#include <cstdlib>

#include "vistrel/browser/browser.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/screen_modes/monitor_window.h"
#include "vistrel/base/palette.h"
#include "vistrel/player_view/label_fit.h"
#include "vistrel/base/text.h"
#include "vistrel/player_view/speaker_icon.h"

namespace vistrel {

namespace {

inline constexpr double SPEEDS[] = {0.5, 0.75, 1.0, 1.5, 2.0};

std::vector<std::string> pad(int a, int b) { return {std::to_string(a), std::to_string(b)}; }

std::string speed_text(double v) { return textf("%g\u00D7", v); }

// The two mode buttons of the tool row, whole and as their symbol alone.
inline constexpr const char* FS_TEXT = "\u26F6  Full screen";
inline constexpr const char* FS_SHORT = "\u26F6";
inline constexpr const char* FREE_TEXT = "\u29C9  Float";
inline constexpr const char* FREE_SHORT = "\u29C9";
inline constexpr int FS_B = 126, FREE_B = 98, SYMBOL_B = 46;

}  // namespace

// ---------------------------------------------------------------- the wall

void PlayerView::build_wall() {
  tk::Interp& ip = _cx.tk();
  _wall = tk::make(_cx.root(), "frame", "-width", WALL_W, "-background", c(BG), "-cursor", "sb_h_double_arrow",
                   "-borderwidth", 0, "-highlightthickness", 0);
  _wall.grid("-row", 0, "-column", 1, "-sticky", "ns", "-pady", pad(12, 0));
  ip.call("grid", "propagate", _wall.path, 0);
  _wall_line = tk::make(_wall, "frame", "-width", 2, "-background", c(BORDER), "-borderwidth", 0, "-highlightthickness",
                        0, "-cursor", "sb_h_double_arrow");
  _wall_line.place("-relx", 0.5, "-rely", 0.12, "-relheight", 0.76, "-width", 2, "-anchor", "n");

  _wall.bind("<Enter>", [this](tk::Event&) { _cx.configure(_wall_line, {{"-background", c(ACCENT)}}); });
  _wall.bind("<Leave>", [this](tk::Event&) { _cx.configure(_wall_line, {{"-background", c(BORDER)}}); });
  for (const tk::Widget& w : {_wall, _wall_line}) {
    w.bind("<ButtonPress-1>", [this](tk::Event& e) { _wall_pressed(e); });
    w.bind("<B1-Motion>", [this](tk::Event& e) { _wall_zug(e); });
    w.bind("<ButtonRelease-1>", [this](tk::Event&) { _wall_los(); });
  }
}

void PlayerView::_wall_pressed(const tk::Event& e) {
  _wall_x0 = e.root_x;
  _wall_w0 = _cx.prefs().browser_width;
}

void PlayerView::_wall_zug(const tk::Event& e) {
  if (!_wall_x0) return;
  const int window = static_cast<int>(_cx.tk().call_int("winfo", "width", "."));
  const int at_most = window - PLAYER_MIN - WALL_W - 30;
  // The lower bound wins when the window is too narrow for both.
  _wall_target = std::max(BROWSER_MIN, std::min(_wall_w0 + (e.root_x - *_wall_x0), at_most));
  // Re-laying hundreds of rows is costly: widths go in at most every 33 ms.
  if (_wall_job == 0 || !_cx.tk().pending(_wall_job)) {
    _wall_job = _cx.tk().after(33, [this] {
      _wall_job = 0;
      _apply_wall();
    });
  }
}

void PlayerView::_apply_wall() {
  if (!_wall_target || *_wall_target == _cx.prefs().browser_width) return;
  _cx.prefs().browser_width = *_wall_target;
  tk::Interp& ip = _cx.tk();
  ip.call("grid", "columnconfigure", ".", 0, "-minsize", _cx.prefs().browser_width);
  _browser->set_width(_cx.prefs().browser_width);
  ip.update_idletasks();
  _sync_now();
}

void PlayerView::_wall_los() {
  if (!_wall_x0) return;
  _wall_x0.reset();
  if (_wall_job != 0) _cx.tk().after_cancel(_wall_job);
  _wall_job = 0;
  _apply_wall();
  _wall_target.reset();
  _cx.remember_pref("browser_width", _cx.prefs().browser_width);
  _cx.save_prefs();
}

// ---------------------------------------------------------------- the column

void PlayerView::build_player() {
  tk::Interp& ip = _cx.tk();
  _column = tk::rounded_frame(_cx.root(), {.fill = c(PANEL), .radius = 12});
  _column.grid("-row", 0, "-column", 2, "-sticky", "nsew", "-padx", pad(12, 12), "-pady", pad(12, 0));
  ip.call("grid", "columnconfigure", _column.path, 0, "-weight", 1);
  ip.call("grid", "rowconfigure", _column.path, 0, "-weight", 1);

  // 0: the monitor area the picture window is held over.
  _monitor = tk::rounded_frame(_column, {.fill = c(PANEL), .radius = 8});
  _monitor.grid("-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 14, "-pady", pad(12, 2));
  _monitor_hint = tk::label(_monitor, {.text = "no picture", .fg = c(PLACE), .font = helvetica(13)});
  _monitor_hint.place("-relx", 0.5, "-rely", 0.5, "-anchor", "center");

  // 1: the scrub bar.
  _scrub_canvas = tk::make(_column, "canvas", "-height", 22, "-background", c(PANEL), "-borderwidth", 0,
                           "-highlightthickness", 0, "-cursor", "sb_h_double_arrow");
  _scrub_canvas.grid("-row", 1, "-column", 0, "-sticky", "ew", "-padx", 14);
  _scrub_canvas.bind("<Configure>", [this](tk::Event&) { draw_scrub(true); });
  _scrub_canvas.bind("<ButtonPress-1>", [this](tk::Event& e) { _scrub_pressed(e.x); });
  _scrub_canvas.bind("<B1-Motion>", [this](tk::Event& e) { _scrub_zug(e.x); });
  _scrub_canvas.bind("<ButtonRelease-1>", [this](tk::Event&) { _scrub_los(); });

  // 2: the timecode bar. The outer columns share what the big timecode leaves (see
  // `_fit_time_bar`); the labels in them are as wide as their texts, which
  // are fitted to that room.
  _bar = tk::plain_frame(_column);
  _bar.grid("-row", 2, "-column", 0, "-sticky", "ew", "-padx", 14);
  ip.call("grid", "columnconfigure", _bar.path, 0, "-weight", 1);
  ip.call("grid", "columnconfigure", _bar.path, 2, "-weight", 1);
  tk::Widget links = tk::plain_frame(_bar);
  links.grid("-row", 0, "-column", 0, "-sticky", "w");
  _pos_lbl = tk::label(links, {.text = "", .fg = c(PLACE), .font = menlo(11), .anchor = "w"});
  _pos_lbl.pack("-anchor", "w");
  tk::label(links, {.text = " ", .fg = c(PANEL), .font = menlo(13, true)}).pack("-anchor", "w");
  _tc_big = tk::label(_bar, {.text = "--:--:--:--", .fg = c(MARK), .font = menlo(30, true)});
  _tc_big.grid("-row", 0, "-column", 1);
  tk::Widget right = tk::plain_frame(_bar);
  right.grid("-row", 0, "-column", 2, "-sticky", "e");
  _len_lbl = tk::label(right, {.text = "", .fg = c(DIM), .font = menlo(11), .anchor = "e"});
  _len_lbl.pack("-anchor", "e");
  _speed_lbl = tk::label(right, {.text = "\u2016", .fg = c(MARK), .font = menlo(13, true), .anchor = "e"});
  _speed_lbl.pack("-anchor", "e");
  _bar.bind("<Configure>", [this](tk::Event&) { _schedule_time_bar(); });

  // 3: the transport row.
  tk::Widget transport = tk::plain_frame(_column);
  transport.grid("-row", 3, "-column", 0, "-pady", pad(4, 6));
  struct Button {
    const char* key;
    const char* text;
    int width;
    const char* art;
    std::function<void()> tun;
  };
  const Button buttons[] = {
      {"back", "\u25C0\u25C0", 62, "dark", [this] { shuttle(false); }},
      {"step_back", "\u25C0|", 56, "dark", [this] { step(-1); }},
      {"play", "\u25B6 \u23F8", 92, "primary", [this] { toggle_play(); }},
      {"step_fwd", "|\u25B6", 56, "dark", [this] { step(1); }},
      {"fwd", "\u25B6\u25B6", 62, "dark", [this] { shuttle(true); }},
  };
  _buttons.clear();
  for (const auto& k : buttons) {
    tk::Pill p = _cx.pill(transport, k.text, k.tun, k.art, k.width, 40, helvetica(12, true));
    _cx.configure(p, {{"-radius", "20"}});
    p.pack("-side", "left", "-padx", 2);
    _buttons[k.key] = p;
  }

  // The colour transform shown, in the transport row's free space on the right.
  _colour_lbl = tk::label(_column, {.text = "", .fg = c(DIM), .font = helvetica(11)});
  _colour_lbl.grid("-row", 3, "-column", 0, "-sticky", "e", "-padx", pad(0, 14));

  // 4: the tool row.
  _tools = tk::plain_frame(_column);
  _tools.grid("-row", 4, "-column", 0, "-sticky", "ew", "-padx", 14, "-pady", pad(2, 4));
  _spk = std::make_shared<SpeakerIcon>(_tools, c(PANEL), [this] { toggle_mute(); });
  _spk->widget().pack("-side", "left", "-padx", pad(0, 6));
  _vol = tk::slider(
      _tools,
      {.from = 0.0, .to = 1.0, .steps = 20, .value = _cx.prefs().volume, .width = 96, .command = [this](double v) {
         set_volume(v);
       }});
  _vol.pack("-side", "left", "-padx", pad(0, 14));
  _scrub_audio_var = tk::check_box(_tools, {.text = "Audio scrub",
                                            .value = _cx.prefs().audio_scrub,
                                            .box = 16,
                                            .font = helvetica(11),
                                            .command = [this](bool) { toggle_scrub_audio(); }});
  _scrub_audio_var.pack("-side", "left");
  tk::label(_tools, {.text = "Speed", .fg = c(DIM), .font = helvetica(11)}).pack("-side", "left", "-padx", pad(18, 6));
  std::vector<std::string> values;
  for (double v : SPEEDS) values.push_back(speed_text(v));
  _speed_menu = tk::option_menu(
      _tools, {.values = values,
               .value = speed_text(_cx.prefs().speed),
               .width = 84,
               .height = 30,
               .font = helvetica(12),
               .command = [this](const std::string& t) { set_speed(std::strtod(t.c_str(), nullptr)); }});
  _speed_menu.pack("-side", "left");
  _fs_btn = _cx.pill(
      _tools, FS_TEXT, [this] { _full_screen.toggle_fullscreen(); }, "dark", FS_B, 32, helvetica(12));
  _fs_btn.pack("-side", "left", "-padx", pad(18, 0));
  _free_btn = _cx.pill(
      _tools, FREE_TEXT, [this] { _monitor_window.toggle_free(); }, "dark", FREE_B, 32, helvetica(12));
  _free_btn.pack("-side", "left", "-padx", pad(8, 0));
  _settings_btn = _cx.pill(
      _tools, "\u2699",
      [this] {
        if (_open_settings) _open_settings();
      },
      "dark", 46, 36, helvetica(19));
  _settings_btn.pack("-side", "left", "-padx", pad(8, 0));
  _next_btn = _cx.pill(
      _tools, "\u23ED", [this] { _browser->next_clip(); }, "dark", 44, 34, helvetica(13));
  _cx.configure(_next_btn, {{"-radius", "17"}});
  _next_btn.pack("-side", "right");
  _prev_btn = _cx.pill(
      _tools, "\u23EE", [this] { _browser->prev_clip(); }, "dark", 44, 34, helvetica(13));
  _cx.configure(_prev_btn, {{"-radius", "17"}});
  _prev_btn.pack("-side", "right", "-padx", pad(0, 6));
  _tools.bind("<Configure>", [this](tk::Event&) {
    try {
      _fit_tools();
    } catch (...) {
      _cx.log_exception("layout");
    }
  });

  // 5: the audio row.
  _audio_row = tk::plain_frame(_column);
  _audio_row.grid("-row", 5, "-column", 0, "-sticky", "ew", "-padx", 14, "-pady", pad(2, 10));
  _build_audio_row();
}

// ---------------------------------------------------------------- the tool row

void PlayerView::_fit_tools() {
  if (!_tools.exists()) return;
  const int width = static_cast<int>(_tools.winfo_int("width"));
  if (width <= 1) return;
  // In a row narrower than its whole form the pack order would squeeze the last
  // buttons (previous and next clip) to slivers; the two mode buttons show their
  // symbols instead, which gives the row back what it lacks at the smallest window.
  const int saving = (FS_B - SYMBOL_B) + (FREE_B - SYMBOL_B);
  const int full = static_cast<int>(_tools.winfo_int("reqwidth")) + (_tools_short ? saving : 0);
  const bool short_form = width < full;
  if (short_form == _tools_short) return;
  _tools_short = short_form;
  _cx.configure(_fs_btn,
                {{"-text", short_form ? FS_SHORT : FS_TEXT}, {"-width", std::to_string(short_form ? SYMBOL_B : FS_B)}});
  _cx.configure(_free_btn, {{"-text", short_form ? FREE_SHORT : FREE_TEXT},
                            {"-width", std::to_string(short_form ? SYMBOL_B : FREE_B)}});
}

// ---------------------------------------------------------------- the timecode bar

int PlayerView::_text_width(const tk::Widget& label, const std::string& text) const {
  if (text.empty() || !label.exists()) return 0;
  return static_cast<int>(_cx.tk().call_int("font", "measure", label.cget("-font"), "-displayof", label.path, text));
}

void PlayerView::_schedule_time_bar() {
  // Once per idle moment: a drag of the wall sends a size change per motion.
  if (_bar_scheduled) return;
  _bar_scheduled = true;
  try {
    _cx.tk().after_idle([this] {
      _bar_scheduled = false;
      try {
        _fit_time_bar();
      } catch (...) {
        _cx.log_exception("layout");
      }
    });
  } catch (...) {
    _bar_scheduled = false;
  }
}

void PlayerView::_time_bar_for_clip(const std::string& codec) {
  _facts = format_facts({_project->width, _project->height, tavlo_core::fmt_fps(_project->real_fps), codec});
  _pos_value.clear();
  _pos_length = tavlo_core::fmt_dur(_project->duration());
  // The widest the position gets: below a minute it is written "59.9 s", which can be
  // wider than the length itself.
  _pos_reserve = std::max(_text_width(_pos_lbl, tavlo_core::fmt_dur(59.9) + " / " + _pos_length),
                          _text_width(_pos_lbl, _pos_length + " / " + _pos_length));
  _fit_time_bar();
}

void PlayerView::_fit_time_bar() {
  if (!_bar.exists()) return;
  const int width = static_cast<int>(_bar.winfo_int("width"));
  if (width <= 1) return;  // not laid out yet; its first size change fits it
  const int facts = _facts.empty() ? 0 : _text_width(_len_lbl, _facts.front());
  const Split t = split_time_bar(width, static_cast<int>(_tc_big.winfo_int("reqwidth")), facts, _pos_reserve);
  if (t.links != _pos_space || t.right != _facts_space) {
    _pos_space = t.links;
    _facts_space = t.right;
    _cx.tk().call("grid", "columnconfigure", _bar.path, 0, "-minsize", t.links);
    _cx.tk().call("grid", "columnconfigure", _bar.path, 2, "-minsize", t.right);
  }
  const std::string facts_text = matching_form(
      _facts, [this](const std::string& s) { return _text_width(_len_lbl, s); }, _facts_space);
  if (facts_text != _len_lbl.cget("-text")) _cx.configure(_len_lbl, {{"-text", facts_text}});
  _show_position();
}

void PlayerView::_show_position() {
  if (_pos_value.empty()) return;  // no position read since the clip was loaded
  const std::string text = matching_form(
      format_position(_pos_value, _pos_length), [this](const std::string& s) { return _text_width(_pos_lbl, s); },
      _pos_space);
  if (text == _pos_text) return;
  _pos_text = text;
  _cx.configure(_pos_lbl, {{"-text", text}});
}

void PlayerView::show_colour_label(const std::string& text) {
  // Beside the transport there is room for about this much; a long LUT or config
  // name is cut back with a visible sign.
  constexpr int ROOM = 240;
  const std::string shown =
      name_to_fit(text, [this](const std::string& t) { return _text_width(_colour_lbl, t); }, ROOM);
  _cx.configure(_colour_lbl, {{"-text", shown}});
}

}  // namespace vistrel
