// The launcher `vistrel`: amends PATH, loads the modules from its own folder (an
// installed copy: from ../lib/vistrel), writes the banner, checks the modules, runs
// the self-test on request, and only then loads the App (libvistrel_app.so) and
// hands over to it.
//
// Exit status: 0 after a normal run, 2 when a required module is missing or too
// old, the self-test's 0 or 1 in self-test mode.
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vistrel/app/app_entry.h"
#include "common/module_names.h"
#include "vistrel/launcher/modules.h"
#include "vistrel/base/lookup.h"

namespace {

using namespace vistrel;
namespace fs = std::filesystem;

int launcher_main(const fs::path& exe, const fs::path& dir, const Module& m, const std::vector<std::string>& args) {
  const char* probe = std::getenv("VISTREL_IMPORT_PROBE");
  if (probe && *probe) {
    banner(exe, dir, m);
    return import_probe(exe, dir, m);
  }
  banner(exe, dir, m);
  std::vector<std::string> problems = check_modules(m);
  if (!problems.empty()) {
    for (const auto& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
    std::fprintf(stderr, "Bitte alle Dateien zusammen ersetzen.\n");
    return 2;
  }
  dlerror();
  fs::path app_file = dir / "libvistrel_app.so";
  void* app = ::dlopen(app_file.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto entry = app ? reinterpret_cast<VistrelAppMainFn>(::dlsym(app, "vistrel_app_main")) : nullptr;
  if (!entry) {
    const char* e = dlerror();
    std::fprintf(stderr, "libvistrel_app.so fehlt: '%s'\nBitte alle Dateien zusammen ersetzen.\n",
                 e ? e : "vistrel_app_main");
    return 2;
  }
  // A folder opens as before; anything else (a clip, a file of a card, a path that
  // does not exist) goes to the App, which finds the clip's folder or says why not.
  std::string start = args.empty() ? std::string() : args[0];
  std::error_code ec;
  bool start_is_folder = !start.empty() && fs::is_directory(start, ec);
  std::string exe_text = exe.string();
  VistrelAppArgs a{static_cast<int>(sizeof(VistrelAppArgs)),
                   m.thumbs.d,
                   m.levels.d,
                   m.web.d,
                   start_is_folder ? start.c_str() : nullptr,
                   exe_text.c_str(),
                   m.updates.d,
                   !start.empty() && !start_is_folder ? start.c_str() : nullptr};
  return entry(&a);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any other X call of any library of this process.
  XInitThreads();
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");  // libmpv and number parsing need it

  const fs::path exe = exe_dir();
  const fs::path dir = module_folder(exe);
  const Locations f = locations(exe);
  // Before the core is loaded: it finds ffprobe and ffmpeg through PATH only.
  _complete_path(f);

  // In the list's order, the core first: without it nothing else is tried.
  Module m;
  for (const tavlo::ModuleEntry& e : tavlo::MODULES) {
    LoadedModule& mod = m.get(e.name);
    mod = load_module(dir, e.name);
    if (mod.loaded()) continue;
    if (&mod == &m.core) {
      // A failure, so on standard error, like every other failure of the start.
      std::fprintf(stderr, "%s nicht ladbar \u2014 %s muss neben vistrel liegen: '%s'\n", e.name, mod.file.c_str(),
                   mod.error.c_str());
      return 2;
    }
    // The update check is not named: without it the program runs as before, and the
    // start says why the check did not start.
    if (e.listed) std::fprintf(stderr, "%s not loadable: '%s'\n", e.name, mod.error.c_str());
  }

  std::vector<std::string> args(argv + 1, argv + argc);
  return launcher_main(exe, dir, m, args);
}
