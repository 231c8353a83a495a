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
  return v.substr(0, v.find(' '));
}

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
    _log(where.rfind("::vistrel_", 0) == 0 ? std::string("callback") : where, e);
  });
  _fundorte = vistrel::fundorte(exe_folder.empty() ? exe_dir() : exe_folder);
  _tabelle = load_prefs(prefs_path());
  _werte = prefs_lesen(_tabelle);
  _module = modules;
  if (const auto* d = modules.thumbs; d && d->api) _thumbs_api = static_cast<const tavlo_thumbs::Api*>(d->api);
  if (const auto* d = modules.levels; d && d->api) _levels_api = static_cast<const tavlo_levels::Api*>(d->api);
  if (const auto* d = modules.web; d && d->api) _web_api = static_cast<const vistrelweb::Api*>(d->api);
  if (const auto* d = modules.updates; d && d->api)
    _updates_api = static_cast<const norrick_updates::Api*>(d->api);
}

Context::~Context() { _tk.reset(); }

// ---------------------------------------------------------------- preferences

void Context::pref_merken(const char* key, Prefs wert) { _tabelle[key] = std::move(wert); }

void Context::save_prefs() {
  std::string fehler;
  if (vistrel::save_prefs(_tabelle, prefs_path(), &fehler) || _prefs_fehler_gemeldet) return;
  // Said once: every later change would only repeat it.
  _prefs_fehler_gemeldet = true;
  say("Preferences not saved \u2014 " + fehler, true);
}

void Context::einstellungen_uebernehmen() {
  const PrefWerte neu = prefs_lesen(_tabelle);
  _werte.fs_show_tc = neu.fs_show_tc;
  _werte.fs_hide_after = neu.fs_hide_after;
  _werte.fs_alpha = neu.fs_alpha;
  _werte.fs_hide_tc = neu.fs_hide_tc;
  _werte.fs_tc_size = neu.fs_tc_size;
  _werte.fs_tc_color = neu.fs_tc_color;
  _werte.show_thumbs = neu.show_thumbs;
  _werte.p2_clip_names = neu.p2_clip_names;
  _werte.preview_dir = neu.preview_dir;
}

// ---------------------------------------------------------------- reporting

void Context::footer_setzen(const tk::Widget& status, const tk::Widget& info) {
  _status = status;
  _info = info;
}

void Context::say(const std::string& text, bool warn) {
  _set(_status, {{"-text", text}, {"-foreground", std::string(warn ? MARK : DIM)}});
}

void Context::info(const std::string& text) { _set(_info, {{"-text", text}}); }

void Context::_log(const std::string& wo) { _log(wo, std::current_exception()); }

void Context::_log(const std::string& wo, std::exception_ptr e) {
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

void Context::_set(const tk::Widget& w, std::initializer_list<std::pair<std::string_view, std::string>> options) {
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

// ---------------------------------------------------------------- shared widgets

tk::Widget Context::dialog_fenster(const std::string& name, const std::string& titel,
                                   std::function<void()> schliessen, std::function<void()> standard) {
  tk::Interp& ip = *_tk;
  const std::string pfad = ip.child_path(".", name);
  ip.call("toplevel", pfad, "-background", std::string(PANEL));
  ip.call("wm", "title", pfad, titel);
  ip.call("wm", "resizable", pfad, 0, 0);
  try {
    ip.call("wm", "transient", pfad, ".");
  } catch (const tk::Error&) {
    // Without a mapped main window the dialog simply stands on its own.
  }
  ip.call("wm", "protocol", pfad, "WM_DELETE_WINDOW",
          ip.command([fn = schliessen](const std::vector<std::string>&) { fn(); }, pfad));
  // Bound on the window's own tag, so the keys work from every widget inside it.
  ip.bind(pfad, "<Escape>", [fn = std::move(schliessen)](tk::Event& e) {
    e.stop = true;
    fn();
  });
  if (standard) {
    for (const char* folge : {"<Return>", "<KP_Enter>"}) {
      ip.bind(pfad, folge, [fn = standard](tk::Event& e) {
        e.stop = true;
        fn();
      });
    }
  }
  return tk::Widget{&ip, pfad};
}

tk::Interp::JobId Context::spaeter_heben(const tk::Widget& fenster) {
  return _tk->after(120, [fenster] {
    try {
      if (fenster.exists()) fenster.ip->call("raise", fenster.path);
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
    o.fill = CARD;
    o.hover = CARD_HOV;
    o.fg = TXT;
    o.outline = BORDER;
    o.border_width = 1;
  }
  return tk::pill_button(parent, o);
}

void Context::bind_deep(const tk::Widget& w, const std::string& sequence, tk::EventFn handler) {
  if (!w.exists()) return;
  _tk->bind(w.path, sequence, handler, true);
  for (const auto& child : w.children()) bind_deep(tk::Widget{_tk.get(), child}, sequence, handler);
}

// ---------------------------------------------------------------- lookups

std::string Context::werkzeug_pfad(const std::string& name) const {
  return vistrel::werkzeug_pfad(name, _fundorte, &tavlo_core::find_on_path);
}

std::string Context::beilage_suchen(const std::vector<std::string>& names) const {
  return vistrel::beilage_suchen(names, _fundorte);
}

// ---------------------------------------------------------------- helper programs

bool Context::programm_starten(const std::vector<std::string>& argv, std::string* fehler) {
  // Ended ones are reaped first, so the list stays short.
  std::erase_if(_programme, [](tavlo_core::Child& k) { return k.poll().has_value(); });
  tavlo_core::Child::Options o;
  o.out = tavlo_core::Child::Output::Discard;
  o.err = tavlo_core::Child::Output::Discard;
  std::string grund;
  auto kind = tavlo_core::Child::start(argv, o, &grund);
  if (!kind) {
    if (fehler) *fehler = grund.empty() ? "cannot start '" + (argv.empty() ? std::string() : argv[0]) + "'" : grund;
    return false;
  }
  _programme.push_back(std::move(*kind));
  return true;
}

// ---------------------------------------------------------------- the end

void Context::quit() {
  if (_beenden) _beenden();
}

}  // namespace vistrel
