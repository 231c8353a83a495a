// Build-time generator: writes the quick guide's key list (a groff table) from the
// key table the program binds, so that the guide always lists the bound keys.
//
// Usage: vistrel_key_list OUTPUT. Writes OUTPUT.part and renames it, so a failed
// run leaves no half-written file. Exit status 0 on success, 1 on any failure.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "vistrel/app/key_table.h"

namespace {

// groff treats a backslash as an escape; nothing else in a table cell needs care.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else
      out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vistrel_key_list OUTPUT\n");
    return 1;
  }
  const std::filesystem::path target = argv[1];
  const std::filesystem::path part = target.string() + ".part";
  {
    std::ofstream out(part);
    out << ".\\\" Generated from vistrel/app/key_table.h; do not edit.\n";
    out << ".TS\nbox tab(\t);\nlb lb\nl l.\nKey\tWhat it does\n_\n";
    for (const auto& z : vistrel::KEYS) {
      // A row without its own key text repeats the shortcut of the row before
      // with Shift or Caps Lock held; the guide lists the shortcut once.
      if (z.key.empty()) continue;
      out << roff(z.key) << "\t" << roff(z.was) << "\n";
    }
    out << ".TE\n";
    if (!out) {
      std::fprintf(stderr, "vistrel_key_list: cannot write %s\n", part.c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(part, target, ec);
  if (ec) {
    std::fprintf(stderr, "vistrel_key_list: cannot rename to %s: %s\n", target.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
