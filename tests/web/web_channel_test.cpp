// The helper and its channel: requests and replies, events, the policies of the
// two kinds of view, and a helper that crashes, hangs or loses its host.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/web/web_support.h"
#include "web/channel.h"
#include "web/vistrelweb.h"

namespace {

using namespace web_test;
using vistrelweb::Json;
using vistrelweb::Channel;

// Runs a real helper process through Channel and checks what comes back over two paths: direct
// replies to requests, and events that arrive on their own and must be polled for. Each test
// brings up a display before its helper, since the helper opens a window on it. Polling consumes
// events, so the order of the waits matters within a test. The later tests kill or stop the
// helper, or kill its host, and watch process ids to see that nothing stays running.
std::unique_ptr<Channel> start(Channel::Art art = Channel::Art::Player, const std::string& home = "") {
  vistrel_test::ensure_display();
  Channel::Options o;
  o.art = art;
  o.home = home;
  std::string error;
  auto k = Channel::start(o, &error);
  // A failed start is only recorded here and the null pointer goes back, so callers assert on it
  // before they use it.
  EXPECT_TRUE(k) << error;
  return k;
}

// Collects events until one of kind `art` arrived (or the limit ran out).
std::optional<Channel::Event> wait_for(Channel& k, const std::string& art, std::vector<Channel::Event>* all = nullptr) {
  std::optional<Channel::Event> hits;
  wait([&] {
    for (auto& e : k.events()) {
      if (all) all->push_back(e);
      // Keeps the first match but still walks the whole batch. Events behind the match are
      // consumed with it, and a later call won't see them unless the caller passed `all`.
      if (!hits && e.art == art) hits = e;
    }
    return hits.has_value();
  });
  return hits;
}

TEST(WebChannel, RequestsRepliesAndEvents) {
  auto k = start();
  ASSERT_TRUE(k);
  EXPECT_NE(k->xid(), 0u);
  const fs::path dir = vistrel_test::temp_dir("web-chan");
  vistrel_test::write_file(dir / "t.html", "<html><head><title>Erster Titel</title></head><body>x</body></html>");
  ASSERT_TRUE(k->request(Json{{"op", "show"}}));
  auto load = k->request(Json{{"op", "load"}, {"uri", "file://" + (dir / "t.html").string()}});
  // The default is the failing value, so a reply without "ok" fails the test. Checks that expect a
  // refusal default to true for the same reason.
  ASSERT_TRUE(load && load->value("ok", false));
  auto title = wait_for(*k, "title");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->data.value("text", ""), "Erster Titel");

  // With a result: numbers, texts, nothing; a script that raises answers not ok.
  struct Case {
    const char* script;
    Json result;
  } cases[] = {{"1 + 1", 2.0}, {"'a' + 'b'", "ab"}, {"undefined", nullptr}, {"document.title", "Erster Titel"}};
  // The last case reads the title of the page loaded above, so these scripts have to run after the
  // wait for the title event.
  for (const auto& c : cases) {
    auto a = k->request(Json{{"op", "eval"}, {"want", true}, {"script", c.script}});
    ASSERT_TRUE(a) << c.script;
    EXPECT_EQ((*a)["result"], c.result) << c.script;
  }
  auto error = k->request(Json{{"op", "eval"}, {"want", true}, {"script", "throw new Error('nein')"}});
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->value("ok", true));
  // Without a result: answered at once; the effect shows in the next event.
  EXPECT_NE(k->send(Json{{"op", "eval"}, {"script", "document.title = 'Zweiter';"}}), 0);
  // Finds the new title only because the first wait already consumed the event for "Erster Titel".
  auto t2 = wait_for(*k, "title");
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->data.value("text", ""), "Zweiter");

  auto st = k->request(Json{{"op", "state"}});
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->value("visible", false));
  EXPECT_EQ(st->value("title", ""), "Zweiter");

  // A missing page is a load failure, an unknown request a refusal.
  k->request(Json{{"op", "load"}, {"uri", "file://" + (dir / "fehlt.html").string()}});
  // The reply to the load is ignored, because the failure of a missing file is reported as an
  // event.
  EXPECT_TRUE(wait_for(*k, "load-failed"));
  auto unknown = k->request(Json{{"op", "format-disk"}});
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->value("ok", true));
  EXPECT_TRUE(k->alive());
  const pid_t pid = k->pid();
  k->end();
  EXPECT_TRUE(wait([&] { return ended(pid); }));
}

TEST(WebChannel, PlayerViewStaysLocal) {
  Server server;
  auto k = start();
  ASSERT_TRUE(k);
  auto direct = k->request(Json{{"op", "load"}, {"uri", server.url("/page")}});
  ASSERT_TRUE(direct);
  EXPECT_FALSE(direct->value("ok", true)) << "the player view never loads a remote address";
  const fs::path dir = vistrel_test::temp_dir("web-local");
  // The local page loads normally and its own script navigates away 100 ms later, so this covers
  // navigation from inside a page, where the load above covers a direct request.
  vistrel_test::write_file(dir / "p.html", "<html><body><script>setTimeout(function(){ location.href = '" +
                                               server.url("/page") + "'; }, 100);</script></body></html>");
  k->request(Json{{"op", "load"}, {"uri", "file://" + (dir / "p.html").string()}});
  auto blocked = wait_for(*k, "blocked");
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->data.value("uri", ""), server.url("/page"));
  EXPECT_EQ(server.log(), "") << "nothing reached the server";
}

TEST(WebChannel, KilledHelperIsReportedOnceAndNothingBlocks) {
  auto k = start();
  ASSERT_TRUE(k);
  const pid_t pid = k->pid();
  ::kill(pid, SIGKILL);
  int messages = 0;
  wait([&] {
    for (auto& e : k->events()) messages += e.art == "stoerung";
    return messages > 0;
  });
  // Polls five more times after the first report, so a fault reported twice would raise the count
  // to 2.
  for (int i = 0; i < 5; ++i)
    for (auto& e : k->events()) messages += e.art == "stoerung";
  EXPECT_EQ(messages, 1);
  EXPECT_FALSE(k->alive());
  // 0 means nothing was sent; a send that goes out returns a nonzero value, as the other tests
  // check.
  EXPECT_EQ(k->send(Json{{"op", "ping"}}), 0);
  EXPECT_FALSE(k->request(Json{{"op", "ping"}}));
  // Checked without waiting: once the fault has been reported, the process must already count as
  // ended.
  EXPECT_TRUE(ended(pid));
}

TEST(WebChannel, StoppedHelperTimesOutIsEndedAndReportedOnce) {
  Channel::Options o;
  // A stopped process keeps its pipes open, so no end of file gives it away and only this deadline
  // can. 1.5 seconds keeps the test short.
  o.deadline = std::chrono::milliseconds(1500);
  vistrel_test::ensure_display();
  std::string error;
  auto k = Channel::start(o, &error);
  ASSERT_TRUE(k) << error;
  const pid_t pid = k->pid();
  ::kill(pid, SIGSTOP);
  // A request without waiting returns at once; the missing reply is noticed later.
  EXPECT_NE(k->send(Json{{"op", "ping"}}), 0);
  int messages = 0;
  EXPECT_TRUE(wait([&] {
    for (auto& e : k->events()) messages += e.art == "stoerung";
    return messages > 0;
  }));
  for (auto& e : k->events()) messages += e.art == "stoerung";
  EXPECT_EQ(messages, 1);
  // Ties the test to the wording of the fault, which tells a timeout from a helper that died.
  EXPECT_NE(k->fault().find("stopped answering"), std::string::npos) << k->fault();
  // A stopped process doesn't act on an ordinary termination signal until it is continued, but
  // SIGKILL ends it even then.
  EXPECT_TRUE(wait([&] { return ended(pid); })) << "the stopped helper is killed, not left behind";
  EXPECT_FALSE(k->request(Json{{"op", "ping"}})) << "a broken channel answers at once";
}

TEST(WebChannel, HelperDiesWithItsHost) {
  vistrel_test::ensure_display();
  const std::string helper = vistrelweb::helper_path();
  ASSERT_FALSE(helper.empty());
  // A stand-in host that starts the helper and is then killed without a word.
  const fs::path dir = vistrel_test::temp_dir("web-host");
  vistrel_test::write_file(dir / "host.py",
                           "import os, subprocess, sys\n"
                           "p = subprocess.Popen([sys.argv[1], '--parent=%d' % os.getpid(), '--mode=player'],\n"
                           "                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)\n"
                           "sys.stdout.write(p.stdout.readline().decode()); sys.stdout.write('%d\\n' % p.pid)\n"
                           "sys.stdout.flush(); sys.stdin.read()\n");
  tavlo_core::Child::Options co;
  // The script blocks reading its standard input. The pipe held here keeps that read waiting, so
  // the host is still running when it gets killed.
  co.pipe_stdin = true;
  auto host = tavlo_core::Child::start({"python3", (dir / "host.py").string(), helper}, co);
  ASSERT_TRUE(host);
  std::string ready, pid_text;
  // The first line is the helper's own greeting passed on by the script, so the long limit covers
  // the helper's startup. The process id follows in the same flush and needs less time.
  ASSERT_TRUE(host->read_line(ready, std::chrono::milliseconds(20000)));
  EXPECT_NE(ready.find("\"ready\""), std::string::npos) << ready;
  ASSERT_TRUE(host->read_line(pid_text, std::chrono::milliseconds(5000)));
  const pid_t helper_pid = std::atoi(pid_text.c_str());
  // atoi gives 0 for text that isn't a number, so this stops the test before it watches a
  // meaningless id.
  ASSERT_GT(helper_pid, 0);
  // Shows the helper was running before the kill; otherwise an early exit would pass as dying with
  // the host.
  EXPECT_FALSE(ended(helper_pid));
  ::kill(host->pid(), SIGKILL);
  host->wait(std::chrono::milliseconds(5000));
  EXPECT_TRUE(wait([&] { return ended(helper_pid); })) << "the helper outlived its host";
}

}  // namespace
