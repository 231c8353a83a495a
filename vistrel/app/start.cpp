// The layout grid and footer, the splash, and the start-up reveal.
#include <cstdio>

#include "core/fs_util.h"

#include "vistrel/browser/browser.h"
#include "vistrel/notices/notices.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/app/app.h"
#include "vistrel/app/menu_keys.h"
#include "vistrel/base/palette.h"
#include "vistrel/app/splash.h"
#include "vistrel/app/start_target.h"

namespace vistrel {

namespace fs = std::filesystem;

// Columns 0 and 1 have weight 0 and keep their minimum widths; column 2 alone has weight, so
// widening the window widens the player. Row 1, the footer, gets no weight and keeps its natural
// height.
void App::_build_ui() {
  tk::Interp& ip = _cx->tk();
  ip.call("grid", "columnconfigure", ".", 0, "-weight", 0, "-minsize", _cx->prefs().browser_width);
  ip.call("grid", "columnconfigure", ".", 1, "-weight", 0, "-minsize", WALL_W);
  ip.call("grid", "columnconfigure", ".", 2, "-weight", 1, "-minsize", PLAYER_MIN);
  ip.call("grid", "rowconfigure", ".", 0, "-weight", 1);

  _menu_keys->build_menubar();
  _browser->build_browser();
  _player_view->build_wall();
  _player_view->build_player();

  tk::Widget footer = tk::plain_frame(_cx->root(), std::string(BG));
  footer.grid("-row", 1, "-column", 0, "-columnspan", 3, "-sticky", "ew", "-padx", 18, "-pady",
              std::vector<std::string>{"6", "10"});
  // Packed before the status line, so a narrow window takes space from the status line first and
  // the info label stays readable.
  tk::Widget info = tk::label(footer, tk::LabelOptions{.text = "", .fg = std::string(PLACE), .font = menlo(10)});
  info.pack("-side", "left");
  tk::Widget status = tk::label(footer, tk::LabelOptions{.text = "", .fg = std::string(DIM), .anchor = "w"});
  status.pack("-side", "left", "-fill", "x", "-expand", 1, "-padx", std::vector<std::string>{"18", "0"});
  // Until this call `say` and `info` work on empty widgets and show nothing, so a message said
  // while the parts above are being built is lost.
  _cx->set_footer(status, info);
}

// The callback handed to the card is what moves `_splash_open`, and `_start_done` polls that flag.
// Without a logo file the flag is left as it was and the reveal has nothing to wait for.
void App::_splash() {
  std::error_code ec;
  if (!fs::exists(_logo, ec)) return;
  try {
    _splash_window =
        std::make_unique<Splash>(_cx->tk(), _logo, _cx->locations().exe_dir, _player_view->player() != nullptr,
                                 [this](bool open) { _splash_open = open; });
  } catch (...) {
    // Any failure means no splash.
  }
}

// Polls every 400 ms rather than blocking, so the card's own timer and click handlers keep
// running. Counted from 0, the bound is 20 x 400 ms = 8 s, well beyond the card's own MAX_WAIT of
// 4.5 s; only a card that failed to report its closing reaches it.
void App::_start_done(int attempts) {
  if (shutting_down()) return;
  if (_splash_open && attempts < 20) {
    _cx->tk().after(400, [this, attempts] { _start_done(attempts + 1); });
    return;
  }
  if (_splash_open) {
    std::fprintf(stderr, "Startbild haengt \u2014 Hauptfenster kommt trotzdem\n");
    _splash_open = false;
  }
  _ready = true;
  _become_clear();
  _cx->tk().after(600, [this] { _notices->show_promo(); });
  _cx->tk().after(1200, [this] { _window_report(); });
}

// Clearing `_hidden` first makes the reveal a one-time step. Each nested `after_idle` runs in a
// later idle round than the one that queued it, so Tk can work on the mapping before the window is
// raised, and on the raising before focus is forced.
void App::_become_clear() {
  if (!_hidden || shutting_down()) return;
  _hidden = false;
  tk::Interp& ip = _cx->tk();
  auto quietly = [](auto&& fn) {
    try {
      fn();
    } catch (...) {
    }
  };
  ip.after_idle([this, &ip, quietly] {
    // Opacity comes before `deiconify`, so the window is not mapped while still transparent. Each
    // call has its own `quietly`: a window manager that refuses one must not keep the following
    // ones from running.
    quietly([&] { ip.call("wm", "attributes", ".", "-alpha", 1.0); });
    quietly([&] { ip.call("wm", "deiconify", "."); });
    ip.after_idle([this, &ip, quietly] {
      quietly([&] { ip.call("raise", "."); });
      quietly([&] { ip.update_idletasks(); });
      ip.after_idle([this, &ip, quietly] {
        quietly([&] { ip.call("focus", "-force", "."); });
        quietly([&] { _opacity_full(); });
        // Outside `quietly`, since a failure to enter the folder is caught and logged there. It
        // comes last, so the folder's contents load into a window that is already up.
        _open_start_folder();
      });
    });
  });
}

void App::_opacity_full() {
  try {
    _cx->tk().call("wm", "attributes", ".", "-alpha", 1.0);
  } catch (const tk::Error&) {
  }
}

// Only stores the result; `_open_start_folder` uses it after the reveal. A folder argument leaves
// `_start_clip` empty, which later selects the plain `enter_folder` path.
void App::_take_over_start_file(const std::string& argument) {
  auto target = start_target(argument);
  if (!target) {
    // The remembered folder opens as usual; the status line says what was not found,
    // in the words used for any folder that is not there.
    _start_message = "Not a folder: " + tavlo_core::absolute_path(argument);
    return;
  }
  _start_folder = target->folder;
  _start_clip = target->clip;
}

void App::_open_start_folder() {
  // Used once: taken out of the fields before anything can call back in here.
  std::string target, clip, message;
  target.swap(_start_folder);
  clip.swap(_start_clip);
  message.swap(_start_message);
  std::error_code ec;
  // This marker is no path on disk, so it has to bypass the directory test below. A real folder is
  // tested again here because it may have gone since the start; it is then skipped without a
  // message.
  const bool volumes = target.compare("::volumes::") == 0;
  if (volumes || (!target.empty() && fs::is_directory(target, ec))) {
    try {
      if (clip.empty())
        _browser->enter_folder(target);
      else
        _browser->folder_with_clip(target, clip);
    } catch (...) {
      _cx->log_exception("start folder");
    }
  }
  if (!message.empty()) _show_start_message(message, 0);
}

void App::_show_start_message(const std::string& message, int attempts) {
  // After the start folder's first clip has loaded, whose facts would otherwise
  // replace the warning at once (at most 10 s later).
  if (shutting_down()) return;
  if (_player_view->loading() && attempts < 100) {
    // `message` is captured by value: the reference would dangle by the time the timer fires. When
    // the attempts run out the message is shown even if a clip is still loading.
    _cx->tk().after(100, [this, message, attempts] { _show_start_message(message, attempts + 1); });
    return;
  }
  _cx->say(message, true);
}

// All values are read before anything is printed, so one failing query replaces the whole report
// with the failure line instead of leaving half of it.
void App::_window_report() {
  try {
    tk::Interp& ip = _cx->tk();
    std::string state = ip.call("wm", "state", ".");
    std::string visible = ip.call("winfo", "viewable", ".");
    std::string opacity = ip.call("wm", "attributes", ".", "-alpha");
    long long w = ip.call_int("winfo", "width", ".");
    long long h = ip.call_int("winfo", "height", ".");
    long long x = ip.call_int("winfo", "x", ".");
    long long y = ip.call_int("winfo", "y", ".");
    std::fprintf(stderr, "  [fenster] Zustand=%s sichtbar=%s Deckkraft=%s Groesse=%lldx%lld bei %lld,%lld\n",
                 state.c_str(), visible.c_str(), opacity.c_str(), w, h, x, y);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "  [fenster] Bericht scheiterte: %s\n", e.what());
  }
}

}  // namespace vistrel
