// Docking the picture window into a host top-level found by its title, placing
// it in the parent, following the parent, and letting clicks through to it.
// Every case runs without and with a window manager.

#include <memory>
#include <vector>

#include "tests/player/window_host.h"

namespace {

using namespace window_test;
using tavlo_player::PictureWindow;

class Docking : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(prepare_display(GetParam())) << "X server or window manager did not start";
    conn = std::make_unique<TestDisplay>();
    d = conn->get();
    ASSERT_NE(d, nullptr);
  }
  std::unique_ptr<TestDisplay> conn;
  Display* d = nullptr;
};

// Without a window manager first, then with one, so openbox starts only once.
INSTANTIATE_TEST_SUITE_P(Bare, Docking, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Openbox, Docking, ::testing::Values(true));

struct TitleCase {
  const char* name;
  std::vector<std::string> titles;  // host windows, made in this order
  std::string wanted;
  int expected;  // index into titles, -1: no dock
};

TEST_P(Docking, FindsTheHostByTitleExactFirstThenContainment) {
  const std::vector<TitleCase> cases = {
      {"exact beats a containing title", {"Vistrel Monitor", "Vistrel Monitor (2)"}, "Vistrel Monitor", 0},
      {"exact beats a contained title", {"Vistrel", "Vistrel Monitor"}, "Vistrel Monitor", 1},
      {"containment when nothing is exact", {"Other", "Vistrel \xe2\x80\x94 A001C003.MXF"}, "Vistrel", 1},
      {"wanted title is trimmed", {"Vistrel Monitor"}, "  Vistrel Monitor ", 0},
      {"no match", {"Something else"}, "Vistrel Monitor", -1},
      {"blank title", {"Vistrel"}, "   ", -1},
      {"never the picture window itself", {"Unrelated"}, "Tavlo Player", -1},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<HostWindow>> hosts;
    for (std::size_t i = 0; i < c.titles.size(); ++i)
      hosts.push_back(std::make_unique<HostWindow>(d, c.titles[i], Rect{200 + 40 * int(i), 150, 640, 400}));
    PictureWindow pw;
    pw.ensure_window();
    const auto before = picture_rect(d, pw);
    ASSERT_TRUE(before);
    EXPECT_EQ(pw.dock_to(c.wanted), c.expected >= 0);
    EXPECT_EQ(pw.is_docked(), c.expected >= 0);
    if (c.expected >= 0) {
      EXPECT_EQ(parent_of(d, *pw.x_window()), hosts[c.expected]->id());
    } else {
      // A failed dock leaves the picture where it was.
      const auto parent = parent_of(d, *pw.x_window());
      for (const auto& h : hosts) EXPECT_NE(parent, h->id());
    }
  }
}

TEST_P(Docking, VanishedHostsAreNoMatchAndNoCrash) {
  PictureWindow pw;
  { HostWindow gone(d, "Vistrel Gone", {300, 300, 400, 300}); }
  EXPECT_FALSE(pw.dock_to("Vistrel Gone"));

  // The host destroys its window while the picture is still docked in it: the
  // picture goes with it, later calls fail quietly, and a new window is made.
  auto host = std::make_unique<HostWindow>(d, "Vistrel Main", Rect{300, 300, 640, 400});
  ASSERT_TRUE(pw.dock_to("Vistrel Main"));
  host->destroy();
  const auto frame = solid_frame(64, 36, 0x336699);
  EXPECT_TRUE(eventually([&] {
    pw.present(frame.data(), 64, 36, 64 * 4);
    pw.set_dock_rect(310, 310, 320, 180);
    return !pw.has_window();
  }));
  EXPECT_FALSE(pw.is_docked());
  pw.ensure_window();
  EXPECT_TRUE(pw.has_window());
}

TEST_P(Docking, DockRectIsScreenCoordinatesAndMovesOnlyOnChange) {
  HostWindow host(d, "Vistrel", {400, 260, 800, 600});
  PictureWindow pw;
  ASSERT_TRUE(pw.dock_to("Vistrel"));
  ASSERT_TRUE(eventually([&] { return host.rect().has_value(); }));
  const Rect h = *host.rect();
  const Window pic = *pw.x_window();

  pw.set_dock_rect(h.x + 50, h.y + 40, 320, 180);
  Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, hh = 0, bw = 0, depth = 0;
  XGetGeometry(d, pic, &root, &x, &y, &w, &hh, &bw, &depth);
  EXPECT_EQ((Rect{x, y, int(w), int(hh)}), (Rect{50, 40, 320, 180}));
  EXPECT_EQ(pw.frame_rect(), (Rect{h.x + 50, h.y + 40, 320, 180}));
  EXPECT_EQ(pw.target_size(), std::make_pair(320, 180));

  // Someone else moves the picture; the same rectangle again is no change and
  // does not move it back, a different one does.
  XMoveWindow(d, pic, 5, 5);
  XSync(d, False);
  pw.set_dock_rect(h.x + 50, h.y + 40, 320, 180);
  XGetGeometry(d, pic, &root, &x, &y, &w, &hh, &bw, &depth);
  EXPECT_EQ(x, 5);
  pw.set_dock_rect(h.x + 60, h.y + 40, 320, 180);
  XGetGeometry(d, pic, &root, &x, &y, &w, &hh, &bw, &depth);
  EXPECT_EQ((Rect{x, y, int(w), int(hh)}), (Rect{60, 40, 320, 180}));

  // Width or height of 1 or less changes nothing.
  for (const Rect& tiny : {Rect{h.x, h.y, 1, 200}, Rect{h.x, h.y, 300, 1}, Rect{h.x, h.y, 0, 0}}) {
    pw.set_dock_rect(tiny.x, tiny.y, tiny.w, tiny.h);
    XGetGeometry(d, pic, &root, &x, &y, &w, &hh, &bw, &depth);
    EXPECT_EQ((Rect{x, y, int(w), int(hh)}), (Rect{60, 40, 320, 180}));
  }
}

TEST_P(Docking, PictureFollowsAMovedParentEvenWhenInvisible) {
  HostWindow host(d, "Vistrel Monitor", {300, 200, 700, 500});
  PictureWindow pw;
  ASSERT_TRUE(pw.dock_to("Vistrel Monitor"));
  const Rect h = *host.rect();
  pw.set_dock_rect(h.x + 20, h.y + 30, 400, 225);
  pw.visible(false);
  EXPECT_TRUE(pw.is_docked());

  host.move(900, 400);
  ASSERT_TRUE(eventually([&] { return host.rect() && host.rect()->x != h.x; }));
  const Rect moved = *host.rect();
  EXPECT_TRUE(eventually([&] { return pw.frame_rect() == Rect{moved.x + 20, moved.y + 30, 400, 225}; }));
  EXPECT_TRUE(pw.is_docked());
  EXPECT_EQ(parent_of(d, *pw.x_window()), host.id());

  pw.visible(true);
  EXPECT_TRUE(pw.is_visible());
}

TEST_P(Docking, ClicksPassThroughToTheHostOnlyWhileDocked) {
  struct Case {
    const char* name;
    bool passthrough;
  };
  for (const Case& c : {Case{"passes through", true}, Case{"taken by the picture", false}}) {
    SCOPED_TRACE(c.name);
    HostWindow host(d, "Vistrel", {200, 200, 800, 500});
    PictureWindow pw;
    ASSERT_TRUE(pw.dock_to("Vistrel"));
    const Rect h = *host.rect();
    pw.set_dock_rect(h.x + 200, h.y + 100, 320, 180);
    ASSERT_TRUE(pw.pass_through_mouse(c.passthrough));
    host.drop_events();

    const int px = h.x + 360, py = h.y + 190;  // the picture's centre
    ASSERT_TRUE(click_at(px, py));
    ASSERT_TRUE(click_at(h.x + 20, h.y + 20));  // beside the picture: always the host's
    const auto first = host.next_event(ButtonPress);
    ASSERT_TRUE(first);
    // The first click the host saw tells where the click on the picture went.
    EXPECT_EQ(first->xbutton.x_root == px && first->xbutton.y_root == py, c.passthrough);
  }
}

TEST_P(Docking, UndockMakesATopLevelThatTakesClicks) {
  HostWindow host(d, "Vistrel", {200, 200, 800, 500});
  PictureWindow pw;
  ASSERT_TRUE(pw.dock_to("Vistrel"));
  const Rect h = *host.rect();
  pw.set_dock_rect(h.x + 100, h.y + 100, 320, 180);
  pw.undock();
  EXPECT_FALSE(pw.is_docked());
  EXPECT_TRUE(eventually([&] { return parent_of(d, *pw.x_window()) != host.id() && pw.is_visible(); }));
  // Docking again works from the top-level state.
  EXPECT_TRUE(pw.dock_to("Vistrel"));
  EXPECT_TRUE(eventually([&] { return parent_of(d, *pw.x_window()) == host.id(); }));
}

TEST(PictureWindowKeys, KeyHandlerIsRefused) {
  PictureWindow pw;
  EXPECT_FALSE(pw.set_key_handler([] {}));
  EXPECT_FALSE(pw.set_key_handler(nullptr));
  pw.clear_key_handler();
}

}  // namespace
