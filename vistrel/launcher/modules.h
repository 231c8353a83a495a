// The launcher's view of the modules: loading them from the executable's folder,
// the start-up banner, the module check and the self-test. The launcher links no
// module; everything goes through dlopen and the descriptors.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/tavlo_module.h"

namespace vistrel {

// One library beside the executable.
struct LoadedModule {
  std::string name;        // "tavlo_player"
  std::string file;        // "libtavlo_player.so"
  void* handle = nullptr;  // dlopen handle, nullptr when not loadable
  const tavlo::ModuleDescriptor* d = nullptr;
  std::string error;  // why it could not be loaded

  bool loaded() const { return d != nullptr; }
};

// Loads lib<name>.so from `dir` (RTLD_NOW | RTLD_LOCAL) and resolves its descriptor.
LoadedModule load_module(const std::filesystem::path& dir, const std::string& name);

// The modules of tavlo::MODULES (common/module_names.h), one field each.
struct Module {
  LoadedModule core, player, thumbs, levels, web;
  LoadedModule updates;  // the update check: optional, outside the banner and the module check

  // The field of the module named `name`; std::out_of_range for a name outside the list.
  LoadedModule& get(std::string_view name);
  const LoadedModule& get(std::string_view name) const;
};

// The banner on standard error: versions from the descriptors, "FEHLT" for a
// library file that is not there. `exe_dir` holds the executable, `mod_dir` the
// modules (the same folder in the build tree, lib/vistrel when installed).
void banner(const std::filesystem::path& exe_dir, const std::filesystem::path& mod_dir, const Module& m);

// The problem lines of the class and module tables (empty: all well).
std::vector<std::string> check_modules(const Module& m);

// The self-test; report on standard output; 0 when clean, else 1. Besides the
// modules, libraries and tools it looks for the logo and the two documents.
int import_probe(const std::filesystem::path& exe_dir, const std::filesystem::path& mod_dir, const Module& m);

}  // namespace vistrel
