// The free window resized by hand (through the X server, as a window manager or
// the user would): the engine renders the picture anew at the new size instead
// of scaling the last frame. Without and with a window manager.
#include <memory>

#include "tests/player/engine_support.h"
#include "tests/player/window_host.h"

namespace {

using namespace window_test;
using namespace std::chrono_literals;

class FreeResize : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Bare, FreeResize, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Openbox, FreeResize, ::testing::Values(true));

Window titled(Display* d, Window from, const char* title) {
  XTextProperty p{};
  bool match = false;
  if (XGetWMName(d, from, &p) && p.value) {
    match = std::string(reinterpret_cast<const char*>(p.value), p.nitems) == title;
    XFree(p.value);
  }
  if (match) return from;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, from, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = titled(d, children[i], title);
  if (children) XFree(children);
  return found;
}

TEST_P(FreeResize, APictureResizedByHandIsRenderedAtItsNewSize) {
  ASSERT_TRUE(prepare_display(GetParam())) << "X server or window manager did not start";
  setenv("TAVLO_PLAYER_AO", "null", 1);
  TestDisplay conn;
  Display* d = conn.get();
  ASSERT_NE(d, nullptr);
  auto player = tavlo_player::make_player("Free Resize Picture");
  player->open(
      vistrel_test::make_fixture(
          "free_resize_25.mp4",
          engine_test::coded_clip_args("25", 50, {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}))
          .string());
  ASSERT_TRUE(player->set_free(true, "", tavlo_player::Rect{100, 100, 480, 270}));
  ASSERT_TRUE(eventually([&] { return player->last_presented().width == 480; }));
  const Window w = titled(d, DefaultRootWindow(d), "Free Resize Picture");
  ASSERT_NE(w, 0u);

  // Not through the engine: straight to the X server.
  XResizeWindow(d, w, 800, 450);
  XSync(d, False);
  EXPECT_TRUE(eventually([&] {
    const auto f = player->last_presented();
    return f.width == 800 && f.height == 450;
  })) << "presented "
      << player->last_presented().width << "x" << player->last_presented().height;
  player->set_free(false);
  player->close();
}

}  // namespace
