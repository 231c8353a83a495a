// Full screen, the free window, the usable screen area and the operations on
// the host's other windows (levels, overlays, children, focus). Every case runs
// without and with a window manager.

#include <memory>
#include <vector>

#include "tests/player/window_host.h"

namespace {

using namespace window_test;
using tavlo_player::PictureWindow;
using tavlo_player::UsableArea;

// Drives one PictureWindow per scenario against plain Xlib windows and checks the outcome from the
// X server's side. The fixture first brings the display into the wanted state, then opens a
// connection of its own and lists the monitors. Tests create host windows on that connection
// before naming them by title to the picture window. Geometry, stacking, focus and properties are
// then read back, mostly by polling, because a window manager acts on requests some time after
// they return.
class WindowModes : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(prepare_display(GetParam())) << "X server or window manager did not start";
    conn = std::make_unique<TestDisplay>();
    d = conn->get();
    ASSERT_NE(d, nullptr);
    // Sorted by x with the enclosing whole output removed, so index 0 is the left half. Tests
    // index 0 and 1 unchecked, which the size assertion below makes valid.
    monitors = monitor_rects(d);
    ASSERT_GE(monitors.size(), 2u);
  }
  bool with_wm() const { return GetParam(); }

  // Opened only in SetUp, since the server may not run yet when the fixture is constructed. It
  // outlives the HostWindow objects in a test body, whose destructors still use the connection.
  std::unique_ptr<TestDisplay> conn;
  Display* d = nullptr;
  std::vector<Rect> monitors;  // left to right
};

INSTANTIATE_TEST_SUITE_P(Bare, WindowModes, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Openbox, WindowModes, ::testing::Values(true));

// A missing hint becomes 0, which equals no real window id.
Window transient_for(Display* d, Window w) {
  Window t = 0;
  return XGetTransientForHint(d, w, &t) ? t : 0;
}

TEST_P(WindowModes, FullScreenCoversTheMonitorThePictureIsOnAndDocksBack) {
  // Running on both monitors shows that the picture's position picks the screen. Host and picture
  // are destroyed on each pass, so the second pass can find only its own "Vistrel".
  for (std::size_t m = 0; m < 2; ++m) {
    SCOPED_TRACE("monitor " + std::to_string(m));
    const Rect mon = monitors[m];
    HostWindow host(d, "Vistrel", {mon.x + 100, 120, 800, 500});
    PictureWindow pw;
    ASSERT_TRUE(pw.dock_to("Vistrel"));
    // Dock rectangles are in screen coordinates, and a window manager may shift the client area
    // from the requested place, so offsets start from the measured position.
    const Rect h = *host.rect();
    pw.set_dock_rect(h.x + 40, h.y + 40, 480, 270);

    ASSERT_TRUE(pw.set_fullscreen(true, "Vistrel"));
    EXPECT_TRUE(pw.is_fullscreen());
    EXPECT_FALSE(pw.is_docked());
    EXPECT_TRUE(eventually([&] { return picture_rect(d, pw) == mon; }))
        << ::testing::PrintToString(picture_rect(d, pw));
    EXPECT_EQ(pw.screen_rect(), mon);
    EXPECT_TRUE(eventually([&] { return pw.target_size() == std::make_pair(mon.w, mon.h); }));

    // No title is passed here: the one given on entering has to lead back to the host.
    ASSERT_TRUE(pw.set_fullscreen(false));
    EXPECT_FALSE(pw.is_fullscreen());
    EXPECT_TRUE(pw.is_docked());
    EXPECT_TRUE(eventually([&] { return parent_of(d, *pw.x_window()) == host.id(); }));
  }
}

TEST_P(WindowModes, LeavingFullScreenWithoutATitleLeavesTheTopLevel) {
  PictureWindow pw;
  // Nothing has called ensure_window or dock_to, so entering full screen has to make the window
  // itself.
  ASSERT_TRUE(pw.set_fullscreen(true));
  ASSERT_TRUE(pw.set_fullscreen(false));
  EXPECT_FALSE(pw.is_fullscreen());
  EXPECT_FALSE(pw.is_docked());
  EXPECT_TRUE(eventually([&] { return pw.is_visible(); }));
}

TEST_P(WindowModes, FloatingControlsStayAboveTheFullScreenPictureAndTakeClicksAndKeys) {
  struct Case {
    const char* name;
    // Takes the picture window as an argument because each pass of the loop makes a new one.
    std::function<bool(PictureWindow&)> raise;
  };
  const std::vector<Case> cases = {
      {"overlay", [](PictureWindow& pw) { return pw.attach_overlay("Vistrel controls"); }},
      {"level above full screen", [](PictureWindow& pw) { return pw.set_window_level("Vistrel controls", 26); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rect mon = monitors[1];
    HostWindow main(d, "Vistrel", {mon.x + 100, 120, 800, 500});
    PictureWindow pw;
    ASSERT_TRUE(pw.dock_to("Vistrel"));
    ASSERT_TRUE(pw.set_fullscreen(true, "Vistrel"));
    ASSERT_TRUE(eventually([&] { return picture_rect(d, pw) == mon; }));

    HostWindow controls(d, "Vistrel controls", {mon.x + 700, 800, 400, 120}, 0x3050a0);
    ASSERT_TRUE(c.raise(pw));
    // Raising the picture again (as showing it does) keeps the controls above.
    pw.show();
    // Measured only after raising, so the click below aims at where the controls really are.
    const Rect r = *controls.rect();
    controls.drop_events();
    // The click is repeated inside the poll: one sent before the restacking is done may land on
    // the picture, and waiting longer would not bring it back.
    EXPECT_TRUE(eventually([&] {
      click_at(r.x + r.w / 2, r.y + r.h / 2);
      XSync(d, False);
      XEvent e;
      return XCheckTypedWindowEvent(d, controls.id(), ButtonPress, &e) != 0;
    })) << "the controls do not get clicks over the full-screen picture";

    // Typed keys go to the window with the input focus, so the focus has to arrive before the key
    // is sent.
    ASSERT_TRUE(pw.make_key("Vistrel controls"));
    EXPECT_TRUE(eventually([&] {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(d, &focus, &revert);
      return focus == controls.id();
    }));
    controls.drop_events();
    ASSERT_TRUE(type_key("space"));
    EXPECT_TRUE(controls.next_event(KeyPress)) << "the controls do not get keys";

    // This also runs in the level case, where no overlay was attached, and must do no harm there.
    pw.detach_overlay();
    ASSERT_TRUE(pw.set_fullscreen(false));
  }
}

TEST_P(WindowModes, UsableAreaIsTheMonitorLessWhatTheWindowManagerReserves) {
  struct Case {
    std::size_t monitor;
    int strut;  // a panel along the top of that monitor, 0: none
  };
  for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{1, 30}}) {
    SCOPED_TRACE("monitor " + std::to_string(c.monitor) + ", strut " + std::to_string(c.strut));
    const Rect mon = monitors[c.monitor];
    // Declared outside the if so that the panel, and with it the reserved strip, lasts until the
    // end of the pass.
    std::unique_ptr<HostWindow> panel;
    if (c.strut) {
      panel = std::make_unique<HostWindow>(d, "panel", Rect{mon.x, 0, mon.w, c.strut});
      const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
      // Xlib takes format 32 data as an array of C long, even where long has 64 bits, so an int
      // would not do.
      const long dock = static_cast<long>(XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False));
      XChangeProperty(d, panel->id(), type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock),
                      1);
      // Index 2 is the height reserved at the top; 8 and 9 are the first and last column it spans.
      // The last is inclusive, hence the -1: x 960 and width 960 give 960 to 1919.
      const long strut[12] = {0, 0, c.strut, 0, 0, 0, 0, 0, mon.x, mon.x + mon.w - 1, 0, 0};
      XChangeProperty(d, panel->id(), XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(strut), 12);
      XSync(d, False);
    }
    PictureWindow pw;
    pw.ensure_window();
    ASSERT_TRUE(pw.set_frame_rect(mon.x + 200, 300, 640, 360));
    ASSERT_TRUE(eventually([&] { return pw.frame_rect() == Rect{mon.x + 200, 300, 640, 360}; }));
    EXPECT_EQ(pw.screen_rect(), mon);
    // Without a window manager nobody acts on the strut, so the whole monitor stays usable.
    const int top = (with_wm() ? c.strut : 0);
    // The last value is the bottom edge, not a height: a monitor 1080 high at y 0 with a strut of
    // 30 gives top 30 and bottom 1080.
    const UsableArea expected{mon.x, mon.y + top, mon.w, mon.y + mon.h};
    EXPECT_TRUE(eventually([&] { return pw.screen_usable() == expected; }))
        << ::testing::PrintToString(pw.screen_usable());
  }
}

TEST_P(WindowModes, FrameRectRoundTripsAndTheFreeWindowKeepsItsCorner) {
  PictureWindow pw;
  pw.ensure_window();
  ASSERT_TRUE(pw.set_frame_rect(300, 200, 640, 360));
  EXPECT_TRUE(eventually([&] { return pw.frame_rect() == Rect{300, 200, 640, 360}; }));
  EXPECT_FALSE(pw.set_free_size(800, 450)) << "only the free window changes size this way";
  EXPECT_FALSE(pw.set_frame_rect(300, 200, 0, 360));

  // Within one monitor, so that no window manager pulls it back onto one.
  ASSERT_TRUE(pw.set_free(true, "", Rect{60, 250, 640, 360}));
  EXPECT_TRUE(pw.is_free());
  EXPECT_TRUE(eventually([&] { return pw.frame_rect() == Rect{60, 250, 640, 360}; }));
  ASSERT_TRUE(pw.set_free_size(800, 450));
  EXPECT_TRUE(eventually([&] {
    return pw.frame_rect() == Rect{60, 250, 800, 450};
  })) << ::testing::PrintToString(pw.frame_rect());

  // The free window is moved by dragging the picture.
  ASSERT_TRUE(tavlo_core::run(
                  {"xdotool", "mousemove", "160", "300", "mousedown", "1", "mousemove", "220", "340", "mouseup", "1"})
                  .ok());
  // The pointer went from (160, 300) to (220, 340), that is 60 right and 40 down, so the corner
  // moves from (60, 250) to (120, 290) and the size stays.
  EXPECT_TRUE(eventually([&] {
    return pw.frame_rect() == Rect{120, 290, 800, 450};
  })) << ::testing::PrintToString(pw.frame_rect());

  ASSERT_TRUE(pw.set_free(false));
  EXPECT_FALSE(pw.is_free());
  EXPECT_FALSE(pw.set_free_size(640, 360));
}

TEST_P(WindowModes, OperationsOnWindowsThatDoNotExistAnswerFalse) {
  HostWindow main(d, "Vistrel", {200, 200, 600, 400});
  // Never given a window, so attaching fails although a window titled "Vistrel" exists.
  PictureWindow fresh;
  EXPECT_FALSE(fresh.attach_overlay("Vistrel")) << "no picture window yet";
  PictureWindow pw;
  pw.ensure_window();
  struct Case {
    const char* name;
    std::function<bool()> call;
  };
  const std::vector<Case> cases = {
      {"level", [&] { return pw.set_window_level("No such window", 3); }},
      {"chrome", [&] { return pw.chrome_off("No such window"); }},
      {"key", [&] { return pw.make_key("No such window"); }},
      {"overlay", [&] { return pw.attach_overlay("No such window"); }},
      {"overlay on itself", [&] { return pw.attach_overlay("Tavlo Player"); }},
      {"child of nothing", [&] { return pw.attach_child("No such window", "Vistrel"); }},
      {"child is missing", [&] { return pw.attach_child("Vistrel", "No such window"); }},
      {"child of itself", [&] { return pw.attach_child("Vistrel", "Vistrel"); }},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.call()) << c.name;
  // These return nothing to check; they only have to cope with a title that matches no window.
  pw.detach_child("No such window");
  pw.detach_overlay("No such window");
}

TEST_P(WindowModes, ChildrenAndOverlaysBelongToOneWindowAndGiveItBack) {
  HostWindow first(d, "Vistrel Main", {100, 100, 600, 400});
  HostWindow second(d, "Vistrel Monitor", {300, 200, 600, 400});
  HostWindow own(d, "Vistrel Owner", {500, 500, 200, 100});
  HostWindow child(d, "Vistrel controls", {400, 700, 400, 120});
  // The child has a transient-for of its own, which it must get back.
  XSetTransientForHint(d, child.id(), own.id());
  XSync(d, False);

  PictureWindow pw;
  pw.ensure_window();
  ASSERT_TRUE(pw.attach_child("Vistrel Main", "Vistrel controls"));
  // Read once without polling, so the hint must have reached the server by the time the call
  // returns.
  EXPECT_EQ(transient_for(d, child.id()), first.id());
  ASSERT_TRUE(pw.attach_child("Vistrel Monitor", "Vistrel controls"));
  EXPECT_EQ(transient_for(d, child.id()), second.id()) << "attached only to the second parent";

  ASSERT_TRUE(pw.attach_overlay("Vistrel controls"));
  ASSERT_TRUE(pw.attach_overlay("Vistrel controls")) << "attaching twice is fine";
  EXPECT_EQ(transient_for(d, child.id()), *pw.x_window());
  // Ends only the child relation. The overlay still holds the window, so the hint must not change
  // yet.
  pw.detach_child();
  EXPECT_EQ(transient_for(d, child.id()), *pw.x_window()) << "still held as an overlay";
  pw.detach_overlay("Vistrel controls");
  // With the last holder gone the hint returns to the owner set before the first attach, not to
  // the second parent it had in between.
  EXPECT_EQ(transient_for(d, child.id()), own.id());
}

TEST_P(WindowModes, LevelsAndChromeReachTheWindowManager) {
  HostWindow controls(d, "Vistrel controls", {400, 300, 400, 120});
  const Rect before = *controls.rect();
  PictureWindow pw;
  ASSERT_TRUE(pw.chrome_off("Vistrel controls"));
  ASSERT_TRUE(pw.chrome_off("Vistrel controls", false));
  const Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(d, controls.id(), motif, 0, 5, False, motif, &type, &format, &count, &after, &data),
            Success);
  // Guards the access to element 2 below, which needs the full property.
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(reinterpret_cast<long*>(data)[2], 0) << "no decorations";
  XFree(data);
  // The client area keeps its size.
  EXPECT_TRUE(eventually([&] {
    const auto now = controls.rect();
    return now && now->w == before.w && now->h == before.h;
  }));

  const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
  // Fetches the property anew on each call, so it can be polled; a window without it counts as not
  // above.
  const auto is_above = [&] {
    Atom t = None;
    int f = 0;
    unsigned long n = 0, rest = 0;
    unsigned char* atoms = nullptr;
    XGetWindowProperty(d, controls.id(), state, 0, 32, False, XA_ATOM, &t, &f, &n, &rest, &atoms);
    bool found = false;
    for (unsigned long i = 0; i < n; ++i) found = found || reinterpret_cast<Atom*>(atoms)[i] == above;
    if (atoms) XFree(atoms);
    return found;
  };
  ASSERT_TRUE(pw.set_window_level("Vistrel controls", 3));
  // The window manager is what keeps this state up to date, so without one only the return value
  // is checked.
  if (with_wm()) {
    EXPECT_TRUE(eventually(is_above));
  }
  ASSERT_TRUE(pw.set_window_level("Vistrel controls", 0));
  if (with_wm()) {
    // Means something only because the state was seen set above; otherwise it would hold from the
    // start.
    EXPECT_TRUE(eventually([&] { return !is_above(); }));
  }
}

}  // namespace
