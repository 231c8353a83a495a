// The menu bar and the application-wide keys. The accelerators in the menus are
// display texts only. The Control key stands where other desktops use Command.
#include "vistrel/app/menu_keys.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "vistrel/browser/browser.h"
#include "vistrel/card_check/card_check.h"
#include "vistrel/colour/colour.h"
#include "vistrel/dialogs/dialogs.h"
#include "vistrel/app/key_table.h"
#include "vistrel/grabs/frame_grab.h"
#include "vistrel/notices/notices.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/routes/routes.h"
#include "vistrel/scopes/scopes.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/screen_modes/monitor_window.h"
#include "vistrel/base/palette.h"
#include "vistrel/base/text.h"

namespace vistrel {

namespace {

using Command = std::function<void()>;

using Possible = std::function<bool()>;

// One menu entry: a command line, a separator (empty label) or a sub-menu.
struct Entry {
  std::string label;
  std::string shortcut;
  Command command;  // empty: its feature has not landed yet, shown disabled
  std::vector<Entry> submenu;
  Possible possible = {};  // whether it can act now; empty: always
  // A sub-menu built afresh each time it opens (instead of `submenu`).
  std::function<void(const tk::Widget&)> fill = {};
};

// A default Entry has an empty label, which is what `create_entries` draws as a separator.
Entry trenner() { return {}; }

// A Tk menu in the dark look of the window. Tk draws the accelerator column flush
// with the menu's inner edge, so the flat border is what keeps the shortcuts off
// the right edge.
tk::Widget dark_menu(tk::Interp& ip, const std::string& path) {
  ip.call("menu", path, "-tearoff", 0, "-background", c(PANEL), "-foreground", c(TXT), "-activebackground", c(ACCENT),
          "-activeforeground", "#FFFFFF", "-disabledforeground", c(PLACE), "-borderwidth", 10, "-activeborderwidth", 0,
          "-relief", "flat", "-font", helvetica(12));
  return tk::Widget{&ip, path};
}

// Builds the entries of `menu` and collects the ones whose state follows the
// program's state into `states`.
void create_entries(tk::Interp& ip, const tk::Widget& menu, const std::vector<Entry>& entries,
                    std::vector<MenuKeys::MenuState>& states) {
  // Numbers the sub-menus of this one menu so that each gets its own Tk path. In the View menu
  // "Field view" becomes `.menubar.view.sub0` and "Colour" `.menubar.view.sub1`; plain commands
  // and separators take no number.
  int nr = 0;
  for (const auto& e : entries) {
    if (e.label.empty()) {
      menu.call("add", "separator");
      continue;
    }
    // Recorded before the branches below, so a cascade can be greyed as well as a command. The
    // entry is remembered by its label because `refresh_menu_states` looks it up that way: labels
    // with a condition must be unique in their menu.
    if (e.possible) states.push_back({menu.path, e.label, e.possible});
    if (e.fill) {
      tk::Widget under = dark_menu(ip, menu.path + ".sub" + std::to_string(nr++));
      auto fill = e.fill;
      // The handler holds copies of `fill` and `under`: the Entry lists are locals of
      // `build_menubar` and are gone when the menu opens. Emptying first keeps the entries from
      // piling up with each opening.
      under.call("configure", "-postcommand", ip.command([fill, under](const std::vector<std::string>&) {
        under.call("delete", 0, "end");
        fill(under);
      }, under.path));
      // Filled once now too, so the sub-menu already has entries before its first opening; the
      // postcommand then replaces them.
      fill(under);
      menu.call("add", "cascade", "-label", e.label, "-menu", under.path);
      continue;
    }
    if (!e.submenu.empty()) {
      tk::Widget under = dark_menu(ip, menu.path + ".sub" + std::to_string(nr++));
      // The nested entries report into the same `states` list, under the path of their own
      // sub-menu, so one pass of `refresh_menu_states` reaches them at whatever depth they sit.
      create_entries(ip, under, e.submenu, states);
      menu.call("add", "cascade", "-label", e.label, "-menu", under.path);
      continue;
    }
    if (e.command) {
      Command fn = e.command;
      const std::string cmd = ip.command([fn](const std::vector<std::string>&) { fn(); }, menu.path);
      menu.call("add", "command", "-label", e.label, "-accelerator", e.shortcut, "-command", cmd);
    } else {
      // Such an entry should carry no `possible`: `refresh_menu_states` would otherwise set it to
      // normal as soon as the condition holds, with no command behind it.
      menu.call("add", "command", "-label", e.label, "-accelerator", e.shortcut, "-state", "disabled");
    }
  }
}

}  // namespace

// Only stores the references. No widget or binding exists until `build_menubar` and `bind_keys`
// run.
MenuKeys::MenuKeys(Context& cx, PlayerView& player_view, Browser& browser, Routes& routes, FullScreen& full_screen,
                   MonitorWindow& monitor_window, Dialogs& dialogs, Notices& notices, CardCheck& card_check,
                   Colour& colour)
    : _cx(cx),
      _player_view(player_view),
      _browser(browser),
      _routes(routes),
      _full_screen(full_screen),
      _monitor_window(monitor_window),
      _dialogs(dialogs),
      _notices(notices),
      _card_check(card_check),
      _colour(colour) {}

// Until this has run both pointers are null: the two frame entries stay grey, and `_save_frame`,
// `_copy_frame` and `_toggle_scopes` return without doing anything.
void MenuKeys::connect_picture_tools(FrameGrab& frame_grab, Scopes& scopes) {
  _frame_grab = &frame_grab;
  _scopes = &scopes;
}

// Asks each recorded condition afresh and carries the answer to its entry. The try block sits
// inside the loop, so a menu that Tk no longer knows costs only its own entries and the rest are
// still updated.
void MenuKeys::refresh_menu_states() {
  for (const auto& m : _menu_states) {
    try {
      // The position is looked up by label at each call. Tk treats the text as a glob pattern and
      // takes the first match from the top, so a label with a condition must not contain
      // characters such as `*`, `?` or `[`.
      const std::string index = _cx.tk().call(m.menu, "index", m.label);
      if (index == "none") continue;
      const std::string state = m.possible() ? "normal" : "disabled";
      // The state is written only when it differs, so a refresh that changes nothing leaves the
      // entries untouched.
      if (_cx.tk().call(m.menu, "entrycget", index, "-state") != state)
        _cx.tk().call(m.menu, "entryconfigure", index, "-state", state);
    } catch (const tk::Error&) {
      // The menu went away with the window.
    }
  }
}

void MenuKeys::build_menubar() {
  tk::Interp& ip = _cx.tk();
  _menubar = dark_menu(ip, ".menubar");
  // `create_entries` only appends, so a list left from an earlier build would hold every entry
  // twice.
  _menu_states.clear();

  // What the commands need before they can act.
  const Possible with_clip = [this] {
    // A project with an empty `media_path` does not count as a clip, so both tests are needed.
    const auto& project = _player_view.project();
    return project && !project->media_path.empty();
  };
  // `with_clip` is captured by value: the conditions live on in `_menu_states` after this function
  // has returned, so a reference to a local would dangle. `this` is fine to hold, as the commands
  // need the object anyway.
  const Possible interlaced_clip = [this, with_clip] { return with_clip() && !_routes.clip_is_progressive(); };
  // With five clips, index 3 gives 4 < 5 and "Next clip" is enabled; index 4 gives 5 < 5 and it is
  // grey. With clips in the list but none selected, it is enabled, and so is "Previous clip"
  // through `after_first`.
  const Possible before_last = [this] {
    const auto& clips = _browser.clips();
    const auto i = _browser.index();
    return !clips.empty() && (!i || *i + 1 < static_cast<int>(clips.size()));
  };
  // Index 0 is the first clip and gives false. An empty list gives false whatever the index says.
  const Possible after_first = [this] {
    const auto i = _browser.index();
    return !_browser.clips().empty() && (!i || *i > 0);
  };
  const Possible with_clips = [this] { return !_browser.clips().empty(); };
  const Possible tools_page_open = [this] { return _notices.tools_page_open(); };
  const Possible with_picture = [this] { return _frame_grab && _frame_grab->possible(); };

  // The fields of each row are label, shortcut, command, sub-menu, condition and fill, in that
  // order. Nothing compares the shortcut text with the bound keys, so a changed key must be
  // changed here, in KEYS and in the list of `bind_keys`.
  const std::vector<Entry> program = {
      {"About Vistrel\u2026", "", [this] { _dialogs.open_about(); }, {}},
      trenner(),
      {"Settings\u2026", "Ctrl+,", [this] { _dialogs.open_settings(); }, {}},
      trenner(),
      {"Licence Agreement\u2026", "", [this] { _dialogs.show_eula(); }, {}},
      trenner(),
      {"Quit", "Ctrl+Q", [this] { _cx.quit(); }, {}},
  };
  const std::vector<Entry> file = {
      {"Volumes", "Ctrl+Shift+Up", [this] { _browser.show_volumes(); }, {}},
      {"Choose folder\u2026", "Ctrl+O", [this] { _browser.pick_folder(); }, {}},
      {"Open selected folder", "Ctrl+Down", [this] { _browser.go_down(); }, {}},
      {"Go up", "Ctrl+Up", [this] { _browser.go_up(); }, {}},
      trenner(),
      {"Open render folder", "", [this] { _routes.show_render_folder(); }, {}},
  };
  // The conditions here grey the menu only. The keys reach the same operations without asking
  // them, so Ctrl+E can call `to_prores` with no clip loaded. The two frame commands are the
  // exception: their methods ask `possible()` again.
  const std::vector<Entry> clip = {
      {"Previous clip", "Up", [this] { _browser.prev_clip(); }, {}, after_first},
      {"Next clip", "Down", [this] { _browser.next_clip(); }, {}, before_last},
      trenner(),
      {"Information\u2026", "Ctrl+I", [this] { _dialogs.open_info(); }, {}, with_clip},
      {"Check card\u2026", "Ctrl+K", [this] { _check_card(); }, {}, with_clips},
      {"Check card deeply\u2026", "", [this] { _card_check.check(true); }, {}, with_clips},
      {"Sound settings (balance)\u2026", "Ctrl+B", [this] { _dialogs.open_sound_settings(); }, {}, with_clip},
      trenner(),
      {"Convert to ProRes\u2026", "Ctrl+E", [this] { _routes.to_prores(); }, {}, with_clip},
      {"Render deinterlaced (50p)\u2026", "Ctrl+D", [this] { _routes.to_deinterlaced(); }, {}, interlaced_clip},
      {"Save recording as one file\u2026", "", [this] { _routes.save_recording(); }, {}, with_clip},
      trenner(),
      {"Save frame\u2026", "Ctrl+S", [this] { _save_frame(); }, {}, with_picture},
      {"Copy frame", "Ctrl+Shift+C", [this] { _copy_frame(); }, {}, with_picture},
  };
  // The condition of "Field view" sits on the cascade, so its three choices cannot be reached
  // while it is grey and need none of their own. "Colour" has no fixed list and is filled by
  // `_fill_colour_menu` at each opening.
  const std::vector<Entry> view = {
      {"Full screen", "Ctrl+Shift+F", [this] { _full_screen.toggle_fullscreen(); }, {}},
      {"Monitor in its own window", "", [this] { _monitor_window.toggle_free(); }, {}},
      {"Scopes", "S", [this] { _toggle_scopes(); }, {}},
      trenner(),
      {"Field view (when paused)",
       "",
       {},
       {{"Full frame", "0", [this] { _routes.set_field_view(FieldMode::Full); }, {}},
        {"First field (F1)", "1", [this] { _routes.set_field_view(FieldMode::First); }, {}},
        {"Second field (F2)", "2", [this] { _routes.set_field_view(FieldMode::Second); }, {}}},
       interlaced_clip},
      {"Colour", "", {}, {}, with_clip, [this](const tk::Widget& m) { _fill_colour_menu(m); }},
      trenner(),
      {"Reset floating controls", "Ctrl+R", [this] { _full_screen.align_floats(); }, {}},
      {"Restore main window", "", [this] { _monitor_window.make_main_visible(); }, {}},
  };
  const std::vector<Entry> help = {
      {"Vistrel Quickguide\u2026", "", [this] { _dialogs.show_quickguide(); }, {}},
      {"Check for Updates\u2026", "", [this] { _notices.check_updates(); }, {}},
      trenner(),
      {"About these tools\u2026", "", [this] { _notices.promo_again(); }, {}},
      {"Close tools page", "", [this] { _notices.end_promo(); }, {}, tools_page_open},
      {"Open the shop\u2026", "", [this] { _notices.open_shop(); }, {}},
  };

  struct Menu {
    const char* name;
    const char* title;
    const std::vector<Entry>* entries;
    const char* error;  // the line written when this menu cannot be built
  };
  // The order of the rows is the order on the bar, left to right. `name` becomes the last part of
  // the menu's Tk path, so it must be unique and start with a lower-case letter; `title` is the
  // text shown.
  const Menu menus[] = {
      {"vistrel", "Vistrel", &program, "App-Menue"}, {"file", "File", &file, "Menu bar"},
      {"clip", "Clip", &clip, "Menu bar"},           {"view", "View", &view, "Menu bar"},
      {"help", "Help", &help, "Help-Menue"},
  };
  for (const auto& m : menus) {
    try {
      tk::Widget menu = dark_menu(ip, _menubar.path + "." + m.name);
      create_entries(ip, menu, *m.entries, _menu_states);
      // A menu shows what can be done at the moment it opens.
      menu.call("configure", "-postcommand",
                ip.command([this](const std::vector<std::string>&) { refresh_menu_states(); }, menu.path));
      // Joined to the bar last: when building the entries throws, this line is skipped and no
      // half-filled menu appears, while the loop goes on with the next one.
      _menubar.call("add", "cascade", "-label", m.title, "-menu", menu.path);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", m.error, e.what());
    }
  }
  // Sets the states once before the bar is attached, so it first appears with the right entries
  // grey. Afterwards each menu repeats this through its postcommand.
  refresh_menu_states();
  try {
    ip.call(".", "configure", "-menu", _menubar.path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Menu bar: %s\n", e.what());
  }
}

// Shared by the menu entry and Ctrl+K. It leaves the argument of `check` at its default; "Check
// card deeply" passes true instead.
void MenuKeys::_check_card() { _card_check.check(); }

// Expects an empty menu: the postcommand set in `create_entries` has deleted the old entries
// before it calls this. The only things left from the last filling are the command names in
// `_colour_commands` and the `$OCIO` sub-menus, and both are dealt with below.
void MenuKeys::_fill_colour_menu(const tk::Widget& menu) {
  using tavlo_core::colour::Choice;
  tk::Interp& ip = _cx.tk();
  // The radio entries share one variable: the key of the choice shown.
  const std::string variable = "::vistrel_colour_choice";
  // Tk marks the radio entry whose `-value` equals this variable. It is set at each filling
  // because the choice can also change without this menu, for instance through the C key.
  ip.call("set", variable, _colour.current().key());
  // The menu is filled anew at every opening: the commands of the last filling go.
  for (const auto& name : _colour_commands) ip.delete_command(name);
  _colour_commands.clear();
  // No menu path is passed to `ip.command` here, unlike in `create_entries`, so the names are kept
  // to be deleted by hand at the next filling. Without that, each opening would leave another set
  // of commands behind.
  auto command = [&](std::function<void()> fn) {
    _colour_commands.push_back(ip.command([fn](const std::vector<std::string>&) { fn(); }));
    return _colour_commands.back();
  };
  // `choice` is copied into the command, because the lists it comes from need not exist any more
  // when the user clicks. The same variable serves the sub-menus, so a single choice is marked
  // across all of them.
  auto add_choice = [&](const tk::Widget& into, const std::string& label, const Choice& choice) {
    into.call("add", "radiobutton", "-label", label, "-variable", variable, "-value", choice.key(), "-command",
              command([this, choice] { _colour.choose(choice); }));
  };
  // A default Choice stands for no transform; its key is what the variable holds while colour is
  // off.
  add_choice(menu, "Off", Choice{});
  menu.call("add", "separator");
  for (const auto& c : _colour.camera_choices()) add_choice(menu, c.label, c.choice);
  _colour.prepare_camera_choices();
  menu.call("add", "separator");
  menu.call("add", "command", "-label", "LUT file\u2026", "-command", command([this] { _colour.choose_lut_file(); }));
  for (const auto& c : _colour.recent_luts()) add_choice(menu, c.label, c.choice);
  const Colour::ConfigMenu config = _colour.config_choices();
  if (!config.error.empty()) {
    menu.call("add", "separator");
    menu.call("add", "command", "-label", "$OCIO config cannot be read", "-state", "disabled");
  }
  // Leaving before the separator keeps the menu from ending in a bare line.
  if (config.views.empty()) return;
  menu.call("add", "separator");
  int nr = 0;
  for (const auto& [view, spaces] : config.views) {
    const std::string path = menu.path + ".ocio" + std::to_string(nr++);
    // Deleting a cascade entry does not destroy the menu it opened, so `.ocio0` from the last
    // filling can still exist, and creating a widget under a path in use is a Tk error.
    if (ip.call("winfo", "exists", path) == "1") ip.call("destroy", path);
    tk::Widget under = dark_menu(ip, path);
    for (const auto& c : spaces) add_choice(under, c.label, c.choice);
    menu.call("add", "cascade", "-label", "$OCIO: " + view, "-menu", under.path);
  }
}

// Ctrl+S arrives here at any time, also when the menu entry would be grey, so the condition is
// asked again. `_copy_frame` does the same for Ctrl+Shift+C.
void MenuKeys::_save_frame() {
  if (_frame_grab && _frame_grab->possible()) _frame_grab->open_dialog();
}

void MenuKeys::_copy_frame() {
  if (_frame_grab && _frame_grab->possible()) _frame_grab->copy();
}

void MenuKeys::_toggle_scopes() {
  if (_scopes) _scopes->toggle();
}

// Decides in two steps: the widget's class rules out text fields, then its toplevel must be the
// main window, the monitor window or one of the floats. A new window that should obey the player's
// keys has to be added here; a Tk error counts as no.
bool MenuKeys::_key_for_player(const std::string& widget) const {
  // Text fields keep every key they are typed into, whichever window holds them.
  static constexpr std::string_view TEXT_FIELDS[] = {"Entry", "TEntry", "Spinbox", "TSpinbox", "TCombobox", "Text"};
  tk::Interp& ip = _cx.tk();
  try {
    const std::string class_name = ip.call("winfo", "class", widget);
    if (std::find(std::begin(TEXT_FIELDS), std::end(TEXT_FIELDS), class_name) != std::end(TEXT_FIELDS)) return false;
    // Only the windows that show the player take its keys: a dialog, a message box, a
    // stock file dialog or the card check answers its keys itself.
    const std::string top = ip.call("winfo", "toplevel", widget);
    if (top == ".") return true;
    if (_monitor_window.window() && top == _monitor_window.window().path) return true;
    for (const auto& [name, window] : _full_screen.floats())
      if (top == window.path) return true;
  } catch (const tk::Error&) {
    // The window went away while its key was on the way.
  }
  return false;
}

void MenuKeys::_key(const std::function<void()>& action, bool plain, tk::Event& e) {
  // Tk hands Ctrl+C to the binding of C when Ctrl+C has none of its own; a key held
  // with Control or Alt is another command (often a habit from other programs), not
  // this one.
  constexpr int CONTROL = 4, ALT = 8;
  // The event state is a bit mask. Ctrl+C arrives with 4, and 4 & 12 is not zero, so it is
  // dropped; Shift+S has 1, and 1 & 12 is 0, so it passes. Keys such as `<Left>` are not plain and
  // skip this test.
  if (plain && (e.state & (CONTROL | ALT)) != 0) return;
  // Returns without setting `e.stop`, so a key typed into a text field or a dialog is left to the
  // other bindings there.
  if (!_key_for_player(e.widget)) return;
  _full_screen.activity();
  if (action) action();
  // Asked after the action, not before, because the action itself may have opened or closed the
  // floats.
  if (_full_screen.floats_open()) {
    _full_screen.fs_wake();
    _player_view.fs_show_state();
  }
  // No other binding acts on a key that did its job here.
  e.stop = true;
}

void MenuKeys::bind_keys() {
  struct Key {
    const char* sequence;
    Command action;  // empty: its feature has not landed yet
  };
  // Tk tells the keysyms `i` and `I` apart, and Shift or Caps Lock yields the second, so a letter
  // that should work either way needs two rows here and two in KEYS. The order of the rows does
  // not matter; they are found by their sequence.
  const Key keys[] = {
      {"<space>", [this] { _player_view.toggle_play(); }},
      {"<KeyPress-k>", [this] { _player_view.toggle_play(); }},
      {"<KeyPress-j>", [this] { _player_view.shuttle(false); }},
      {"<KeyPress-l>", [this] { _player_view.shuttle(true); }},
      {"<Left>", [this] { _player_view.step(-1); }},
      {"<Right>", [this] { _player_view.step(1); }},
      {"<Shift-Left>", [this] { _player_view.step(-10); }},
      {"<Shift-Right>", [this] { _player_view.step(10); }},
      {"<Up>", [this] { _browser.prev_clip(); }},
      {"<Down>", [this] { _browser.next_clip(); }},
      {"<Home>", [this] { _browser.first_clip(); }},
      {"<End>", [this] { _browser.last_clip(); }},
      {"<Prior>", [this] { _browser.page_up(); }},
      {"<Next>", [this] { _browser.page_down(); }},
      {"<KeyPress-f>", [this] { _full_screen.toggle_fullscreen(); }},
      {"<Control-Shift-F>", [this] { _full_screen.toggle_fullscreen(); }},
      {"<Escape>", [this] { _full_screen.go_back(); }},  // leaves full screen or the monitor window
      {"<Control-o>", [this] { _browser.pick_folder(); }},
      {"<Control-i>", [this] { _dialogs.open_info(); }},
      {"<Control-I>", [this] { _dialogs.open_info(); }},
      {"<Control-k>", [this] { _check_card(); }},
      {"<Control-K>", [this] { _check_card(); }},
      {"<Control-b>", [this] { _dialogs.open_sound_settings(); }},
      {"<Control-B>", [this] { _dialogs.open_sound_settings(); }},
      {"<Control-r>", [this] { _full_screen.align_floats(); }},
      {"<Control-R>", [this] { _full_screen.align_floats(); }},
      {"<Control-Up>", [this] { _browser.go_up(); }},
      {"<Control-Shift-Up>", [this] { _browser.show_volumes(); }},
      {"<Control-Down>", [this] { _browser.go_down(); }},
      {"<Control-e>", [this] { _routes.to_prores(); }},
      {"<Control-E>", [this] { _routes.to_prores(); }},
      {"<Control-d>", [this] { _routes.to_deinterlaced(); }},
      {"<Control-D>", [this] { _routes.to_deinterlaced(); }},
      {"<KeyPress-0>", [this] { _routes.set_field_view(FieldMode::Full); }},
      {"<KeyPress-1>", [this] { _routes.set_field_view(FieldMode::First); }},
      {"<KeyPress-2>", [this] { _routes.set_field_view(FieldMode::Second); }},
      {"<Control-w>", [this] { _routes.web_player_now(); }},
      {"<Control-W>", [this] { _routes.web_player_now(); }},
      {"<Control-s>", [this] { _save_frame(); }},
      {"<Control-S>", [this] { _save_frame(); }},
      {"<Control-Shift-C>", [this] { _copy_frame(); }},
      {"<KeyPress-s>", [this] { _toggle_scopes(); }},
      {"<KeyPress-S>", [this] { _toggle_scopes(); }},
      {"<Control-comma>", [this] { _dialogs.open_settings(); }},
      {"<Control-q>", [this] { _cx.quit(); }},
      {"<KeyPress-c>", [this] { _colour.toggle(); }},
  };
  // The key table decides what is bound (the quick guide lists the same rows); the
  // list above only gives each sequence its action.
  auto action_for = [&](std::string_view sequence) -> Command {
    for (const auto& t : keys)
      if (sequence == t.sequence) return t.action;
    // A sequence in KEYS without a row above is still bound, with an empty action: `_key` then
    // runs nothing but stops the key in the player's windows.
    return {};
  };
  // The check in the other direction: an action whose sequence is not in KEYS would never be
  // reached, so a misspelt or forgotten row is reported at the start.
  for (const auto& t : keys) {
    if (std::none_of(KEYS.begin(), KEYS.end(), [&](const KeysRow& z) { return z.sequence == t.sequence; }))
      std::fprintf(stderr, "Key %s: not in the key table, not bound\n", t.sequence);
  }
  tk::Interp& ip = _cx.tk();
  for (const auto& z : KEYS) {
    const std::string sequence(z.sequence);
    try {
      Command action = action_for(z.sequence);
      const bool plain = sequence.starts_with("<KeyPress-") || sequence == "<space>";
      // Widgets carry the tag "all" by default, those in dialogs included, so the binding fires
      // far beyond the player; `_key` does the narrowing. The try block around it confines a
      // sequence that Tk rejects to its own row.
      ip.bind(
          "all", sequence, [this, action, plain](tk::Event& e) { _key(action, plain, e); }, true);
      _bound.push_back(sequence);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Key %s: %s\n", sequence.c_str(), e.what());
    }
  }
}

}  // namespace vistrel
