// The menu bar and the application-wide keys. The accelerators in the menus are
// display texts only. The Control key stands where other desktops use Command.
#include "vistrel/app/menu_keys.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "vistrel/browser/browser.h"
#include "vistrel/card_check/card_check.h"
#include "vistrel/dialogs/dialogs.h"
#include "vistrel/app/key_table.h"
#include "vistrel/notices/notices.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/routes/routes.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/screen_modes/monitor_window.h"
#include "vistrel/base/palette.h"
#include "vistrel/base/text.h"

namespace vistrel {

namespace {

using Befehl = std::function<void()>;

using Possible = std::function<bool()>;

// One menu entry: a command line, a separator (empty label) or a sub-menu.
struct Eintrag {
  std::string label;
  std::string kuerzel;
  Befehl befehl;                   // empty: its feature has not landed yet, shown disabled
  std::vector<Eintrag> untermenue;
  Possible possible = {};          // whether it can act now; empty: always
};

Eintrag trenner() { return {}; }

// A Tk menu in the dark look of the window. Tk draws the accelerator column flush
// with the menu's inner edge, so the flat border is what keeps the shortcuts off
// the right edge.
tk::Widget dunkles_menue(tk::Interp& ip, const std::string& pfad) {
  ip.call("menu", pfad, "-tearoff", 0, "-background", c(PANEL), "-foreground", c(TXT), "-activebackground",
          c(ACCENT), "-activeforeground", "#FFFFFF", "-disabledforeground", c(PLACE), "-borderwidth", 10,
          "-activeborderwidth", 0, "-relief", "flat", "-font", helvetica(12));
  return tk::Widget{&ip, pfad};
}

// Builds the entries of `menue` and collects the ones whose state follows the
// program's state into `states`.
void eintraege_anlegen(tk::Interp& ip, const tk::Widget& menue, const std::vector<Eintrag>& eintraege,
                       std::vector<MenuKeys::MenuState>& states) {
  int nr = 0;
  for (const auto& e : eintraege) {
    if (e.label.empty()) {
      menue.call("add", "separator");
      continue;
    }
    if (e.possible) states.push_back({menue.path, e.label, e.possible});
    if (!e.untermenue.empty()) {
      tk::Widget unter = dunkles_menue(ip, menue.path + ".sub" + std::to_string(nr++));
      eintraege_anlegen(ip, unter, e.untermenue, states);
      menue.call("add", "cascade", "-label", e.label, "-menu", unter.path);
      continue;
    }
    if (e.befehl) {
      Befehl fn = e.befehl;
      const std::string cmd = ip.command([fn](const std::vector<std::string>&) { fn(); }, menue.path);
      menue.call("add", "command", "-label", e.label, "-accelerator", e.kuerzel, "-command", cmd);
    } else {
      menue.call("add", "command", "-label", e.label, "-accelerator", e.kuerzel, "-state", "disabled");
    }
  }
}

}  // namespace

MenuKeys::MenuKeys(Context& cx, PlayerView& player_view, Browser& browser, Routes& routes, FullScreen& full_screen,
                   MonitorWindow& monitor_window, Dialogs& dialogs, Notices& notices, CardCheck& card_check)
    : _cx(cx),
      _player_view(player_view),
      _browser(browser),
      _routes(routes),
      _full_screen(full_screen),
      _monitor_window(monitor_window),
      _dialogs(dialogs),
      _notices(notices),
      _card_check(card_check) {}

void MenuKeys::refresh_menu_states() {
  for (const auto& m : _menu_states) {
    try {
      const std::string index = _cx.tk().call(m.menu, "index", m.label);
      if (index == "none") continue;
      const std::string state = m.possible() ? "normal" : "disabled";
      if (_cx.tk().call(m.menu, "entrycget", index, "-state") != state)
        _cx.tk().call(m.menu, "entryconfigure", index, "-state", state);
    } catch (const tk::Error&) {
      // The menu went away with the window.
    }
  }
}

void MenuKeys::build_menubar() {
  tk::Interp& ip = _cx.tk();
  _menubar = dunkles_menue(ip, ".menubar");
  _menu_states.clear();

  // What the commands need before they can act.
  const Possible with_clip = [this] {
    const auto& project = _player_view.project();
    return project && !project->media_path.empty();
  };
  const Possible interlaced_clip = [this, with_clip] { return with_clip() && !_routes.clip_is_progressive(); };
  const Possible before_last = [this] {
    const auto& clips = _browser.clips();
    const auto i = _browser.index();
    return !clips.empty() && (!i || *i + 1 < static_cast<int>(clips.size()));
  };
  const Possible after_first = [this] {
    const auto i = _browser.index();
    return !_browser.clips().empty() && (!i || *i > 0);
  };
  const Possible with_clips = [this] { return !_browser.clips().empty(); };
  const Possible tools_page_open = [this] { return _notices.tools_page_open(); };

  const std::vector<Eintrag> programm = {
      {"About Vistrel\u2026", "", [this] { _dialogs.open_about(); }, {}},
      trenner(),
      {"Settings\u2026", "Ctrl+,", [this] { _dialogs.open_settings(); }, {}},
      trenner(),
      {"Licence Agreement\u2026", "", [this] { _dialogs.eula_zeigen(); }, {}},
      trenner(),
      {"Quit", "Ctrl+Q", [this] { _cx.quit(); }, {}},
  };
  const std::vector<Eintrag> datei = {
      {"Volumes", "Ctrl+Shift+Up", [this] { _browser.show_volumes(); }, {}},
      {"Choose folder\u2026", "Ctrl+O", [this] { _browser.pick_folder(); }, {}},
      {"Open selected folder", "Ctrl+Down", [this] { _browser.go_down(); }, {}},
      {"Go up", "Ctrl+Up", [this] { _browser.go_up(); }, {}},
      trenner(),
      {"Open render folder", "", [this] { _routes.render_ordner_zeigen(); }, {}},
  };
  const std::vector<Eintrag> clip = {
      {"Previous clip", "Up", [this] { _browser.prev_clip(); }, {}, after_first},
      {"Next clip", "Down", [this] { _browser.next_clip(); }, {}, before_last},
      trenner(),
      {"Information\u2026", "Ctrl+I", [this] { _dialogs.open_info(); }, {}, with_clip},
      {"Check card\u2026", "Ctrl+K", [this] { _karte_pruefen(); }, {}, with_clips},
      {"Check card deeply\u2026", "", [this] { _card_check.pruefen(true); }, {}, with_clips},
      {"Sound settings (balance)\u2026", "Ctrl+B", [this] { _dialogs.open_sound_settings(); }, {}, with_clip},
      trenner(),
      {"Convert to ProRes\u2026", "Ctrl+E", [this] { _routes.nach_prores(); }, {}, with_clip},
      {"Render deinterlaced (50p)\u2026", "Ctrl+D", [this] { _routes.nach_deinterlaced(); }, {}, interlaced_clip},
  };
  const std::vector<Eintrag> ansicht = {
      {"Full screen", "Ctrl+Shift+F", [this] { _full_screen.toggle_fullscreen(); }, {}},
      {"Monitor in its own window", "", [this] { _monitor_window.toggle_free(); }, {}},
      trenner(),
      {"Field view (when paused)",
       "",
       {},
       {{"Full frame", "0", [this] { _routes._feld_setzen(FieldMode::Full); }, {}},
        {"First field (F1)", "1", [this] { _routes._feld_setzen(FieldMode::First); }, {}},
        {"Second field (F2)", "2", [this] { _routes._feld_setzen(FieldMode::Second); }, {}}},
       interlaced_clip},
      trenner(),
      {"Reset floating controls", "Ctrl+R", [this] { _full_screen._floats_ausrichten(); }, {}},
      {"Restore main window", "", [this] { _monitor_window._haupt_sichtbar_machen(); }, {}},
  };
  const std::vector<Eintrag> hilfe = {
      {"Vistrel Quickguide\u2026", "", [this] { _dialogs.quickguide_zeigen(); }, {}},
      {"Check for Updates\u2026", "", [this] { _notices.updates_pruefen(); }, {}},
      trenner(),
      {"About these tools\u2026", "", [this] { _notices.promo_wieder(); }, {}},
      {"Close tools page", "", [this] { _notices._promo_schluss(); }, {}, tools_page_open},
      {"Open the shop\u2026", "", [this] { _notices.shop_oeffnen(); }, {}},
  };

  struct Menue {
    const char* name;
    const char* titel;
    const std::vector<Eintrag>* eintraege;
    const char* fehler;  // the line written when this menu cannot be built
  };
  const Menue menues[] = {
      {"vistrel", "Vistrel", &programm, "App-Menue"},
      {"file", "File", &datei, "Menu bar"},
      {"clip", "Clip", &clip, "Menu bar"},
      {"view", "View", &ansicht, "Menu bar"},
      {"help", "Help", &hilfe, "Help-Menue"},
  };
  for (const auto& m : menues) {
    try {
      tk::Widget menue = dunkles_menue(ip, _menubar.path + "." + m.name);
      eintraege_anlegen(ip, menue, *m.eintraege, _menu_states);
      // A menu shows what can be done at the moment it opens.
      menue.call("configure", "-postcommand", ip.command([this](const std::vector<std::string>&) {
                   refresh_menu_states();
                 }, menue.path));
      _menubar.call("add", "cascade", "-label", m.titel, "-menu", menue.path);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", m.fehler, e.what());
    }
  }
  refresh_menu_states();
  try {
    ip.call(".", "configure", "-menu", _menubar.path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Menu bar: %s\n", e.what());
  }
}

void MenuKeys::_karte_pruefen() { _card_check.pruefen(); }

bool MenuKeys::_taste_fuer_spieler(const std::string& widget) const {
  // Text fields keep every key they are typed into, whichever window holds them.
  static constexpr std::string_view TEXTFELDER[] = {"Entry", "TEntry", "Spinbox", "TSpinbox", "TCombobox", "Text"};
  tk::Interp& ip = _cx.tk();
  try {
    const std::string klasse = ip.call("winfo", "class", widget);
    if (std::find(std::begin(TEXTFELDER), std::end(TEXTFELDER), klasse) != std::end(TEXTFELDER)) return false;
    // Only the windows that show the player take its keys: a dialog, a message box, a
    // stock file dialog or the card check answers its keys itself.
    const std::string oben = ip.call("winfo", "toplevel", widget);
    if (oben == ".") return true;
    if (_monitor_window.fenster() && oben == _monitor_window.fenster().path) return true;
    for (const auto& [name, fenster] : _full_screen.floats())
      if (oben == fenster.path) return true;
  } catch (const tk::Error&) {
    // The window went away while its key was on the way.
  }
  return false;
}

void MenuKeys::_taste(const std::function<void()>& aktion, tk::Event& e) {
  if (!_taste_fuer_spieler(e.widget)) return;
  _full_screen.regung();
  if (aktion) aktion();
  if (_full_screen.floats_offen()) {
    _full_screen._fs_wake();
    _player_view._fs_show_state();
  }
  // No other binding acts on a key that did its job here.
  e.stop = true;
}

void MenuKeys::bind_keys() {
  struct Taste {
    const char* folge;
    Befehl aktion;  // empty: its feature has not landed yet
  };
  const Taste tasten[] = {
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
      {"<KeyPress-f>", [this] { _full_screen.toggle_fullscreen(); }},
      {"<Control-Shift-F>", [this] { _full_screen.toggle_fullscreen(); }},
      {"<Escape>", [this] { _full_screen._zurueck(); }},  // leaves full screen or the monitor window
      {"<Control-o>", [this] { _browser.pick_folder(); }},
      {"<Control-i>", [this] { _dialogs.open_info(); }},
      {"<Control-I>", [this] { _dialogs.open_info(); }},
      {"<Control-k>", [this] { _karte_pruefen(); }},
      {"<Control-K>", [this] { _karte_pruefen(); }},
      {"<Control-b>", [this] { _dialogs.open_sound_settings(); }},
      {"<Control-B>", [this] { _dialogs.open_sound_settings(); }},
      {"<Control-r>", [this] { _full_screen._floats_ausrichten(); }},
      {"<Control-R>", [this] { _full_screen._floats_ausrichten(); }},
      {"<Control-Up>", [this] { _browser.go_up(); }},
      {"<Control-Shift-Up>", [this] { _browser.show_volumes(); }},
      {"<Control-Down>", [this] { _browser.go_down(); }},
      {"<Control-e>", [this] { _routes.nach_prores(); }},
      {"<Control-E>", [this] { _routes.nach_prores(); }},
      {"<Control-d>", [this] { _routes.nach_deinterlaced(); }},
      {"<Control-D>", [this] { _routes.nach_deinterlaced(); }},
      {"<KeyPress-0>", [this] { _routes._feld_setzen(FieldMode::Full); }},
      {"<KeyPress-1>", [this] { _routes._feld_setzen(FieldMode::First); }},
      {"<KeyPress-2>", [this] { _routes._feld_setzen(FieldMode::Second); }},
      {"<Control-w>", [this] { _routes.web_player_jetzt(); }},
      {"<Control-W>", [this] { _routes.web_player_jetzt(); }},
      {"<Control-comma>", [this] { _dialogs.open_settings(); }},
      {"<Control-q>", [this] { _cx.quit(); }},
  };
  // The key table decides what is bound (the quick guide lists the same rows); the
  // list above only gives each sequence its action.
  auto aktion_fuer = [&](std::string_view folge) -> Befehl {
    for (const auto& t : tasten)
      if (folge == t.folge) return t.aktion;
    return {};
  };
  for (const auto& t : tasten) {
    if (std::none_of(TASTEN.begin(), TASTEN.end(), [&](const TastenZeile& z) { return z.folge == t.folge; }))
      std::fprintf(stderr, "Key %s: not in the key table, not bound\n", t.folge);
  }
  tk::Interp& ip = _cx.tk();
  for (const auto& z : TASTEN) {
    const std::string folge(z.folge);
    try {
      Befehl aktion = aktion_fuer(z.folge);
      ip.bind("all", folge, [this, aktion](tk::Event& e) { _taste(aktion, e); }, true);
      _bound.push_back(folge);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Key %s: %s\n", folge.c_str(), e.what());
    }
  }
}

}  // namespace vistrel
