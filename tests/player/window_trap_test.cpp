// The X error trap of the window layer: errors of its own connection are
// caught and reported as failures, errors of any other connection (the host
// toolkit's) still reach the handler that was in charge before, and that
// handler is back in charge as soon as the trap ends.

#include "tests/player/window_host.h"  // first: GoogleTest before Xlib
#include "player/x11_display.h"

namespace {

using namespace window_test;
using tavlo_player::x11::XErrorTrap;

int g_host_errors = 0;  // errors seen by the stand-in host handler (this test's thread only)
int count_host_error(Display*, XErrorEvent*) { return ++g_host_errors, 0; }

TEST(XErrorTrapTest, CatchesOwnErrorsAndPassesOthersOn) {
  ASSERT_TRUE(prepare_display(false));
  TestDisplay own, host;
  ASSERT_TRUE(own.get() && host.get());
  const Window bogus = 0x7ffffff;  // no such window on either connection
  XErrorHandler before = XSetErrorHandler(count_host_error);
  g_host_errors = 0;
  {
    XErrorTrap trap(own.get());
    EXPECT_TRUE(trap.ok());
    XMapWindow(own.get(), bogus);
    EXPECT_FALSE(trap.ok());
    EXPECT_NE(trap.message().find("BadWindow"), std::string::npos) << trap.message();
    EXPECT_TRUE(trap.ok()) << "each check judges only what came after the previous one";

    // The host's error while the trap is active goes to the host's handler.
    XMapWindow(host.get(), bogus);
    XSync(host.get(), False);
    EXPECT_EQ(g_host_errors, 1);
    EXPECT_TRUE(trap.ok());

    {
      XErrorTrap inner(own.get());
      XMapWindow(own.get(), bogus);
      EXPECT_FALSE(inner.ok());
    }
    EXPECT_TRUE(trap.ok()) << "an inner trap keeps its errors to itself";
  }
  // The trap is gone: the host's handler sees errors of every connection again.
  XMapWindow(own.get(), bogus);
  XSync(own.get(), False);
  EXPECT_EQ(g_host_errors, 2);
  XSetErrorHandler(before);
}

}  // namespace
