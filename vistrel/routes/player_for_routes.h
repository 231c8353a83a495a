// The player view as the routes see it: the clip shown and its engine, a load of a
// chosen copy, the monitor's hint and the column the web view docks over. The player
// view implements it; the App hands it to the routes (`Routes::connect`), so the
// routes never include the player view.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/tavlo_core.h"
#include "player/tavlo_player.h"
#include "tk/tk.h"

namespace vistrel {

class PlayerForRoutes {
 public:
  virtual ~PlayerForRoutes() = default;
  // The clip record of the clip shown; nothing before the first load. (routes: the
  // offer, copies, web route, field view)
  virtual const std::optional<tavlo_core::LogProject>& project() const = 0;
  // The engine; nullptr when there is none. (offer, web route, field view)
  virtual tavlo_player::Player* player() const = 0;
  // The frame the engine shows. (field view)
  virtual std::int64_t current_frame() = 0;
  // Loads a clip (a viewing copy, a repacked file). (offer, a finished copy)
  virtual void load(const std::string& path) = 0;
  // The monitor area's hint text ("" clears it). (offer, web route)
  virtual void monitor_hint(const std::string& text) = 0;
  // The player column with its transport: the web view docks over it. (web route)
  virtual const tk::Widget& column() const = 0;
};

}  // namespace vistrel
