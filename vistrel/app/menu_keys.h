// The menu bar and the application-wide keys: the one place where the window's
// commands are dispatched to the parts. Keys are bound separately from the menus, so
// moving a menu item changes no key; the key table (key_table.h) decides what is
// bound.
//
// Threads: main thread only. Errors: a menu or key that cannot be built is reported
// on standard error and left out; the others still work.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tk/tk.h"
#include "vistrel/base/context.h"

namespace vistrel {

class Browser;
class CardCheck;
class Colour;
class Dialogs;
class FrameGrab;
class FullScreen;
class MonitorWindow;
class Notices;
class PlayerView;
class Routes;
class Scopes;
class MenuKeysTestView;  // tests read and drive the window through this; defined under tests/

class MenuKeys {
  friend class MenuKeysTestView;

 public:
  // The parts whose operations the menus and keys call; all outlive the menus.
  // Made by the App, after every part it calls.
  MenuKeys(Context& cx, PlayerView& player_view, Browser& browser, Routes& routes, FullScreen& full_screen,
           MonitorWindow& monitor_window, Dialogs& dialogs, Notices& notices, CardCheck& card_check, Colour& colour);
  MenuKeys(const MenuKeys&) = delete;
  MenuKeys& operator=(const MenuKeys&) = delete;

  // The frame grabs and the scopes, whose commands the Clip and View menus and
  // their keys call. Called by the App, once, before building the menu bar.
  void connect_picture_tools(FrameGrab& frame_grab, Scopes& scopes);

  // Builds the menu bar and sets it on the main window. Called by the App's layout
  // build, at the start.
  void build_menubar();
  // Binds the key table's sequences on "all". Called by the App's constructor, once.
  void bind_keys();
  // Greys out the menu commands that cannot act now (no clip, the first or last
  // clip, a folder without clips, a progressive clip, no tools page) and enables
  // the rest. Called by each menu as it opens, the menu bar's build, and through
  // the App's wiring by the player view (a finished load), the browser (a filled
  // list) and the notices (the tools page opening or closing).
  void refresh_menu_states();

  // A menu entry whose state follows the program's state (the menu bar's builder
  // collects them).
  struct MenuState {
    std::string menu;  // the menu's path
    std::string label;
    std::function<bool()> possible;
  };

 private:
  // Whether a key that arrived at `widget` is one of the player's (not typed into a
  // text field, and in the main window or one of the screen modes' windows).
  bool _key_for_player(const std::string& widget) const;
  void _key(const std::function<void()>& action, bool plain, tk::Event& e);
  void _check_card();
  // Fills the View menu's "Colour" sub-menu afresh as it opens: the choice shown is marked.
  void _fill_colour_menu(const tk::Widget& menu);
  void _save_frame();
  void _copy_frame();
  void _toggle_scopes();

  Context& _cx;
  PlayerView& _player_view;
  Browser& _browser;
  Routes& _routes;
  FullScreen& _full_screen;
  MonitorWindow& _monitor_window;
  Dialogs& _dialogs;
  Notices& _notices;
  CardCheck& _card_check;
  Colour& _colour;
  FrameGrab* _frame_grab = nullptr;  // set by `connect_picture_tools`
  Scopes* _scopes = nullptr;         // set by `connect_picture_tools`

  tk::Widget _menubar;
  std::vector<std::string> _bound;      // key sequences bound
  std::vector<MenuState> _menu_states;  // the entries `refresh_menu_states` keeps true
  std::vector<std::string> _colour_commands;  // the Colour menu's commands of its last filling
};

}  // namespace vistrel
