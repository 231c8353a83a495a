// The entry of libvistrel_app.so: builds the App from what the launcher found.
#include <cstdio>
#include <cstring>
#include <exception>

#include "vistrel/app/app.h"
#include "vistrel/app/app_entry.h"

extern "C" int vistrel_app_main(const VistrelAppArgs* args) {
  using namespace vistrel;
  AppOptions o;
  // The size must cover the whole struct before a field is read. A null pointer or a launcher
  // built with a shorter VistrelAppArgs leaves `o` at its defaults, where reading on would run
  // past the end of the caller's struct.
  if (args && args->size >= static_cast<int>(sizeof(VistrelAppArgs))) {
    o.modules = AppModules{args->thumbs, args->levels, args->web, args->updates};
    if (args->start_folder) o.start_folder = args->start_folder;
    if (args->exe_dir) o.exe_dir = args->exe_dir;
    if (args->start_file) o.start_file = args->start_file;
  }
  try {
    App app(std::move(o));
    app.start_updates();
    return app.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Vistrel kann nicht starten: %s\n", e.what());
    return 1;
  }
}

extern "C" int vistrel_app_tk_probe(char* error, unsigned long size) {
  try {
    tk::Interp ip;
    ip.update_idletasks();
    ip.call("menu", ".probebar", "-tearoff", 0);
    ip.call("menu", ".probebar.probe", "-tearoff", 0);
    ip.call(".probebar.probe", "add", "command", "-label", "Probe");
    ip.call(".probebar", "add", "cascade", "-label", "Probe", "-menu", ".probebar.probe");
    ip.call(".", "configure", "-menu", ".probebar");
    ip.update_idletasks();
    ip.call("destroy", ".");
    return 0;
  } catch (const std::exception& e) {
    if (error && size > 0) {
      // strncpy adds no terminator when the text fills the space it is given, so the last byte is
      // kept for the NUL: with `size` 8, seven characters of the message remain.
      std::strncpy(error, e.what(), size - 1);
      error[size - 1] = 0;
    }
    return 1;
  }
}
