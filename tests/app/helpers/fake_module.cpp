// A stand-in module library for the launcher tests: exports the descriptor of
// FAKE_MODULE with every name the launcher requires of that module
// (vistrel/launcher/required_names.h), except those listed in FAKE_WITHOUT
// (comma-separated; "Player.*" leaves out every method of Player).
#include <string>
#include <string_view>
#include <vector>

#include "common/tavlo_module.h"
#include "vistrel/launcher/required_names.h"

// The second macro is needed because # does not expand its argument. With FAKE_MODULE set to
// media, FAKE_STR gives "media", while FAKE_STR2 used directly would give "FAKE_MODULE". The same
// holds for ## below.
#define FAKE_STR2(x) #x
#define FAKE_STR(x) FAKE_STR2(x)
#define FAKE_JOIN2(a, b) a##b
#define FAKE_JOIN(a, b) FAKE_JOIN2(a, b)

namespace {

std::vector<std::string> split(const std::string& all) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // An empty list gives no parts at all. Since start may equal the size, "a," gives "a" and an
  // empty part, which matches no real name.
  while (!all.empty() && start <= all.size()) {
    std::size_t comma = all.find(',', start);
    out.push_back(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool left_out(const std::string& name, const std::vector<std::string>& without) {
  for (const auto& w : without) {
    if (w == name) return true;
    // Dropping just the star keeps the dot in the prefix: "Player.*" matches "Player.open" but
    // neither "Player" itself nor "PlayerX.open".
    if (w.size() > 2 && w.ends_with(".*") && name.starts_with(w.substr(0, w.size() - 1))) return true;
  }
  return false;
}

struct Names {
  std::vector<std::string> owned;
  std::vector<const char*> pointers;
  Names() {
    const std::string_view module = FAKE_STR(FAKE_MODULE);
    std::vector<std::string> all;
    for (const auto& row : vistrel::required_classes()) {
      if (module != row.mod) continue;
      all.emplace_back(row.class_name);
      for (const char* m : row.methods) all.push_back(std::string(row.class_name) + "." + m);
    }
    for (const auto& row : vistrel::required_names())
      if (module == row.mod) all.insert(all.end(), row.names.begin(), row.names.end());
    const std::vector<std::string> without = split(FAKE_WITHOUT);
    for (auto& n : all)
      if (!left_out(n, without)) owned.push_back(std::move(n));
    // Pointers are taken once owned is complete, because a growing vector moves its strings and
    // short ones carry their characters along.
    for (const auto& n : owned) pointers.push_back(n.c_str());
  }
};

const Names& names() {
  static const Names n;
  return n;
}

}  // namespace

extern "C" const tavlo::ModuleDescriptor* FAKE_JOIN(vistrel_module_, FAKE_MODULE)() {
  // The descriptor points into the static Names object, so both stay valid after the call returns.
  static const tavlo::ModuleDescriptor d{FAKE_STR(FAKE_MODULE), "9.9.9-test", names().pointers.data(),
                                         names().pointers.size(), nullptr};
  return &d;
}
