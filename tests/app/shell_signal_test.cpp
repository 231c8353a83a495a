// The real program under a private X server: interrupt, terminate and hang-up end
// it with status 0, preferences saved, no child left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/process.h"
#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"
#include "vistrel/shell/prefs.h"

namespace {

namespace fs = std::filesystem;

// True once a viewable window with this title exists on the display.
bool window_shown(const std::string& title) {
  tavlo_core::RunOptions o;
  o.limit = std::chrono::seconds(10);
  auto r = tavlo_core::run({"xdotool", "search", "--onlyvisible", "--name", title}, o);
  return r.ok() && !r.out.empty();
}

TEST(Program, SignalsEndItOrderly) {
  vistrel_test::ensure_display();
  const char* bin = std::getenv("VISTREL_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    fs::path home = vistrel_test::temp_dir("signal-home");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    fs::path media = home / "media [x] $y";
    fs::create_directories(media);
    std::string error;
    auto child = tavlo_core::Child::start({(fs::path(bin) / "vistrel").string(), media.string()},
                                          {.out = tavlo_core::Child::Output::Pipe,
                                           .err = tavlo_core::Child::Output::Pipe, .search_path = false},
                                          &error);
    ASSERT_TRUE(child) << error;
    // The window is revealed only after the App has installed its guards.
    bool shown = false;
    for (int i = 0; i < 300 && !shown && !child->poll(); ++i) {
      shown = window_shown("Vistrel \u00B7 v");
      if (!shown) ::usleep(100 * 1000);
    }
    ASSERT_TRUE(shown) << "the window never appeared";
    ASSERT_EQ(::kill(child->pid(), sig), 0);
    auto status = child->wait(std::chrono::seconds(20));
    std::string err = child->read_all_stderr();
    ASSERT_TRUE(status) << "still running after the signal\n" << err;
    EXPECT_EQ(*status, 0) << err;
    EXPECT_NE(err.find("\nSignal " + std::to_string(sig) + " \u2014 Vistrel is shutting down.\n"),
              std::string::npos)
        << err;
    vistrel::Prefs p = vistrel::load_prefs(home / ".config" / "Vistrel" / "prefs.json");
    EXPECT_TRUE(fs::exists(home / ".config" / "Vistrel" / "prefs.json")) << "saved on the way out";
    EXPECT_EQ(p["last_folder"], media.string()) << "the command-line folder was entered";
  }
}

}  // namespace
