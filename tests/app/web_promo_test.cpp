// The tools page inside the running window, from a local HTTP server: shown once
// per program version after the start (promo_seen stored), not at all when the
// server cannot be reached or refuses the marked address, opened again and closed
// from the Help menu; the page's shop wish and the menu's "Open the shop…" open the
// program's own shop address through the desktop opener (a recording stand-in first
// on PATH), and a shop address that is not https is refused. No real maker address
// is contacted: the defaults lie under vistrel.invalid and the page address comes
// from VISTREL_PROMO_URL.

#include <fstream>
#include <sstream>

#include "common/addresses.h"
#include "tests/app/app_fixture.h"
#include "tests/web/web_support.h"
#include "vistrel/notices/notices.h"
#include "vistrel/base/prefs.h"
#include "vistrel/base/version.h"
#include "web/vistrelweb.h"
#include "tests/support/modules.h"

namespace web_promo_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ToolsPage : public app_test::AppFixture {
 protected:
  void SetUp() override {
    vistrel_test::ensure_display();
    // The desktop opener's stand-in: records its arguments, one per line.
    bin_ = vistrel_test::temp_dir("promo-opener");
    vistrel_test::write_file(bin_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/opened\"\n");
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    alter_path_ = path ? path : "";
    ::setenv("PATH", (bin_.string() + ":" + alter_path_).c_str(), 1);
  }

  void TearDown() override {
    if (app_) {
      // The page's window goes while this App still takes the X server's focus
      // events about it, not the next test's App.
      if (!app_->shutting_down()) app_->notices().end_promo();
      web_test::wait([] { return web_test::kinder("vistrel-webview").empty(); });
      pump(300ms);
      app_->shutdown();
    }
    AppFixture::TearDown();
    ::setenv("PATH", alter_path_.c_str(), 1);
    ::unsetenv("VISTREL_PROMO_URL");
    std::error_code ec;
    fs::remove_all(bin_, ec);
  }

  // The App with the web module and the page at `url` (and `prefs_json`, from an
  // earlier start), revealed, its start-up question asked (the page machine exists
  // from then on).
  void start_with_promo(const std::string& url, std::optional<std::string> prefs_json = std::nullopt) {
    ::setenv("VISTREL_PROMO_URL", url.c_str(), 1);
    app_test::Start s;
    s.modules.web = vistrel_test::load_module(tavlo::WEB_MODULE);
    ASSERT_TRUE(s.modules.web) << "libvistrelweb.so not found beside the tests";
    s.prefs_json = std::move(prefs_json);
    start(s);
    ASSERT_TRUE(until_revealed());
    ASSERT_TRUE(pump_until([&] { return flow() != nullptr; })) << "the tools page was never asked for";
  }

  vistrelweb::PromoFlow* flow() { return vistrel::NoticesTestView::promo_flow(app().notices()); }
  bool done(std::chrono::milliseconds limit = 30s) {
    return pump_until([&] { return !flow()->running(); }, limit);
  }
  std::string seen() { return vistrel::pref_text(vistrel::load_prefs(config_dir() / "prefs.json"), "promo_seen", ""); }
  std::string status() { return app().context().status_line().cget("-text"); }
  std::string opened() { return vistrel_test::read_file(bin_ / "opened"); }
  void help(const char* entry) {
    ip().call(vistrel::MenuKeysTestView::menubar(app().menu_keys()).path + ".help", "invoke", entry);
  }

  fs::path bin_;
  std::string alter_path_;
};

// Shown at the first start of a version, its shop wish opens the program's own shop
// address (never one from the page), and the next start of the same version asks
// the server nothing; the Help menu shows it again and closes it.
TEST_F(ToolsPage, ShownOncePerVersionShopWishOpensTheOwnShop) {
  web_test::Server server;
  start_with_promo(server.url("/page?ch=message"));
  ASSERT_TRUE(done()) << "the page never ended";
  const std::string log = server.log();
  EXPECT_NE(log.find("HEAD /page?ch=message\n"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /page?ch=message&app=vistrel"), std::string::npos) << log;
  EXPECT_EQ(seen(), std::string(vistrel::APP_VERSION));
  EXPECT_EQ(opened(), vistrel_addresses::shop_url() + "\n");
  EXPECT_EQ(status(), "Opening the shop in your browser \u2026");
  EXPECT_TRUE(web_test::wait([] { return web_test::kinder("vistrel-webview").empty(); }));

  // The same version again: nothing asked at start-up.
  const std::string prefs = vistrel_test::read_file(config_dir() / "prefs.json");
  app_->shutdown();
  app_.reset();
  server.clear_log();
  start_with_promo(server.url("/page?ch=none"), prefs);
  EXPECT_FALSE(flow()->running());
  pump(300ms);
  EXPECT_EQ(server.log(), "") << "the page was asked for again at start-up";

  // The menu shows it all the same, and closes it.
  help("About these tools\u2026");
  EXPECT_EQ(status(), "Looking for the tools page \u2026");
  ASSERT_TRUE(pump_until([&] { return flow()->open(); })) << status();
  help("About these tools\u2026");
  EXPECT_EQ(status(), "The tools page is already open.");
  help("Close tools page");
  EXPECT_FALSE(flow()->running());
  EXPECT_TRUE(web_test::wait([] { return web_test::kinder("vistrel-webview").empty(); }));
}

struct Unseen {
  const char* name;
  bool server;  // a path on the local server, else a closed port
  const char* path;
};

class ToolsPageNotShown : public ToolsPage, public ::testing::WithParamInterface<Unseen> {};

// Unreachable, or the server refuses the marked address: nothing stored, nothing
// said at start-up; from the menu, the unreachable page is said.
TEST_P(ToolsPageNotShown, StoresNothing) {
  web_test::Server server;
  const std::string url = GetParam().server ? server.url(GetParam().path) : "http://127.0.0.1:9/closed";
  start_with_promo(url);
  ASSERT_TRUE(done()) << "the page never ended";
  EXPECT_EQ(seen(), "");
  EXPECT_NE(app().context().status_line().cget("-foreground"), std::string(vistrel::MARK)) << status();
  EXPECT_TRUE(web_test::wait([] { return web_test::kinder("vistrel-webview").empty(); }));
  if (!GetParam().server) {
    help("About these tools\u2026");
    ASSERT_TRUE(done());
    EXPECT_EQ(status().rfind("The tools page is not reachable: ", 0), 0u) << status();
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, ToolsPageNotShown,
                         ::testing::Values(Unseen{"unreachable", false, ""}, Unseen{"marker_refused", true, "/refuse"}),
                         [](const auto& p) { return std::string(p.param.name); });

// The question's answer is taken as soon as it is there, not at the main tick: with
// the tick stopped, the menu's unreachable page is still said.
TEST_F(ToolsPage, TheAnswerIsTakenWithoutWaitingForTheTick) {
  start_with_promo("http://127.0.0.1:9/closed");
  ASSERT_TRUE(done()) << "the page never ended";
  ip().after_cancel(vistrel::AppTestView::poll_job(app()));
  help("About these tools\u2026");
  ASSERT_TRUE(flow()->running());
  const bool ended = done();
  vistrel::AppTestView::tick(app());  // the tick again, for what follows
  ASSERT_TRUE(ended) << "the answer waited for a tick";
  EXPECT_EQ(status().rfind("The tools page is not reachable: ", 0), 0u) << status();
}

// The Help menu's shop: the program's address through the opener, one argument;
// an address that is not https is refused with a warning and nothing is opened.
TEST_F(ToolsPage, ShopFromTheMenuOnlyHttps) {
  app_test::Start s;
  s.modules.web = vistrel_test::load_module(tavlo::WEB_MODULE);
  ::setenv("VISTREL_PROMO_URL", "http://127.0.0.1:9/closed", 1);
  start(s);
  ASSERT_TRUE(until_revealed());
  help("Open the shop\u2026");
  EXPECT_EQ(opened(), vistrel_addresses::shop_url() + "\n");
  EXPECT_EQ(status(), "Opening the shop in your browser \u2026");
  for (const char* wrong : {"http://shop.vistrel.invalid/", "file:///etc/passwd"}) {
    vistrel::NoticesTestView::set_shop_address(app().notices(), wrong);
    help("Open the shop\u2026");
    EXPECT_EQ(status().rfind("Cannot open the shop", 0), 0u) << wrong << ": " << status();
    EXPECT_EQ(app().context().status_line().cget("-foreground"), std::string(vistrel::MARK));
  }
  EXPECT_EQ(opened(), vistrel_addresses::shop_url() + "\n") << "only the https address was opened";
}

}  // namespace
}  // namespace web_promo_test
