// The one list of module names (common/module_names.h): CMake reads the same names
// from it, and every name is a module the build makes, with the descriptor the
// launcher looks for.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/module_names.h"
#include "tests/support/modules.h"

namespace {

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, sep);) out.push_back(part);
  return out;
}

TEST(ModuleList, CMakeReadsTheNamesTheProgramUses) {
  std::vector<std::string> program;
  for (const tavlo::ModuleEntry& e : tavlo::MODULES) program.emplace_back(e.name);
  EXPECT_EQ(split(VISTREL_TEST_MODULES, ','), program);
}

TEST(ModuleList, EveryNameIsABuiltModuleWithItsDescriptor) {
  for (const tavlo::ModuleEntry& e : tavlo::MODULES) {
    SCOPED_TRACE(e.name);
    const tavlo::ModuleDescriptor* d = vistrel_test::load_module(e.name);
    ASSERT_NE(d, nullptr) << "lib" << e.name << ".so or its descriptor is missing";
    EXPECT_STREQ(d->name, e.name);
    if (e.probe_name) {
      EXPECT_TRUE(tavlo::provides(*d, e.probe_name)) << e.probe_name;
    }
    EXPECT_EQ(tavlo::find_module(e.name), &e);
  }
  EXPECT_EQ(tavlo::find_module("tavlo_nothing"), nullptr);
  EXPECT_EQ(tavlo::MODULES.front().name, std::string(tavlo::CORE_MODULE)) << "the launcher loads the core first";
}

}  // namespace
