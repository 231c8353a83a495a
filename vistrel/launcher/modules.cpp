/*
 * Loads the program's modules with dlopen and reports what it finds. load_module turns one library
 * into a LoadedModule, whose descriptor pointer stays null on failure, and the later steps go by
 * that pointer. The caller stores the results in a Module first, because banner, check_modules and
 * import_probe take file names, versions and error texts from its fields. check_modules compares
 * the descriptors with the tables of required names, while import_probe also tries the display,
 * tools, shipped files and a Tk window.
 */
#include "vistrel/launcher/modules.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string_view>

#include "common/module_names.h"
#include "core/tavlo_core.h"
#include "vistrel/app/app_entry.h"
#include "vistrel/base/lookup.h"
#include "vistrel/base/version.h"
#include "vistrel/launcher/required_names.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Puts the separator before each part except the first, so "rate", "show" becomes "rate, show",
// and an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

// Gives the file's modification time in local time, such as "05.03. 14:07", or "?" when stat
// fails, so a banner line never stops the start.
std::string modified(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "?";
  char buf[32];
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  std::strftime(buf, sizeof buf, "%d.%m. %H:%M", &tm);
  return buf;
}

}  // namespace

// Goes through the const overload so that the chain of names exists once. Casting const away is
// valid here because the object itself was reached as non-const.
LoadedModule& Module::get(std::string_view name) {
  return const_cast<LoadedModule&>(static_cast<const Module&>(*this).get(name));
}

// Compares text, not pointers. A module added to tavlo::MODULES needs a branch here too: main and
// the banner look up names from that list, and one without a branch throws.
const LoadedModule& Module::get(std::string_view name) const {
  if (name == tavlo::CORE_MODULE) return core;
  if (name == tavlo::PLAYER_MODULE) return player;
  if (name == tavlo::THUMBS_MODULE) return thumbs;
  if (name == tavlo::LEVELS_MODULE) return levels;
  if (name == tavlo::WEB_MODULE) return web;
  if (name == tavlo::UPDATES_MODULE) return updates;
  throw std::out_of_range("no module named " + std::string(name));
}

// On each failure the result comes back with `error` set and `d` null. `handle` may be set even
// then, when the library opened but its descriptor was missing or wrong, so test loaded() and not
// the handle.
LoadedModule load_module(const fs::path& dir, const std::string& name) {
  LoadedModule m;
  m.name = name;
  m.file = "lib" + name + ".so";
  fs::path file = dir / m.file;
  // Reading dlerror clears it, so a message left by an earlier call can't be taken for this
  // library's.
  dlerror();
  // RTLD_NOW makes unresolved functions fail here, where the text can be reported, instead of at
  // their first call. RTLD_LOCAL keeps one module's symbols from satisfying those of libraries
  // loaded later.
  m.handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m.handle) {
    const char* e = dlerror();
    m.error = e ? e : "dlopen failed";
    return m;
  }
  std::string symbol = std::string(tavlo::DESCRIPTOR_SYMBOL_PREFIX) + name;
  auto fn = reinterpret_cast<tavlo::DescriptorFn>(::dlsym(m.handle, symbol.c_str()));
  if (!fn) {
    m.error = m.file + ": " + symbol + " fehlt";
    return m;
  }
  const tavlo::ModuleDescriptor* d = fn();
  // The null tests must come first, since a string_view must not be built from a null pointer. The
  // name test then rejects a library that describes itself as another module.
  if (!d || !d->name || std::string_view(d->name) != name) {
    m.error = m.file + ": Beschreibung passt nicht";
    return m;
  }
  // Set last, after all the tests: from here on loaded() is true.
  m.d = d;
  return m;
}

// Needs `file` in each listed module, which load_module sets even when loading fails. A file that
// exists but could not be loaded thus shows "?" as its version, while an absent one shows "FEHLT".
void banner(const fs::path& exe_dir, const fs::path& mod_dir, const Module& m) {
  std::fprintf(stderr, "\nVistrel %s\n", std::string(APP_VERSION).c_str());
  auto line = [&](const fs::path& dir, const std::string& file, const char* version) {
    fs::path p = dir / file;
    // With the error_code overload a folder that can't be read counts as absent and does not
    // throw.
    std::error_code ec;
    if (!fs::exists(p, ec)) {
      std::fprintf(stderr, "   %-18s FEHLT\n", file.c_str());
      return;
    }
    std::fprintf(stderr, "   %-18s %-22s %s\n", file.c_str(), version ? version : "?", modified(p).c_str());
  };
  // The temporary string lives until the call has returned, so the pointer stays valid while the
  // line is printed.
  line(exe_dir, "vistrel", std::string(APP_VERSION).c_str());
  for (const tavlo::ModuleEntry& e : tavlo::MODULES) {
    if (!e.listed) continue;
    const LoadedModule& mod = m.get(e.name);
    line(mod_dir, mod.file, mod.d && mod.d->version ? mod.d->version : nullptr);
  }
  std::fprintf(stderr, "\n");
}

// Collects all problems before returning, so the user sees them in one go. The first pass skips
// modules that aren't loaded; the second reports them if they are required. A module with a class
// row therefore needs a row in required_names too, or its absence goes unreported.
std::vector<std::string> check_modules(const Module& m) {
  std::vector<std::string> problems;
  for (const auto& row : required_classes()) {
    const LoadedModule& mod = m.get(row.mod);
    if (!mod.loaded()) continue;
    // A missing class gives one line and skips its methods, which would otherwise all be listed as
    // well.
    if (!tavlo::provides(*mod.d, row.class_name)) {
      problems.push_back(mod.file + " ist zu alt \u2014 " + row.class_name + " fehlt.");
      continue;
    }
    std::vector<std::string> missing;
    // Methods are looked up under the class name, as in "Player.open". A Player lacking seek_frame
    // and rate gives one line ending in "Player fehlt: seek_frame, rate".
    for (const char* op : row.methods)
      if (!tavlo::provides(*mod.d, std::string(row.class_name) + "." + op)) missing.emplace_back(op);
    if (!missing.empty())
      problems.push_back(mod.file + " ist zu alt \u2014 " + row.class_name + " fehlt: " + join(missing));
  }
  for (const auto& row : required_names()) {
    const LoadedModule& mod = m.get(row.mod);
    if (!mod.loaded()) {
      // An optional module may be absent without a problem line. The result of find_module is used
      // untested because m.get above has already thrown for a name it doesn't know.
      if (!tavlo::find_module(row.mod)->required) continue;
      problems.push_back(mod.file + " fehlt.");
      continue;
    }
    std::vector<std::string> missing;
    for (const char* name : row.names)
      if (!tavlo::provides(*mod.d, name)) missing.emplace_back(name);
    if (!missing.empty()) problems.push_back(mod.file + " ist zu alt \u2014 es fehlt: " + join(missing));
  }
  return problems;
}

// Runs through all the checks even after failures and counts them; a single one makes the result
// 1. main calls it before check_modules, so modules other than the core may be unloaded here.
int import_probe(const fs::path& exe_dir, const fs::path& dir, const Module& m) {
  int problems = 0;
  auto fail = [&](const std::string& what, const std::string& error) {
    std::printf("  \u2717 %-16s %s\n", what.c_str(), quoted(error).c_str());
    ++problems;
  };
  // 1. The modules and the libraries of the platform layer.
  for (const tavlo::ModuleEntry& e : tavlo::MODULES) {
    if (!e.listed) continue;
    const LoadedModule& mod = m.get(e.name);
    if (!mod.loaded())
      fail(mod.name, mod.error);
    else if (!tavlo::provides(*mod.d, e.probe_name)) {
      std::printf("  ! %-16s geladen, aber %s fehlt\n", mod.name.c_str(), e.probe_name);
      ++problems;
    } else {
      std::printf("  \u2713 %s\n", mod.name.c_str());
    }
  }
  // A library with one symbol that must resolve (the Linux counterparts of the
  // platform bridges).
  auto library = [&](const std::string& label, const std::string& file, const char* symbol) {
    dlerror();
    void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = dlerror();
      fail(label, e ? e : "dlopen failed");
      return;
    }
    // A null symbol would mean that loading alone is enough.
    if (symbol && !::dlsym(h, symbol)) {
      std::printf("  ! %-16s geladen, aber %s fehlt\n", label.c_str(), symbol);
      ++problems;
    } else {
      std::printf("  \u2713 %s\n", label.c_str());
    }
    // Left loaded: unloading Tcl/Tk again is not safe.
  };
  if (Display* dpy = XOpenDisplay(nullptr)) {
    XCloseDisplay(dpy);
    std::printf("  \u2713 %s\n", "X11-Anzeige");
  } else {
    const char* d = std::getenv("DISPLAY");
    fail("X11-Anzeige", std::string("kann DISPLAY=") + (d ? d : "") + " nicht oeffnen");
  }
  {
    fs::path helper = dir / "vistrel-webview";
    // Asks for execute permission, so a helper that is there but can't be run fails like an absent
    // one.
    if (::access(helper.c_str(), X_OK) == 0)
      std::printf("  \u2713 %s\n", "vistrel-webview");
    else
      fail("vistrel-webview", helper.string() + ": fehlt (WebKitGTK-Helfer)");
  }
  library("libmpv", "libmpv.so.2", "mpv_create");
  library("Tk-Bindung", "libtk8.6.so", "Tk_Init");
  library("vistrel_app", (dir / "libvistrel_app.so").string(), "vistrel_app_main");
  {
    // The trust store libcurl uses for TLS on Debian.
    const char* store = "/etc/ssl/certs/ca-certificates.crt";
    if (::access(store, R_OK) == 0)
      std::printf("  \u2713 %s\n", "CA-Speicher");
    else
      fail("CA-Speicher", std::string(store) + ": fehlt (ca-certificates)");
  }

  // 2./3. The tools: on PATH, and as the tool lookup finds them.
  PathSearch search = nullptr;
  // Uses the core's own search, so the answer matches what the core will find. If the core offers
  // no table, `search` stays null and both tools count as not found on PATH.
  if (m.core.loaded() && m.core.d->api) search = static_cast<const tavlo_core::Api*>(m.core.d->api)->find_on_path;
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    if (!search || search(tool).empty()) {
      std::printf("  \u2717 %-16s nicht im PATH \u2014 Module wie tavlo_core finden es nicht\n", tool);
      ++problems;
    }
  }
  Locations f = locations(exe_dir);
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    std::string p = tool_path(tool, f, search);
    if (p.empty()) {
      std::printf("  \u2717 %-16s FEHLT \u2014 Vorschau, Vorschaubilder und Codec-Erkennung fallen aus\n", tool);
      ++problems;
      continue;
    }
    bool shipped = p.find("/Resources/bin/") != std::string::npos;
    // rfind at position 0 is a starts-with test. The added slash keeps a candidate "/opt/bin" from
    // matching "/opt/bin2/ffmpeg". A tool found elsewhere gets a "!" line but doesn't raise the
    // count.
    for (const auto& c : tool_candidates(f))
      if (p.rfind(c.string() + "/", 0) == 0) shipped = true;
    if (shipped)
      std::printf("  \u2713 %-16s mitgeliefert (%s)\n", tool, p.c_str());
    else
      std::printf("  ! %-16s NUR vom System (%s) \u2014 auf einem fremden Rechner fehlt es\n", tool, p.c_str());
  }

  // The shipped files, as the About window and the Help menu look for them.
  auto shipped = [&](const std::string& label, std::vector<std::string> names) {
    // `names` must not be empty, because the failure line quotes its first entry.
    std::string p = find_sidecar(names, f);
    if (p.empty())
      fail(label, names.front() + ": fehlt");
    else
      std::printf("  \u2713 %-16s %s\n", label.c_str(), p.c_str());
  };
  shipped("Logo", {"vistrel_logo.png"});
  shipped("Lizenz", {EULA_NAMES.begin(), EULA_NAMES.end()});
  shipped("Kurzanleitung", {QUICKGUIDE_NAMES.begin(), QUICKGUIDE_NAMES.end()});

  // 4. A hidden Tk window with a menu bar, in the App library.
  {
    dlerror();
    void* h = ::dlopen((dir / "libvistrel_app.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto probe = h ? reinterpret_cast<VistrelTkProbeFn>(::dlsym(h, "vistrel_app_tk_probe")) : nullptr;
    // Zeroed so that the text is a valid, empty string if the probe fails without writing a
    // reason.
    char error[512] = {0};
    if (!probe) {
      const char* e = dlerror();
      std::printf("  \u2717 Tk startet nicht: %s\n", quoted(e ? e : "libvistrel_app.so fehlt").c_str());
      ++problems;
    } else if (probe(error, sizeof error) != 0) {
      std::printf("  \u2717 Tk startet nicht: %s\n", quoted(error).c_str());
      ++problems;
    } else {
      std::printf("  \u2713 Tk-Fenster und Menueleiste\n");
    }
  }

  if (problems > 0)
    std::printf("  Probe: FEHLER: %d\n", problems);
  else
    std::printf("  Probe: sauber\n");
  // Output to a pipe or file is buffered, so the report is pushed out before the process winds
  // down with its loaded libraries.
  std::fflush(stdout);
  return problems > 0 ? 1 : 0;
}

}  // namespace vistrel
