// The main window: construction, preferences, the periodic jobs, reporting, the
// guarded setter, signal guards and the orderly shutdown.
#include <cxxabi.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "vistrel/app.h"
#include "vistrel/splash.h"

namespace vistrel {

namespace fs = std::filesystem;

volatile std::sig_atomic_t App::_quit_signal = 0;

std::string win_title() { return "Vistrel \u00B7 v" + std::string(APP_VERSION); }

std::string app_version_short() {
  std::string v(APP_VERSION);
  return v.substr(0, v.find(' '));
}

namespace {

inline constexpr std::string_view VOLUMES = "::volumes::";

bool is_folder(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

// The type name of the exception and its text, as one line.
std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(ex).name(), nullptr, nullptr, &status);
    std::string type = status == 0 && name ? name : typeid(ex).name();
    std::free(name);
    return type + ": " + ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

// ---------------------------------------------------------------- construction

App::App(AppOptions options) : _options(std::move(options)) {
  // 1. The main window of the themed layer, hidden before it is ever mapped (2.).
  _tk = std::make_unique<tk::Interp>(tk::Interp::Options{.with_tk = true, .withdraw_root = true});
  _tk->theme = theme();
  // An exception that reached a Tk callback: reported like any other, once per kind.
  _tk->set_error_handler([this](const std::string& where, std::exception_ptr e) {
    _log(where.rfind("::vistrel_", 0) == 0 ? std::string("callback") : where, e);
  });
  tk::Interp& ip = *_tk;
  // Sizes in points as drawn on the original's 72 dpi screens: one point per pixel,
  // doubled on displays of twice the usual density.
  try {
    double dpi = ip.call_double("winfo", "fpixels", ".", "1i");
    ip.call("tk", "scaling", std::max(1.0, std::round(dpi / 96.0)));
  } catch (const tk::Error&) {
  }
  ip.call("wm", "title", ".", win_title());
  try {
    _versteckt = ip.call("wm", "state", ".") == "withdrawn";
  } catch (const tk::Error&) {
    _versteckt = false;
  }
  // 3. Size, minimum size (taller than asked, so the window opens 800 high), colour.
  ip.call("wm", "geometry", ".", "1280x760");
  ip.call("wm", "minsize", ".", 1140, 800);
  ip.call(".", "configure", "-background", BG);

  _fundorte = fundorte(_options.exe_dir.empty() ? exe_dir() : _options.exe_dir);
  _logo = _finde_logo(_fundorte);

  // 4. Preferences and the values mirrored from them.
  prefs = load_prefs(prefs_path());
  _prefs_uebernehmen();

  // 5. Services, through the descriptors' API tables.
  if (const auto* d = _options.modules.thumbs; d && d->api) {
    _thumbs_api = static_cast<const tavlo_thumbs::Api*>(d->api);
    try {
      _thumb_maker = _thumbs_api->make_thumb_maker();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ThumbMaker: %s\n", e.what());
    }
  }
  if (const auto* d = _options.modules.levels; d && d->api) {
    _levels_api = static_cast<const tavlo_levels::Api*>(d->api);
    try {
      _levels = _levels_api->make_level_reader();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "LevelReader: %s\n", e.what());
    }
  }
  if (const auto* d = _options.modules.web; d && d->api) _web_api = static_cast<const vistrelweb::Api*>(d->api);

  // 6. The engine.
  if (_options.with_player) {
    try {
      tavlo_player::register_pro_video();
      player = tavlo_player::make_player();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Player: %s\n", describe(std::current_exception()).c_str());
      player.reset();
    }
  }

  // 7. Layout, speaker, splash.
  _build_ui();
  try {
    _sync_speaker();
  } catch (...) {
    _log("audio");
  }
  _splash();

  // 8. Signals, the layout follow-up of the player view, keys.
  _install_signal_guards();
  try {
    ip.bind(".", "<Configure>", [this](tk::Event& e) { _fenster_konfiguriert(e); });
  } catch (const tk::Error&) {
  }
  _bind_keys();

  // 9. Every way of quitting leads to the one shutdown.
  _quit_routes();

  // 10. The three periodic jobs, each with its first pass at once.
  _periodic_start();

  // 11. The safety reveal.
  ip.after(9000, [this] { _klar_werden(); });

  // 12. The start folder: the command line's, else the remembered one, else the volumes.
  std::string last = pref_text(prefs, "last_folder", "");
  _start_ordner = (last == VOLUMES || is_folder(last)) ? last : std::string(VOLUMES);
  if (is_folder(_options.start_folder)) _start_ordner = _options.start_folder;

  // 13. The end of the start.
  ip.after(600, [this] { _start_fertig(0); });
}

App::~App() {
  if (_tk) {
    for (auto id : {_poll_job, _thumb_job, _marken_job}) _tk->after_cancel(id);
  }
  _splash_fenster.reset();
  rows.clear();
  player.reset();
  _levels.reset();
  _thumb_maker.reset();
  _tk.reset();
}

void App::_prefs_uebernehmen() {
  PrefWerte w = prefs_lesen(prefs);
  browser_width = w.browser_width;
  audio_scrub = w.audio_scrub;
  fs_show_tc = w.fs_show_tc;
  fs_hide_after = w.fs_hide_after;
  fs_alpha = w.fs_alpha;
  fs_hide_tc = w.fs_hide_tc;
  volume = w.volume;
  muted = w.muted;
  speed = w.speed;
  fs_tc_size = w.fs_tc_size;
  fs_tc_color = w.fs_tc_color;
  show_thumbs = w.show_thumbs;
  vor_stumm = volume > 0.0 ? volume : 0.7;
  try {
    _p2_namen_uebernehmen(w.p2_clip_names);
  } catch (...) {
    _log("prefs");
  }
}

void App::_quit_routes() {
  tk::Interp& ip = *_tk;
  auto quit = [this](const std::vector<std::string>&) { _shutdown(); };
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
  _marken_tick();
}

int App::run() {
  while (!_loop_ended) {
    if (!_tk->exists(".")) {
      // The window went without the shutdown (destroyed from outside): end orderly.
      _shutdown();
      break;
    }
    _tk->do_one_event(true);
  }
  return 0;
}

// ---------------------------------------------------------------- preferences

void App::save_prefs() { vistrel::save_prefs(prefs, prefs_path()); }

// ---------------------------------------------------------------- periodic jobs

void App::_tick() {
  _poll_job = 0;
  if (_quit_signal != 0 && !_quit_requested) _quit_requested = static_cast<int>(_quit_signal);
  if (_quit_requested) {
    _shutdown();
    return;
  }
  try {
    _tick_body();
  } catch (...) {
    _log("tick");
  }
  if (!_shutting_down) _poll_job = _tk->after(90, [this] { _tick(); });
}

void App::_tick_body() {
  _tick_clip();            // 1 (and 6): timecode, position, docking, lamps
  _sicht_nachfuehren();    // 2
  _feld_nachfuehren();     // 3
  _floats_nachfuehren();   // 4
  _draw_scrub(false);      // 5
  if (!_floats.empty() && project) _fs_tick();  // 7
  _fs_show_state();        // 8
  if (_levels) _levels->collect();  // 9
}

void App::_thumb_tick() {
  _thumb_job = 0;
  try {
    _thumb_body();
  } catch (...) {
    _log("thumbnails");
  }
  if (!_shutting_down) _thumb_job = _tk->after(400, [this] { _thumb_tick(); });
}

void App::_marken_tick() {
  _marken_job = 0;
  try {
    _marken_pruefen();
  } catch (...) {
    _log("preview marks");
  }
  if (!_shutting_down) _marken_job = _tk->after(3000, [this] { _marken_tick(); });
}

// ---------------------------------------------------------------- reporting

void App::say(const std::string& text, bool warn) {
  _set(_status, {{"-text", text}, {"-foreground", std::string(warn ? MARK : DIM)}});
}

void App::_log(const std::string& wo) { _log(wo, std::current_exception()); }

void App::_log(const std::string& wo, std::exception_ptr e) {
  std::string text = e ? describe(e) + "\n" : std::string();
  std::string last = wo;
  if (!text.empty()) {
    std::string body = text.substr(0, text.size() - 1);
    auto nl = body.rfind('\n');
    last = nl == std::string::npos ? body : body.substr(nl + 1);
  }
  if (!_gemeldet.insert({wo, last}).second) return;
  std::fprintf(stderr, "\n--- Error in %s ---\n%s-------------------\n", wo.c_str(), text.c_str());
  std::fflush(stderr);
  try {
    say("Error in " + wo + " \u2014 see terminal", true);
  } catch (...) {
  }
}

void App::_set(const tk::Widget& w, std::initializer_list<std::pair<std::string_view, std::string>> options) {
  if (!w || !_tk || !w.exists()) return;
  tk::Themed* themed = _tk->themed(w.path);
  for (const auto& [name, value] : options) {
    try {
      if (themed)
        themed->set_option(name, value);
      else
        _tk->call(w.path, "configure", name, value);
    } catch (const tk::Error&) {
      // An option this widget lacks, or a window that went away meanwhile.
    }
  }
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
}

}  // namespace

void App::_install_signal_guards() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(sig, &sa, nullptr) != 0) continue;  // skipped, as the platform wants
  }
}

// ---------------------------------------------------------------- shutdown

void App::_shutdown() {
  if (_shutting_down) return;
  _shutting_down = true;
  auto step = [this](auto&& fn) {
    try {
      fn();
    } catch (...) {
      // One broken part never keeps the program from ending.
    }
  };
  tk::Interp& ip = *_tk;
  step([&] {
    for (auto id : {_poll_job, _thumb_job, _marken_job}) ip.after_cancel(id);
    _poll_job = _thumb_job = _marken_job = 0;
  });
  step([&] {
    _web_aktiv = false;
    _web_schliessen();
  });
  step([&] { _webplayer.reset(); });
  step([&] { _promo_schluss(); });
  step([&] { _promo.reset(); });
  step([&] { _render_abbrechen(); });
  auto end_runs = [](std::map<std::string, HintergrundLauf>& runs) {
    for (auto& [path, run] : runs) {
      if (run.child) run.child->terminate();
      if (!run.teil.empty()) {
        std::error_code ec;
        fs::remove(run.teil, ec);
      }
    }
    runs.clear();
  };
  step([&] { end_runs(_codec_laeuft); });
  step([&] { end_runs(_ffthumb_laeuft); });
  step([&] { _floats_abraeumen(); });
  step([&] { _floats.clear(); });
  step([&] {
    if (player) player->close();
  });
  step([&] {
    if (_levels) _levels->stop();
  });
  step([&] {
    if (_thumb_maker) _thumb_maker->stop();
  });
  step([&] { player.reset(); });
  step([&] { save_prefs(); });
  step([&] {
    if (_splash_fenster) _splash_fenster->schliessen();
  });
  // The process ends next: no child of any part may outlive it. Embedded in a host
  // that goes on (tests), only the App's own children above are ended.
  if (_options.exit_on_shutdown) step([&] { tavlo_core::terminate_all_children(); });
  step([&] {
    _loop_ended = true;
    if (ip.exists(".")) ip.call("destroy", ".");
  });
  std::fflush(stdout);
  std::fflush(stderr);
  if (_options.exit_on_shutdown) std::_Exit(0);
}

// ---------------------------------------------------------------- shared widgets

tk::Pill App::pill(const tk::Widget& parent, const std::string& text, tk::Action command, std::string_view kind,
                   int width, int height, const std::string& font) {
  tk::PillOptions o;
  o.text = text;
  o.command = std::move(command);
  o.radius = 10;
  o.width = width;
  o.height = height;
  o.font = font;
  o.fg_disabled = PLACE;
  if (kind == "primary") {
    o.fill = ACCENT;
    o.hover = ACCENT_H;
    o.fg = "#FFFFFF";
  } else if (kind == "ghost") {
    o.fill = "";
    o.hover = CARD;
    o.fg = TXT;
    o.outline = BORDER;
    o.border_width = 1;
  } else {
    o.fill = CARD;
    o.hover = CARD_HOV;
    o.fg = TXT;
    o.outline = BORDER;
    o.border_width = 1;
  }
  return tk::pill_button(parent, o);
}

void App::bind_deep(const tk::Widget& w, const std::string& sequence, tk::EventFn handler) {
  if (!w.exists()) return;
  _tk->bind(w.path, sequence, handler, true);
  for (const auto& child : w.children()) bind_deep(tk::Widget{_tk.get(), child}, sequence, handler);
}

std::string App::werkzeug_pfad(const std::string& name) const {
  return vistrel::werkzeug_pfad(name, _fundorte, &tavlo_core::find_on_path);
}

std::string App::beilage_suchen(const std::vector<std::string>& names) const {
  return vistrel::beilage_suchen(names, _fundorte);
}

}  // namespace vistrel
