// The player view as the screen modes see it: the clip shown and its engine, the
// transport, the placement of the picture, the transport's display and the monitor
// area. The player view implements it; the App hands it to the full screen and the
// monitor window (`connect`), so the screen modes never include the player view.
//
// Threads: main thread only.
#pragma once

#include <optional>
#include <string>

#include "core/tavlo_core.h"
#include "player/tavlo_player.h"

namespace vistrel {

class PlayerForScreenModes {
 public:
  virtual ~PlayerForScreenModes() = default;
  // The clip record of the clip shown; nothing before the first load. (monitor window)
  virtual const std::optional<tavlo_core::LogProject>& project() const = 0;
  // The engine; nullptr when there is none. (full screen, monitor window)
  virtual tavlo_player::Player* player() const = 0;
  // The transport. (the floating set's buttons)
  virtual void toggle_play() = 0;
  virtual void step(int n) = 0;
  virtual void shuttle(bool vor) = 0;
  // Forgets the last placement and places the picture again. (full screen and monitor
  // window, after a mode change)
  virtual void reposition() = 0;
  // The floating set shows the transport state afresh at the next tick. (full screen:
  // a new set)
  virtual void refresh_display() = 0;
  // The main window's monitor area on the screen (x, y, w, h); nothing when it
  // cannot be read. (monitor window, when it opens)
  virtual std::optional<tavlo_player::Rect> monitor_box() const = 0;
  // Wall-clock second until which a clip load holds the set's fading. (full screen)
  virtual double loading_until() const = 0;
  // The pill shows whether the monitor window is open. (monitor window)
  virtual void free_button(bool open) = 0;
  // The monitor area's hint text ("" clears it). (monitor window, when it closes)
  virtual void monitor_hint(const std::string& text) = 0;
};

}  // namespace vistrel
