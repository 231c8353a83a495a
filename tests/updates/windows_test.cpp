// The update window, the message window and the answers of the check by hand,
// driven through Tk on a private X server, with update files behind file://
// addresses and a real opener child that writes down what it was asked to open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"
#include "tests/updates/test_servers.h"
#include "vistrel/notices/update_notices.h"

namespace {

namespace nu = norrick_updates;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Drives UpdateNotices from the outside: serve or make sets up an instance, a check is started,
// settle pumps Tk until it is through, and the tests then press buttons and look at three traces,
// namely the state file, opened.txt and the status texts in said.
class Windows : public ::testing::Test {
 protected:
  // Forcing lifts the twenty-hour rule, so a test can run several automatic checks in a row. Tests
  // of the rule itself unset it again.
  void SetUp() override {
    ::unsetenv("NORRICK_NO_UPDATE_CHECK");
    ::setenv("NORRICK_UPDATE_FORCE", "1", 1);
    // Tk connects to the display when the interpreter is created, so the display has to be there
    // first.
    vistrel_test::ensure_display();
    dir = vistrel_test::temp_dir("update-windows");
    ip = std::make_unique<tk::Interp>();
    // The fixed size of 800x600 is what the placement test calculates with.
    ip->call("wm", "geometry", ".", "800x600+100+50");
    ip->call("wm", "deiconify", ".");
    ip->pump_until([&] { return ip->call_int("winfo", "ismapped", ".") != 0; }, 5s);
    ip->pump(100ms);
  }
  // The notices hold a reference to the interpreter and must go before it.
  void TearDown() override {
    notices.reset();
    ip.reset();
    ::unsetenv("NORRICK_UPDATE_FORCE");
    fs::remove_all(dir);
  }

  // An update file at a file:// address; a fresh UpdateNotices for it.
  void serve(const json& doc) {
    // Each call makes a new UpdateNotices but keeps the config folder, so it acts like a restart
    // of the program with its remembered state.
    vistrel_test::write_file(dir / "update.json", doc.dump());
    make("file://" + (dir / "update.json").string());
  }
  void make(const std::string& url, const std::string& shop = "https://shop.vistrel.invalid",
            int fetch_limit_ms = nu::FETCH_LIMIT_MS, const std::string& ca_file = "") {
    // The old instance ends before its successor exists, so two never share the interpreter.
    // opened.txt is emptied as well, so what it holds later belongs to the new instance.
    notices.reset();
    vistrel_test::write_file(dir / "opened.txt", "");
    vistrel::UpdateNotices::Settings s;
    s.version = "1.13.16";
    s.url = url;
    s.shop_url = shop;
    s.state_dir = (dir / "config").string();
    s.fetch_limit_ms = fetch_limit_ms;
    s.ca_file = ca_file;
    // After sh -c and the script, the next argument becomes $0, here the path of opened.txt, and
    // the address added behind it becomes $1. Each opened address thus ends up as one line of the
    // file, and it is passed as an argument, not as part of the script.
    s.opener = {"/bin/sh", "-c", "printf '%s\\n' \"$1\" >> \"$0\"", (dir / "opened.txt").string()};
    notices = std::make_unique<vistrel::UpdateNotices>(
        *ip, [this](const std::string& text, bool) { said.push_back(text); }, api(), s);
  }
  static const nu::Api* api() { return static_cast<const nu::Api*>(vistrel_module_norrick_updates()->api); }

  // Waits until the checks are done, then answers the open windows.
  std::vector<vistrel::UpdateNotices::WindowView> settle() {
    // The check ends before its windows are fully drawn, so a short pump follows. A check still
    // busy after 20 seconds fails the test here.
    EXPECT_TRUE(ip->pump_until([&] { return !notices->busy(); }, 20s));
    ip->pump(50ms);
    return notices->windows_for_test();
  }
  // Gives up after 20 seconds and returns what is there, so callers have to check the size
  // themselves.
  std::vector<vistrel::UpdateNotices::WindowView> wait_windows(std::size_t n) {
    ip->pump_until([&] { return notices->windows_for_test().size() >= n; }, 20s);
    return notices->windows_for_test();
  }
  std::string text(const std::string& label) { return ip->call(label, "cget", "-text"); }
  std::vector<std::string> button_texts(const vistrel::UpdateNotices::WindowView& w) {
    std::vector<std::string> t;
    for (const auto& b : w.buttons) t.push_back(b.text());
    return t;
  }
  // The release alone triggers a button; the position 5, 5 lies inside it.
  void click(const tk::Pill& p) {
    ip->call("event", "generate", p.path, "<ButtonRelease-1>", "-x", 5, "-y", 5);
    ip->pump(30ms);
  }
  // Tk delivers key events to the window with the focus, so the focus is forced there first.
  // keysym is an event pattern such as "<Return>".
  void key(const std::string& path, const char* keysym) {
    ip->call("focus", "-force", path);
    ip->call("event", "generate", path, keysym);
    ip->pump(30ms);
  }
  // The opener is a separate process and writes a little later, hence the wait of up to 3 seconds.
  // An empty result means nothing was opened in that time.
  std::string opened() {
    ip->pump_until([&] { return !vistrel_test::read_file(dir / "opened.txt").empty(); }, 3s);
    return vistrel_test::read_file(dir / "opened.txt");
  }
  // Parsing throws when the file is missing or damaged, so a test that uses this also requires a
  // valid file.
  json state() { return json::parse(vistrel_test::read_file(dir / "config" / "update_state.json")); }
  bool has_state() { return fs::exists(dir / "config" / "update_state.json"); }

  fs::path dir;
  std::unique_ptr<tk::Interp> ip;
  // Declared after ip, so it is destroyed before it even without TearDown.
  std::unique_ptr<vistrel::UpdateNotices> notices;
  std::vector<std::string> said;
};

// Follows one answer through both windows. Notes and text have 1000 letters each and must show up
// cut to 400 and 600.
TEST_F(Windows, NewerVersionShowsTheUpdateWindowThenTheMessage) {
  serve({{"version", "1.14.0 (2026-11-02)"},
         {"date", "2026-11-02"},
         {"notes", std::string(1000, 'n')},
         {"url", "https://vistrel.invalid/download"},
         {"message",
          {{"id", "m1"},
           {"title", "Hello"},
           {"text", std::string(1000, 't')},
           {"url", "https://vistrel.invalid/m"},
           {"url_label", "Read"}}}});
  notices->start_auto_check(0);
  auto w = settle();
  ASSERT_EQ(w.size(), 1u);  // the message waits for the update window
  EXPECT_EQ(w[0].title, "Update available");
  EXPECT_EQ(ip->call("wm", "title", w[0].path), "Update available");
  EXPECT_EQ(text(w[0].heading), "Vistrel 1.14.0 is available");
  EXPECT_EQ(text(w[0].body), "You have 1.13.16. Released 2026-11-02.\n\n" + std::string(400, 'n'));
  EXPECT_EQ(button_texts(w[0]), (std::vector<std::string>{"Download…", "Skip This Version", "Later"}));
  // Right to left: the first given stands rightmost, 8 px between them.
  const auto x = [&](const tk::Pill& p) { return ip->call_int("winfo", "x", p.path); };
  // The right edge of a button, so that the gap to its right neighbour can be measured.
  const auto right = [&](const tk::Pill& p) { return x(p) + ip->call_int("winfo", "width", p.path); };
  EXPECT_GT(x(w[0].buttons[0]), x(w[0].buttons[1]));
  EXPECT_GT(x(w[0].buttons[1]), x(w[0].buttons[2]));
  EXPECT_EQ(x(w[0].buttons[0]) - right(w[0].buttons[1]), 8);
  // Fixed in both directions, and tied to the main window by the line below.
  EXPECT_EQ(ip->call("wm", "resizable", w[0].path), "0 0");
  EXPECT_EQ(ip->call("wm", "transient", w[0].path), ".");
  // The time is written by the finished check itself, before any button is pressed.
  EXPECT_NE(state()["last_check"].get<double>(), 0);

  click(w[0].buttons[2]);  // Later
  EXPECT_FALSE(ip->exists(w[0].path));
  auto m = wait_windows(1);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].title, "Vistrel");
  EXPECT_EQ(text(m[0].heading), "Hello");
  EXPECT_EQ(text(m[0].body), std::string(600, 't'));
  EXPECT_EQ(button_texts(m[0]), (std::vector<std::string>{"Read", "Close"}));
  EXPECT_EQ(state()["seen_messages"], json::array({"m1"}));  // marked before it shows
  key(m[0].path, "<Return>");                                // the first button: the link
  EXPECT_EQ(opened(), "https://vistrel.invalid/m\n");
  EXPECT_TRUE(notices->windows_for_test().empty());

  // Next start: the message has been seen; the update is offered again.
  notices->start_auto_check(0);
  w = settle();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].title, "Update available");
  key(w[0].path, "<Escape>");  // the last button: Later
  // Closing the update window brings up no message this time, since m1 is among the seen ids.
  EXPECT_TRUE(settle().empty());
}

TEST_F(Windows, DownloadOpensHttpsOnlyElseTheShopElseNothing) {
  struct Case {
    const char* url;
    const char* shop;
    std::string want;
  };
  // An empty want means that nothing may be opened. The last case shows that neither a file
  // address nor a script address reaches the opener, whichever of the two places it comes from.
  const Case cases[] = {
      {"https://vistrel.invalid/dl", "https://shop.vistrel.invalid", "https://vistrel.invalid/dl\n"},
      {"http://vistrel.invalid/dl", "https://shop.vistrel.invalid", "https://shop.vistrel.invalid\n"},
      {"http://vistrel.invalid/dl", "http://shop.vistrel.invalid", ""},
      {"file:///bin/sh", "javascript:alert(1)", ""},
  };
  for (const auto& c : cases) {
    vistrel_test::write_file(dir / "update.json", json{{"version", "1.14.0"}, {"url", c.url}}.dump());
    make("file://" + (dir / "update.json").string(), c.shop);
    notices->start_auto_check(0);
    auto w = settle();
    ASSERT_EQ(w.size(), 1u) << c.url;
    click(w[0].buttons[0]);  // Download…
    EXPECT_TRUE(notices->windows_for_test().empty()) << c.url;
    if (c.want.empty()) {
      // That nothing happens can be shown just by waiting: 300 ms give an opener started by
      // mistake the time to write its line.
      ip->pump(300ms);
      EXPECT_EQ(vistrel_test::read_file(dir / "opened.txt"), "") << c.url;
    } else {
      EXPECT_EQ(opened(), c.want) << c.url;
    }
  }
}

TEST_F(Windows, SkipThisVersionHoldsForThatVersionOnly) {
  serve({{"version", "1.14.0"}});
  notices->start_auto_check(0);
  auto w = settle();
  ASSERT_EQ(w.size(), 1u);
  // The second button skips. It closes the window and writes the version to the state file.
  click(w[0].buttons[1]);
  EXPECT_FALSE(ip->exists(w[0].path));
  w[0].buttons[0].invoke();  // a later press of the closed window counts for nothing
  ip->pump(300ms);
  EXPECT_EQ(vistrel_test::read_file(dir / "opened.txt"), "");
  EXPECT_EQ(state()["skip_version"], "1.14.0");

  notices->start_auto_check(0);
  EXPECT_TRUE(settle().empty());  // 1.14.0 stays silent

  notices->check_now();  // by hand it is offered all the same
  w = settle();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(text(w[0].heading), "Vistrel 1.14.0 is available");
  click(w[0].buttons[2]);

  // The state folder is kept, so 1.14.0 is still skipped when the newer 1.14.1 is served.
  serve({{"version", "1.14.1"}});
  notices->start_auto_check(0);
  w = settle();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(text(w[0].heading), "Vistrel 1.14.1 is available");
  // wm protocol without a command returns the one that is bound, and the outer call runs it as the
  // window manager's close would.
  ip->call(ip->call("wm", "protocol", w[0].path, "WM_DELETE_WINDOW"));  // the close box
  EXPECT_TRUE(notices->windows_for_test().empty());
  // Closing the window is not skipping: the entry is still the earlier 1.14.0, not 1.14.1.
  EXPECT_EQ(state()["skip_version"], "1.14.0");
}

TEST_F(Windows, QuietCasesOfTheAutomaticCheck) {
  struct Case {
    const char* what;
    std::string body;
  };
  // Three kinds of silence: versions that are not newer, answers that cannot be used and messages
  // that are not due. The date 2000-01-01 is used because the window code reads the real clock,
  // unlike the rule tests with their fixed day.
  const Case cases[] = {
      {"same version", json{{"version", "1.13.16"}}.dump()},
      {"older version", json{{"version", "1.13.2"}}.dump()},
      {"no version", "{}"},
      {"malformed", "{\"version\": "},
      {"not an object", "[\"1.14.0\"]"},
      {"message seen before", json{{"message", {{"id", "old"}, {"title", "T"}}}}.dump()},
      {"message until yesterday", json{{"message", {{"id", "y"}, {"title", "T"}, {"until", "2000-01-01"}}}}.dump()},
      {"message without a title", json{{"message", {{"id", "t"}, {"title", ""}}}}.dump()},
      {"message below the own version", json{{"message", {{"id", "b"}, {"title", "T"}, {"below", "1.13.16"}}}}.dump()},
  };
  // Puts "old" among the seen ids before the loop, so its message counts as shown.
  ASSERT_EQ(nu::record_seen((dir / "config").string(), "old"), "");
  for (const auto& c : cases) {
    vistrel_test::write_file(dir / "update.json", c.body);
    make("file://" + (dir / "update.json").string());
    notices->start_auto_check(0);
    EXPECT_TRUE(settle().empty()) << c.what;
  }
  // The messages held back were not marked as seen, so they could still come once they are due.
  EXPECT_EQ(state()["seen_messages"], json::array({"old"}));

  // Offline: nothing shown and "last_check" not written, so the next start tries again.
  fs::remove_all(dir / "config");
  make("file://" + (dir / "nowhere.json").string());
  notices->start_auto_check(0);
  EXPECT_TRUE(settle().empty());
  EXPECT_FALSE(has_state());
}

// The http address is dropped while parsing, which leaves no link and so just the OK button. The
// id is stored trimmed, and the second check compares with that form.
TEST_F(Windows, MessageWithoutLinkHasOneButtonAndComesOnce) {
  serve({{"message", {{"id", " m2 "}, {"title", "Note"}, {"text", "Body"}, {"url", "http://vistrel.invalid/m"}}}});
  notices->start_auto_check(0);
  auto w = settle();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(button_texts(w[0]), std::vector<std::string>{"OK"});
  key(w[0].path, "<Return>");
  EXPECT_TRUE(notices->windows_for_test().empty());
  EXPECT_EQ(state()["seen_messages"], json::array({"m2"}));
  notices->start_auto_check(0);
  EXPECT_TRUE(settle().empty());
}

TEST_F(Windows, CheckByHandAlwaysAnswers) {
  ::unsetenv("NORRICK_UPDATE_FORCE");
  ::setenv("NORRICK_NO_UPDATE_CHECK", "1", 1);  // switches off the automatic check only
  make("file://" + (dir / "nowhere.json").string());
  notices->start_auto_check(0);
  // The decision falls inside start_auto_check, so no pumping is needed before looking.
  EXPECT_FALSE(notices->busy());
  notices->check_now();
  auto w = settle();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].title, "Check for Updates");
  EXPECT_EQ(text(w[0].heading), "Could not reach the update server.");
  EXPECT_EQ(text(w[0].body),
            "You are running 1.13.16.\nThe latest version is always listed at\nhttps://shop.vistrel.invalid");
  EXPECT_EQ(button_texts(w[0]), std::vector<std::string>{"OK"});
  key(w[0].path, "<Escape>");
  // A failed check by hand records no time either.
  EXPECT_FALSE(has_state());

  // The message would be due in an automatic check, so its absence comes from checking by hand.
  serve({{"version", "1.13.16"}, {"message", {{"id", "m3"}, {"title", "T"}}}});
  notices->check_now();
  w = settle();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(text(w[0].heading), "You are up to date.");
  EXPECT_EQ(text(w[0].body), "Vistrel 1.13.16");
  EXPECT_FALSE(state().contains("seen_messages"));  // messages are not shown by hand
  EXPECT_TRUE(state().contains("last_check"));
  key(w[0].path, "<Return>");

  // The file is readable, but without a version there is nothing to compare, and the answer is the
  // same as for no connection.
  serve({{"date", "2026-11-02"}});  // an object without a version
  notices->check_now();
  w = settle();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(text(w[0].heading), "Could not reach the update server.");
  ::unsetenv("NORRICK_NO_UPDATE_CHECK");
}

// A port on 127.0.0.1 where nothing listens (bound for a moment, then closed).
int closed_port() {
  // a is zeroed, so the port asked for is 0 and the system picks one. Once the socket is closed, a
  // connection there is refused at once and the test need not wait for a time limit. 0 is returned
  // when any step fails.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

// "Checking for updates…" gives way to the check's result in the status line,
// whether a real server answers, fails or is not there at all.
TEST_F(Windows, CheckByHandLeavesItsResultInTheStatusLine) {
  vistrel_test::TestServers servers(dir / "servers");
  ASSERT_TRUE(servers.ok());
  servers.put("same.json", json{{"version", "1.13.16"}}.dump());
  servers.put("newer.json", json{{"version", "1.14.0"}}.dump());
  const int nobody = closed_port();
  ASSERT_GT(nobody, 0);
  // The status 500 case sends the same good body as the first one, so the status alone makes it a
  // failure.
  const std::pair<std::string, std::string> cases[] = {
      {servers.https("/files/same.json"), "You are up to date."},
      {servers.https("/files/newer.json"), "Vistrel 1.14.0 is available."},
      {servers.https("/status/500/same.json"), "Could not reach the update server."},
      {"https://127.0.0.1:" + std::to_string(nobody) + "/vistrel.json", "Could not reach the update server."},
  };
  for (const auto& [url, result] : cases) {
    SCOPED_TRACE(url);
    // The server's certificate is signed by the test authority. Without its file the TLS check
    // would fail, and the good cases would look like an unreachable server.
    make(url, "https://shop.vistrel.invalid", nu::FETCH_LIMIT_MS, servers.ca_file());
    said.clear();
    notices->check_now();
    // The first text has to be there as soon as check_now returns, before any pumping.
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front(), "Checking for updates\u2026");
    EXPECT_EQ(settle().size(), 1u);  // the window answers as before
    EXPECT_EQ(said.back(), result);
  }
}

TEST_F(Windows, DamagedStateFileIsReportedAndTheCheckGoesOn) {
  // The broken text still contains a skip of 1.14.0. Using that fragment would hide the update, so
  // the window below shows that nothing of it is used.
  vistrel_test::write_file(dir / "config" / "update_state.json", "{\"skip_version\": \"1.14.0\", oops");
  serve({{"version", "1.14.0"}});
  // Capturing begins before the check and ends before the assertions, so their own output is not
  // swallowed.
  testing::internal::CaptureStderr();
  notices->start_auto_check(0);
  auto w = settle();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("update_state.json': not a JSON object"), std::string::npos) << err;
  ASSERT_EQ(w.size(), 1u);  // the damaged file counts as empty: nothing skipped
  EXPECT_TRUE(state().contains("last_check"));
}

TEST_F(Windows, TwentyHourRuleWithoutForce) {
  ::unsetenv("NORRICK_UPDATE_FORCE");
  serve({{"version", "1.14.0"}});
  // Seconds since the epoch as a double, the unit that last_check is stored in. The offsets of 19
  // and 21 hours keep an hour's distance from the limit, so the running time of the test does not
  // matter.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_EQ(nu::record_check((dir / "config").string(), now - 19 * 3600), "");
  notices->start_auto_check(0);
  // Too soon is settled at once: no worker starts.
  EXPECT_FALSE(notices->busy());
  EXPECT_TRUE(settle().empty());
  ASSERT_EQ(nu::record_check((dir / "config").string(), now - 21 * 3600), "");
  notices->start_auto_check(0);
  EXPECT_EQ(settle().size(), 1u);
}

TEST_F(Windows, PlacedOverTheMainWindowOrAtTheFallback) {
  serve({{"version", "1.14.0"}});
  notices->start_auto_check(0);
  auto w = settle();
  ASSERT_EQ(w.size(), 1u);
  // Lets Tk carry out pending layout work, as the sizes and positions read below would otherwise
  // be out of date.
  ip->update_idletasks();
  const long long width = ip->call_int("winfo", "width", w[0].path);
  const long long main_x = ip->call_int("winfo", "rootx", "."), main_y = ip->call_int("winfo", "rooty", ".");
  // The window sits 90 px below the top of the main window and centred across it: at a width of
  // 400 it would start (800 - 400) / 2 = 200 px from the left edge. One pixel of tolerance covers
  // rounding.
  EXPECT_EQ(ip->call_int("winfo", "rooty", w[0].path), main_y + 90);
  EXPECT_NEAR(ip->call_int("winfo", "rootx", w[0].path), main_x + (800 - width) / 2, 1);
  EXPECT_EQ(ip->call("focus"), w[0].path);
  click(w[0].buttons[2]);

  ip->call("wm", "withdraw", ".");  // position cannot be read
  ip->pump(100ms);
  notices->check_now();
  w = settle();
  ASSERT_EQ(w.size(), 1u);
  // The geometry reads as width x height+x+y, so the part from the first plus sign is the position
  // alone.
  EXPECT_EQ(ip->call("wm", "geometry", w[0].path).substr(ip->call("wm", "geometry", w[0].path).find('+')), "+200+200");
}

TEST_F(Windows, ServerThatNeverAnswersShowsNothingAtItsTimeLimit) {
  vistrel_test::SilentPort silent;
  // The connection succeeds, but the TLS greeting is never answered. The limit of 1000 ms replaces
  // the usual 8000 to keep the test short.
  make("https://127.0.0.1:" + std::to_string(silent.port()) + "/vistrel.json", "https://shop.vistrel.invalid", 1000);
  notices->start_auto_check(0);
  EXPECT_TRUE(settle().empty());
  EXPECT_FALSE(has_state());
  notices->check_now();  // by hand: the answer that it could not be reached
  auto w = settle();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(text(w[0].heading), "Could not reach the update server.");
}

TEST_F(Windows, TheOutcomeIsTakenWhenTheWorkerIsThroughNotAtTheNextLook) {
  serve({{"version", "1.13.16"}});
  notices->check_now();
  // The periodic look stops: only the worker's news can bring the answer.
  ip->after_cancel(notices->poll_job_for_test());
  ASSERT_TRUE(ip->pump_until([&] { return !notices->busy(); }, 20s)) << "the outcome waited for a look";
  const auto w = wait_windows(1);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(text(w[0].heading), "You are up to date.");
  key(w[0].path, "<Return>");
}

TEST_F(Windows, ShutdownDuringACheckLeavesNothingBehind) {
  vistrel_test::SilentPort silent;
  // Counted after SetUp, so threads of the running interpreter are part of the figure and just the
  // worker of the check makes a difference.
  const int before = vistrel_test::thread_count();
  make("https://127.0.0.1:" + std::to_string(silent.port()) + "/vistrel.json");
  notices->check_now();
  // Gives the worker time to get into its wait, so that shutdown meets a check under way.
  ip->pump(300ms);
  EXPECT_TRUE(notices->busy());
  const auto t0 = std::chrono::steady_clock::now();
  notices->shutdown();
  // Being faster than the fetch limit shows that shutdown breaks the fetch off and does not wait
  // for it to run out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(nu::FETCH_LIMIT_MS));
  EXPECT_FALSE(notices->busy());
  // The worker is already gone when shutdown returns, not at some later time.
  EXPECT_EQ(vistrel_test::thread_count(), before);
  ip->pump(400ms);  // no late completion
  EXPECT_TRUE(notices->windows_for_test().empty());
  notices->shutdown();  // twice is harmless
}

TEST_F(Windows, WithoutTheModuleNothingStartsAndTheMenuSaysSo) {
  vistrel::UpdateNotices::Settings s;
  s.version = "1.13.16";
  s.url = "file:///nowhere.json";
  s.state_dir = (dir / "config").string();
  // Built here and not through make, which would pass the real module; the null pointer stands for
  // a module that is not there.
  notices = std::make_unique<vistrel::UpdateNotices>(
      *ip, [this](const std::string& text, bool) { said.push_back(text); }, nullptr, s);
  notices->start_auto_check(0);
  notices->check_now();
  EXPECT_FALSE(notices->busy());
  // One text from two calls: the automatic check stays silent and the one by hand explains itself.
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("not available"), std::string::npos);
}

}  // namespace
