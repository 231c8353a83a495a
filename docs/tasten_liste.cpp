// Build-time generator: writes the quick guide's key list (a groff table) from the
// key table the program binds, so that the guide always lists the bound keys.
//
// Usage: vistrel_tasten_liste OUTPUT. Writes OUTPUT.part and renames it, so a failed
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
    std::fprintf(stderr, "usage: vistrel_tasten_liste OUTPUT\n");
    return 1;
  }
  const std::filesystem::path ziel = argv[1];
  const std::filesystem::path teil = ziel.string() + ".part";
  {
    std::ofstream out(teil);
    out << ".\\\" Generated from vistrel/app/key_table.h; do not edit.\n";
    out << ".TS\nbox tab(\t);\nlb lb\nl l.\nKey\tWhat it does\n_\n";
    for (const auto& z : vistrel::TASTEN) {
      // A row without its own key text repeats the shortcut of the row before
      // with Shift or Caps Lock held; the guide lists the shortcut once.
      if (z.taste.empty()) continue;
      out << roff(z.taste) << "\t" << roff(z.was) << "\n";
    }
    out << ".TE\n";
    if (!out) {
      std::fprintf(stderr, "vistrel_tasten_liste: cannot write %s\n", teil.c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(teil, ziel, ec);
  if (ec) {
    std::fprintf(stderr, "vistrel_tasten_liste: cannot rename to %s: %s\n", ziel.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
