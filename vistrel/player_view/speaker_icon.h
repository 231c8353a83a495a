// The drawn speaker of the tool row: a plain Tk canvas (not a themed widget) that
// shows the volume as up to three sound waves, or a red slash while muted, and
// calls its command on a click of the first mouse button.
//
// Main thread only. The object may outlive its canvas: drawing on a destroyed
// canvas does nothing.
#pragma once

#include <functional>
#include <string>

#include "tk/tk.h"

namespace vistrel {

class SpeakerIcon {
 public:
  // Makes the canvas under `master` (w × h, no border or focus ring, hand pointer)
  // and draws it at level 1.0, not muted. `command` may be empty.
  SpeakerIcon(const tk::Widget& master, const std::string& bg, std::function<void()> command, int w = 26, int h = 20);

  // Redraws for a volume level 0..1 and the muted flag.
  void draw(double level, bool muted);
  // Changes the background; a Tk error is ignored.
  void set_bg(const std::string& bg);

  const tk::Widget& widget() const { return canvas_; }
  // How many waves the last drawing showed (0 while muted); for the tests.
  int waves() const { return waves_; }

  // Number of waves for a level: none up to 0.001, one below 0.34, two below 0.7,
  // else three.
  static int waves_for(double level);

 private:
  tk::Widget canvas_;
  int w_;
  int h_;
  std::string bg_;
  std::function<void()> command_;
  int waves_ = 0;
};

}  // namespace vistrel
