// The list's drawn symbols: film strip, folder, the two warnings, the picture holder.
#include <algorithm>
#include <cmath>

#include "vistrel/browser/clip_row.h"

namespace vistrel {

namespace {

// Draws the list's symbols on Tk canvases and builds the fixed-size thumbnail holder. Each symbol
// starts from one borderless canvas that takes no focus and adds filled shapes without outlines;
// later shapes cover earlier ones, so the order of the calls is part of the picture. Sizes are
// mostly fractions of the width and height, with a few fixed pixel insets. The functions return
// their widgets unarranged, and the caller packs or places them.
tk::Widget canvas(const tk::Widget& parent, const std::string& bg, int w, int h) {
  return tk::make(parent, "canvas", "-width", w, "-height", h, "-background", bg, "-borderwidth", 0,
                  "-highlightthickness", 0, "-takefocus", 0, "-relief", "flat");
}

void rect(const tk::Widget& c, double x0, double y0, double x1, double y1, const std::string& colour) {
  c.call("create", "rectangle", x0, y0, x1, y1, "-fill", colour, "-outline", "", "-width", 0);
}

// `points` holds x and y in turn, so its length must be even.
void polygon(const tk::Widget& c, const std::vector<double>& points, const std::string& colour) {
  std::vector<std::string> coords;
  coords.reserve(points.size());
  for (double p : points) coords.push_back(std::to_string(p));
  // The coordinates go as one list argument; Tk's canvas accepts a coordinate list.
  c.call("create", "polygon", coords, "-fill", colour, "-outline", "", "-width", 0);
}

void circle(const tk::Widget& c, double mx, double my, double r, const std::string& colour) {
  c.call("create", "oval", mx - r, my - r, mx + r, my + r, "-fill", colour, "-outline", "", "-width", 0);
}

}  // namespace

tk::Widget strip_icon(const tk::Widget& parent, const std::string& bg, const std::string& body, const std::string& hole,
                      int w, int h) {
  tk::Widget c = canvas(parent, bg, w, h);
  const double W = w, H = h;
  rect(c, 1, 1, W - 1, H - 1, body);
  // At 22 by 16 the step is 4.75 and a hole 2.53 wide, so the four holes start at about 3.61,
  // 8.36, 13.11 and 17.86; the last ends at 20.39, inside the body's edge at 21.
  const double lw = W * 0.115, lh = H * 0.14, step = (W - 3) / 4;
  for (int i = 0; i < 4; ++i) {
    const double x = 2.5 + i * step + (step - lw) / 2;
    for (double y : {H * 0.1, H * 0.76}) rect(c, x, y, x + lw, y + lh, hole);
  }
  for (int i = 0; i < 2; ++i) {
    // The two frames share W - 5 px, each inset by 0.8: at width 22 they span 3.3 to 10.2 and 11.8
    // to 18.7.
    const double x0 = 2.5 + i * (W - 5) / 2;
    rect(c, x0 + 0.8, H * 0.32, x0 + (W - 5) / 2 - 0.8, H * 0.68, hole);
  }
  return c;
}

tk::Widget warn_icon(const tk::Widget& parent, const std::string& bg, int w, int h) {
  const std::string& trough = parent.ip->theme.trough;
  const std::string& mark = parent.ip->theme.mark;
  tk::Widget c = canvas(parent, bg, w, h);
  const double W = w, H = h;
  rect(c, 0, 0, W, H, trough);
  // At 76 by 43 the triangle runs from y 6.88 to 36.12 and is about 33.6 wide, centred on x 38.
  const double m = W / 2, top = H * 0.16, bottom = H * 0.84, base = (bottom - top) * 1.15;
  polygon(c, {m, top, m + base / 2, bottom, m - base / 2, bottom}, mark);
  const double stroke = std::max(2.0, std::floor(H * 0.055));
  // Bar and dot use the backdrop's colour, so the exclamation mark looks cut out of the triangle.
  rect(c, m - stroke / 2, top + (bottom - top) * 0.3, m + stroke / 2, top + (bottom - top) * 0.66, trough);
  circle(c, m, bottom - (bottom - top) * 0.16, stroke * 0.62, trough);
  return c;
}

tk::Widget warn_corner(const tk::Widget& parent, int w, int h) {
  const std::string& trough = parent.ip->theme.trough;
  const std::string& mark = parent.ip->theme.mark;
  tk::Widget c = canvas(parent, trough, w, h);
  const double W = w, H = h;
  const double m = W / 2, top = 1, bottom = H - 1, base = (bottom - top) * 1.15;
  // The rim is a slightly larger triangle and must come first, or it would hide the sign. At 20 by
  // 17 it reaches from y 0 to 17, one pixel beyond the sign at top and bottom.
  polygon(c, {m, top - 1, m + base / 2 + 1.5, bottom + 1, m - base / 2 - 1.5, bottom + 1}, trough);
  polygon(c, {m, top, m + base / 2, bottom, m - base / 2, bottom}, mark);
  const double stroke = std::max(1.5, H * 0.1);
  rect(c, m - stroke / 2, top + (bottom - top) * 0.32, m + stroke / 2, top + (bottom - top) * 0.64, trough);
  circle(c, m, bottom - (bottom - top) * 0.17, stroke * 0.55, trough);
  return c;
}

tk::Widget folder_icon(const tk::Widget& parent, const std::string& bg, const std::string& front,
                       const std::string& back, int w, int h) {
  tk::Widget c = canvas(parent, bg, w, h);
  const double W = w, H = h;
  polygon(c, {1, 3, W * 0.4, 3, W * 0.5, 5.5, W - 1, 5.5, W - 1, H - 1, 1, H - 1}, back);
  // Covers the back from y 7 down, leaving only the tab and a strip above it visible. The heights
  // 3, 5.5 and 7 are fixed pixels and do not scale with h.
  polygon(c, {1, 7, W - 1, 7, W - 1, H - 1, 1, H - 1}, front);
  return c;
}

ThumbHolder thumb_holder(const tk::Widget& parent, const std::string& img, std::pair<int, int> size,
                         const std::string& bg) {
  ThumbHolder t;
  t.frame = tk::make(parent, "frame", "-width", size.first, "-height", size.second, "-background", bg, "-borderwidth",
                     0, "-highlightthickness", 0);
  // A fixed pixel size: the frame ignores what its content asks for.
  parent.ip->call("pack", "propagate", t.frame.path, 0);
  t.picture = tk::make(t.frame, "label", "-background", bg, "-borderwidth", 0, "-highlightthickness", 0, "-padx", 0,
                       "-pady", 0);
  if (!img.empty()) t.picture.configure("-image", img);
  // Filling the frame lets an image smaller than the holder sit centred, while a larger one is
  // clipped at the frame's edge.
  t.picture.pack("-fill", "both", "-expand", 1);
  return t;
}

}  // namespace vistrel
