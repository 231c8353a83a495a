// A stand-in module library for the launcher tests: exports the descriptor of
// FAKE_MODULE with the names listed in FAKE_NAMES (comma-separated).
#include <string>
#include <vector>

#include "common/tavlo_module.h"

#define FAKE_STR2(x) #x
#define FAKE_STR(x) FAKE_STR2(x)
#define FAKE_JOIN2(a, b) a##b
#define FAKE_JOIN(a, b) FAKE_JOIN2(a, b)

namespace {

struct Names {
  std::vector<std::string> owned;
  std::vector<const char*> pointers;
  Names() {
    std::string all = FAKE_NAMES;
    std::size_t start = 0;
    while (start <= all.size() && !all.empty()) {
      std::size_t comma = all.find(',', start);
      owned.push_back(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    for (const auto& n : owned) pointers.push_back(n.c_str());
  }
};

const Names& names() {
  static const Names n;
  return n;
}

}  // namespace

extern "C" const tavlo::ModuleDescriptor* FAKE_JOIN(vistrel_module_, FAKE_MODULE)() {
  static const tavlo::ModuleDescriptor d{FAKE_STR(FAKE_MODULE), "9.9.9-test", names().pointers.data(),
                                         names().pointers.size(), nullptr};
  return &d;
}
