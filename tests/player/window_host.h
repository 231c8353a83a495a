// Helpers for the picture-window tests: a private X server with two monitors,
// a window manager that tests switch on and off, and plain Xlib top-level
// windows with a title that stand in for the host's Tk windows.
#pragma once

// GoogleTest before Xlib: Xlib's macros (None, Bool, Status) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <thread>

#include "core/process.h"
#include "player/picture_window.h"
#include "tests/support/xvfb.h"

namespace tavlo_player {
// Readable rectangles in failure messages.
inline void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.x << ", " << r.y << ", " << r.w << " x " << r.h << ")";
}
inline void PrintTo(const UsableArea& u, std::ostream* os) {
  *os << "(x " << u.x << ", top " << u.top << ", width " << u.width << ", bottom " << u.bottom << ")";
}
}  // namespace tavlo_player

namespace window_test {

using tavlo_player::Rect;

// Xlib must know about threads before its first use in the process. The
// process-wide error handler stands in for the host toolkit's: it reports and
// goes on, where Xlib's own would end the process (windows of the test vanish
// under its feet on purpose).
inline int report_x_error(Display* d, XErrorEvent* e) {
  char text[128] = {};
  XGetErrorText(d, e->error_code, text, sizeof text);
  std::fprintf(stderr, "X error in the test's own requests: %s, request %d, resource 0x%lx\n", text, e->request_code,
               e->resourceid);
  return 0;
}
inline const bool x_threads_ready = (XInitThreads() != 0) && (XSetErrorHandler(report_x_error), true);

// Waits for `condition` up to a generous deadline (window managers act
// asynchronously); answers whether it came true. Never a timing check.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The test's own connection (the host's side), closed at the end of the test.
class TestDisplay {
 public:
  TestDisplay() : display_(XOpenDisplay(nullptr)) {}
  ~TestDisplay() {
    if (display_) XCloseDisplay(display_);
  }
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;
  Display* get() const { return display_; }

 private:
  Display* display_;
};

inline bool wm_running(Display* d) {
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
  bool found = false;
  if (data && count == 1) {
    const Window w = *reinterpret_cast<Window*>(data);
    XWindowAttributes a{};
    auto old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    found = XGetWindowAttributes(d, w, &a) != 0;
    XSync(d, False);
    XSetErrorHandler(old);
  }
  if (data) XFree(data);
  return found;
}

inline std::vector<Rect> monitor_rects(Display* d) {
  std::vector<Rect> out;
  int n = 0;
  XRRMonitorInfo* info = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
  for (int i = 0; i < n; ++i) out.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
  if (info) XRRFreeMonitors(info);
  // The whole output stays listed beside the parts it was split into.
  std::erase_if(out, [&](const Rect& m) {
    return std::count_if(out.begin(), out.end(), [&](const Rect& o) {
             return !(o == m) && o.x >= m.x && o.x + o.w <= m.x + m.w && o.y >= m.y && o.y + o.h <= m.y + m.h;
           }) > 0;
  });
  std::sort(out.begin(), out.end(), [](const Rect& a, const Rect& b) { return a.x < b.x; });
  return out;
}

// A window manager that has only just started may drop map requests that
// arrive while it sets itself up: wait until one maps a probe window.
inline bool wm_takes_windows(Display* d) {
  XSetWindowAttributes a{};
  const Window probe =
      XCreateWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, CopyFromParent, InputOutput, CopyFromParent, 0, &a);
  bool mapped = false;
  for (int attempt = 0; attempt < 20 && !mapped; ++attempt) {
    XUnmapWindow(d, probe);
    XMapWindow(d, probe);
    XSync(d, False);
    mapped = eventually(
        [&] {
          XWindowAttributes wa{};
          return XGetWindowAttributes(d, probe, &wa) && wa.map_state == IsViewable;
        },
        std::chrono::seconds(1));
  }
  XDestroyWindow(d, probe);
  XSync(d, False);
  return mapped;
}

// The openbox this test process runs while a test wants a window manager.
inline std::optional<tavlo_core::Child>& openbox() {
  static std::optional<tavlo_core::Child> child;
  return child;
}

// Starts the X server (two monitors side by side), and makes a window manager
// run or not run, as the test needs. Answers false when that cannot be done.
inline bool prepare_display(bool window_manager) {
  vistrel_test::ensure_display({.window_manager = false, .monitors = 2});
  TestDisplay td;
  if (!td.get()) return false;
  if (monitor_rects(td.get()).size() < 2) {
    // Another test of this process started the server with one monitor.
    const int w = DisplayWidth(td.get(), 0), h = DisplayHeight(td.get(), 0);
    for (int i = 0; i < 2; ++i)
      tavlo_core::run({"xrandr", "--setmonitor", "HALF-" + std::to_string(i),
                       std::to_string(w / 2) + "/300x" + std::to_string(h) + "/300+" + std::to_string(i * w / 2) + "+0",
                       "none"});
  }
  if (window_manager && !wm_running(td.get())) {
    tavlo_core::Child::Options o;
    o.out = tavlo_core::Child::Output::Discard;
    openbox() = tavlo_core::Child::start({"openbox", "--sm-disable"}, o);
    if (!openbox()) return false;
    return eventually([&] { return wm_running(td.get()); }) && wm_takes_windows(td.get());
  }
  if (!window_manager && wm_running(td.get())) {
    if (!openbox()) return false;  // not ours to stop
    openbox()->terminate();
    openbox().reset();
    return eventually([&] { return !wm_running(td.get()); });
  }
  return true;
}

inline Window parent_of(Display* d, Window w) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  if (children) XFree(children);
  return parent;
}

// A titled top-level window of the "host", on the test's connection.
class HostWindow {
 public:
  HostWindow(Display* d, const std::string& title, Rect r, unsigned long background = 0x202020) : d_(d) {
    XSetWindowAttributes a{};
    a.background_pixel = background;
    a.event_mask = ButtonPressMask | KeyPressMask | StructureNotifyMask | FocusChangeMask;
    id_ = XCreateWindow(d, DefaultRootWindow(d), r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h), 0,
                        CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = r.x, size.y = r.y, size.width = r.w, size.height = r.h;
    XSetWMNormalHints(d, id_, &size);
    Xutf8SetWMProperties(d, id_, title.c_str(), title.c_str(), nullptr, 0, nullptr, nullptr, nullptr);
    XMapRaised(d, id_);
    XSync(d, False);
    // With a window manager the window is placed once it sits in its frame.
    const bool managed = wm_running(d);
    eventually([&] {
      XWindowAttributes wa{};
      return XGetWindowAttributes(d_, id_, &wa) && wa.map_state == IsViewable &&
             (!managed || parent_of(d_, id_) != DefaultRootWindow(d_));
    });
    XSync(d, False);
  }
  ~HostWindow() { destroy(); }
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  Window id() const { return id_; }
  void destroy() {
    if (!id_) return;
    XDestroyWindow(d_, id_);
    XSync(d_, False);
    id_ = 0;
  }
  void move(int x, int y) {
    XMoveWindow(d_, id_, x, y);
    XSync(d_, False);
  }
  std::optional<Rect> rect() const { return root_rect(d_, id_); }

  // The next event of `type` for this window, waiting up to a generous limit.
  std::optional<XEvent> next_event(int type) {
    std::optional<XEvent> got;
    eventually([&] {
      XEvent e;
      if (!XCheckTypedWindowEvent(d_, id_, type, &e)) return false;
      got = e;
      return true;
    });
    return got;
  }
  void drop_events() {
    XSync(d_, False);
    XEvent e;
    while (XCheckWindowEvent(d_, id_, ~0L, &e)) {
    }
  }

  static std::optional<Rect> root_rect(Display* d, Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, a.root, 0, 0, &x, &y, &child);
    return Rect{x, y, a.width, a.height};
  }

 private:
  Display* d_;
  Window id_ = 0;
};

// Clicks (button 1) or types through the X server's test extension, as a user would.
inline bool click_at(int x, int y) {
  return tavlo_core::run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}).ok();
}
inline bool type_key(const std::string& key) { return tavlo_core::run({"xdotool", "key", key}).ok(); }

inline std::optional<Rect> picture_rect(Display* d, const tavlo_player::PictureWindow& pw) {
  auto id = pw.x_window();
  if (!id) return std::nullopt;
  return HostWindow::root_rect(d, *id);
}

// One BGRA pixel of a picture read back.
inline std::uint32_t pixel(const tavlo_player::PresentedFrame& f, int x, int y) {
  const std::uint8_t* p = f.bgra.data() + static_cast<std::size_t>(y) * f.stride + static_cast<std::size_t>(x) * 4;
  return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// A solid BGRA frame of one colour (0xRRGGBB).
inline std::vector<std::uint8_t> solid_frame(int w, int h, std::uint32_t rgb) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = rgb & 0xff;
    px[i + 1] = (rgb >> 8) & 0xff;
    px[i + 2] = (rgb >> 16) & 0xff;
    px[i + 3] = 0xff;
  }
  return px;
}

}  // namespace window_test
