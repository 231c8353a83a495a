// The shared services of the window's parts: Tk, preferences, the status line,
// reporting, the guarded setter, the rounded button and the lookups.
#include "vistrel/base/context.h"
#include "vistrel/base/stock_dialogs.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "core/tavlo_core.h"
#include "vistrel/base/palette.h"
#include "vistrel/base/version.h"

namespace vistrel {

std::string win_title() { return "Vistrel \u00B7 v" + std::string(APP_VERSION); }

std::string app_version_short() {
  std::string v(APP_VERSION);
  // Without a space `find` gives npos, and `substr` then returns the whole version string.
  return v.substr(0, v.find(' '));
}

// Rethrowing is the way to reach the object behind an exception_ptr; `typeid` on the caught
// reference then gives the thrown type, not std::exception. `e` must not be null, which
// `log_exception` checks before calling.
std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    int status = 0;
    // The demangled name is allocated with malloc, so it is copied into `type` and then released
    // with `free`. On failure the pointer is null, the raw name is used, and `free` does nothing.
    char* name = abi::__cxa_demangle(typeid(ex).name(), nullptr, nullptr, &status);
    std::string type = status == 0 && name ? name : typeid(ex).name();
    std::free(name);
    return type + ": " + ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Tk comes first because the dialog colours and the error handler need it. A failure to start Tk
// leaves the constructor; a failure to colour the stock dialogs is only printed.
Context::Context(const AppModules& modules, const std::filesystem::path& exe_folder) {
  // The main window of the themed layer, hidden before it is ever mapped.
  _tk = std::make_unique<tk::Interp>(tk::Interp::Options{.with_tk = true, .withdraw_root = true});
  _tk->theme = theme();
  try {
    dark_stock_dialogs(*_tk);
  } catch (const tk::Error& e) {
    std::fprintf(stderr, "Stock dialogs: %s\n", e.what());
  }
  // An exception that reached a Tk callback: reported like any other, once per kind.
  _tk->set_error_handler([this](const std::string& where, std::exception_ptr e) {
    // The place is part of the key that suppresses repeats. Folding these command names into
    // "callback" lets the same error text from several of them be reported once instead of once
    // per name.
    log_exception(where.rfind("::vistrel_", 0) == 0 ? std::string("callback") : where, e);
  });
  _locations = vistrel::locations(exe_folder.empty() ? exe_dir() : exe_folder);
  // `_table` keeps the file's keys as they are for writing back, `_values` the normalised record
  // the parts read. Changing one does not change the other.
  _table = load_prefs(prefs_path());
  _values = read_prefs(_table);
  _module = modules;
  // A module that is missing or brings no table leaves its pointer null, and that is what the
  // parts test before using it.
  if (const auto* d = modules.thumbs; d && d->api) _thumbs_api = static_cast<const tavlo_thumbs::Api*>(d->api);
  if (const auto* d = modules.levels; d && d->api) _levels_api = static_cast<const tavlo_levels::Api*>(d->api);
  if (const auto* d = modules.web; d && d->api) _web_api = static_cast<const vistrelweb::Api*>(d->api);
  if (const auto* d = modules.updates; d && d->api) _updates_api = static_cast<const norrick_updates::Api*>(d->api);
}

// As the first member `_tk` would be destroyed last, after the fields its callbacks use through
// `this`. Resetting it here ends Tk while they still exist. The pointer is already null during
// that teardown, so a `say` from a callback stops at the `_tk` test in `configure`.
Context::~Context() { _tk.reset(); }

// ---------------------------------------------------------------- preferences

void Context::remember_pref(const char* key, Prefs value) { _table[key] = std::move(value); }

void Context::save_prefs() {
  std::string error;
  // The write is tried on every call; the flag only mutes the status line after the first failure.
  // The `vistrel::` prefix is needed because the member of the same name hides the free function.
  if (vistrel::save_prefs(_table, prefs_path(), &error) || _prefs_error_reported) return;
  // Said once: every later change would only repeat it.
  _prefs_error_reported = true;
  say("Preferences not saved \u2014 " + error, true);
}

// Copies field by field instead of assigning the whole record: a part may have changed a value in
// `_values` without `remember_pref`, and a full assignment would put the table's older value back.
// A new key of the settings dialog needs its own line here to take effect before the next start.
void Context::take_over_settings() {
  const PrefValues fresh = read_prefs(_table);
  _values.fs_show_tc = fresh.fs_show_tc;
  _values.fs_hide_after = fresh.fs_hide_after;
  _values.fs_alpha = fresh.fs_alpha;
  _values.fs_hide_tc = fresh.fs_hide_tc;
  _values.fs_tc_size = fresh.fs_tc_size;
  _values.fs_tc_color = fresh.fs_tc_color;
  _values.show_thumbs = fresh.show_thumbs;
  _values.p2_clip_names = fresh.p2_clip_names;
  _values.preview_dir = fresh.preview_dir;
  _values.colour_in_viewing_copies = fresh.colour_in_viewing_copies;
  _values.colour_in_editing_copies = fresh.colour_in_editing_copies;
  _values.colour_in_thumbnails = fresh.colour_in_thumbnails;
  _values.show_recording_pieces = fresh.show_recording_pieces;
}

// ---------------------------------------------------------------- reporting

void Context::set_footer(const tk::Widget& status, const tk::Widget& info) {
  _status = status;
  _info = info;
}

void Context::say(const std::string& text, bool warn) {
  configure(_status, {{"-text", text}, {"-foreground", std::string(warn ? MARK : DIM)}});
}

void Context::info(const std::string& text) { configure(_info, {{"-text", text}}); }

// Outside a catch block the current exception is null; the overload below accepts that and reports
// the place alone.
void Context::log_exception(const std::string& wo) { log_exception(wo, std::current_exception()); }

// Repeats are recognised by place and last line of text. For a runtime_error with the text "open
// failed\nno such file" the last line is "no such file", so another exception at the same place
// ending in that line is not printed again. With a null `e` the place itself stands in for the
// last line.
void Context::log_exception(const std::string& wo, std::exception_ptr e) {
  std::string text = e ? describe(e) + "\n" : std::string();
  std::string last = wo;
  if (!text.empty()) {
    std::string body = text.substr(0, text.size() - 1);
    auto nl = body.rfind('\n');
    last = nl == std::string::npos ? body : body.substr(nl + 1);
  }
  if (!_reported.insert({wo, last}).second) return;
  std::fprintf(stderr, "\n--- Error in %s ---\n%s-------------------\n", wo.c_str(), text.c_str());
  std::fflush(stderr);
  try {
    // Guarded because callers are usually inside a catch block already; an exception from the
    // status line must not replace the one being reported.
    say("Error in " + wo + " \u2014 see terminal", true);
  } catch (...) {
  }
}

void Context::configure(const tk::Widget& w, std::initializer_list<std::pair<std::string_view, std::string>> options) {
  if (!w || !_tk || !w.exists()) return;
  tk::Themed* themed = _tk->themed(w.path);
  for (const auto& [name, value] : options) {
    // The try is inside the loop, so an option the widget rejects does not stop the ones after it
    // from being set.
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

// ---------------------------------------------------------------- shared widgets

tk::Widget Context::dialog_window(const std::string& name, const std::string& title, std::function<void()> close,
                                  std::function<void()> standard) {
  tk::Interp& ip = *_tk;
  const std::string path = ip.child_path(".", name);
  ip.call("toplevel", path, "-background", std::string(PANEL));
  ip.call("wm", "title", path, title);
  ip.call("wm", "resizable", path, 0, 0);
  try {
    ip.call("wm", "transient", path, ".");
  } catch (const tk::Error&) {
    // Without a mapped main window the dialog simply stands on its own.
  }
  // `close` is copied here and moved only in the Escape binding below, its last use; swapping the
  // two would leave the close box with an emptied function.
  ip.call("wm", "protocol", path, "WM_DELETE_WINDOW",
          ip.command([fn = close](const std::vector<std::string>&) { fn(); }, path));
  // Bound on the window's own tag, so the keys work from every widget inside it.
  ip.bind(path, "<Escape>", [fn = std::move(close)](tk::Event& e) {
    e.stop = true;
    fn();
  });
  if (standard) {
    for (const char* sequence : {"<Return>", "<KP_Enter>"}) {
      // `standard` is copied, not moved, because the loop binds it twice.
      ip.bind(path, sequence, [fn = standard](tk::Event& e) {
        e.stop = true;
        fn();
      });
    }
  }
  return tk::Widget{&ip, path};
}

tk::Interp::JobId Context::raise_later(const tk::Widget& window) {
  // The widget handle is captured by value, and its existence is tested when the timer fires,
  // since the dialog may have been closed within the 120 ms.
  return _tk->after(120, [window] {
    try {
      if (window.exists()) window.ip->call("raise", window.path);
    } catch (const tk::Error&) {
    }
  });
}

tk::Pill Context::pill(const tk::Widget& parent, const std::string& text, tk::Action command, std::string_view kind,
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
    // Any kind other than the two names above ends here, so a misspelt one gives a dark button and
    // no error.
    o.fill = CARD;
    o.hover = CARD_HOV;
    o.fg = TXT;
    o.outline = BORDER;
    o.border_width = 1;
  }
  return tk::pill_button(parent, o);
}

// Binds the widget first, then walks down its children. Each binding receives its own copy of
// `handler`, so state captured by value is not shared between widgets. Children created later are
// not bound.
void Context::bind_deep(const tk::Widget& w, const std::string& sequence, tk::EventFn handler) {
  if (!w.exists()) return;
  _tk->bind(w.path, sequence, handler, true);
  for (const auto& child : w.children()) bind_deep(tk::Widget{_tk.get(), child}, sequence, handler);
}

// ---------------------------------------------------------------- lookups

std::string Context::tool_path(const std::string& name) const {
  // The PATH search is passed in as a function, so the lookup itself decides when to fall back to
  // it.
  return vistrel::tool_path(name, _locations, &tavlo_core::find_on_path);
}

std::string Context::find_sidecar(const std::vector<std::string>& names) const {
  return vistrel::find_sidecar(names, _locations);
}

// ---------------------------------------------------------------- helper programs

bool Context::start_program(const std::vector<std::string>& argv, std::string* error) {
  // Ended ones are reaped first, so the list stays short.
  std::erase_if(_programme, [](tavlo_core::Child& k) { return k.poll().has_value(); });
  tavlo_core::Child::Options o;
  // The program's output is discarded so that its messages do not mix with this program's own
  // reports in the terminal.
  o.out = tavlo_core::Child::Output::Discard;
  o.err = tavlo_core::Child::Output::Discard;
  std::string reason;
  auto kind = tavlo_core::Child::start(argv, o, &reason);
  if (!kind) {
    // When the start gives no reason, one is built from the program's name; the test for an empty
    // `argv` keeps `argv[0]` from being read out of range.
    if (error) *error = reason.empty() ? "cannot start '" + (argv.empty() ? std::string() : argv[0]) + "'" : reason;
    return false;
  }
  // The handle has to outlive this call, so it is kept in the list until a later call finds the
  // program ended or the Context itself goes.
  _programme.push_back(std::move(*kind));
  return true;
}

// ---------------------------------------------------------------- the end

void Context::quit() {
  // Does nothing until the shell has handed over its shutdown through `end_via`; calling an empty
  // std::function would throw.
  if (_end) _end();
}

}  // namespace vistrel
