// The docked picture after the main window is resized while paused: what the
// screen shows equals mpv's own rendering at the new size, column for column.
#include "tests/app/player_view_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace player_view_test {
namespace {

struct Shot {
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
};

// The screen's pixels in `r`, read from the X server.
Shot screen_pixels(const tavlo_player::Rect& r) {
  Shot s;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return s;
  if (XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), r.x, r.y, static_cast<unsigned>(r.w),
                              static_cast<unsigned>(r.h), AllPlanes, ZPixmap)) {
    s.w = r.w;
    s.h = r.h;
    s.px.resize(static_cast<std::size_t>(r.w) * r.h);
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x)
        s.px[static_cast<std::size_t>(y) * r.w + x] = static_cast<std::uint32_t>(XGetPixel(img, x, y) & 0xffffff);
    XDestroyImage(img);
  }
  XCloseDisplay(dpy);
  return s;
}

int channel_gap(std::uint32_t a, std::uint32_t b) {
  int most = 0;
  for (int shift = 0; shift < 24; shift += 8)
    most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)));
  return most;
}

// Columns in which more than a few pixels differ clearly between the two shots.
std::vector<int> differing_columns(const Shot& a, const Shot& b) {
  std::vector<int> out;
  if (a.w != b.w || a.h != b.h) return {-1};
  for (int x = 0; x < a.w; ++x) {
    int bad = 0;
    for (int y = 0; y < a.h; ++y)
      if (channel_gap(a.px[static_cast<std::size_t>(y) * a.w + x], b.px[static_cast<std::size_t>(y) * a.w + x]) > 24)
        ++bad;
    if (bad > a.h / 20) out.push_back(x);
  }
  return out;
}

class Resize : public PlayerViewApp {
 protected:
  // The screen over the picture once the picture presented last has the
  // window's size (the geometry query after it makes sure the X server has it).
  std::optional<Shot> settled_picture() {
    tavlo_player::Player& p = *app().player_view().player();
    const bool settled = pump_until(
        [&] {
          const auto frame = p.frame_rect();
          const auto placed = vistrel::PlayerViewTestView::last_rect(app().player_view());
          if (!frame || !placed || *frame != *placed) return false;
          const auto shown = p.last_presented();
          return shown.width == frame->w && shown.height == frame->h;
        },
        5s);
    const auto frame = p.frame_rect();
    if (!settled || !frame) {
      ADD_FAILURE() << "the picture presented last is " << p.last_presented().width << "x" << p.last_presented().height
                    << ", the window " << (frame ? std::to_string(frame->w) + "x" + std::to_string(frame->h) : "gone");
      return std::nullopt;
    }
    return screen_pixels(*frame);
  }

  // mpv's own picture of the frame on screen at the window's present size: the
  // frame sought afresh, by way of its neighbour.
  std::optional<Shot> fresh_picture() {
    tavlo_player::Player& p = *app().player_view().player();
    const std::int64_t at = p.current_frame();
    p.seek_frame(at == 0 ? 1 : at - 1);
    EXPECT_TRUE(p.wait_settled(20s));
    const std::uint64_t before = p.last_presented().serial;
    p.seek_frame(at);
    EXPECT_TRUE(p.wait_settled(20s));
    EXPECT_TRUE(pump_until([&] { return p.last_presented().serial > before; }, 5s));
    return settled_picture();
  }
};

// Resized while paused, the docked picture is mpv's rendering at the new size,
// also after a reverse run that stopped at the start by itself (the run's last
// picture, held there, was stretched to each new size: its dropped and doubled
// columns showed as vertical lines). Widths off every multiple of 4, 8 and 16,
// smaller and larger.
TEST_F(Resize, APausedPictureIsMpvsOwnRenderingAfterEachResize) {
  const auto clip = vistrel_test::make_fixture(
      "pv_resize_testsrc.mp4", {"-f", "lavfi", "-i", "testsrc=s=320x180:r=25", "-frames:v", "50", "-c:v", "libx264",
                                "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  load(clip);
  tavlo_player::Player& p = *app().player_view().player();
  ASSERT_TRUE(p.is_open());
  struct Case {
    const char* name;
    bool run_to_start;
  };
  for (const Case c : {Case{"paused by a seek", false}, Case{"a reverse run that stopped at the start", true}}) {
    SCOPED_TRACE(c.name);
    p.seek_frame(c.run_to_start ? 4 : 20);
    ASSERT_TRUE(p.wait_settled(20s));
    if (c.run_to_start) {
      p.shuttle(false);
      ASSERT_TRUE(pump_until([&] { return p.rate() == 0.0; }, 10s)) << "the run did not reach the start";
    }
    for (const char* geometry : {"1203x817+40+30", "977x655+60+40", "1457x903+20+20", "1111x777+40+30"}) {
      SCOPED_TRACE(geometry);
      ip().call("wm", "geometry", ".", geometry);
      const auto resized = settled_picture();
      ASSERT_TRUE(resized);
      const auto fresh = fresh_picture();
      ASSERT_TRUE(fresh);
      const auto bad = differing_columns(*resized, *fresh);
      std::string first;
      for (std::size_t i = 0; i < bad.size() && i < 20; ++i) first += " " + std::to_string(bad[i]);
      EXPECT_TRUE(bad.empty()) << resized->w << "x" << resized->h << ": " << bad.size()
                               << " columns differ from mpv's rendering at this size:" << first;
    }
  }
}

}  // namespace
}  // namespace player_view_test
