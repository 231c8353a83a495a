/*
 * Draws a loudspeaker from canvas primitives whose coordinates are mostly fractions of the width
 * and height, so it scales with the size given at construction. The constructor makes the canvas,
 * binds the click and draws once; after that each `draw` clears the canvas and paints the whole
 * picture again. The level picks the number of arcs, while muting replaces them with a slash.
 */
#include "vistrel/player_view/speaker_icon.h"

#include "vistrel/base/palette.h"

namespace vistrel {

SpeakerIcon::SpeakerIcon(const tk::Widget& master, const std::string& bg, std::function<void()> command, int w, int h)
    : w_(w), h_(h), bg_(bg), command_(std::move(command)) {
  canvas_ = tk::make(master, "canvas", "-width", w_, "-height", h_, "-background", bg_, "-borderwidth", 0,
                     "-highlightthickness", 0, "-cursor", "hand2");
  // The handler holds a copy of the command, not `this`: the icon's owner may
  // replace the object while the canvas lives on.
  auto fn = command_;
  canvas_.bind("<Button-1>", [fn](tk::Event&) {
    if (fn) fn();
  });
  draw(1.0, false);
}

int SpeakerIcon::waves_for(double level) {
  if (level <= 0.001) return 0;
  if (level < 0.34) return 1;
  if (level < 0.7) return 2;
  return 3;
}

void SpeakerIcon::draw(double level, bool muted) {
  if (!canvas_.exists()) return;
  const double w = w_, h = h_;
  const std::string colour(muted ? PLACE : TXT);
  canvas_.call("delete", "all");
  canvas_.call("create", "rectangle", 2, 0.36 * h, 0.3 * w, 0.64 * h, "-fill", colour, "-outline", "");
  canvas_.call("create", "polygon", 0.3 * w, 0.36 * h, 0.52 * w, 0.12 * h, 0.52 * w, 0.88 * h, 0.3 * w, 0.64 * h,
               "-fill", colour, "-outline", "");
  if (muted) {
    // The wider dark line goes down first and leaves a dark edge around the red slash, which
    // separates it from the speaker body.
    canvas_.call("create", "line", 2, h - 2, w - 2, 2, "-fill", "#0E1620", "-width", 5, "-capstyle", "round");
    canvas_.call("create", "line", 2, h - 2, w - 2, 2, "-fill", "#FF5C5C", "-width", 2.6, "-capstyle", "round");
    waves_ = 0;
    return;
  }
  waves_ = waves_for(level);
  const double cx = 0.46 * w, cy = 0.5 * h;
  for (int i = 0; i < waves_; ++i) {
    // Each wave is 0.13 of the width larger in radius than the one before: at width 26 the radii
    // are 4.16, 7.54 and 10.92. Tk counts angles from three o'clock, so -52 with an extent of 104
    // opens evenly to the right.
    const double r = w * (0.16 + 0.13 * i);
    canvas_.call("create", "arc", cx - r, cy - r, cx + r, cy + r, "-start", -52, "-extent", 104, "-style", "arc",
                 "-outline", colour, "-width", 2, "-tags", "wave");
  }
}

void SpeakerIcon::set_bg(const std::string& bg) {
  bg_ = bg;
  try {
    if (canvas_.exists()) canvas_.configure("-background", bg_);
  } catch (const tk::Error&) {
  }
}

}  // namespace vistrel
