#include "vistrel/launcher/modules.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string_view>

#include "core/tavlo_core.h"
#include "vistrel/app/app_entry.h"
#include "vistrel/base/lookup.h"
#include "vistrel/base/version.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

struct ClassRow {
  const char* modul;
  const char* klasse;
  std::vector<const char*> methoden;
};

const std::vector<ClassRow>& class_table() {
  static const std::vector<ClassRow> rows = {
      {"tavlo_player",
       "Player",
       {"open",          "close",         "play",           "pause",          "toggle",     "step",
        "shuttle",       "seek_frame",    "current_frame",  "rate",           "is_open",    "is_playing",
        "is_docked",     "dock_to",       "undock",         "set_dock_rect",  "show",       "apply_audio",
        "set_scrub_audio", "set_volume",  "set_fullscreen", "is_fullscreen",  "attach_overlay",
        "detach_overlay", "make_key",     "set_window_level", "chrome_off",   "set_free",   "is_free",
        "set_free_size", "frame_rect",    "set_frame_rect", "screen_rect",    "set_border", "is_visible",
        "zeige_standbild", "standbild_aus", "kind_anhaengen", "kind_loesen",  "schirm_nutzbar"}},
      {"tavlo_thumbs", "ThumbMaker", {"request", "poll", "stop", "forget", "forget_all"}},
      {"tavlo_levels", "LevelReader", {"start", "start_files", "stop", "collect", "ready", "level_at"}},
  };
  return rows;
}

struct ModuleRow {
  const char* modul;
  std::vector<const char*> namen;
};

const std::vector<ModuleRow>& module_table() {
  static const std::vector<ModuleRow> rows = {
      {"tavlo_core",
       {"list_media", "frames_to_tc", "fmt_dur", "project_from_media", "is_p2_video", "p2_clip_name", "human_size",
        "short_path", "count_media", "count_inhalt", "fmt_fps", "fmt_fields", "display_base", "is_interlaced",
        "measure_fields", "fmt_fields_measured", "feld_seite", "yadif_paritaet", "feld_standbild", "LIEFERCODECS",
        "playable_sibling"}},
      {"tavlo_player", {"Player", "register_pro_video", "braucht_pro_video", "PVF_URL", "PVF_TEXT"}},
      {"tavlo_thumbs", {"ThumbMaker"}},
      {"tavlo_levels", {"LevelReader", "db_to_shade"}},
  };
  return rows;
}

const Modul& by_name(const Module& m, std::string_view name) {
  if (name == "tavlo_core") return m.core;
  if (name == "tavlo_player") return m.player;
  if (name == "tavlo_thumbs") return m.thumbs;
  if (name == "tavlo_levels") return m.levels;
  return m.web;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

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

Modul modul_laden(const fs::path& dir, const std::string& name) {
  Modul m;
  m.name = name;
  m.datei = "lib" + name + ".so";
  fs::path file = dir / m.datei;
  dlerror();
  m.handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m.handle) {
    const char* e = dlerror();
    m.fehler = e ? e : "dlopen failed";
    return m;
  }
  std::string symbol = std::string(tavlo::DESCRIPTOR_SYMBOL_PREFIX) + name;
  auto fn = reinterpret_cast<tavlo::DescriptorFn>(::dlsym(m.handle, symbol.c_str()));
  if (!fn) {
    m.fehler = m.datei + ": " + symbol + " fehlt";
    return m;
  }
  const tavlo::ModuleDescriptor* d = fn();
  if (!d || !d->name || std::string_view(d->name) != name) {
    m.fehler = m.datei + ": Beschreibung passt nicht";
    return m;
  }
  m.d = d;
  return m;
}

void banner(const fs::path& exe_dir, const fs::path& mod_dir, const Module& m) {
  std::fprintf(stderr, "\nVistrel %s\n", std::string(APP_VERSION).c_str());
  auto line = [&](const fs::path& dir, const std::string& datei, const char* version) {
    fs::path p = dir / datei;
    std::error_code ec;
    if (!fs::exists(p, ec)) {
      std::fprintf(stderr, "   %-18s FEHLT\n", datei.c_str());
      return;
    }
    std::fprintf(stderr, "   %-18s %-22s %s\n", datei.c_str(), version ? version : "?", modified(p).c_str());
  };
  line(exe_dir, "vistrel", std::string(APP_VERSION).c_str());
  for (const Modul* mod : {&m.core, &m.player, &m.thumbs, &m.levels, &m.web})
    line(mod_dir, mod->datei, mod->d && mod->d->version ? mod->d->version : nullptr);
  std::fprintf(stderr, "\n");
}

std::vector<std::string> check_modules(const Module& m) {
  std::vector<std::string> problems;
  for (const auto& row : class_table()) {
    const Modul& mod = by_name(m, row.modul);
    if (!mod.geladen()) continue;
    if (!tavlo::provides(*mod.d, row.klasse)) {
      problems.push_back(mod.datei + " ist zu alt \u2014 " + row.klasse + " fehlt.");
      continue;
    }
    std::vector<std::string> missing;
    for (const char* op : row.methoden)
      if (!tavlo::provides(*mod.d, std::string(row.klasse) + "." + op)) missing.emplace_back(op);
    if (!missing.empty()) problems.push_back(mod.datei + " ist zu alt \u2014 " + row.klasse + " fehlt: " + join(missing));
  }
  for (const auto& row : module_table()) {
    const Modul& mod = by_name(m, row.modul);
    if (!mod.geladen()) {
      std::string_view n = row.modul;
      if (n == "tavlo_thumbs" || n == "tavlo_levels") continue;
      problems.push_back(mod.datei + " fehlt.");
      continue;
    }
    std::vector<std::string> missing;
    for (const char* name : row.namen)
      if (!tavlo::provides(*mod.d, name)) missing.emplace_back(name);
    if (!missing.empty()) problems.push_back(mod.datei + " ist zu alt \u2014 es fehlt: " + join(missing));
  }
  return problems;
}

int import_probe(const fs::path& exe_dir, const fs::path& dir, const Module& m) {
  int problems = 0;
  auto fail = [&](const std::string& what, const std::string& error) {
    std::printf("  \u2717 %-16s %s\n", what.c_str(), quoted(error).c_str());
    ++problems;
  };
  // 1. The modules and the libraries of the platform layer.
  struct Row {
    const Modul* mod;
    const char* attribut;
  };
  for (const Row& r : {Row{&m.core, "list_media"}, Row{&m.player, "Player"}, Row{&m.thumbs, "ThumbMaker"},
                       Row{&m.levels, "LevelReader"}, Row{&m.web, "WebPlayer"}}) {
    if (!r.mod->geladen())
      fail(r.mod->name, r.mod->fehler);
    else if (!tavlo::provides(*r.mod->d, r.attribut)) {
      std::printf("  ! %-16s geladen, aber %s fehlt\n", r.mod->name.c_str(), r.attribut);
      ++problems;
    } else {
      std::printf("  \u2713 %s\n", r.mod->name.c_str());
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
  if (m.core.geladen() && m.core.d->api) search = static_cast<const tavlo_core::Api*>(m.core.d->api)->find_on_path;
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    if (!search || search(tool).empty()) {
      std::printf("  \u2717 %-16s nicht im PATH \u2014 Module wie tavlo_core finden es nicht\n", tool);
      ++problems;
    }
  }
  Fundorte f = fundorte(exe_dir);
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    std::string p = werkzeug_pfad(tool, f, search);
    if (p.empty()) {
      std::printf("  \u2717 %-16s FEHLT \u2014 Vorschau, Vorschaubilder und Codec-Erkennung fallen aus\n", tool);
      ++problems;
      continue;
    }
    bool shipped = p.find("/Resources/bin/") != std::string::npos;
    for (const auto& c : tool_candidates(f))
      if (p.rfind(c.string() + "/", 0) == 0) shipped = true;
    if (shipped)
      std::printf("  \u2713 %-16s mitgeliefert (%s)\n", tool, p.c_str());
    else
      std::printf("  ! %-16s NUR vom System (%s) \u2014 auf einem fremden Rechner fehlt es\n", tool, p.c_str());
  }

  // The shipped files, as the About window and the Help menu look for them.
  auto shipped = [&](const std::string& label, std::vector<std::string> names) {
    std::string p = beilage_suchen(names, f);
    if (p.empty())
      fail(label, names.front() + ": fehlt");
    else
      std::printf("  \u2713 %-16s %s\n", label.c_str(), p.c_str());
  };
  shipped("Logo", {"vistrel_logo.png"});
  shipped("Lizenz", {EULA_NAMEN.begin(), EULA_NAMEN.end()});
  shipped("Kurzanleitung", {QUICKGUIDE_NAMEN.begin(), QUICKGUIDE_NAMEN.end()});

  // 4. A hidden Tk window with a menu bar, in the App library.
  {
    dlerror();
    void* h = ::dlopen((dir / "libvistrel_app.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto probe = h ? reinterpret_cast<VistrelTkProbeFn>(::dlsym(h, "vistrel_app_tk_probe")) : nullptr;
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
  std::fflush(stdout);
  return problems > 0 ? 1 : 0;
}

}  // namespace vistrel
