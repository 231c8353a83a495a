// The player view as the browser sees it: the clip shown, the load of a selected
// clip, the monitor's hint while a clip is read and the transport's flash for the
// next and previous clip. The player view implements it; the App hands it to the
// browser, so the browser never includes the player view.
//
// Threads: main thread only.
#pragma once

#include <optional>
#include <string>

#include "core/tavlo_core.h"

namespace vistrel {

class PlayerForBrowser {
 public:
  virtual ~PlayerForBrowser() = default;
  // The clip record of the clip shown; nothing before the first load.
  virtual const std::optional<tavlo_core::LogProject>& project() const = 0;
  // Starts loading the selected clip.
  virtual void load(const std::string& path) = 0;
  // The monitor area's hint text ("resolving clip …" while a clip is read).
  virtual void monitor_hint(const std::string& text) = 0;
  // Lights a transport button briefly and shows `text` in the speed label.
  virtual void fs_flash(const std::string& key, const std::string& text = {}) = 0;
};

}  // namespace vistrel
