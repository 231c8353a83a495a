// The themed widget layer: rounded, dark widgets drawn on Tk canvases.
//
// Each maker answers a handle (a Widget plus, where the widget has state, the
// methods to read and change it). The drawing state lives in a Themed object that
// the Interp keeps by path until Tk destroys the window, so a handle that outlives
// its window is harmless: its methods then do nothing.
//
// "Transparent" (an empty fill) means: the colour of the surface the widget stands
// on (Interp::surface_of of the parent).
//
// Option names understood by Interp::themed(path)->set_option, used by the guarded
// setter of the program:
//   pill:          -text -fill -hover -fg -disabledforeground -outline -state -font -width -height
//   rounded frame: -fill -outline -width -height
//   slider:        -state   check box: -text -fg -state   option menu: -text -state
//   progress bar:  -fill    segmented button: -state
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tk/tk.h"

namespace tk {

// Points of a rounded rectangle from (x0, y0) to (x1, y1) with corner radius r:
// 17 points per corner, clockwise from the top-right corner, as a flat x, y list.
std::vector<double> rounded_rect_points(double x0, double y0, double x1, double y1, double r);

// ---------------------------------------------------------------- rounded frame
struct FrameOptions {
  std::string fill;     // "" = transparent (parent's surface)
  std::string outline;  // border colour; "" = none
  int border_width = 0;
  int radius = 12;
  int width = 0;  // requested size in px (0: from content)
  int height = 0;
};
// A frame whose children stand on a rounded fill. Lay children out in the
// answered frame with pack or grid as usual.
Widget rounded_frame(const Widget& parent, const FrameOptions& o);

// ---------------------------------------------------------------- pill button
struct PillOptions {
  std::string text;
  Action command;
  std::string fill;         // "" = transparent
  std::string hover;        // "" = no hover change
  std::string fg;           // text colour
  std::string fg_disabled;  // text colour when disabled
  std::string outline;      // border colour, "" = none
  int border_width = 0;
  int radius = 10;
  int width = 0;  // least width (a wider text widens it); 0: text width plus padding
  int height = 32;
  std::string font;  // "" = theme font
};

class Pill : public Widget {
 public:
  Pill() = default;
  // Runs the command as a click would (nothing when disabled or destroyed).
  void invoke() const;
  void set_command(Action fn) const;
  bool enabled() const;
  std::string text() const;
  std::string fill() const;
  PillOptions options() const;  // as the button now stands

  struct State;
  std::shared_ptr<State> state;
};
Pill pill_button(const Widget& parent, const PillOptions& o);

// ---------------------------------------------------------------- label
struct LabelOptions {
  std::string text;
  std::string fg;    // "" = theme text colour
  std::string bg;    // "" = parent's surface
  std::string font;  // "" = theme font
  std::string anchor = "center";
  std::string justify = "left";
  int width_px = 0;  // fixed width in px (0: from text)
  int wraplength = 0;
};
Widget label(const Widget& parent, const LabelOptions& o);

// Plain frame on the parent's surface (or `bg`), with no border.
Widget plain_frame(const Widget& parent, const std::string& bg = {}, int width = 0, int height = 0);

// ---------------------------------------------------------------- scrollable frame
struct ScrollableFrame {
  Widget frame;   // outer frame: place this
  Widget canvas;  // the scrolling canvas (reachable for visible-window logic)
  Widget inner;   // put the content here
  Widget scrollbar;
};
ScrollableFrame scrollable_frame(const Widget& parent, const std::string& fill = {});

// ---------------------------------------------------------------- slider
struct SliderOptions {
  double from = 0.0;
  double to = 1.0;
  int steps = 0;  // 0: continuous
  double value = 0.0;
  int width = 200;
  int height = 16;
  std::function<void(double)> command;  // called for every changed value while dragging
};
class Slider : public Widget {
 public:
  double get() const;
  void set(double v) const;  // no command call
  struct State;
  std::shared_ptr<State> state;
};
Slider slider(const Widget& parent, const SliderOptions& o);

// ---------------------------------------------------------------- check box
struct CheckOptions {
  std::string text;
  bool value = false;
  int box = 16;
  std::string font;
  std::function<void(bool)> command;
};
class CheckBox : public Widget {
 public:
  bool get() const;
  void set(bool v) const;  // no command call
  void toggle() const;     // as a click: flips and calls the command
  struct State;
  std::shared_ptr<State> state;
};
CheckBox check_box(const Widget& parent, const CheckOptions& o);

// ---------------------------------------------------------------- option menu
struct OptionMenuOptions {
  std::vector<std::string> values;
  std::string value;
  int width = 90;
  int height = 28;
  std::string font;
  std::function<void(const std::string&)> command;
};
class OptionMenu : public Pill {
 public:
  std::string get() const;
  void set(const std::string& v) const;     // no command call
  void choose(const std::string& v) const;  // as the user: sets and calls the command
  Widget menu() const;
  struct MenuState;
  std::shared_ptr<MenuState> menu_state;
};
OptionMenu option_menu(const Widget& parent, const OptionMenuOptions& o);

// ---------------------------------------------------------------- segmented button
struct SegmentedOptions {
  std::vector<std::string> values;
  std::string value;
  int width = 0;  // per segment, 0: from text
  int height = 28;
  std::string font;
  std::function<void(const std::string&)> command;
};
class SegmentedButton : public Widget {
 public:
  std::string get() const;
  void set(const std::string& v) const;
  void choose(const std::string& v) const;
  struct State;
  std::shared_ptr<State> state;
};
SegmentedButton segmented_button(const Widget& parent, const SegmentedOptions& o);

// ---------------------------------------------------------------- progress bar
struct ProgressOptions {
  int width = 240;
  int height = 8;
  std::string fill;  // "" = theme accent
};
class ProgressBar : public Widget {
 public:
  void set(double fraction) const;  // clamped to 0..1
  double get() const;
  struct State;
  std::shared_ptr<State> state;
};
ProgressBar progress_bar(const Widget& parent, const ProgressOptions& o);

}  // namespace tk
