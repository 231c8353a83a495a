// Helper of the runner's tests: starts a long ffmpeg and an ffprobe that blocks
// on a FIFO through the core runner, prints their pids, and waits to be killed.
// Usage: core_orphan_parent <fifo>
#include <unistd.h>

#include <cstdio>

#include "core/process.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  tavlo_core::Child::Options o;
  o.out = tavlo_core::Child::Output::Discard;
  auto ffmpeg = tavlo_core::Child::start(
      {"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i", "sine", "-f", "null", "-"}, o);
  auto ffprobe = tavlo_core::Child::start({"ffprobe", "-v", "error", argv[1]}, o);
  if (!ffmpeg || !ffprobe) return 1;
  std::printf("%d %d\n", static_cast<int>(ffmpeg->pid()), static_cast<int>(ffprobe->pid()));
  std::fflush(stdout);
  for (;;) ::pause();
}
