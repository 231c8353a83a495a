// A child process started without waiting (ffmpeg still, ffprobe codec query),
// polled by a periodic job of the part that started it and ended by the shutdown.
// Main thread only.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "core/process.h"

namespace vistrel {

struct BackgroundRun {
  std::optional<tavlo_core::Child> child;
  std::string part;    // work file (".part" name), if any
  std::string target;  // final file, if any
};

// Ends every run of the map and removes its work file; the map is empty afterwards.
inline void end_runs(std::map<std::string, BackgroundRun>& runs) {
  for (auto& [path, run] : runs) {
    if (run.child) run.child->terminate();
    if (!run.part.empty()) {
      std::error_code ec;
      std::filesystem::remove(run.part, ec);
    }
  }
  runs.clear();
}

}  // namespace vistrel
