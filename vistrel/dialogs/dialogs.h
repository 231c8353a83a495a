// The dialogs of the window: the settings, the clip information and the About
// window, the system's sound settings and the two shipped documents. Each call of
// an `open_*` operation opens a window of its own; windows that have closed are
// forgotten on the next call.
//
// Threads: main thread only. Errors: nothing here throws into Tk or closes the main
// window; a window that cannot be built is reported through `log_exception`, a document or
// program that cannot be opened in the status line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vistrel/base/context.h"

namespace vistrel {

class AboutDialog;
class Browser;
class DialogsTestView;  // tests read and drive the window through this; defined under tests/
class FieldMeasurements;
class FullScreen;
class InfoDialog;
class PlayerView;
class Routes;
class SettingsDialog;
class Colour;

class Dialogs {
 public:
  Dialogs(Context& cx, Browser& browser, PlayerView& player_view, Routes& routes, FullScreen& full_screen,
          FieldMeasurements& measurements, const Colour& colour);
  ~Dialogs();
  Dialogs(const Dialogs&) = delete;
  Dialogs& operator=(const Dialogs&) = delete;

  // Opens a settings window. (MenuKeys: menu "Settings…", Ctrl+,; the player panel's
  // gear button, wired by the App)
  void open_settings();
  // Opens the system's sound settings (pavucontrol, else GNOME's sound panel);
  // answers whether one of them started. (MenuKeys: Clip menu "Sound settings
  // (balance)…", Ctrl+B)
  bool open_sound_settings();
  void open_info();   // MenuKeys: Clip menu "Information…", Ctrl+I
  void open_about();  // MenuKeys: Vistrel menu "About Vistrel…"
  // The shipped documents. (MenuKeys: Vistrel menu "Licence Agreement…", Help menu
  // "Vistrel Quickguide…"; the About window's buttons)
  void show_eula();
  void show_quickguide();
  // Closes every open dialog. (App's shutdown, the destructor)
  void close_all();

 private:
  friend class DialogsTestView;

  // Opens the first shipped file of `names` with xdg-open; without one,
  // `fallback_message` as a warning; a failure to start as "Cannot open the <was>: …".
  void _open_sidecar(const std::vector<std::string>& names, const std::string& was, const std::string& fallback_message);
  void _clean_up();

  Context& _cx;
  Browser& _browser;
  PlayerView& _player_view;
  Routes& _routes;
  FullScreen& _full_screen;
  FieldMeasurements& _measurements;
  const Colour& _colour;
  std::vector<std::unique_ptr<SettingsDialog>> _settings;
  std::vector<std::unique_ptr<InfoDialog>> _info;
  std::vector<std::unique_ptr<AboutDialog>> _abouts;
};

}  // namespace vistrel
