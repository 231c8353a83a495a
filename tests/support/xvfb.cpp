/*
 * Brings up one Xvfb display for the test process and answers its name. ensure_display takes a
 * lock and calls start only while the stored name is empty; start launches Xvfb, reads the number
 * it prints, sets DISPLAY, then defines the monitors and launches openbox if asked. That order
 * matters, because xrandr and openbox find the server through DISPLAY. The child processes and the
 * name live in one function-local static.
 */
#include "tests/support/xvfb.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>

#include "core/process.h"

namespace vistrel_test {

namespace {

// Process-wide by nature: one X server per test process, ended at exit.
struct Server {
  std::optional<tavlo_core::Child> xvfb;
  std::optional<tavlo_core::Child> wm;
  std::string display;
};

Server& server() {
  static Server s;
  return s;
}

void add_monitors(const DisplayOptions& o) {
  for (int i = 0; i < o.monitors; ++i) {
    // At 1920x1080, monitor 1 becomes 1920/480x1080/270+1920+0: pixels before each slash,
    // millimetres after it, then the offset that puts it right of monitor 0.
    const std::string geom = std::to_string(o.width) + "/" + std::to_string(o.width / 4) + "x" +
                             std::to_string(o.height) + "/" + std::to_string(o.height / 4) + "+" +
                             std::to_string(i * o.width) + "+0";
    tavlo_core::RunOptions ro;
    ro.limit = std::chrono::seconds(10);
    auto r = tavlo_core::run({"xrandr", "--setmonitor", "TEST-" + std::to_string(i), geom, "none"}, ro);
    if (!r.ok()) ADD_FAILURE() << "xrandr --setmonitor failed: " << r.error << r.err;
  }
}

std::string start(const DisplayOptions& o) {
  Server& s = server();
  const std::string screen = std::to_string(o.width * std::max(1, o.monitors)) + "x" + std::to_string(o.height) + "x24";
  std::string error;
  // -displayfd lets the server choose a free display number itself, so tests of
  // several processes never collide.
  s.xvfb = tavlo_core::Child::start({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                                     "+extension", "RANDR", "+extension", "GLX"},
                                    {}, &error);
  if (!s.xvfb) {
    ADD_FAILURE() << "cannot start Xvfb: " << error;
    return {};
  }
  std::string line;
  // Xvfb prints its number once it is ready, so this read is also the wait for startup. On failure
  // the name stays empty and the next ensure_display call tries again.
  if (!s.xvfb->read_line(line, std::chrono::seconds(20)) || line.empty()) {
    ADD_FAILURE() << "Xvfb did not report its display";
    return {};
  }
  s.display = ":" + line;
  ::setenv("DISPLAY", s.display.c_str(), 1);
  if (o.monitors > 1) add_monitors(o);
  if (o.window_manager) {
    tavlo_core::Child::Options wo;
    wo.out = tavlo_core::Child::Output::Discard;
    s.wm = tavlo_core::Child::start({"openbox", "--sm-disable"}, wo, &error);
    if (!s.wm) ADD_FAILURE() << "cannot start openbox: " << error;
    // openbox takes over the root window asynchronously; give it a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  return s.display;
}

}  // namespace

std::string ensure_display(const DisplayOptions& options) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (server().display.empty()) start(options);
  return server().display;
}

}  // namespace vistrel_test
