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

struct HintergrundLauf {
  std::optional<tavlo_core::Child> child;
  std::string teil;   // work file (".part" name), if any
  std::string ziel;   // final file, if any
};

// Ends every run of the map and removes its work file; the map is empty afterwards.
inline void laeufe_beenden(std::map<std::string, HintergrundLauf>& runs) {
  for (auto& [path, run] : runs) {
    if (run.child) run.child->terminate();
    if (!run.teil.empty()) {
      std::error_code ec;
      std::filesystem::remove(run.teil, ec);
    }
  }
  runs.clear();
}

}  // namespace vistrel
