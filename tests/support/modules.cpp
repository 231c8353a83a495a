/*
 * Finds a module's descriptor at run time, building both the library path and the symbol from the
 * same name; each failing step answers null and leaves the judgement to the test.
 */
#include "tests/support/modules.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace vistrel_test {

const tavlo::ModuleDescriptor* load_module(const std::string& name) {
  const char* bin = std::getenv("VISTREL_BIN_DIR");
  if (!bin) return nullptr;
  void* h = ::dlopen((std::filesystem::path(bin) / ("lib" + name + ".so")).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return nullptr;
  const std::string symbol = std::string(tavlo::DESCRIPTOR_SYMBOL_PREFIX) + name;
  auto fn = reinterpret_cast<tavlo::DescriptorFn>(::dlsym(h, symbol.c_str()));
  return fn ? fn() : nullptr;
}

}  // namespace vistrel_test
