// The tools page against a local HTTP server: the reachability question, showing
// once per version, each channel of the page's wishes, the navigation-away rule,
// refused pages, and the shop's address rule.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/web/web_support.h"
#include "web/vistrelweb.h"

namespace {

using namespace web_test;
namespace vw = vistrelweb;
using Art = vw::PromoStep::Art;

// Ticks until the flow ends (a Show step after it started) and answers every step.
std::vector<vw::PromoStep> flow(vw::PromoFlow& a, std::vector<vw::PromoStep> steps) {
  // Each tick's steps are added to those requests() returned, and running() is asked after the
  // tick, so the steps of the tick that ends the flow are kept. When the 30 s run out, the steps
  // so far are returned and the caller's checks have to notice.
  wait(
      [&] {
        for (auto& s : a.tick()) steps.push_back(s);
        return !a.running();
      },
      30000ms);
  return steps;
}

// An empty `text` matches a step with whatever text, so hat() can't ask for an empty one; the Shop
// texts below are compared in a loop for that reason.
bool hat(const std::vector<vw::PromoStep>& steps, Art art, const std::string& text = "") {
  for (const auto& s : steps)
    if (s.art == art && (text.empty() || s.text == text)) return true;
  return false;
}

vw::PromoFlow::Settings settings(const std::string& url) {
  vw::PromoFlow::Settings e;
  e.url = url;
  e.app_version = "1.13.16 (2026-10-12a)";
  return e;
}

TEST(WebPromo, MarkerIsAddedOnceToTheQuery) {
  // The marker joins an existing query with "&" or starts one with "?". It goes before a "#",
  // because a fragment is not sent to the server.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"https://h/p.html", "https://h/p.html?app=vistrel"},
               {"https://h/p.html?x=1", "https://h/p.html?x=1&app=vistrel"},
               {"https://h/p.html?app=vistrel", "https://h/p.html?app=vistrel"},
               {"https://h/p.html#top", "https://h/p.html?app=vistrel#top"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(vw::with_id(c.in), c.out) << c.in;
}

TEST(WebPromo, AddressFromTheEnvironmentUnlessEmpty) {
  ::setenv("VISTREL_PROMO_URL", "", 1);
  // rfind with start 0 is a prefix test. A variable that is set but empty counts as unset and
  // gives the built-in address.
  EXPECT_EQ(vw::promo_url().rfind("https://vistrel.invalid/", 0), 0u);
  ::setenv("VISTREL_PROMO_URL", "http://127.0.0.1:9/x", 1);
  EXPECT_EQ(vw::promo_url(), "http://127.0.0.1:9/x");
  ::unsetenv("VISTREL_PROMO_URL");
}

TEST(WebPromo, ReachabilityHeadThenGetWithoutMarker) {
  Server server;
  EXPECT_EQ(vw::Promo(server.url("/page")).check(), std::make_pair(true, std::string()));
  // The whole log is compared, so this also shows that the check sends no marker.
  EXPECT_EQ(server.log(), "HEAD /page\n") << "HEAD alone when it answers";
  server.clear_log();
  EXPECT_TRUE(vw::Promo(server.url("/head405")).reachable()) << "GET saves a server that refuses HEAD";
  EXPECT_EQ(server.log(), "HEAD /head405\nGET /head405\n");
  auto [ja, reason] = vw::Promo(server.url("/missing")).check();
  EXPECT_FALSE(ja);
  EXPECT_EQ(reason, "server said 404");
  auto [ja2, reason2] = vw::Promo("http://127.0.0.1:9/closed", 1.0).check();
  EXPECT_FALSE(ja2);
  EXPECT_FALSE(reason2.empty());
  EXPECT_EQ(vw::Promo("").check().second, "no address set");
}

TEST(WebPromo, EachChannelDeliversItsWish) {
  vistrel_test::ensure_display();
  Server server;
  // `shop` tells whether the channel must end in a Shop step. "away" asks for it by navigating to
  // /elsewhere. "ende" only closes the page; "shapes" posts values that are no known wish and
  // "window" opens a new window, and both then close the page through the title after 1.5 s.
  struct Case {
    const char* ch;
    bool shop;
  } cases[] = {{"message", true}, {"variable", true}, {"title", true},  {"away", true},
               {"ende", false},   {"shapes", false},  {"window", false}};
  for (const auto& c : cases) {
    server.clear_log();
    vw::PromoFlow a(settings(server.url("/page?ch=") + c.ch));
    // false means the start-up request, true one from the menu; the text is the version last
    // shown, so "" means none was shown yet.
    auto steps = flow(a, a.requests(false, ""));
    EXPECT_EQ(hat(steps, Art::Shop), c.shop) << c.ch;
    EXPECT_TRUE(hat(steps, Art::Seen, "1.13.16 (2026-10-12a)")) << c.ch;
    EXPECT_TRUE(hat(steps, Art::Show)) << c.ch;
    EXPECT_FALSE(hat(steps, Art::Warn)) << c.ch << ": nothing is said at start-up";
    for (const auto& s : steps) {
      if (s.art == Art::Shop) {
        EXPECT_EQ(s.text, "") << "the page never hands over an address";
      }
    }
    const std::string log = server.log();
    EXPECT_NE(log.find("GET /page?ch=" + std::string(c.ch) + "&app=vistrel"), std::string::npos) << log;
    EXPECT_EQ(log.find("elsewhere"), std::string::npos) << "navigating away is stopped: " << log;
    // The flow can end before the web view's process does, so its end is waited for and no child
    // runs on into the next channel.
    EXPECT_TRUE(wait([] { return kinder("vistrel-webview").empty(); })) << c.ch;
  }
}

TEST(WebPromo, ShownOncePerVersionAndOnlyWhenReachable) {
  vistrel_test::ensure_display();
  Server server;
  // The "ende" page closes itself after 300 ms, so flow() comes to an end without a user.
  const auto e = settings(server.url("/page?ch=ende"));
  {
    vw::PromoFlow a(e);
    auto steps = a.requests(false, e.app_version);
    EXPECT_FALSE(a.running());
    EXPECT_TRUE(hat(steps, Art::Show));
    EXPECT_EQ(server.log(), "") << "the same version asks nothing at start-up";
    auto forced = flow(a, a.requests(true, e.app_version));
    EXPECT_TRUE(hat(forced, Art::Say, "Looking for the tools page \xE2\x80\xA6"));
    EXPECT_TRUE(hat(forced, Art::Seen)) << "the menu shows it again";
  }
  {
    auto off = e;
    off.at_start = false;
    vw::PromoFlow a(off);
    // requests() is called only when running() was false, so this covers the state before the
    // request and the next line the state after it.
    EXPECT_FALSE(a.running() || hat(a.requests(false, ""), Art::Seen));
    EXPECT_FALSE(a.running());
  }
  {
    vw::PromoFlow a(settings("http://127.0.0.1:9/closed"));
    // One flow object is asked twice for the same closed address: the start-up request stays
    // silent, the menu request warns.
    auto still = flow(a, a.requests(false, ""));
    EXPECT_FALSE(hat(still, Art::Warn) || hat(still, Art::Seen));
    auto loud = flow(a, a.requests(true, ""));
    bool warning = false;
    // The reason after the prefix varies, and hat() compares whole texts, so the beginning is
    // tested here.
    for (const auto& s : loud)
      warning |= s.art == Art::Warn && s.text.rfind("The tools page is not reachable: ", 0) == 0;
    EXPECT_TRUE(warning);
  }
  {
    vw::PromoFlow a(settings(""));
    EXPECT_TRUE(hat(a.requests(true, ""), Art::Warn, "No tools page address set."));
  }
}

TEST(WebPromo, RefusedMarkerShowsNothingAndStoresNothing) {
  vistrel_test::ensure_display();
  Server server;
  vw::PromoFlow a(settings(server.url("/refuse")));
  // /refuse answers 200 without the marker and 403 with it, so the reachability check passes and
  // only the page itself is refused.
  auto steps = flow(a, a.requests(false, ""));
  EXPECT_FALSE(hat(steps, Art::Seen)) << "a page the server refused counts as not shown";
  EXPECT_FALSE(hat(steps, Art::Shop));
  // Proves that the marked request was sent, so the absent Seen step comes from the refusal and
  // not from a flow that stopped earlier.
  EXPECT_NE(server.log().find("GET /refuse?app=vistrel"), std::string::npos) << server.log();
  EXPECT_TRUE(wait([] { return kinder("vistrel-webview").empty(); }));
}

TEST(WebPromo, MenuWhileOpenAndCloseFromTheMenu) {
  vistrel_test::ensure_display();
  Server server;
  // The "none" page sends no wish and stays open until end() is called.
  vw::PromoFlow a(settings(server.url("/page?ch=none")));
  a.requests(false, "");
  ASSERT_TRUE(wait([&] {
    a.tick();
    return a.open();
  }));
  EXPECT_TRUE(hat(a.requests(true, ""), Art::Say, "The tools page is already open."));
  ASSERT_TRUE(a.promo());
  // home() is the address without its query: "/page?ch=none" gives "/page".
  EXPECT_EQ(a.promo()->home(), server.url("/page"));
  auto zu = a.end();
  EXPECT_TRUE(hat(zu, Art::Show));
  EXPECT_FALSE(a.running());
  EXPECT_TRUE(wait([] { return kinder("vistrel-webview").empty(); }));
  EXPECT_TRUE(a.end().empty()) << "closing twice does nothing";
}

TEST(WebPromo, ShopOpensOnlyHttpsAddressesThroughTheOpener) {
  const fs::path dir = vistrel_test::temp_dir("web-shop");
  const fs::path opener = dir / "opener";
  // The script writes each argument on its own line. A shell that split the address at ";" or ran
  // "$(x)" would change what the last comparison reads.
  vistrel_test::write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/opened\"\n");
  fs::permissions(opener, fs::perms::owner_all);
  auto [ok, text] = vw::open_shop("https://vistrel.invalid/shop/?a=1;b=$(x)", opener.string());
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "Opening the shop in your browser \xE2\x80\xA6");
  for (const char* bad : {"http://vistrel.invalid/shop/", "file:///etc/passwd", "javascript:alert(1)", ""}) {
    auto [ok2, text2] = vw::open_shop(bad, opener.string());
    EXPECT_FALSE(ok2) << bad;
    EXPECT_EQ(text2.rfind("Cannot open the shop", 0), 0u) << text2;
  }
  std::ifstream f(dir / "opened");
  std::string line, all;
  while (std::getline(f, line)) all += line + "\n";
  EXPECT_EQ(all, "https://vistrel.invalid/shop/?a=1;b=$(x)\n") << "one argument, as given, only the https address";
  auto [ok3, text3] = vw::open_shop("https://vistrel.invalid/shop/", (dir / "no-such-opener").string());
  EXPECT_FALSE(ok3);
  EXPECT_EQ(text3.rfind("Cannot open the shop: ", 0), 0u) << text3;
}

}  // namespace
