// The one entry of libvistrel_app.so, called by the launcher `vistrel` after it
// has checked the modules. Plain C types only: the launcher links no module.
#pragma once

#include "common/tavlo_module.h"

extern "C" {

struct VistrelAppArgs {
  int size;                                // sizeof(VistrelAppArgs), for a mismatched pair of files
  const tavlo::ModuleDescriptor* thumbs;   // nullptr when tavlo_thumbs is missing or broken
  const tavlo::ModuleDescriptor* levels;   // nullptr when tavlo_levels is missing or broken
  const tavlo::ModuleDescriptor* web;      // nullptr when vistrelweb is missing or broken
  const char* start_folder;                // the command-line folder, or nullptr
  const char* exe_dir;                     // folder of the executable
  const tavlo::ModuleDescriptor* updates;  // nullptr when norrick_updates is missing or broken
  // The command-line argument when it is not a folder (a clip, a file of a card, a
  // path that does not exist), or nullptr.
  const char* start_file;
};

// Builds the window, runs the event loop; answers the exit status (the orderly
// shutdown ends the process itself with 0).
int vistrel_app_main(const VistrelAppArgs* args);

// The last step of the self-test: a hidden Tk root window with a menu bar holding
// one cascade "Probe" with one command "Probe", settled and destroyed. Answers 0 on
// success; otherwise writes the error text (NUL-terminated, cut to `size`).
int vistrel_app_tk_probe(char* error, unsigned long size);

using VistrelAppMainFn = int (*)(const VistrelAppArgs*);
using VistrelTkProbeFn = int (*)(char*, unsigned long);
}
