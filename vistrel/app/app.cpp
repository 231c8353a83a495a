// The main window: construction of the shared services and the parts, the
// periodic jobs and the order of the tick's steps, signal guards and the orderly
// shutdown.
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/libav_log.h"
#include "vistrel/browser/browser.h"
#include "vistrel/card_check/card_check.h"
#include "vistrel/colour/colour.h"
#include "vistrel/dialogs/dialogs.h"
#include "vistrel/grabs/frame_grab.h"
#include "vistrel/notices/notices.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/web_route.h"
#include "vistrel/scopes/scopes.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/screen_modes/monitor_window.h"
#include "vistrel/app/app.h"
#include "vistrel/app/menu_keys.h"
#include "vistrel/base/field_measurements.h"
#include "vistrel/base/palette.h"
#include "vistrel/app/splash.h"
#include "vistrel/base/waker.h"

namespace vistrel {

namespace fs = std::filesystem;

volatile std::sig_atomic_t App::_quit_signal = 0;

namespace {
// The write end of the running App's signal waker (-1: none); read by the handler.
volatile std::sig_atomic_t signal_fd = -1;
}  // namespace

namespace {

inline constexpr std::string_view VOLUMES = "::volumes::";

bool is_folder(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

}  // namespace

// ---------------------------------------------------------------- construction

App::App(AppOptions options) : _options(std::move(options)) {
  // libav's warnings go to the program's log once per file, not to the terminal per frame.
  tavlo_core::route_libav_log();
  // 1. The shared services: Tk with its main window hidden before it is ever mapped
  //    (2.), the program's own files, the preferences (4.), the modules' API tables.
  _cx = std::make_unique<Context>(_options.modules, _options.exe_dir);
  tk::Interp& ip = _cx->tk();
  // Sizes in points as drawn on the original's 72 dpi screens: one point per pixel,
  // doubled on displays of twice the usual density.
  try {
    double dpi = ip.call_double("winfo", "fpixels", ".", "1i");
    ip.call("tk", "scaling", std::max(1.0, std::round(dpi / 96.0)));
  } catch (const tk::Error&) {
  }
  ip.call("wm", "title", ".", win_title());
  try {
    _hidden = ip.call("wm", "state", ".") == "withdrawn";
  } catch (const tk::Error&) {
    _hidden = false;
  }
  // 3. Size, minimum size (taller than asked, so the window opens 800 high), colour.
  ip.call("wm", "geometry", ".", "1280x760");
  ip.call("wm", "minsize", ".", 1140, 800);
  ip.call(".", "configure", "-background", BG);

  _logo = _find_logo(_cx->locations());

  // 5.-6. The parts, downstream first; the player view makes the level reader and
  // the engine, the browser the thumbnail maker.
  _field_measurements = std::make_unique<FieldMeasurements>(*_cx);
  _colour = std::make_unique<Colour>(*_cx);
  _routes = std::make_unique<Routes>(*_cx, *_field_measurements, *_colour);
  _full_screen = std::make_unique<FullScreen>(*_cx);
  _monitor_window = std::make_unique<MonitorWindow>(*_cx);
  _notices = std::make_unique<Notices>(*_cx);
  _player_view = std::make_unique<PlayerView>(*_cx, *_routes, *_full_screen, *_monitor_window, _options.with_player);
  _browser = std::make_unique<Browser>(*_cx, *_player_view, *_routes);
  _dialogs = std::make_unique<Dialogs>(*_cx, *_browser, *_player_view, *_routes, *_full_screen, *_field_measurements,
                                       *_colour);
  _card_check = std::make_unique<CardCheck>(*_cx, *_browser);
  _card_check->set_fallback_folder([this] { return _routes->preview_folder(); });
  _frame_grab = std::make_unique<FrameGrab>(
      *_cx, FrameGrab::Sources{[this] { return _player_view->player(); }, [this] { return &_player_view->project(); },
                               [this] { return _routes->preview_folder(); }});
  _scopes = std::make_unique<Scopes>(*_cx, [this] { return _player_view->player(); });
  _menu_keys = std::make_unique<MenuKeys>(*_cx, *_player_view, *_browser, *_routes, *_full_screen, *_monitor_window,
                                          *_dialogs, *_notices, *_card_check, *_colour);
  _menu_keys->connect_picture_tools(*_frame_grab, *_scopes);
  // The menus follow the program's state; nothing once the menus are gone.
  auto refresh_menus = [this] {
    if (_menu_keys) _menu_keys->refresh_menu_states();
  };
  // A clip in the engine takes its colour transform; the menus follow it.
  auto clip_loaded = [this, refresh_menus] {
    refresh_menus();
    const tavlo_player::Player* engine = _player_view ? _player_view->player() : nullptr;
    if (_colour && engine && engine->is_open()) _colour->clip_opened(engine->path());
  };
  _player_view->connect(
      *_browser, [this] { _dialogs->open_settings(); }, clip_loaded);
  _colour->connect(*_player_view);
  // The list's thumbnails follow the clips' colour transforms when the settings ask for it.
  _browser->set_thumb_look([this](const std::string& clip) -> std::optional<std::string> {
    return _colour ? _colour->thumb_look(clip) : std::string();
  });
  _colour->on_thumb_looks([this] { if (_browser) _browser->thumb_pass(); },
                          [this] { if (_browser) _browser->refresh_thumbnails(); });
  _browser->on_clips_listed(refresh_menus);
  _routes->connect(*_player_view, [this] { return _ready && !_splash_open; });
  _full_screen->connect(*_player_view, *_monitor_window);
  _monitor_window->connect(*_player_view, *_full_screen);
  _notices->connect([this] { _become_clear(); });
  _notices->on_page_change(refresh_menus);
  try {
    _browser->apply_p2_names(_cx->prefs().p2_clip_names);
  } catch (...) {
    _cx->log_exception("prefs");
  }
  _cx->end_via([this] { shutdown(); });

  // 7. Layout, speaker, splash.
  _build_ui();
  try {
    _player_view->sync_speaker();
  } catch (...) {
    _cx->log_exception("audio");
  }
  _splash();

  // 8. Signals, the layout follow-up of the player view, keys.
  _install_signal_guards();
  try {
    ip.bind(".", "<Configure>", [this](tk::Event& e) { _player_view->window_configured(e); });
  } catch (const tk::Error&) {
  }
  _menu_keys->bind_keys();

  // 9. Every way of quitting leads to the one shutdown.
  _quit_routes();

  // 10. The three periodic jobs, each with its first pass at once.
  _periodic_start();

  // 11. The safety reveal.
  ip.after(9000, [this] { _become_clear(); });

  // 12. The start folder: the command line's, else the remembered one, else the volumes.
  const std::string& last = _cx->prefs().last_folder;
  _start_folder = (last == VOLUMES || is_folder(last)) ? last : std::string(VOLUMES);
  if (is_folder(_options.start_folder)) _start_folder = _options.start_folder;
  if (!_options.start_file.empty()) _take_over_start_file(_options.start_file);

  // 13. The end of the start.
  ip.after(600, [this] { _start_done(0); });
}

App::~App() {
  if (_signal_waker && signal_fd == _signal_waker->write_fd()) signal_fd = -1;
  _signal_waker.reset();
  if (_cx) {
    for (auto id : {_poll_job, _thumb_job, _marks_job}) _cx->tk().after_cancel(id);
  }
  _splash_window.reset();
  _menu_keys.reset();  // first: its commands call every part
  _scopes.reset();     // its worker stops before the engine it reads goes
  _frame_grab.reset();
  if (_browser) _browser->delete_rows();
  if (_player_view) _player_view->release_engine();
  if (_player_view) _player_view->release_level();
  _card_check.reset();
  _dialogs.reset();
  _browser.reset();
  _player_view.reset();
  _notices.reset();
  _monitor_window.reset();
  _full_screen.reset();
  _routes.reset();
  _colour.reset();  // after the engine: its baked files go with it
  _field_measurements.reset();  // after everything that shows a clip's fields
  _cx.reset();
}

void App::_quit_routes() {
  tk::Interp& ip = _cx->tk();
  auto quit = [this](const std::vector<std::string>&) { shutdown(); };
  try {
    ip.call("wm", "protocol", ".", "WM_DELETE_WINDOW", ip.command(quit));
  } catch (const tk::Error&) {
  }
  try {
    ip.define("exit", quit);
    ip.define("::tk::mac::Quit", quit);
  } catch (const tk::Error&) {
  }
}

void App::_periodic_start() {
  _tick();
  _thumb_tick();
  _marks_tick();
}

void App::start_updates() { _notices->start_auto_check(); }

int App::run() {
  while (!_loop_ended) {
    if (!_cx->tk().exists(".")) {
      // The window went without the shutdown (destroyed from outside): end orderly.
      shutdown();
      break;
    }
    _cx->tk().do_one_event(true);
  }
  return 0;
}

// ---------------------------------------------------------------- periodic jobs

void App::_process_signal() {
  if (_quit_signal != 0 && !_quit_requested) _quit_requested = static_cast<int>(_quit_signal);
  if (_quit_requested) shutdown();
}

void App::_tick() {
  _poll_job = 0;
  _process_signal();
  if (shutting_down()) return;
  try {
    _tick_body();
  } catch (...) {
    _cx->log_exception("tick");
  }
  if (!shutting_down()) _poll_job = _cx->tk().after(90, [this] { _tick(); });
}

void App::_tick_body() {
  _player_view->tick_clip();        // 1 (and 6): timecode, position, docking, lamps
  _browser->follow_view();          // 2
  _routes->follow_field();          // 3
  _full_screen->follow_floats();    // 4
  _player_view->draw_scrub(false);  // 5
  if (_full_screen->floats_open() && _player_view->project()) _full_screen->fs_tick();  // 7
  _player_view->fs_show_state();                                                        // 8
  _player_view->collect_level();                                                        // 9
  _routes->web().web_due();  // 10: the web player's events, and its place over the column
  _notices->promo_tick();    // 11: the tools page while it is asked for or open
  _scopes->tick();           // 12: the scopes follow the picture on screen
}

void App::_thumb_tick() {
  _thumb_job = 0;
  try {
    _browser->thumb_pass();
  } catch (...) {
    _cx->log_exception("thumbnails");
  }
  if (!shutting_down()) _thumb_job = _cx->tk().after(400, [this] { _thumb_tick(); });
}

void App::_marks_tick() {
  _marks_job = 0;
  try {
    _browser->check_marks();
  } catch (...) {
    _cx->log_exception("preview marks");
  }
  if (!shutting_down()) _marks_job = _cx->tk().after(3000, [this] { _marks_tick(); });
}

// ---------------------------------------------------------------- signals

namespace {

extern "C" void on_quit_signal(int sig) {
  // Only async-signal-safe work here: one write, one store.
  char msg[64];
  const char head[] = "\nSignal ";
  const char tail[] = " \xE2\x80\x94 Vistrel is shutting down.\n";
  std::size_t n = 0;
  for (char c : head)
    if (c) msg[n++] = c;
  char digits[8];
  int d = 0, v = sig;
  do {
    digits[d++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 && d < 7);
  while (d > 0) msg[n++] = digits[--d];
  for (char c : tail)
    if (c && n < sizeof msg) msg[n++] = c;
  ssize_t ignored = ::write(2, msg, n);
  (void)ignored;
  App::_quit_signal = sig;
  // Wakes the event loop at once: the tick may be minutes away behind a blocked wait.
  const int fd = signal_fd;
  if (fd >= 0) {
    const char b = 1;
    ignored = ::write(fd, &b, 1);
  }
}

}  // namespace

void App::_install_signal_guards() {
  _signal_waker = std::make_unique<Waker>([this] { _process_signal(); });
  signal_fd = _signal_waker->write_fd();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(sig, &sa, nullptr) != 0) continue;  // skipped, as the platform wants
  }
}

// ---------------------------------------------------------------- shutdown

void App::shutdown() {
  if (shutting_down()) return;
  _cx->shutdown_begins();
  auto step = [](auto&& fn) {
    try {
      fn();
    } catch (...) {
      // One broken part never keeps the program from ending.
    }
  };
  tk::Interp& ip = _cx->tk();
  step([&] {
    for (auto id : {_poll_job, _thumb_job, _marks_job}) ip.after_cancel(id);
    _poll_job = _thumb_job = _marks_job = 0;
  });
  step([&] { _routes->end_web(); });
  step([&] { _notices->end_promo(); });
  step([&] { _notices->end_updates(); });
  step([&] { _routes->cancel_render(); });
  step([&] { _routes->end_runs(); });
  step([&] { _browser->end_runs(); });
  step([&] { _dialogs->close_all(); });
  step([&] {
    if (_scopes->is_open()) _scopes->toggle();
  });
  step([&] { _card_check->end(); });
  step([&] { _full_screen->clear_floats(); });
  step([&] { _player_view->close_engine(); });
  step([&] { _player_view->pause_level(); });
  step([&] { _browser->pause_thumbs(); });
  step([&] { _player_view->release_engine(); });
  step([&] { _cx->save_prefs(); });
  step([&] {
    if (_splash_window) _splash_window->close();
  });
  // The process ends next: no child of any part may outlive it. Embedded in a host
  // that goes on (tests), only the App's own children above are ended.
  if (_options.exit_on_shutdown) step([&] { tavlo_core::terminate_all_children(); });
  step([&] {
    _loop_ended = true;
    if (ip.exists(".")) ip.call("destroy", ".");
  });
  // After the window has gone, so a slow clipboard manager never shows as a hung window.
  step([&] { _frame_grab->hand_over_clipboard(); });
  std::fflush(stdout);
  std::fflush(stderr);
  if (_options.exit_on_shutdown) std::_Exit(0);
}

}  // namespace vistrel
