// App: the shell of the one main window. It owns the shared services (Context),
// the window's parts and the order in which they are built, ticked and shut down:
//
//   App (app/) -> MenuKeys, the menu bar and keys: every command of the window
//   PlayerView -> Browser -> Routes;  PlayerView -> Routes, FullScreen, MonitorWindow
//   Dialogs, CardCheck -> the parts they show or load clips through
//   Notices (tools page, update windows) are called by the App and the Help menu.
//
// Each part lives in its own folder under vistrel/ with private state; includes run
// only downward (app/ above the parts, base/ below them, scripts/check-floors). Where
// a lower part needs a higher one, it gets a narrow interface the higher one
// implements (PlayerForRoutes, PlayerForScreenModes, PlayerForBrowser) or a
// callback, both wired here. The shared services are reached only through the
// Context.
//
// How the modules are reached:
// - tavlo_core and tavlo_player are linked directly (core/tavlo_core.h,
//   player/tavlo_player.h). The player view owns the one engine.
// - tavlo_thumbs, tavlo_levels and vistrelweb are optional and NEVER linked: the
//   launcher hands their descriptors in (AppModules), and the parts reach them only
//   through the API tables of the Context (nullptr when the module is missing).
//
// Threads: main thread only. A worker of the window's parts (a clip's load, a
// field measurement or still, the card check's readers, the update check, the
// tools page's question, the thumbnail maker and the level reader) hands its result
// over through a Mailbox, whose waker ends the loop's wait at once. Errors: an exception of a tick
// step or a periodic job is reported through `log_exception` and the job goes on.
#pragma once

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tk/tk.h"
#include "vistrel/base/context.h"

namespace vistrel {

class Browser;
class CardCheck;
class Colour;
class Dialogs;
class MenuKeys;
class FieldMeasurements;
class PlayerView;
class Routes;
class FrameGrab;
class Scopes;
class FullScreen;
class MonitorWindow;
class Notices;
class Splash;
class Waker;
class AppTestView;  // tests read and drive the window through this; defined under tests/

struct AppOptions {
  AppModules modules;
  std::string start_folder;  // the command-line folder ("" = the remembered one)
  // The command-line argument when it is no folder: a clip opens its folder (or its
  // card) with that clip selected; a path that names nothing is reported.
  std::string start_file;
  std::filesystem::path exe_dir;  // for the tool and shipped-file lookups
  // false (tests): `shutdown` leaves the process alive, ends only the App's own
  // children (not every child of the process) and only ends the loop.
  bool exit_on_shutdown = true;
  // false (tests, benchmarks): no player engine is created.
  bool with_player = true;
};

class App {
  friend class AppTestView;

 public:
  explicit App(AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop until the shutdown; answers 0. Called by the App library's
  // entry (vistrel_app_main).
  int run();
  // Starts the automatic update check (it waits 10 s before fetching). Called by the
  // App library's entry, once, before `run`.
  void start_updates();

  // The interpreter and the main window. Called by tests and benchmarks.
  tk::Interp& tk() { return _cx->tk(); }
  tk::Widget root() { return _cx->root(); }

  // The shared services and the parts. Called by tests and benchmarks.
  Context& context() { return *_cx; }
  Browser& browser() { return *_browser; }
  PlayerView& player_view() { return *_player_view; }
  Routes& routes() { return *_routes; }
  FullScreen& full_screen() { return *_full_screen; }
  MonitorWindow& monitor_window() { return *_monitor_window; }
  Dialogs& dialogs() { return *_dialogs; }
  FieldMeasurements& field_measurements() { return *_field_measurements; }
  Notices& notices() { return *_notices; }
  CardCheck& card_check() { return *_card_check; }
  Colour& colour() { return *_colour; }
  MenuKeys& menu_keys() { return *_menu_keys; }
  FrameGrab& frame_grab() { return *_frame_grab; }
  Scopes& scopes() { return *_scopes; }

  // The one orderly shutdown: every way of quitting leads here; a second call does
  // nothing. Called by the window's close box (WM_DELETE_WINDOW), Tk's `exit`, the
  // Context's `quit` (menu "Quit", Ctrl+Q), a recorded signal, `run` when the window
  // went from outside, and tests and benchmarks.
  void shutdown();
  // True once the shutdown has begun. Called by the App's own jobs and start steps, and
  // tests.
  bool shutting_down() const { return _cx->shutting_down(); }

  // The start is through (the splash closed or its wait ran out). Called by tests
  // and benchmarks.
  bool ready() const { return _ready; }

  // Set from the signal handler: the signal number. Only this field is touched there.
  static volatile std::sig_atomic_t _quit_signal;

 private:
  // The periodic jobs; each reschedules itself until the shutdown. (Tk timers)
  void _tick();
  // The tick's steps in their order; one broken step ends this pass only. (`_tick`)
  void _tick_body();
  // The reveal of the window after the start. (`_start_done`, the safety timer, the
  // end of a tools page's showing)
  void _become_clear();
  void _thumb_tick();  // runs the browser's thumbnail pass every 400 ms
  void _marks_tick();  // runs the browser's marks pass every 3000 ms
  void _build_ui();
  void _splash();
  void _start_done(int attempts = 0);
  void _opacity_full();
  void _open_start_folder();
  void _take_over_start_file(const std::string& argument);
  void _show_start_message(const std::string& message, int attempts);
  void _window_report();
  void _install_signal_guards();
  void _process_signal();  // a recorded signal leads to the shutdown (waker, tick)
  void _quit_routes();
  void _periodic_start();

  AppOptions _options;
  std::unique_ptr<Context> _cx;                            // first of the parts: everything below uses it
  std::unique_ptr<FieldMeasurements> _field_measurements;  // the run's field measurements (routes, dialogs)
  std::unique_ptr<Colour> _colour;  // the colour transform of the picture (player view, routes, dialogs)
  std::unique_ptr<Routes> _routes;
  std::unique_ptr<FullScreen> _full_screen;
  std::unique_ptr<MonitorWindow> _monitor_window;
  std::unique_ptr<Notices> _notices;
  std::unique_ptr<PlayerView> _player_view;
  std::unique_ptr<Browser> _browser;
  std::unique_ptr<Dialogs> _dialogs;
  std::unique_ptr<CardCheck> _card_check;  // its reading stops before the parts it loads clips into go
  std::unique_ptr<FrameGrab> _frame_grab;  // reads the player view's clip and engine
  std::unique_ptr<Scopes> _scopes;         // reads the engine's presented picture; its worker stops first
  std::unique_ptr<MenuKeys> _menu_keys;    // the menu bar and the keys: they call every part above

  std::string _logo;
  bool _hidden = false;                // hidden until the reveal (true when hiding worked)
  std::optional<int> _quit_requested;  // the tick copies `_quit_signal` here
  bool _loop_ended = false;
  std::unique_ptr<Waker> _signal_waker;  // the signal handler's byte wakes the loop
  tk::Interp::JobId _poll_job = 0, _thumb_job = 0, _marks_job = 0;

  // Start-up
  bool _splash_open = false;
  std::unique_ptr<Splash> _splash_window;
  std::string _start_folder;
  std::string _start_clip;     // the clip to select in it ("" = the first)
  std::string _start_message;  // a warning for the status line after the start
  bool _ready = false;
};

}  // namespace vistrel
