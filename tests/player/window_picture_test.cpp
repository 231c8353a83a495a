// What the picture window shows: presented frames fitted with black bars, the
// still image laid over the video and taken away again, and the border.

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <tuple>

#include "player/x11_image.h"
#include "tests/player/window_host.h"

namespace {

using namespace window_test;
using tavlo_player::PictureWindow;
using tavlo_player::PresentedFrame;

constexpr std::uint32_t kBlack = 0x000000;

// A PNG of one colour, made by the real ffmpeg.
std::string png_of(const std::string& colour, int w, int h) {
  tavlo_core::RunOptions o;
  o.limit = std::chrono::seconds(60);
  const auto r = tavlo_core::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                  "color=c=" + colour + ":s=" + std::to_string(w) + "x" + std::to_string(h),
                                  "-frames:v", "1", "-f", "image2pipe", "-c:v", "png", "-"},
                                 o);
  EXPECT_TRUE(r.ok()) << r.error << r.err;
  return r.out;
}

class PictureContent : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(prepare_display(false)); }

  // Whether the window comes to show `colour` at (x, y); each channel may be
  // off by a few steps (ffmpeg's colour source goes through YUV).
  static bool shows(const PictureWindow& pw, int x, int y, std::uint32_t colour) {
    const auto near = [](std::uint32_t a, std::uint32_t b) {
      for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 4) return false;
      return true;
    };
    return eventually([&] {
      const auto shot = pw.capture();
      return shot && near(pixel(*shot, x, y), colour);
    });
  }
};

TEST_F(PictureContent, PresentedFramesFillTheWindowWithTheirAspectAndBlackBars) {
  struct Case {
    const char* name;
    int w, h;
    // Probes in window pixels (window 960 x 540) and the colour each must show.
    std::vector<std::tuple<int, int, std::uint32_t>> probes;
  };
  const std::uint32_t red = 0xd02010;
  const std::vector<Case> cases = {
      {"same size: copied", 960, 540, {{0, 0, red}, {959, 539, red}, {480, 270, red}}},
      {"smaller, same aspect: scaled up", 320, 180, {{0, 0, red}, {959, 539, red}}},
      {"4:3: bars left and right", 720, 540, {{60, 270, kBlack}, {900, 270, kBlack}, {480, 270, red}, {121, 5, red}}},
      {"tall: bars left and right", 270, 540, {{100, 270, kBlack}, {480, 270, red}, {800, 270, kBlack}}},
      {"wide: bars above and below", 1920, 540, {{480, 50, kBlack}, {480, 270, red}, {480, 500, kBlack}}},
  };
  PictureWindow pw;
  pw.ensure_window();
  EXPECT_EQ(pw.target_size(), std::make_pair(960, 540));
  std::uint64_t serial = pw.last_presented().serial;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows with padding, presented from another thread as the engine does.
    const int stride = c.w * 4 + 64;
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(stride) * c.h, 0x55);
    const auto solid = solid_frame(c.w, c.h, red);
    for (int y = 0; y < c.h; ++y)
      std::copy_n(solid.data() + static_cast<std::size_t>(y) * c.w * 4, c.w * 4, padded.data() + y * stride);
    std::thread([&] { pw.present(padded.data(), c.w, c.h, stride); }).join();

    const PresentedFrame last = pw.last_presented();
    EXPECT_EQ(last.serial, ++serial);
    EXPECT_EQ(last.width, c.w);
    EXPECT_EQ(last.height, c.h);
    EXPECT_EQ(pixel(last, c.w - 1, c.h - 1), red);
    for (const auto& [x, y, colour] : c.probes) EXPECT_TRUE(shows(pw, x, y, colour)) << "at " << x << "," << y;
  }
}

TEST_F(PictureContent, FrameDetailSurvivesOneToOne) {
  // Frame accuracy rests on seeing the frame as rendered: a one-pixel pattern
  // presented at the window's size reads back unchanged.
  PictureWindow pw;
  pw.ensure_window();
  const auto [w, h] = pw.target_size();
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = frame.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = (x + y) % 2 ? 255 : 0;
      p[3] = 255;
    }
  pw.present(frame.data(), w, h, w * 4);
  ASSERT_TRUE(eventually([&] {
    const auto shot = pw.capture();
    if (!shot || shot->width != w || shot->height != h) return false;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (pixel(*shot, x, y) != ((((x + y) % 2) ? 0xff0000u : 0u) | (std::uint32_t(y & 0xff) << 8) | (x & 0xff)))
          return false;
    return true;
  }));
}

// The paused picture is drawn again soon after a change of size: what was
// presented keeps the time of the first frame of its size, and a frame of
// another size starts the count anew.
TEST_F(PictureContent, PresentedFramesTellWhenTheirSizeFirstCame) {
  PictureWindow pw;
  pw.ensure_window();
  std::vector<std::uint8_t> f(static_cast<std::size_t>(960) * 540 * 4, 0x40);
  pw.present(f.data(), 480, 270, 480 * 4);
  const PresentedFrame small = pw.last_presented();
  pw.present(f.data(), 960, 540, 960 * 4);
  const PresentedFrame first = pw.last_presented();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  pw.present(f.data(), 960, 540, 960 * 4);
  const PresentedFrame again = pw.last_presented();
  EXPECT_EQ(small.size_since, small.presented_at);
  EXPECT_EQ(first.size_since, first.presented_at);
  EXPECT_GT(first.size_since, small.size_since);
  EXPECT_GT(again.presented_at, first.presented_at);
  EXPECT_EQ(again.size_since, first.presented_at);
  pw.present(f.data(), 480, 270, 480 * 4);
  EXPECT_EQ(pw.last_presented().size_since, pw.last_presented().presented_at);
}

TEST_F(PictureContent, AResizedWindowShowsTheOldFrameScaledWhenNoNewFrameComes) {
  // The engine is told of a new size before the old frame is scaled; an engine
  // that never answers (a held picture) must still not leave the window black.
  std::atomic<int> told{0};
  PictureWindow pw;
  pw.ensure_window();
  pw.set_resize_hook([&] { ++told; });
  const std::uint32_t green = 0x20c040;
  const auto f = solid_frame(960, 540, green);
  pw.present(f.data(), 960, 540, 960 * 4);
  ASSERT_TRUE(shows(pw, 480, 270, green));
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{640, 360}, {1280, 720}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const int before = told;
    ASSERT_TRUE(pw.set_frame_rect(100, 100, w, h));
    EXPECT_EQ(pw.target_size(), std::make_pair(w, h));
    EXPECT_GT(told, before);
    EXPECT_TRUE(shows(pw, 0, 0, green));
    EXPECT_TRUE(shows(pw, w - 1, h - 1, green));
    EXPECT_EQ(pw.last_presented().width, 960);  // no new frame: the old one, scaled
  }
  pw.set_resize_hook({});
}

TEST_F(PictureContent, StillImageLiesOverTheVideoUntilRemoved) {
  const std::uint32_t blue = 0x1030c0, green = 0x20b040;
  PictureWindow pw;
  // No window yet: nothing to lay the image on.
  EXPECT_FALSE(pw.show_still(png_of("red", 64, 36)));
  pw.ensure_window();
  const auto video = solid_frame(960, 540, blue);
  pw.present(video.data(), 960, 540, 960 * 4);
  ASSERT_TRUE(shows(pw, 480, 270, blue));

  ASSERT_TRUE(pw.show_still(png_of("red", 192, 108)));
  EXPECT_TRUE(shows(pw, 480, 270, 0xff0000));
  EXPECT_TRUE(shows(pw, 0, 0, 0xff0000));

  // New video frames (a new clip, stepping) stay beneath the still image.
  const auto next = solid_frame(960, 540, green);
  pw.present(next.data(), 960, 540, 960 * 4);
  EXPECT_TRUE(shows(pw, 480, 270, 0xff0000));

  pw.still_off();
  EXPECT_TRUE(shows(pw, 480, 270, green));
  pw.still_off();  // twice is harmless
  EXPECT_TRUE(shows(pw, 480, 270, green));
}

TEST_F(PictureContent, BytesThatAreNotAnImageShowNothing) {
  const std::string good = png_of("white", 32, 18);
  ASSERT_GT(good.size(), 60u);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"text", "not an image at all"},
      {"signature only", good.substr(0, 8)},
      {"cut short", good.substr(0, good.size() / 2)},
      {"header damaged", std::string(good).replace(12, 4, "XXXX")},
      {"a JPEG start", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11)},
  };
  PictureWindow pw;
  pw.ensure_window();
  const auto video = solid_frame(96, 54, 0x808000);
  pw.present(video.data(), 96, 54, 96 * 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(pw.show_still(c.bytes));
    EXPECT_TRUE(shows(pw, 480, 270, 0x808000));
  }
}

TEST_F(PictureContent, BorderLiesOnTheEdgeWithoutShrinkingThePicture) {
  PictureWindow pw;
  pw.ensure_window();
  const auto video = solid_frame(960, 540, 0x404040);
  pw.present(video.data(), 960, 540, 960 * 4);
  ASSERT_TRUE(pw.set_border(true, 3.0, {1.0, 0.0, 0.0, 1.0}));
  EXPECT_TRUE(shows(pw, 0, 0, 0xff0000));
  EXPECT_TRUE(shows(pw, 2, 270, 0xff0000));
  EXPECT_TRUE(shows(pw, 957, 539, 0xff0000));
  EXPECT_TRUE(shows(pw, 3, 270, 0x404040));
  EXPECT_EQ(pw.target_size(), std::make_pair(960, 540));
  ASSERT_TRUE(pw.set_border(false));
  EXPECT_TRUE(shows(pw, 0, 0, 0x404040));
  EXPECT_FALSE(pw.set_border(true, std::nan("")));
}

TEST_F(PictureContent, PresentingWhileTheHostMovesThePictureAround) {
  // The engine's render thread presents while the main thread docks, places,
  // goes full screen and back: nothing may hang, and the last frame shows.
  TestDisplay td;
  HostWindow host(td.get(), "Vistrel", {100, 100, 900, 600});
  PictureWindow pw;
  ASSERT_TRUE(pw.dock_to("Vistrel"));
  std::atomic<bool> stop{false};
  std::thread render([&] {
    for (std::uint32_t i = 0; !stop; ++i) {
      const auto f = solid_frame(320, 180, 0x100000 * (i % 8));
      pw.present(f.data(), 320, 180, 320 * 4);
    }
  });
  for (int round = 0; round < 3; ++round) {
    pw.set_dock_rect(120 + round * 10, 130, 480, 270);
    pw.show_still(png_of("yellow", 32, 18));
    ASSERT_TRUE(pw.set_fullscreen(true, "Vistrel"));
    pw.still_off();
    ASSERT_TRUE(pw.set_fullscreen(false));
    pw.undock();
    ASSERT_TRUE(pw.dock_to("Vistrel"));
  }
  stop = true;
  render.join();
  const auto last = solid_frame(320, 180, 0x20a0e0);
  pw.present(last.data(), 320, 180, 320 * 4);
  const auto [w, h] = pw.target_size();
  EXPECT_TRUE(shows(pw, w / 2, h / 2, 0x20a0e0));
}

TEST(PictureFit, FitKeepsAspectAndCentres) {
  struct Case {
    int sw, sh, dw, dh;
    Rect expected;
  };
  for (const Case& c : std::vector<Case>{
           {1920, 1080, 960, 540, {0, 0, 960, 540}},
           {1440, 1080, 960, 540, {120, 0, 720, 540}},
           {1080, 1920, 960, 540, {328, 0, 303, 540}},
           {2048, 858, 960, 540, {0, 69, 960, 402}},
           {720, 576, 1, 1, {0, 0, 1, 1}},
           {0, 576, 960, 540, {0, 0, 0, 0}},
       }) {
    EXPECT_EQ(tavlo_player::x11::fit_rect(c.sw, c.sh, c.dw, c.dh), c.expected)
        << c.sw << "x" << c.sh << " in " << c.dw << "x" << c.dh;
  }
}

}  // namespace
