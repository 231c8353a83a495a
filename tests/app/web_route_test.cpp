// The web-format player inside the running window, with the real helper: a VP9
// clip the engine is taken to lack a decoder for gets the offer with its "Web
// player" button; choosing it plays the clip in the web view over the player
// column (pixels of the view), the view goes with the main window, the transport
// keys reach the page, and closing it gives the keys back to the engine. A helper
// that dies or hangs is reported once, the window stays responsive, and Quit leaves
// no helper behind. Without the module every way in answers with its reason.
#include <signal.h>

#include <cmath>

#include "tests/app/app_fixture.h"
#include "tests/app/routes_support.h"
#include "tests/web/web_support.h"
#include "vistrel/notices/notices.h"
#include "vistrel/routes/routes_logic.h"
#include "vistrel/routes/web_route.h"
#include "web/vistrelweb.h"
#include "tests/support/modules.h"
#include "tests/app/test_views/routes_test_view.h"
#include "tests/app/test_views/offer_dialog_test_view.h"
#include "tests/app/test_views/web_route_test_view.h"

// Xlib last: its macros (None, Status ...) clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using vistrel::OfferDialogTestView;
using vistrel::RoutesTestView;
using vistrel::WebRouteTestView;

namespace web_route_test {
namespace {

using routes_test::text_of;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A window's place on the screen and the share of its pixels that are clearly
// coloured (a channel above 120: the test picture, not the page's dark colours).
struct Look {
  int x = 0, y = 0, b = 0, h = 0;
  double colour = -1;
};

Look view(unsigned long xid) {
  Look r;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return r;
  // A window that went meanwhile (or lies partly off the screen) is an answer, not an exit.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XWindowAttributes a{};
  Window kind = 0;
  if (xid != 0 && XGetWindowAttributes(dpy, xid, &a) && a.map_state == IsViewable &&
      XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &r.x, &r.y, &kind)) {
    r.b = a.width;
    r.h = a.height;
    if (XImage* img = XGetImage(dpy, xid, 0, 0, a.width, a.height, AllPlanes, ZPixmap)) {
      long colour = 0, all = 0;
      for (int j = 0; j < a.height; j += 4)
        for (int i = 0; i < a.width; i += 4, ++all) {
          const unsigned long px = XGetPixel(img, i, j);
          if (((px >> 16) & 0xFF) > 120 || ((px >> 8) & 0xFF) > 120 || (px & 0xFF) > 120) ++colour;
        }
      r.colour = all ? static_cast<double>(colour) / all : 0;
      XDestroyImage(img);
    }
  }
  XCloseDisplay(dpy);
  return r;
}

unsigned long transient_for(unsigned long xid) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 0;
  Window w = 0;
  if (!XGetTransientForHint(dpy, xid, &w)) w = 0;
  XCloseDisplay(dpy);
  return w;
}

// What the window manager sends when the user presses the close button.
void close_button(unsigned long xid) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = xid;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, xid, False, NoEventMask, &ev);
  XFlush(dpy);
  XCloseDisplay(dpy);
}

class WebRoute : public routes_test::RoutesApp {
 protected:
  void SetUp() override {
    // The tools page of this start asks nobody.
    ::setenv("VISTREL_PROMO_URL", "http://127.0.0.1:9/closed", 1);
    module_.web = vistrel_test::load_module(tavlo::WEB_MODULE);
    ASSERT_TRUE(module_.web) << "libvistrelweb.so not found beside the tests";
    RoutesApp::SetUp();
  }

  void TearDown() override {
    // The helper's window goes while this App still takes the X server's focus
    // events about it, not the next test's App.
    if (!app().shutting_down()) routes().end_web();
    web_test::wait([] { return web_test::kinder("vistrel-webview").empty(); });
    pump(300ms);
    RoutesApp::TearDown();
    ::unsetenv("VISTREL_PROMO_URL");
  }

  vistrel::WebRoute& web() { return routes().web(); }
  vistrelweb::WebPlayer& page() { return *WebRouteTestView::web_player(web()); }
  std::string js(const std::string& script) { return page().evaluate(script).value_or("?"); }
  double number(const std::string& script) {
    const std::string t = js(script);
    return t == "?" ? NAN : std::atof(t.c_str());
  }
  std::string uhr() { return js("document.getElementById('zeit').textContent"); }

  // A key pressed in the main window.
  void key(const std::string& sequence) {
    ip().call("focus", "-force", ".");
    ip().call("event", "generate", ".", sequence, "-when", "now");
    pump(30ms);
  }

  // The player column on the screen: x, y, width, height.
  std::array<int, 4> column() {
    const tk::Widget& s = app().player_view().column();
    return {static_cast<int>(s.winfo_int("rootx")), static_cast<int>(s.winfo_int("rooty")),
            static_cast<int>(s.winfo_int("width")), static_cast<int>(s.winfo_int("height"))};
  }
  bool covers_column() {
    const auto s = column();
    const Look b = view(page().window_xid());
    return std::abs(b.x - s[0]) <= 2 && std::abs(b.y - s[1]) <= 2 && std::abs(b.b - s[2]) <= 2 &&
           std::abs(b.h - s[3]) <= 2;
  }

  // The web view open on `clip` without the question (the route's own entry).
  void open_on(const fs::path& clip) {
    load(clip);
    ASSERT_TRUE(web().offer_web(clip.string())) << status();
    ASSERT_TRUE(pump_until([&] { return number("v.readyState") >= 2; })) << "the page never got the clip";
  }
};

// A clip the engine is taken to have no decoder for: the offer's web button plays it
// in the web view over the player column, the keys go to the page, the user's close
// gives them back to the engine, and Quit leaves no helper.
TEST_F(WebRoute, OfferedVp9PlaysDockedTakesTheKeysAndClosesBackToTheEngine) {
  vistrel::DecodeProfile without_vp9 = vistrel::engine_profile();
  without_vp9.vp9 = false;
  RoutesTestView::force_profile(routes(), without_vp9);
  const fs::path clip = web_test::vp9_webm();
  ASSERT_FALSE(clip.empty());

  bool web_button = false;
  std::string footnote = "?";
  auto b = watch([&] {
    for (const auto& k : OfferDialogTestView::buttons(dialog()))
      if (k.text() == "Web player") web_button = k.enabled();
    footnote = OfferDialogTestView::texts(dialog()).size() > 2 ? text_of(OfferDialogTestView::texts(dialog())[2]) : "";
    EXPECT_TRUE(press("Web player"));
    return false;
  });
  load(clip);
  ASSERT_TRUE(pump_until([&] { return b->off; }, 30s)) << "no offer for VP9 without its decoder";
  EXPECT_TRUE(web_button);
  EXPECT_EQ(footnote, "");
  ASSERT_TRUE(pump_until([&] { return routes().web_active(); }, 30s)) << status();
  EXPECT_EQ(status(), "Web player \u2014 playback and stepping work; audio meters, timecode and scrubbing do not.");
  EXPECT_EQ(text_of(vistrel::PlayerViewTestView::monitor_hint_lbl(app().player_view())), "web player (limited)");

  // Docked: transient for the main window, over the player column, and showing the
  // clip (the picture goes when the video is hidden: the pixels are the view's own).
  const unsigned long xid = page().window_xid();
  ASSERT_NE(xid, 0u);
  EXPECT_EQ(transient_for(xid), std::stoul(ip().call("wm", "frame", "."), nullptr, 0));
  EXPECT_TRUE(pump_until([&] { return covers_column(); })) << "the web view is not over the player column";
  ASSERT_TRUE(pump_until([&] { return number("v.readyState") >= 2 && number("v.videoWidth") == 320; }));
  EXPECT_TRUE(pump_until([&] { return view(xid).colour > 0.25; })) << "black: " << view(xid).colour;
  js("v.style.visibility = 'hidden'");
  EXPECT_TRUE(pump_until([&] { return view(xid).colour < 0.05; })) << view(xid).colour;
  js("v.style.visibility = 'visible'");

  // It goes with the main window.
  const auto before = column();
  ip().call("wm", "geometry", ".", "+60+50");
  ASSERT_TRUE(pump_until([&] { return column() != before; }));
  EXPECT_TRUE(pump_until([&] { return covers_column(); })) << "the web view stayed behind";

  // The transport keys reach the page and not the engine: one frame forward moves
  // the clock from 0 to 1 s.
  tavlo_player::Player& engine = *app().player_view().player();
  const std::int64_t engine_picture = engine.current_frame();
  js("v.pause(); v.currentTime = 0.96");
  ASSERT_TRUE(pump_until([&] { return std::abs(number("v.currentTime") - 0.96) < 1e-3 && uhr() == "00:00:00:24"; }));
  key("<Right>");
  EXPECT_TRUE(pump_until([&] { return uhr() == "00:00:01:00"; })) << uhr();
  EXPECT_NEAR(number("v.currentTime"), 1.0, 1e-3);
  key("<Shift-Left>");
  EXPECT_TRUE(pump_until([&] { return std::abs(number("v.currentTime") - 0.6) < 1e-3; })) << number("v.currentTime");
  // Space twice before L: a clip running at 2x reaches its end within two seconds,
  // and an ended clip counts as paused, so space after L would start it again.
  key("<space>");
  EXPECT_TRUE(pump_until([&] { return js("String(v.paused)") == "false"; }));
  key("<space>");
  EXPECT_TRUE(pump_until([&] { return js("String(v.paused)") == "true"; }));
  key("<KeyPress-l>");
  key("<KeyPress-l>");
  EXPECT_TRUE(pump_until([&] { return number("v.playbackRate") == 2; })) << "L twice: the second shuttle level";
  EXPECT_FALSE(engine.is_playing());
  EXPECT_EQ(engine.current_frame(), engine_picture);

  // The user closes it: the engine has the keys again.
  close_button(xid);
  ASSERT_TRUE(pump_until([&] { return !routes().web_active(); })) << "the close was not noticed";
  EXPECT_EQ(text_of(vistrel::PlayerViewTestView::monitor_hint_lbl(app().player_view())), "");
  key("<space>");
  EXPECT_TRUE(pump_until([&] { return engine.is_playing(); })) << "space did not reach the engine";
  key("<space>");

  ip().call(vistrel::MenuKeysTestView::menubar(app().menu_keys()).path + ".vistrel", "invoke", "Quit");
  EXPECT_TRUE(app().shutting_down());
  EXPECT_TRUE(web_test::wait([] { return web_test::kinder("vistrel-webview").empty(); }))
      << "a helper outlived the window";
}

// Another clip while the web view is up closes it; Ctrl+W opens the clip shown.
TEST_F(WebRoute, LoadingAnotherClipClosesItAndCtrlWOpensTheClipShown) {
  const fs::path clip = web_test::vp9_webm();
  open_on(clip);
  load(routes_test::clip_with_sound());
  EXPECT_FALSE(routes().web_active());
  EXPECT_FALSE(page().is_open());
  EXPECT_NE(text_of(vistrel::PlayerViewTestView::monitor_hint_lbl(app().player_view())), "web player (limited)");

  load(clip);
  key("<Control-w>");
  ASSERT_TRUE(pump_until([&] { return routes().web_active(); })) << status();
  EXPECT_NE(page().page(), "");
  EXPECT_TRUE(pump_until([&] { return covers_column(); }));
}

class WebRouteFailure : public WebRoute, public ::testing::WithParamInterface<int> {};

// A helper that dies or stops answering: one message, the engine takes the keys
// back, the window keeps answering, and Quit leaves nothing running.
TEST_P(WebRouteFailure, HelperKilledOrStoppedIsReportedOnceAndQuitLeavesNoHelper) {
  open_on(web_test::vp9_webm());
  const auto pids = web_test::kinder("vistrel-webview");
  ASSERT_EQ(pids.size(), 1u);
  ::kill(pids[0], GetParam());
  key("<space>");  // a request the helper never answers
  ASSERT_TRUE(pump_until([&] { return !routes().web_active(); }, 30s)) << "the failure was not noticed";
  const std::string message = status();
  EXPECT_TRUE(message.find("web player") != std::string::npos || message.find("helper") != std::string::npos)
      << message;
  EXPECT_EQ(app().context().status_line().cget("-foreground"), std::string(vistrel::MARK));
  EXPECT_TRUE(web_test::wait([&] { return web_test::ended(pids[0]); })) << "the broken helper is still there";

  // Reported once: nothing repeats it on later ticks or keys.
  app().context().say("marker");
  key("<Right>");
  pump(400ms);
  EXPECT_EQ(status(), "marker");
  // Still answering: the main window's own work goes on.
  bool ran = false;
  ip().after(10, [&] { ran = true; });
  EXPECT_TRUE(pump_until([&] { return ran; }, 5s));

  ip().call(vistrel::MenuKeysTestView::menubar(app().menu_keys()).path + ".vistrel", "invoke", "Quit");
  EXPECT_TRUE(web_test::wait([] { return web_test::kinder("vistrel-webview").empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Signals, WebRouteFailure, ::testing::Values(SIGKILL, SIGSTOP),
                         [](const auto& p) { return std::string(p.param == SIGKILL ? "killed" : "stopped"); });

// Without the web module: the offer's footnote reason, Ctrl+W's warning, and the
// Help menu's tools page and shop say so; nothing crashes.
class WebWithoutModule : public app_test::AppFixture {};

TEST_F(WebWithoutModule, EveryWayInAnswersWithTheReason) {
  start();
  ASSERT_TRUE(until_revealed());
  const fs::path clip = web_test::vp9_webm();
  EXPECT_EQ(RoutesTestView::web_possible(app().routes(), clip.string(), "vp9"),
            std::make_pair(false, std::string("web player module not loaded")));
  EXPECT_FALSE(app().routes().web().offer_web(clip.string()));
  EXPECT_EQ(text_of(app().context().status_line()),
            "Web player module not loaded \u2014 see the start-up lines in the terminal.");
  ip().call("focus", "-force", ".");
  ip().call("event", "generate", ".", "<Control-w>", "-when", "now");
  EXPECT_EQ(text_of(app().context().status_line()), "No clip selected.");
  const std::string help = vistrel::MenuKeysTestView::menubar(app().menu_keys()).path + ".help";
  for (const char* entry : {"About these tools\u2026", "Open the shop\u2026"}) {
    app().context().say("-");
    ip().call(help, "invoke", entry);
    EXPECT_EQ(text_of(app().context().status_line()),
              "Web module not loaded \u2014 see the start-up lines in the terminal.")
        << entry;
  }
  ip().call(help, "invoke", "Close tools page");  // nothing open: nothing happens
  EXPECT_FALSE(app().routes().web_active());
}

}  // namespace
}  // namespace web_route_test
