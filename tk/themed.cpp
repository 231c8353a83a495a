/*
 * Draws flat, rounded widgets on plain Tk canvases and frames and gives them options of their own.
 * A builder creates the Tk widgets, fills a shared state object, registers it under the widget's
 * path and binds events that draw again from that state. The returned handles share the state, so
 * copies of a handle act on the same widget. Changes go through set_option() or the handle's
 * methods, which store the value first and then redraw. A plain set() leaves the user's command
 * alone; clicks, drags and choose() run it.
 */
#include "tk/themed.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tk {

// Returns x and y in turn, clockwise on the screen from the top right corner. The radius is cut to
// half the shorter side so that the arcs can't overlap: 100 x 20 with radius 30 gets 10, which
// makes round ends. A radius of 0 or less gives square corners.
std::vector<double> rounded_rect_points(double x0, double y0, double x1, double y1, double r) {
  double w = x1 - x0, h = y1 - y0;
  r = std::max(0.0, std::min({r, w / 2, h / 2}));
  struct Corner {
    double cx, cy, start;
  };
  // y grows downwards, so -90 degrees points up. The arc of the top right corner runs from its top
  // end to its right end.
  const Corner corners[] = {{x1 - r, y0 + r, -90}, {x1 - r, y1 - r, 0}, {x0 + r, y1 - r, 90}, {x0 + r, y0 + r, 180}};
  std::vector<double> pts;
  // Four corners, 17 points each, two numbers per point.
  pts.reserve(4 * 17 * 2);
  for (const auto& c : corners) {
    // 16 steps with both ends included. For x1 = 100, y0 = 0 and r = 10 the first arc runs from
    // (90, 0) to (100, 10). The straight sides need no points, since the polygon joins one arc's
    // end to the next one's start.
    for (int i = 0; i <= 16; ++i) {
      double a = (c.start + 90.0 * i / 16.0) * std::numbers::pi / 180.0;
      pts.push_back(c.cx + r * std::cos(a));
      pts.push_back(c.cy + r * std::sin(a));
    }
  }
  return pts;
}

namespace {

// Writes the numbers as Tcl words. Two decimals are fine enough for pixels, and %.2f doesn't
// switch to an exponent.
std::vector<std::string> as_words(const std::vector<double>& pts) {
  std::vector<std::string> out;
  out.reserve(pts.size());
  char buf[32];
  for (double v : pts) {
    std::snprintf(buf, sizeof buf, "%.2f", v);
    out.emplace_back(buf);
  }
  return out;
}

// Draws a rounded shape (border, then fill inset by the border) on canvas c,
// replacing the items tagged `tag`.
void draw_shape(Interp& ip, const std::string& c, const std::string& tag, int w, int h, int radius,
                const std::string& fill, const std::string& outline, int bw) {
  // Deleting first makes a redraw replace the shape instead of piling up items; Tk accepts a tag
  // that no item has. Below 2 px the canvas is left without a shape.
  ip.call(c, "delete", tag);
  if (w < 2 || h < 2) return;
  // The border is a full polygon with a smaller one on top. For 100 x 30, border 2 and radius 8
  // the inner shape runs from (2, 2) to (98, 28) with radius 6, so the ring keeps its width around
  // the corners.
  if (!outline.empty() && bw > 0) {
    ip.call(c, "create", "polygon", as_words(rounded_rect_points(0, 0, w, h, radius)), "-fill", outline, "-outline", "",
            "-tags", tag);
    ip.call(c, "create", "polygon", as_words(rounded_rect_points(bw, bw, w - bw, h - bw, std::max(0, radius - bw))),
            "-fill", fill, "-outline", "", "-tags", tag);
  } else {
    ip.call(c, "create", "polygon", as_words(rounded_rect_points(0, 0, w, h, radius)), "-fill", fill, "-outline", "",
            "-tags", tag);
  }
  // Moves the shape below whatever else lies on the canvas. Its two polygons keep their order, so
  // the fill stays above the border.
  ip.call(c, "lower", tag);
}

// Text without a leading number gives 0, which a pill's width takes as "fit the text".
int to_int(const std::string& v) { return static_cast<int>(std::strtol(v.c_str(), nullptr, 10)); }

}  // namespace

// ---------------------------------------------------------------- rounded frame

namespace {
struct FrameState : Themed {
  Interp* ip;
  std::string frame, canvas;
  FrameOptions o;
  std::string behind;  // colour of the parent around the corners

  // Without a colour of its own the frame takes the parent's, so only the outline, if there is
  // one, can be seen.
  std::string fill() const { return o.fill.empty() ? behind : o.fill; }
  void redraw() {
    // An option can still be set through a state whose widgets are already destroyed; Tk would
    // report an error for the missing canvas.
    if (!ip->exists(canvas)) return;
    int w = static_cast<int>(ip->call_int("winfo", "width", canvas));
    int h = static_cast<int>(ip->call_int("winfo", "height", canvas));
    draw_shape(*ip, canvas, "shape", w, h, o.radius, fill(), o.outline, o.border_width);
  }
  bool set_option(std::string_view name, const std::string& value) override {
    if (name == "-fill") {
      o.fill = value;
    } else if (name == "-outline") {
      o.outline = value;
    } else if (name == "-width") {
      // The size belongs to the Tk frame. The canvas is placed at its full relative size, so it
      // follows, and its <Configure> event draws the shape at the new size.
      ip->call(frame, "configure", "-width", value);
    } else if (name == "-height") {
      ip->call(frame, "configure", "-height", value);
    } else {
      // false tells the caller that the option isn't one of these; nothing was changed or redrawn.
      return false;
    }
    redraw();
    return true;
  }
  // Gives the colour of the drawn shape, which differs from the Tk frame's own background, the
  // parent's colour.
  std::string surface() const override { return fill(); }
};
}  // namespace

Widget rounded_frame(const Widget& parent, const FrameOptions& o) {
  Interp& ip = *parent.ip;
  auto st = std::make_shared<FrameState>();
  st->ip = &ip;
  st->o = o;
  st->behind = ip.surface_of(parent.path);
  Widget f = make(parent, "frame", "-background", st->behind, "-borderwidth", 0, "-highlightthickness", 0);
  if (o.width > 0) f.configure("-width", o.width);
  if (o.height > 0) f.configure("-height", o.height);
  st->frame = f.path;
  // The canvas is a child with a fixed name. It is placed and not packed, so the frame's content
  // can be packed or gridded without the canvas taking room.
  Widget c{&ip, f.path + ".bg"};
  ip.call("canvas", c.path, "-background", st->behind, "-borderwidth", 0, "-highlightthickness", 0, "-width", 1,
          "-height", 1);
  st->canvas = c.path;
  c.place("-x", 0, "-y", 0, "-relwidth", 1, "-relheight", 1);
  // Puts the canvas at the bottom of the stacking order, so the frame's other children cover it.
  ip.call("lower", c.path);
  ip.register_themed(f.path, st);
  // The weak pointer keeps the binding from holding the state alive. Nothing is drawn here yet:
  // the first <Configure> brings the real size and the first shape.
  std::weak_ptr<FrameState> weak = st;
  c.bind("<Configure>", [weak](Event&) {
    if (auto s = weak.lock()) s->redraw();
  });
  return f;
}

// ---------------------------------------------------------------- pill

struct Pill::State : Themed {
  Interp* ip;
  std::string canvas;
  PillOptions o;
  std::string behind;
  bool hovering = false;
  bool disabled = false;

  std::string fill_now() const {
    // Hover counts only while the pill is enabled and has a hover colour; otherwise the normal
    // fill is used. If the chosen colour is empty, the parent's shows through.
    std::string f = (hovering && !disabled && !o.hover.empty()) ? o.hover : o.fill;
    return f.empty() ? behind : f;
  }
  std::string text_colour() const {
    if (disabled) return o.fg_disabled.empty() ? ip->theme.place : o.fg_disabled;
    return o.fg.empty() ? ip->theme.text : o.fg;
  }
  std::string font() const { return o.font.empty() ? ip->theme.font : o.font; }
  // The measured text plus 12 px at each end.
  int natural_width() const {
    long long tw = ip->call_int("font", "measure", font(), o.text);
    return static_cast<int>(tw) + 24;
  }
  void resize() {
    // A fixed width is the least width: a text that needs more widens the pill by
    // what it lacks (4 px clear of each end), so no text is cut at the rounded ends.
    int w = o.width > 0 ? std::max(o.width, natural_width() - 16) : natural_width();
    // With width 80, a text of 50 px needs 74 - 16 = 58 and the pill stays at 80. A text of 90 px
    // needs 114 - 16 = 98 and widens it. This only requests a size; redraw() draws at the one Tk
    // reports.
    ip->call(canvas, "configure", "-width", w, "-height", o.height);
  }
  void redraw() {
    if (!ip->exists(canvas)) return;
    int w = static_cast<int>(ip->call_int("winfo", "width", canvas));
    int h = static_cast<int>(ip->call_int("winfo", "height", canvas));
    // Tk reports 1 until the canvas has been laid out. The first drawing then uses the sizes from
    // the options, and <Configure> repeats it with the real ones.
    if (w <= 1) w = o.width > 0 ? o.width : natural_width();
    if (h <= 1) h = o.height;
    draw_shape(*ip, canvas, "shape", w, h, o.radius, fill_now(), o.outline, o.border_width);
    // The label has its own tag because draw_shape() removes only the items tagged "shape".
    ip->call(canvas, "delete", "label");
    ip->call(canvas, "create", "text", w / 2.0, h / 2.0, "-text", o.text, "-fill", text_colour(), "-font", font(),
             "-anchor", "center", "-tags", "label");
  }
  bool set_option(std::string_view name, const std::string& value) override {
    if (name == "-text") {
      o.text = value;
      // A text, font or size change alters the room the pill needs, so it is requested again
      // before the redraw.
      resize();
    } else if (name == "-fill") {
      o.fill = value;
    } else if (name == "-hover") {
      o.hover = value;
    } else if (name == "-fg") {
      o.fg = value;
    } else if (name == "-disabledforeground") {
      o.fg_disabled = value;
    } else if (name == "-outline") {
      o.outline = value;
      // draw_shape() leaves out a border of width 0, so an outline colour given later needs at
      // least 1 px to be seen.
      if (o.border_width == 0 && !value.empty()) o.border_width = 1;
    } else if (name == "-state") {
      disabled = value == "disabled";
      // An empty cursor name gives back the default pointer, so a disabled pill doesn't look
      // clickable.
      ip->call(canvas, "configure", "-cursor", disabled ? "" : "hand2");
    } else if (name == "-font") {
      o.font = value;
      resize();
    } else if (name == "-width") {
      o.width = to_int(value);
      resize();
    } else if (name == "-height") {
      o.height = to_int(value);
      resize();
    } else if (name == "-radius") {
      o.radius = to_int(value);
    } else {
      // Returns before the redraw, since nothing has changed.
      return false;
    }
    redraw();
    return true;
  }
  std::string surface() const override { return fill_now(); }
};

Pill pill_button(const Widget& parent, const PillOptions& o) {
  Interp& ip = *parent.ip;
  auto st = std::make_shared<Pill::State>();
  st->ip = &ip;
  st->o = o;
  st->behind = ip.surface_of(parent.path);
  Widget c = make(parent, "canvas", "-background", st->behind, "-borderwidth", 0, "-highlightthickness", 0, "-cursor",
                  "hand2");
  st->canvas = c.path;
  // Needs st->canvas, so it comes after the canvas is made and stored.
  st->resize();
  ip.register_themed(c.path, st);
  st->redraw();
  std::weak_ptr<Pill::State> weak = st;
  c.bind("<Configure>", [weak](Event&) {
    if (auto s = weak.lock()) s->redraw();
  });
  // The pointer is tracked while the pill is disabled too, so a pill enabled under the pointer
  // shows its hover colour at once.
  c.bind("<Enter>", [weak](Event&) {
    if (auto s = weak.lock()) {
      s->hovering = true;
      s->redraw();
    }
  });
  c.bind("<Leave>", [weak](Event&) {
    if (auto s = weak.lock()) {
      s->hovering = false;
      s->redraw();
    }
  });
  Pill p;
  p.ip = &ip;
  p.path = c.path;
  p.state = st;
  // Tk sends the release to the widget where the button was pressed, even when the pointer has
  // left it. The coordinates then lie outside, for example x = -5, and the click is dropped, so a
  // user can back out by moving away.
  c.bind("<ButtonRelease-1>", [p](Event& e) {
    int w = static_cast<int>(p.ip->call_int("winfo", "width", p.path));
    int h = static_cast<int>(p.ip->call_int("winfo", "height", p.path));
    if (e.x >= 0 && e.y >= 0 && e.x <= w && e.y <= h) p.invoke();
  });
  return p;
}

// Runs the command as a click does. An empty handle, a disabled or destroyed pill and a missing
// command are passed over silently.
void Pill::invoke() const {
  if (!state || state->disabled || !exists() || !state->o.command) return;
  Action fn = state->o.command;  // a copy: the command may destroy this button
  fn();
}
// Works for a pill that is already shown, because invoke() looks the command up in the shared
// state at each click.
void Pill::set_command(Action fn) const {
  if (state) state->o.command = std::move(fn);
}
bool Pill::enabled() const { return state && !state->disabled; }
std::string Pill::text() const { return state ? state->o.text : std::string(); }
// The configured fill, which may be empty; the hover and parent colours that fill_now() works out
// are not reported here.
std::string Pill::fill() const { return state ? state->o.fill : std::string(); }
// A copy: changing it has no effect on the pill.
PillOptions Pill::options() const { return state ? state->o : PillOptions{}; }

// ---------------------------------------------------------------- labels and frames

Widget label(const Widget& parent, const LabelOptions& o) {
  Interp& ip = *parent.ip;
  std::string bg = o.bg.empty() ? ip.surface_of(parent.path) : o.bg;
  Widget l = make(parent, "label", "-text", o.text, "-foreground", o.fg.empty() ? ip.theme.text : o.fg, "-background",
                  bg, "-font", o.font.empty() ? ip.theme.font : o.font, "-anchor", o.anchor, "-justify", o.justify,
                  "-borderwidth", 0, "-highlightthickness", 0, "-padx", 0, "-pady", 0);
  // Tk counts a label's width in characters while it shows only text, but in pixels once it has an
  // image. The blank image is there to make width_px a pixel width, and "center" lays the text
  // over it.
  if (o.width_px > 0) l.configure("-image", ip.blank_image(), "-compound", "center", "-width", o.width_px);
  if (o.wraplength > 0) l.configure("-wraplength", o.wraplength);
  return l;
}

Widget plain_frame(const Widget& parent, const std::string& bg, int width, int height) {
  Interp& ip = *parent.ip;
  Widget f = make(parent, "frame", "-background", bg.empty() ? ip.surface_of(parent.path) : bg, "-borderwidth", 0,
                  "-highlightthickness", 0);
  // 0 or less leaves the size to the frame's content.
  if (width > 0) f.configure("-width", width);
  if (height > 0) f.configure("-height", height);
  return f;
}

// ---------------------------------------------------------------- scrollable frame

ScrollableFrame scrollable_frame(const Widget& parent, const std::string& fill) {
  Interp& ip = *parent.ip;
  std::string bg = fill.empty() ? ip.surface_of(parent.path) : fill;
  ScrollableFrame s;
  s.frame = plain_frame(parent, bg);
  s.canvas = make(s.frame, "canvas", "-background", bg, "-borderwidth", 0, "-highlightthickness", 0, "-width", 10,
                  "-height", 10);
  s.scrollbar = make(s.frame, "scrollbar", "-orient", "vertical", "-background", ip.theme.card, "-troughcolor", bg,
                     "-activebackground", ip.theme.card_hover, "-borderwidth", 0, "-highlightthickness", 0,
                     "-elementborderwidth", 0, "-relief", "flat", "-width", 8);
  // The content frame is a child of the canvas, which lets the canvas clip it. The wheel handler
  // also relies on this, as it knows the rows by their path.
  s.inner = Widget{&ip, s.canvas.path + ".inner"};
  ip.call("frame", s.inner.path, "-background", bg, "-borderwidth", 0, "-highlightthickness", 0);
  // Tk calls this with the visible part as two fractions, for example 0.0 and 0.4. Scrollbar and
  // canvas are destroyed one after the other, so each of the two commands asks whether its target
  // still exists.
  std::string cmd_scroll = ip.command(
      [&ip, sb = s.scrollbar.path](const std::vector<std::string>& a) {
        if (a.size() >= 2 && ip.exists(sb)) ip.call(sb, "set", a[0], a[1]);
      },
      s.canvas.path);
  s.canvas.configure("-yscrollcommand", cmd_scroll);
  std::string cmd_view = ip.command(
      [&ip, c = s.canvas.path](const std::vector<std::string>& a) {
        if (!ip.exists(c) || a.empty()) return;
        // The scrollbar sends either "moveto 0.25" while dragged or "scroll 1 units" from its
        // arrows, and the length is checked for each form.
        if (a[0] == "moveto" && a.size() >= 2) ip.call(c, "yview", "moveto", a[1]);
        if (a[0] == "scroll" && a.size() >= 3) ip.call(c, "yview", "scroll", a[1], a[2]);
      },
      s.scrollbar.path);
  s.scrollbar.configure("-command", cmd_view);
  // Anchored at the top left, so the content starts at the canvas's origin and grows down from
  // there.
  ip.call(s.canvas.path, "create", "window", 0, 0, "-window", s.inner.path, "-anchor", "nw", "-tags", "inner");
  // The scrollbar is packed before the canvas. When room gets short, Tk takes it from the widget
  // packed last, so the scrollbar keeps its width.
  s.scrollbar.pack("-side", "right", "-fill", "y");
  s.canvas.pack("-side", "left", "-fill", "both", "-expand", 1);
  std::string c = s.canvas.path;
  // Rows that are added or removed change the content's size, and the scroll region has to follow,
  // or the new rows could not be reached.
  s.inner.bind("<Configure>", [&ip, c](Event&) {
    if (ip.exists(c)) ip.call(c, "configure", "-scrollregion", ip.call(c, "bbox", "all"));
  });
  // The content takes the canvas's width, so the rows fill it and only vertical scrolling remains.
  // Its height is still set by the rows.
  s.canvas.bind("<Configure>", [&ip, c](Event& e) {
    if (ip.exists(c)) ip.call(c, "itemconfigure", "inner", "-width", e.width);
  });
  // The wheel scrolls the list wherever the pointer is inside it (the rows get the
  // events, not the canvas).
  auto wheel = [&ip, c](int units) {
    return [&ip, c, units](Event& e) {
      if (!ip.exists(c)) return;
      // The binding on "all" sees wheel events from the whole application. The dot in the prefix
      // matters: ".f.c2" must not pass for a child of ".f.c", while ".f.c.inner" does.
      if (e.widget != c && e.widget.rfind(c + ".", 0) != 0) return;
      // Buttons 4 and 5 come with a fixed direction. For <MouseWheel>, `units` is 0 and only the
      // sign of delta counts: 120 scrolls one unit up, -120 one down.
      int u = units != 0 ? units : (e.delta > 0 ? -1 : 1);
      ip.call(c, "yview", "scroll", u, "units");
    };
  };
  ip.bind("all", "<Button-4>", wheel(-1));
  ip.bind("all", "<Button-5>", wheel(1));
  ip.bind("all", "<MouseWheel>", wheel(0));
  // Makes one scroll unit 20 px. Without it Tk would take a tenth of the visible height.
  ip.call(c, "configure", "-yscrollincrement", 20);
  return s;
}

// ---------------------------------------------------------------- slider

struct Slider::State : Themed {
  Interp* ip;
  std::string canvas;
  SliderOptions o;
  bool disabled = false;

  // `from` may be larger than `to`, so the limits are sorted before clamping; the step is then
  // negative and the rounding still works. From 0 to 10 with 4 steps the step is 2.5, and 6
  // becomes round(2.4) * 2.5 = 5. With 0 steps the value is only clamped.
  double snap(double v) const {
    double lo = std::min(o.from, o.to), hi = std::max(o.from, o.to);
    v = std::clamp(v, lo, hi);
    if (o.steps > 0 && o.to != o.from) {
      double step = (o.to - o.from) / o.steps;
      v = o.from + std::round((v - o.from) / step) * step;
    }
    return v;
  }
  // The value's place between the two ends, from 0 to 1. Equal ends give 0 instead of a division
  // by zero.
  double share() const { return o.to == o.from ? 0.0 : (o.value - o.from) / (o.to - o.from); }
  void redraw() {
    if (!ip->exists(canvas)) return;
    int w = static_cast<int>(ip->call_int("winfo", "width", canvas));
    int h = static_cast<int>(ip->call_int("winfo", "height", canvas));
    if (w <= 1) w = o.width;
    if (h <= 1) h = o.height;
    ip->call(canvas, "delete", "all");
    // The knob's centre stops this far from both ends, so the circle isn't cut off. With height 20
    // this is 9, and the centre travels from 9 to w - 9.
    double knob = h / 2.0 - 1;
    double x0 = knob, x1 = w - knob, cy = h / 2.0;
    double x = x0 + share() * (x1 - x0);
    ip->call(canvas, "create", "line", x0, cy, x1, cy, "-fill", ip->theme.trough, "-width", 4, "-capstyle", "round");
    ip->call(canvas, "create", "line", x0, cy, x, cy, "-fill", disabled ? ip->theme.place : ip->theme.accent, "-width",
             4, "-capstyle", "round");
    ip->call(canvas, "create", "oval", x - knob + 1, cy - knob + 1, x + knob - 1, cy + knob - 1, "-fill",
             disabled ? ip->theme.place : ip->theme.text, "-outline", "");
  }
  // Turns a pixel back into a value, the reverse of redraw(). From 0 to 1, 120 wide and 20 high,
  // the knob is 9 and the span 102, so pixel 60 gives 51 / 102 = 0.5. Pixels beyond the ends are
  // clamped by snap().
  void drag_to(int px) {
    if (disabled) return;
    int w = static_cast<int>(ip->call_int("winfo", "width", canvas));
    double knob = o.height / 2.0 - 1;
    // At least 1, so a canvas that has no width yet doesn't cause a division by zero.
    double span = std::max(1.0, w - 2 * knob);
    double v = snap(o.from + (px - knob) / span * (o.to - o.from));
    // Many motion events fall on the same step. Leaving here means the command runs only when the
    // value changes.
    if (v == o.value) return;
    o.value = v;
    redraw();
    if (o.command) {
      auto fn = o.command;
      fn(v);
    }
  }
  bool set_option(std::string_view name, const std::string& value) override {
    if (name != "-state") return false;
    disabled = value == "disabled";
    redraw();
    return true;
  }
};

Slider slider(const Widget& parent, const SliderOptions& o) {
  Interp& ip = *parent.ip;
  auto st = std::make_shared<Slider::State>();
  st->ip = &ip;
  st->o = o;
  // Snapped before the first drawing, so get() returns a value the slider can show even if the
  // given one lay outside the range.
  st->o.value = st->snap(o.value);
  Widget c = make(parent, "canvas", "-background", ip.surface_of(parent.path), "-borderwidth", 0, "-highlightthickness",
                  0, "-width", o.width, "-height", o.height, "-cursor", "hand2");
  st->canvas = c.path;
  ip.register_themed(c.path, st);
  st->redraw();
  std::weak_ptr<Slider::State> weak = st;
  c.bind("<Configure>", [weak](Event&) {
    if (auto s = weak.lock()) s->redraw();
  });
  // A press moves the knob to the pointer at once, and the motion events then carry on with the
  // same function.
  c.bind("<ButtonPress-1>", [weak](Event& e) {
    if (auto s = weak.lock()) s->drag_to(e.x);
  });
  c.bind("<B1-Motion>", [weak](Event& e) {
    if (auto s = weak.lock()) s->drag_to(e.x);
  });
  Slider s;
  s.ip = &ip;
  s.path = c.path;
  s.state = st;
  return s;
}

double Slider::get() const { return state ? state->o.value : 0.0; }
// Works on a disabled slider too, as only drag_to() looks at that flag.
void Slider::set(double v) const {
  if (!state) return;
  state->o.value = state->snap(v);
  state->redraw();
}

// ---------------------------------------------------------------- check box

struct CheckBox::State : Themed {
  Interp* ip;
  std::string frame, box, text;
  CheckOptions o;
  bool disabled = false;

  void redraw() {
    if (!ip->exists(box)) return;
    int b = o.box;
    ip->call(box, "delete", "all");
    // An unticked box is filled with the colour around it, so only its border is seen.
    std::string fill = o.value ? ip->theme.accent : ip->surface_of(frame);
    draw_shape(*ip, box, "shape", b, b, 4, fill, o.value ? ip->theme.accent : ip->theme.border, 2);
    // The tick is drawn in shares of the box size: for 20 px it goes from (5, 10.4) down to (8.6,
    // 14) and up to (15.2, 6).
    if (o.value)
      ip->call(box, "create", "line", b * 0.25, b * 0.52, b * 0.43, b * 0.7, b * 0.76, b * 0.3, "-fill", "#FFFFFF",
               "-width", 2, "-capstyle", "round", "-joinstyle", "round");
  }
  void toggle() {
    if (disabled) return;
    // The value is stored and drawn before the command runs, so get() inside the command already
    // returns the new one.
    o.value = !o.value;
    redraw();
    if (o.command) {
      auto fn = o.command;
      fn(o.value);
    }
  }
  bool set_option(std::string_view name, const std::string& value) override {
    if (name == "-text") {
      o.text = value;
      // The text is a Tk label of its own and is changed directly; redraw() draws only the box.
      ip->call(text, "configure", "-text", value);
    } else if (name == "-fg") {
      ip->call(text, "configure", "-foreground", value);
    } else if (name == "-state") {
      disabled = value == "disabled";
      ip->call(text, "configure", "-foreground", disabled ? ip->theme.place : ip->theme.text);
    } else {
      return false;
    }
    redraw();
    return true;
  }
};

CheckBox check_box(const Widget& parent, const CheckOptions& o) {
  Interp& ip = *parent.ip;
  auto st = std::make_shared<CheckBox::State>();
  st->ip = &ip;
  st->o = o;
  Widget f = plain_frame(parent);
  std::string bg = ip.surface_of(parent.path);
  Widget box = make(f, "canvas", "-background", bg, "-borderwidth", 0, "-highlightthickness", 0, "-width", o.box,
                    "-height", o.box, "-cursor", "hand2");
  Widget text = label(f, LabelOptions{.text = o.text, .font = o.font});
  text.configure("-cursor", "hand2");
  box.pack("-side", "left");
  text.pack("-side", "left", "-padx", std::vector<std::string>{"6", "0"});
  // The paths must be stored before the first redraw(), which leaves at once when the box's path
  // names no widget.
  st->frame = f.path;
  st->box = box.path;
  st->text = text.path;
  ip.register_themed(f.path, st);
  st->redraw();
  std::weak_ptr<CheckBox::State> weak = st;
  // Box and text share one handler, so a click on the words ticks the box as well.
  auto click = [weak](Event&) {
    if (auto s = weak.lock()) s->toggle();
  };
  box.bind("<ButtonRelease-1>", click);
  text.bind("<ButtonRelease-1>", click);
  CheckBox c;
  c.ip = &ip;
  c.path = f.path;
  c.state = st;
  return c;
}

bool CheckBox::get() const { return state && state->o.value; }
// Also changes a disabled box, which toggle() refuses to do.
void CheckBox::set(bool v) const {
  if (!state) return;
  state->o.value = v;
  state->redraw();
}
void CheckBox::toggle() const {
  if (state) state->toggle();
}

// ---------------------------------------------------------------- option menu

struct OptionMenu::MenuState {
  // Kept apart from the pill's own state, which the menu button uses as well: the handle carries
  // both, one for the drawing and one for the choice.
  Interp* ip;
  std::string menu;
  std::vector<std::string> values;
  std::string value;
  std::function<void(const std::string&)> command;
};

OptionMenu option_menu(const Widget& parent, const OptionMenuOptions& o) {
  Interp& ip = *parent.ip;
  auto ms = std::make_shared<OptionMenu::MenuState>();
  ms->ip = &ip;
  ms->values = o.values;
  ms->value = o.value;
  ms->command = o.command;
  Pill p = pill_button(parent, PillOptions{.text = o.value + "  \u25BE",
                                           .fill = ip.theme.card,
                                           .hover = ip.theme.card_hover,
                                           .outline = ip.theme.border,
                                           .border_width = 1,
                                           .radius = 8,
                                           .width = o.width,
                                           .height = o.height,
                                           .font = o.font});
  // The handle takes over the pill's path and state, so pill methods such as enabled() work on it.
  OptionMenu m;
  m.ip = p.ip;
  m.path = p.path;
  m.state = p.state;
  m.menu_state = ms;
  // A child of the pill, so Tk destroys the menu together with its button.
  ms->menu = p.path + ".menu";
  ip.call("menu", ms->menu, "-tearoff", 0, "-background", ip.theme.panel, "-foreground", ip.theme.text,
          "-activebackground", ip.theme.accent, "-activeforeground", "#FFFFFF", "-borderwidth", 1, "-relief", "flat");
  for (const auto& v : o.values) {
    // `m` is copied into each entry's command, so the entries still work when the caller has
    // dropped its handle.
    std::string cmd = ip.command([m, v](const std::vector<std::string>&) { m.choose(v); }, ms->menu);
    ip.call(ms->menu, "add", "command", "-label", v, "-command", cmd);
  }
  std::string pill_path = p.path;
  std::string menu_path = ms->menu;
  // Captures paths and no handle: this command is stored in the pill's state, and a handle in it
  // would make the state hold itself alive.
  p.set_command([&ip, pill_path, menu_path] {
    if (!ip.exists(menu_path)) return;
    long long x = ip.call_int("winfo", "rootx", pill_path);
    // The lower edge of the pill in screen coordinates, so the menu opens right under it.
    long long y = ip.call_int("winfo", "rooty", pill_path) + ip.call_int("winfo", "height", pill_path);
    ip.call("tk_popup", menu_path, x, y);
  });
  return m;
}

std::string OptionMenu::get() const { return menu_state ? menu_state->value : std::string(); }
// The value isn't compared with the list, so a text that is no entry can be shown too.
void OptionMenu::set(const std::string& v) const {
  if (!menu_state) return;
  menu_state->value = v;
  if (state && exists()) state->set_option("-text", v + "  \u25BE");
}
void OptionMenu::choose(const std::string& v) const {
  set(v);
  // The new value is already set, so the command reads it from get() as well as from its argument.
  if (menu_state && menu_state->command) {
    auto fn = menu_state->command;
    fn(v);
  }
}
Widget OptionMenu::menu() const { return Widget{ip, menu_state ? menu_state->menu : std::string()}; }

// ---------------------------------------------------------------- segmented button

struct SegmentedButton::State : Themed {
  Interp* ip;
  // pills[i] belongs to values[i]; show() relies on both lists having the same order and length.
  std::vector<Pill> pills;
  std::vector<std::string> values;
  std::string value;
  std::function<void(const std::string&)> command;
  bool disabled = false;

  void show() {
    for (std::size_t i = 0; i < pills.size(); ++i) {
      if (!pills[i].state || !pills[i].exists()) continue;
      // The segment is found by its text. A value that is not in the list lights none, and a text
      // listed twice lights both.
      bool on = values[i] == value;
      pills[i].state->set_option("-fill", on ? ip->theme.accent : ip->theme.card);
      pills[i].state->set_option("-hover", on ? ip->theme.accent_hover : ip->theme.card_hover);
      // The state is handed to each pill, because a click is judged by the pill's own flag and not
      // by the group's.
      pills[i].state->set_option("-state", disabled ? "disabled" : "normal");
    }
  }
  bool set_option(std::string_view name, const std::string& v) override {
    if (name != "-state") return false;
    disabled = v == "disabled";
    show();
    return true;
  }
};

SegmentedButton segmented_button(const Widget& parent, const SegmentedOptions& o) {
  Interp& ip = *parent.ip;
  auto st = std::make_shared<SegmentedButton::State>();
  st->ip = &ip;
  st->values = o.values;
  st->value = o.value;
  st->command = o.command;
  Widget f = plain_frame(parent);
  SegmentedButton sb;
  sb.ip = &ip;
  sb.path = f.path;
  sb.state = st;
  for (const auto& v : o.values) {
    Pill p = pill_button(f, PillOptions{.text = v, .radius = 8, .width = o.width, .height = o.height, .font = o.font});
    // Weak: the segment's own command must not keep the group alive.
    p.set_command([w = std::weak_ptr<SegmentedButton::State>(st), ipp = &ip, path = f.path, v] {
      if (auto s = w.lock()) {
        // A handle for the group is put together again for the click; when the group's state is
        // gone the click does nothing.
        SegmentedButton b;
        b.ip = ipp;
        b.path = path;
        b.state = s;
        b.choose(v);
      }
    });
    p.pack("-side", "left", "-padx", 1);
    st->pills.push_back(p);
  }
  ip.register_themed(f.path, st);
  // Comes after the loop because the pills are made without fill colours and get them here.
  st->show();
  return sb;
}

std::string SegmentedButton::get() const { return state ? state->value : std::string(); }
// Moves the highlight even while the group is disabled.
void SegmentedButton::set(const std::string& v) const {
  if (!state) return;
  state->value = v;
  state->show();
}
void SegmentedButton::choose(const std::string& v) const {
  set(v);
  // Choosing the segment that is already selected runs the command again.
  if (state && state->command) {
    auto fn = state->command;
    fn(v);
  }
}

// ---------------------------------------------------------------- progress bar

struct ProgressBar::State : Themed {
  Interp* ip;
  std::string canvas;
  ProgressOptions o;
  double fraction = 0.0;

  void redraw() {
    if (!ip->exists(canvas)) return;
    int w = static_cast<int>(ip->call_int("winfo", "width", canvas));
    int h = static_cast<int>(ip->call_int("winfo", "height", canvas));
    if (w <= 1) w = o.width;
    if (h <= 1) h = o.height;
    // Half the height as radius gives round ends. The empty outline means no border is drawn.
    draw_shape(*ip, canvas, "trough", w, h, h / 2, ip->theme.trough, "", 0);
    ip->call(canvas, "delete", "bar");
    // A quarter of 200 px gives a bar of 50 px. Under 2 px no bar is drawn, as with the other
    // shapes.
    int bw = static_cast<int>(std::lround(fraction * w));
    if (bw >= 2) {
      // A bar shorter than its height gets a smaller radius from rounded_rect_points(): 4 px wide
      // and 10 high it is 2, not 5.
      ip->call(canvas, "create", "polygon", as_words(rounded_rect_points(0, 0, bw, h, h / 2.0)), "-fill",
               o.fill.empty() ? ip->theme.accent : o.fill, "-outline", "", "-tags", "bar");
    }
  }
  bool set_option(std::string_view name, const std::string& v) override {
    if (name != "-fill") return false;
    o.fill = v;
    redraw();
    return true;
  }
};

ProgressBar progress_bar(const Widget& parent, const ProgressOptions& o) {
  Interp& ip = *parent.ip;
  auto st = std::make_shared<ProgressBar::State>();
  st->ip = &ip;
  st->o = o;
  Widget c = make(parent, "canvas", "-background", ip.surface_of(parent.path), "-borderwidth", 0, "-highlightthickness",
                  0, "-width", o.width, "-height", o.height);
  st->canvas = c.path;
  ip.register_themed(c.path, st);
  std::weak_ptr<ProgressBar::State> weak = st;
  c.bind("<Configure>", [weak](Event&) {
    if (auto s = weak.lock()) s->redraw();
  });
  // Shows the empty trough at once, at the size from the options until the layout is known.
  st->redraw();
  ProgressBar b;
  b.ip = &ip;
  b.path = c.path;
  b.state = st;
  return b;
}

void ProgressBar::set(double fraction) const {
  if (!state) return;
  // Values outside the range are cut, so 1.3 fills the bar and doesn't draw past the canvas; get()
  // returns the cut value.
  state->fraction = std::clamp(fraction, 0.0, 1.0);
  state->redraw();
}
double ProgressBar::get() const { return state ? state->fraction : 0.0; }

}  // namespace tk
