// A stand-in libvistrel_app.so for the launcher tests: reports what the launcher
// handed over on standard output instead of opening a window.
#include <cstdio>

#include "vistrel/app/app_entry.h"

extern "C" int vistrel_app_main(const VistrelAppArgs* a) {
  std::printf("APP thumbs=%d levels=%d web=%d start=%s\n", a->thumbs != nullptr, a->levels != nullptr,
              a->web != nullptr, a->start_folder ? a->start_folder : "(none)");
  std::printf("APP-DATEI %s\n", a->start_file ? a->start_file : "(none)");
  return 0;
}

extern "C" int vistrel_app_tk_probe(char*, unsigned long) { return 0; }
