// Saves a large preferences table over and over and prints each finished round,
// so a test can kill it in the middle of a save.
#include <cstdio>
#include <string>

#include "vistrel/base/prefs.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  for (long i = 0;; ++i) {
    vistrel::Prefs p = vistrel::default_prefs();
    p["counter"] = i;
    p["blob"] = std::string(200000, static_cast<char>('a' + i % 26));
    if (!vistrel::save_prefs(p, argv[1])) return 1;
    std::printf("%ld\n", i);
    std::fflush(stdout);
  }
}
