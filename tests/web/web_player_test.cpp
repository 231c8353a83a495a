// The player page on real clips in the real helper: plays, steps one frame, rates,
// keys, a picture on screen, docking, closing; and a helper that fails under it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>

#include "tests/web/web_support.h"
#include "web/vistrelweb.h"

// Xlib last: its macros (None, Status ...) clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace web_test;
namespace vw = vistrelweb;

double number(vw::WebPlayer& p, const std::string& script) {
  auto a = p.evaluate(script);
  return a ? std::atof(a->c_str()) : NAN;
}

std::string text(vw::WebPlayer& p, const std::string& script) { return p.evaluate(script).value_or("?"); }

// Share of pixels in the rectangle that are not (nearly) black, from the X server.
double colour_fraction(int x, int y, int w, int h) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return -1;
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, w, h, AllPlanes, ZPixmap);
  double fraction = -1;
  if (img) {
    long colour = 0;
    for (int j = 0; j < h; j += 4)
      for (int i = 0; i < w; i += 4) {
        unsigned long px = XGetPixel(img, i, j);
        if (((px >> 16) & 0xFF) + ((px >> 8) & 0xFF) + (px & 0xFF) > 60) ++colour;
      }
    fraction = static_cast<double>(colour) / ((w / 4) * (h / 4));
    XDestroyImage(img);
  }
  XCloseDisplay(dpy);
  return fraction;
}

// Where the web window stands on the server and whether it is mapped, for failure messages.
std::string window_place(unsigned long xid) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy || !xid) return "no window";
  XWindowAttributes a{};
  int x = 0, y = 0;
  Window kind = 0;
  std::string out = "window unknown to the server";
  if (XGetWindowAttributes(dpy, xid, &a) &&
      XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &x, &y, &kind))
    out = (a.map_state == IsViewable ? "viewable" : "not viewable") + std::string(" at ") + std::to_string(x) + "," +
          std::to_string(y) + " size " + std::to_string(a.width) + "x" + std::to_string(a.height);
  XCloseDisplay(dpy);
  return out;
}

struct Format {
  const char* name;
  fs::path (*fixture)();
};

class WebPlayerFormat : public ::testing::TestWithParam<Format> {};

TEST_P(WebPlayerFormat, PlaysStepsShuttlesTakesKeysAndShowsAPicture) {
  vistrel_test::ensure_display();
  const fs::path clip = GetParam().fixture();
  ASSERT_FALSE(clip.empty());
  if (std::string(GetParam().name) == "av1" && !vw::av1_hardware()) GTEST_SKIP() << "this web view has no AV1 decoder";
  auto p = vw::make_web_player({}, 25.0, vistrel_test::temp_dir("web-player").string());
  ASSERT_TRUE(p->open(clip.string(), 25.0, "Vistrel Web \xC2\xB7 test", true, true));
  EXPECT_TRUE(p->is_open());
  ASSERT_TRUE(p->set_frame_rect(100, 100, 640, 480));
  ASSERT_TRUE(wait([&] { return number(*p, "v.readyState") >= 2 && number(*p, "v.videoWidth") > 0; }))
      << "no picture data; error box: " << text(*p, "document.getElementById('fehler').textContent");
  EXPECT_EQ(number(*p, "v.videoWidth"), 320);

  // Play and pause.
  ASSERT_TRUE(p->toggle_play());
  EXPECT_TRUE(wait([&] { return number(*p, "v.currentTime") > 0.3; })) << "it does not play";
  // The rate display follows the page's events, a task after the state it shows.
  auto tempo_reads = [&](const char* t) {
    return wait([&] { return text(*p, "document.getElementById('tempo').textContent") == t; });
  };
  EXPECT_TRUE(tempo_reads("1\xC3\x97"));
  p->toggle_play();
  ASSERT_TRUE(wait([&] { return text(*p, "String(v.paused)") == "true"; }));
  EXPECT_TRUE(tempo_reads("\xE2\x80\x96")) << text(*p, "document.getElementById('tempo').textContent");

  // One frame forward and back: exactly 1/25 s.
  p->evaluate("v.currentTime = 1.0");
  ASSERT_TRUE(wait([&] { return std::abs(number(*p, "v.currentTime") - 1.0) < 1e-6 && !number(*p, "v.seeking"); }));
  p->step(1);
  EXPECT_TRUE(wait([&] { return std::abs(number(*p, "v.currentTime") - 1.04) < 1e-3; })) << number(*p, "v.currentTime");
  p->step(-1);
  EXPECT_TRUE(wait([&] { return std::abs(number(*p, "v.currentTime") - 1.0) < 1e-3; }));
  // 25 frames are one second on the clock, which reads the timecode at the clip's rate.
  p->step(25);
  EXPECT_TRUE(wait([&] { return text(*p, "document.getElementById('zeit').textContent") == "00:00:02:00"; }))
      << text(*p, "document.getElementById('zeit').textContent");
  EXPECT_EQ(text(*p, "document.getElementById('dauer').textContent"), "00:00:04:00");
  // Steps pressed faster than the page seeks: each one frame, none lost to
  // rounding (times summed from 1/25 s fell short of the third frame's start).
  p->evaluate("v.currentTime = 0.0");
  ASSERT_TRUE(wait([&] { return number(*p, "v.currentTime") == 0.0 && !number(*p, "v.seeking"); }));
  for (int i = 1; i <= 10; ++i) {
    p->step(1);
    EXPECT_TRUE(wait([&] {
      return text(*p, "document.getElementById('zeit').textContent") ==
             "00:00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    })) << "step "
        << i << ": " << text(*p, "document.getElementById('zeit').textContent");
  }
  EXPECT_TRUE(wait([&] { return std::abs(number(*p, "v.currentTime") * 25 - 10.0) < 0.05; }))
      << number(*p, "v.currentTime");

  // The picture is on screen where the host put it (pixels of the video area).
  EXPECT_TRUE(wait([&] { return colour_fraction(140, 140, 560, 300) > 0.3; }))
      << "the web view's picture is black: " << colour_fraction(140, 140, 560, 300) << "; window "
      << window_place(p->window_xid()) << "; at " << number(*p, "v.currentTime") << " s, ready state "
      << number(*p, "v.readyState");
  // A seek that settles on the frame already shown keeps its picture (it went black).
  p->evaluate("v.currentTime = v.currentTime");
  ASSERT_TRUE(wait([&] { return !number(*p, "v.seeking"); }));
  EXPECT_TRUE(wait([&] { return colour_fraction(140, 140, 560, 300) > 0.3; }))
      << "black after a seek to the frame on screen: " << colour_fraction(140, 140, 560, 300);

  // Shuttle forwards: 1, 2, 4, 8, 8; backwards pauses and jumps back half a step.
  for (int i = 0; i < 5; ++i) p->shuttle(true);
  EXPECT_TRUE(wait([&] { return number(*p, "v.playbackRate") == 8; }));
  EXPECT_TRUE(tempo_reads("8\xC3\x97"));
  p->step(0);  // pauses, level 0, rate 1
  ASSERT_TRUE(wait([&] { return number(*p, "v.playbackRate") == 1 && text(*p, "String(v.paused)") == "true"; }));
  p->evaluate("v.currentTime = 3.0");
  ASSERT_TRUE(wait([&] { return std::abs(number(*p, "v.currentTime") - 3.0) < 1e-6; }));
  p->shuttle(false);
  EXPECT_TRUE(wait([&] { return std::abs(number(*p, "v.currentTime") - 2.5) < 1e-3; })) << number(*p, "v.currentTime");
  EXPECT_EQ(text(*p, "String(v.paused)"), "true");

  // The page's own keys (what the main window forwards arrives through the calls above).
  auto key = [&](const char* key, bool shift) {
    p->evaluate(std::string("document.dispatchEvent(new KeyboardEvent('keydown', {key: '") + key +
                "', shiftKey: " + (shift ? "true" : "false") + ", cancelable: true}))");
  };
  p->evaluate("v.currentTime = 1.0");
  ASSERT_TRUE(wait([&] { return std::abs(number(*p, "v.currentTime") - 1.0) < 1e-6; }));
  key("ArrowRight", true);
  EXPECT_TRUE(wait([&] { return std::abs(number(*p, "v.currentTime") - 1.4) < 1e-3; })) << "Shift+Right: 10 frames";
  key("ArrowLeft", false);
  EXPECT_TRUE(wait([&] { return std::abs(number(*p, "v.currentTime") - 1.36) < 1e-3; }));
  // K before L: a clip running at 2x reaches its end within two seconds, and an
  // ended clip counts as paused, so K after L would start it again on a slow machine.
  key("k", false);
  EXPECT_TRUE(wait([&] { return text(*p, "String(v.paused)") == "false"; }));
  key("k", false);
  EXPECT_TRUE(wait([&] { return text(*p, "String(v.paused)") == "true"; }));
  key("l", false);
  key("L", false);
  EXPECT_TRUE(wait([&] { return number(*p, "v.playbackRate") == 2; }));
  EXPECT_EQ(text(*p, "String(document.dispatchEvent(new KeyboardEvent('keydown', {key: 'x', cancelable: true})))"),
            "true")
      << "other keys pass";

  // Rate and volume from the host, clamped.
  p->set_rate(9.0);
  EXPECT_TRUE(wait([&] { return number(*p, "v.playbackRate") == 4; }));
  p->set_volume(-1);
  EXPECT_TRUE(wait([&] { return number(*p, "v.volume") == 0; }));
  EXPECT_FALSE(p->set_volume(NAN));
  p->show_controls(false);
  EXPECT_TRUE(wait([&] { return text(*p, "document.getElementById('schiene').style.display") == "none"; }));

  p->close();
  EXPECT_FALSE(p->is_open());
  EXPECT_FALSE(p->toggle_play());
  EXPECT_EQ(kinder("vistrel-webview").size(), 1u) << "the helper waits hidden for the next open";
  p.reset();
  EXPECT_TRUE(wait([] { return kinder("vistrel-webview").empty(); }));
}

TEST(WebPlayer, ReopeningReusesTheHelperAndAnotherClipReplacesThePage) {
  vistrel_test::ensure_display();
  auto p = vw::make_web_player({}, 25.0, vistrel_test::temp_dir("web-reopen").string());
  ASSERT_TRUE(p->prepare());
  const auto pids = kinder("vistrel-webview");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_FALSE(p->is_open()) << "prepared is not open";
  ASSERT_TRUE(p->open(vp9_webm().string()));
  EXPECT_TRUE(wait([&] { return number(*p, "v.readyState") >= 2; }));
  ASSERT_TRUE(p->open(vp8_webm().string()));  // another clip while open
  EXPECT_TRUE(wait([&] { return text(*p, "document.getElementById('name').textContent") == "web_vp8.webm"; }));
  p->close();
  ASSERT_TRUE(p->open(theora_ogv().string()));
  EXPECT_TRUE(wait([&] { return number(*p, "v.readyState") >= 2; }));
  EXPECT_EQ(kinder("vistrel-webview"), pids) << "one helper for the whole run";
  p->end();
  EXPECT_FALSE(p->is_open());
  EXPECT_TRUE(wait([] { return kinder("vistrel-webview").empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Clips, WebPlayerFormat,
                         ::testing::Values(Format{"vp9", &vp9_webm}, Format{"vp8", &vp8_webm},
                                           Format{"theora", &theora_ogv}, Format{"av1", &av1_webm}),
                         [](const auto& format) { return std::string(format.param.name); });

TEST(WebPlayer, NoPictureShowsTheErrorTextInsteadOfSoundOnly) {
  vistrel_test::ensure_display();
  const fs::path audio =
      vistrel_test::make_fixture("web_audio_only.webm", {"-f", "lavfi", "-i", "sine", "-t", "1", "-c:a", "libopus"});
  const fs::path broken = vistrel_test::temp_dir("web-kaputt") / "kaputt.webm";
  vistrel_test::write_file(broken, std::string(10000, 'x'));
  auto p = vw::make_web_player({}, 25.0, vistrel_test::temp_dir("web-player-err").string());
  for (const fs::path& f : {audio, broken}) {
    ASSERT_TRUE(p->open(f.string(), std::nullopt, "Vistrel Web", true, false));
    EXPECT_TRUE(wait([&] { return text(*p, "document.getElementById('fehler').style.display") == "block"; })) << f;
    EXPECT_EQ(text(*p, "document.getElementById('fehler').textContent"), vw::ERROR_TEXT);
    EXPECT_EQ(text(*p, "v.style.display"), "none");
  }
  p->close();
}

TEST(WebPlayer, OddFileNamesLoad) {
  vistrel_test::ensure_display();
  const fs::path dir = vistrel_test::temp_dir("web-odd");
  const std::string name = "a #1 ?x 100% [$;'\"].webm";
  fs::copy_file(vp9_webm(), dir / name);
  auto p = vw::make_web_player({}, 25.0, (dir / "ablage").string());
  ASSERT_TRUE(p->open((dir / name).string()));
  EXPECT_TRUE(wait([&] { return number(*p, "v.readyState") >= 2; })) << text(*p, "v.src");
  EXPECT_EQ(text(*p, "document.getElementById('name').textContent"), name);
  p->close();
}

TEST(WebPlayer, DocksToTheHostWindowByTitleOrId) {
  vistrel_test::ensure_display();
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  Window host = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 400, 300, 0, 0, 0);
  XStoreName(dpy, host, "Vistrel Testwirt");
  XMapWindow(dpy, host);
  XSync(dpy, False);
  auto p = vw::make_web_player({}, 25.0, vistrel_test::temp_dir("web-dock").string());
  ASSERT_TRUE(p->open(vp9_webm().string(), 25.0, "Vistrel Web", true, true));
  auto transient = [&]() -> Window {
    Window w = 0;
    XSync(dpy, False);
    return XGetTransientForHint(dpy, p->window_xid(), &w) ? w : 0;
  };
  EXPECT_TRUE(p->attach_to_host("Vistrel Testwirt"));
  EXPECT_EQ(transient(), host);
  p->detach_from_host();
  EXPECT_TRUE(wait([&] { return transient() == 0; }));
  EXPECT_TRUE(p->attach_to_window(host));
  EXPECT_EQ(transient(), host);
  EXPECT_FALSE(p->attach_to_host("No Such Window Title 7f3a")) << "a missing host leaves it free";
  // Placed once per open.
  EXPECT_TRUE(p->take_space(10, 20, 500, 400));
  EXPECT_FALSE(p->take_space(30, 40, 500, 400));
  p->close();
  XDestroyWindow(dpy, host);
  XCloseDisplay(dpy);
}

class WebPlayerFailure : public ::testing::TestWithParam<int> {};

TEST_P(WebPlayerFailure, HelperKilledOrStoppedIsReportedOnceAndClosed) {
  vistrel_test::ensure_display();
  auto p = vw::make_web_player({}, 25.0, vistrel_test::temp_dir("web-fail").string());
  ASSERT_TRUE(p->open(vp9_webm().string()));
  auto pids = kinder("vistrel-webview");
  ASSERT_EQ(pids.size(), 1u);
  ::kill(pids[0], GetParam());
  p->toggle_play();  // the request the stopped helper never answers
  int faults = 0;
  EXPECT_TRUE(wait([&] {
    for (auto& e : p->poll()) faults += e.art == vw::WebEvent::Art::Fault;
    return faults > 0;
  }));
  for (int i = 0; i < 5; ++i)
    for (auto& e : p->poll()) faults += e.art == vw::WebEvent::Art::Fault;
  EXPECT_EQ(faults, 1);
  EXPECT_FALSE(p->is_open());
  EXPECT_FALSE(p->step(1));
  EXPECT_TRUE(wait([&] { return ended(pids[0]); })) << "no helper left behind";
  // The next open starts a fresh helper.
  ASSERT_TRUE(p->open(vp9_webm().string()));
  EXPECT_TRUE(p->is_open());
  p->close();
}

INSTANTIATE_TEST_SUITE_P(Signals, WebPlayerFailure, ::testing::Values(SIGKILL, SIGSTOP), [](const auto& signal) {
  return std::string(signal.param == SIGKILL ? "killed" : "stopped");
});

}  // namespace
