// The shared services every part of the window reaches: the Tk interpreter, the
// preferences, the status line and error report, the guarded widget setter, the
// rounded button, the tool and shipped-file lookups and the optional modules' API
// tables. The shell (App) makes one Context before any part and hands it to each
// part by reference; no part reaches the App itself.
//
// Threads: main thread only, like every part. Errors: `say`, `configure`, `pill` and
// `bind_deep` never throw for a missing or destroyed widget; `log_exception` never throws.
// The constructor throws tk::Error when Tk cannot start.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/tavlo_module.h"
#include "core/process.h"
#include "services/tavlo_levels.h"
#include "services/tavlo_thumbs.h"
#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/base/lookup.h"
#include "vistrel/base/prefs.h"
#include "updates/norrick_updates.h"
#include "web/vistrelweb.h"

namespace vistrel {

// "Vistrel · v<APP_VERSION>": the main window's title, also the name the player docks to.
std::string win_title();
// The first word of APP_VERSION ("1.13.16"), passed to the update check.
std::string app_version_short();

// The type name (demangled) of the exception and its text, as one line.
std::string describe(std::exception_ptr e);

// The optional modules as the launcher found them (nullptr: missing or broken).
struct AppModules {
  const tavlo::ModuleDescriptor* thumbs = nullptr;
  const tavlo::ModuleDescriptor* levels = nullptr;
  const tavlo::ModuleDescriptor* web = nullptr;
  const tavlo::ModuleDescriptor* updates = nullptr;
};

class ContextTestView;  // tests read and drive the window through this; defined under tests/

class Context {
  friend class ContextTestView;

 public:
  // Starts Tk with the main window withdrawn, reads prefs.json, finds the program's
  // own files from `exe_dir` (empty: the running executable's folder) and takes the
  // modules' API tables. Made by the App, first of all.
  Context(const AppModules& modules, const std::filesystem::path& exe_dir);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // ---- Tk (every part)
  tk::Interp& tk() { return *_tk; }
  tk::Widget root() { return tk::Widget{_tk.get(), "."}; }

  // ---- preferences
  // The typed record of the normalised values: every part reads its settings here,
  // and a part that changes a setting changes it here (and marks the key below when
  // the change is to be kept). (every part)
  PrefValues& prefs() { return _values; }
  // Sets one key of the file's table; written by the next `save_prefs`. (every part
  // that keeps a setting)
  void remember_pref(const char* key, Prefs value);
  // Writes the table to prefs.json (atomically); never throws. The first failure of
  // a run (no home, a read-only folder) is said in the status line; later ones only
  // on standard error. (every part that keeps a setting, the App's shutdown)
  void save_prefs();
  // The file's table: keys in file order, unknown keys kept. (the notices, the
  // screen modes, tests)
  const Prefs& prefs_table() const { return _table; }
  // Takes the settings dialog's keys from the table into the typed record through
  // the one normaliser (`read_prefs`); the other values stay as they are. (settings
  // dialog, after `remember_pref`)
  void take_over_settings();

  // ---- status line and reporting
  // Shows `text` in the status line: MARK when `warn`, else DIM. (every part)
  void say(const std::string& text, bool warn = false);
  // The footer's info label ("12 clips · 3 folders · 4.2 GB"). (the browser, the
  // player view, dialogs)
  void info(const std::string& text);
  // Reports the exception being handled (call inside a catch block), once per place
  // and last line of its text. (every part)
  void log_exception(const std::string& wo);
  void log_exception(const std::string& wo, std::exception_ptr e);
  // The footer's two labels, once built. (the App, while building the layout)
  void set_footer(const tk::Widget& status, const tk::Widget& info);
  // The status line. (the player view, whether its speed message still stands; tests)
  const tk::Widget& status_line() const { return _status; }

  // ---- widgets
  // Sets options on a widget; nothing for an empty or destroyed widget or an
  // option the widget lacks. Themed widgets take their own option names
  // (tk/themed.h), plain Tk widgets Tk's. (every part)
  void configure(const tk::Widget& w, std::initializer_list<std::pair<std::string_view, std::string>> options);
  // A small dark top-level `name` under ".", titled, not resizable, kept above the
  // main window; the close box and Escape call `close`, Return calls `standard`
  // (the default button; none when empty). Throws tk::Error when Tk refuses the
  // window. (routes: the offer question, the render progress; dialogs)
  tk::Widget dialog_window(const std::string& name, const std::string& title, std::function<void()> close,
                           std::function<void()> standard = {});
  // Raises a dialog window shortly after it was made (once the window manager has
  // mapped it above its parent); answers the timer, for `after_cancel`. (dialogs,
  // the progress window, the card check)
  tk::Interp::JobId raise_later(const tk::Widget& window);
  // A rounded button: kind "primary", "dark" (default) or "ghost"; width 0 = the
  // layer's own width; font "" = the layer's font. (browser, player view, dialogs,
  // the card check, the screen modes, the routes)
  tk::Pill pill(const tk::Widget& parent, const std::string& text, tk::Action command, std::string_view kind = "dark",
                int width = 90, int height = 32, const std::string& font = {});
  // Adds (never replaces) the binding on the widget and all its current descendants.
  // (the floating set)
  void bind_deep(const tk::Widget& w, const std::string& sequence, tk::EventFn handler);

  // ---- the program's own files and tools
  // The tool lookup (ffmpeg, ffprobe): shipped first, then PATH; "" when none. (the
  // browser, the routes, the clip information)
  std::string tool_path(const std::string& name) const;
  // The first existing shipped file of `names`; "" when none. (dialogs)
  std::string find_sidecar(const std::vector<std::string>& names) const;
  const Locations& locations() const { return _locations; }  // the App, dialogs

  // ---- helper programs
  // Starts a program that the user looks at (xdg-open, the sound settings) without
  // waiting for it; false with the reason in `error` when it cannot start. Ended
  // ones are reaped on the next call; one still running when the program ends is
  // ended with it. (dialogs, the routes)
  bool start_program(const std::vector<std::string>& argv, std::string* error = nullptr);

  // ---- the modules as the launcher found them (About window); nullptr when missing
  const AppModules& module() const { return _module; }

  // ---- the optional modules (nullptr when missing): thumbnails (browser), levels
  // (player view), web (routes, notices), updates (notices)
  const tavlo_thumbs::Api* thumbs_api() const { return _thumbs_api; }
  const tavlo_levels::Api* levels_api() const { return _levels_api; }
  const vistrelweb::Api* web_api() const { return _web_api; }
  const norrick_updates::Api* updates_api() const { return _updates_api; }

  // ---- the end of the run
  // True once the orderly shutdown has begun; periodic work stops rescheduling. (the
  // App, the routes)
  bool shutting_down() const { return _shutting_down; }
  // Asks the shell for the orderly shutdown. (menu "Quit", Ctrl+Q)
  void quit();
  // The shell's shutdown, called by `quit`; and the mark that it has begun. (the App)
  void end_via(std::function<void()> shutdown) { _end = std::move(shutdown); }
  void shutdown_begins() { _shutting_down = true; }

 private:
  std::unique_ptr<tk::Interp> _tk;  // first member: everything below uses it
  Prefs _table;
  PrefValues _values;
  Locations _locations;
  tk::Widget _status, _info;                                // footer: status line and info label
  std::set<std::pair<std::string, std::string>> _reported;  // (place, last line) reported
  const tavlo_thumbs::Api* _thumbs_api = nullptr;
  const tavlo_levels::Api* _levels_api = nullptr;
  const vistrelweb::Api* _web_api = nullptr;
  const norrick_updates::Api* _updates_api = nullptr;
  AppModules _module;
  std::vector<tavlo_core::Child> _programme;  // started by `start_program`
  bool _shutting_down = false;
  bool _prefs_error_reported = false;  // a failed save was said in the status line
  std::function<void()> _end;
};

}  // namespace vistrel
