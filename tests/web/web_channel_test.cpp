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
using vistrelweb::Kanal;

std::unique_ptr<Kanal> starten(Kanal::Art art = Kanal::Art::Player, const std::string& heimat = "") {
  vistrel_test::ensure_display();
  Kanal::Optionen o;
  o.art = art;
  o.heimat = heimat;
  std::string fehler;
  auto k = Kanal::starten(o, &fehler);
  EXPECT_TRUE(k) << fehler;
  return k;
}

// Collects events until one of kind `art` arrived (or the limit ran out).
std::optional<Kanal::Ereignis> warte_auf(Kanal& k, const std::string& art, std::vector<Kanal::Ereignis>* alle = nullptr) {
  std::optional<Kanal::Ereignis> treffer;
  warten([&] {
    for (auto& e : k.ereignisse()) {
      if (alle) alle->push_back(e);
      if (!treffer && e.art == art) treffer = e;
    }
    return treffer.has_value();
  });
  return treffer;
}

TEST(WebChannel, RequestsRepliesAndEvents) {
  auto k = starten();
  ASSERT_TRUE(k);
  EXPECT_NE(k->xid(), 0u);
  const fs::path dir = vistrel_test::temp_dir("web-chan");
  vistrel_test::write_file(dir / "t.html", "<html><head><title>Erster Titel</title></head><body>x</body></html>");
  ASSERT_TRUE(k->anfrage(Json{{"op", "show"}}));
  auto load = k->anfrage(Json{{"op", "load"}, {"uri", "file://" + (dir / "t.html").string()}});
  ASSERT_TRUE(load && load->value("ok", false));
  auto titel = warte_auf(*k, "title");
  ASSERT_TRUE(titel);
  EXPECT_EQ(titel->daten.value("text", ""), "Erster Titel");

  // With a result: numbers, texts, nothing; a script that raises answers not ok.
  struct Case {
    const char* script;
    Json result;
  } cases[] = {{"1 + 1", 2.0}, {"'a' + 'b'", "ab"}, {"undefined", nullptr}, {"document.title", "Erster Titel"}};
  for (const auto& c : cases) {
    auto a = k->anfrage(Json{{"op", "eval"}, {"want", true}, {"script", c.script}});
    ASSERT_TRUE(a) << c.script;
    EXPECT_EQ((*a)["result"], c.result) << c.script;
  }
  auto fehler = k->anfrage(Json{{"op", "eval"}, {"want", true}, {"script", "throw new Error('nein')"}});
  ASSERT_TRUE(fehler);
  EXPECT_FALSE(fehler->value("ok", true));
  // Without a result: answered at once; the effect shows in the next event.
  EXPECT_NE(k->senden(Json{{"op", "eval"}, {"script", "document.title = 'Zweiter';"}}), 0);
  auto t2 = warte_auf(*k, "title");
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->daten.value("text", ""), "Zweiter");

  auto st = k->anfrage(Json{{"op", "state"}});
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->value("visible", false));
  EXPECT_EQ(st->value("title", ""), "Zweiter");

  // A missing page is a load failure, an unknown request a refusal.
  k->anfrage(Json{{"op", "load"}, {"uri", "file://" + (dir / "fehlt.html").string()}});
  EXPECT_TRUE(warte_auf(*k, "load-failed"));
  auto unbekannt = k->anfrage(Json{{"op", "format-disk"}});
  ASSERT_TRUE(unbekannt);
  EXPECT_FALSE(unbekannt->value("ok", true));
  EXPECT_TRUE(k->lebt());
  const pid_t pid = k->pid();
  k->beenden();
  EXPECT_TRUE(warten([&] { return beendet(pid); }));
}

TEST(WebChannel, PlayerViewStaysLocal) {
  Server server;
  auto k = starten();
  ASSERT_TRUE(k);
  auto direkt = k->anfrage(Json{{"op", "load"}, {"uri", server.url("/page")}});
  ASSERT_TRUE(direkt);
  EXPECT_FALSE(direkt->value("ok", true)) << "the player view never loads a remote address";
  const fs::path dir = vistrel_test::temp_dir("web-local");
  vistrel_test::write_file(dir / "p.html", "<html><body><script>setTimeout(function(){ location.href = '" +
                                               server.url("/page") + "'; }, 100);</script></body></html>");
  k->anfrage(Json{{"op", "load"}, {"uri", "file://" + (dir / "p.html").string()}});
  auto blockiert = warte_auf(*k, "blocked");
  ASSERT_TRUE(blockiert);
  EXPECT_EQ(blockiert->daten.value("uri", ""), server.url("/page"));
  EXPECT_EQ(server.log(), "") << "nothing reached the server";
}

TEST(WebChannel, KilledHelperIsReportedOnceAndNothingBlocks) {
  auto k = starten();
  ASSERT_TRUE(k);
  const pid_t pid = k->pid();
  ::kill(pid, SIGKILL);
  int meldungen = 0;
  warten([&] {
    for (auto& e : k->ereignisse()) meldungen += e.art == "stoerung";
    return meldungen > 0;
  });
  for (int i = 0; i < 5; ++i)
    for (auto& e : k->ereignisse()) meldungen += e.art == "stoerung";
  EXPECT_EQ(meldungen, 1);
  EXPECT_FALSE(k->lebt());
  EXPECT_EQ(k->senden(Json{{"op", "ping"}}), 0);
  EXPECT_FALSE(k->anfrage(Json{{"op", "ping"}}));
  EXPECT_TRUE(beendet(pid));
}

TEST(WebChannel, StoppedHelperTimesOutIsEndedAndReportedOnce) {
  Kanal::Optionen o;
  o.frist = std::chrono::milliseconds(1500);
  vistrel_test::ensure_display();
  std::string fehler;
  auto k = Kanal::starten(o, &fehler);
  ASSERT_TRUE(k) << fehler;
  const pid_t pid = k->pid();
  ::kill(pid, SIGSTOP);
  // A request without waiting returns at once; the missing reply is noticed later.
  EXPECT_NE(k->senden(Json{{"op", "ping"}}), 0);
  int meldungen = 0;
  EXPECT_TRUE(warten([&] {
    for (auto& e : k->ereignisse()) meldungen += e.art == "stoerung";
    return meldungen > 0;
  }));
  for (auto& e : k->ereignisse()) meldungen += e.art == "stoerung";
  EXPECT_EQ(meldungen, 1);
  EXPECT_NE(k->stoerung().find("stopped answering"), std::string::npos) << k->stoerung();
  EXPECT_TRUE(warten([&] { return beendet(pid); })) << "the stopped helper is killed, not left behind";
  EXPECT_FALSE(k->anfrage(Json{{"op", "ping"}})) << "a broken channel answers at once";
}

TEST(WebChannel, HelperDiesWithItsHost) {
  vistrel_test::ensure_display();
  const std::string helfer = vistrelweb::helfer_pfad();
  ASSERT_FALSE(helfer.empty());
  // A stand-in host that starts the helper and is then killed without a word.
  const fs::path dir = vistrel_test::temp_dir("web-host");
  vistrel_test::write_file(dir / "host.py",
                           "import os, subprocess, sys\n"
                           "p = subprocess.Popen([sys.argv[1], '--parent=%d' % os.getpid(), '--mode=player'],\n"
                           "                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)\n"
                           "sys.stdout.write(p.stdout.readline().decode()); sys.stdout.write('%d\\n' % p.pid)\n"
                           "sys.stdout.flush(); sys.stdin.read()\n");
  tavlo_core::Child::Options co;
  co.pipe_stdin = true;
  auto host = tavlo_core::Child::start({"python3", (dir / "host.py").string(), helfer}, co);
  ASSERT_TRUE(host);
  std::string ready, pid_text;
  ASSERT_TRUE(host->read_line(ready, std::chrono::milliseconds(20000)));
  EXPECT_NE(ready.find("\"ready\""), std::string::npos) << ready;
  ASSERT_TRUE(host->read_line(pid_text, std::chrono::milliseconds(5000)));
  const pid_t helper_pid = std::atoi(pid_text.c_str());
  ASSERT_GT(helper_pid, 0);
  EXPECT_FALSE(beendet(helper_pid));
  ::kill(host->pid(), SIGKILL);
  host->wait(std::chrono::milliseconds(5000));
  EXPECT_TRUE(warten([&] { return beendet(helper_pid); })) << "the helper outlived its host";
}

}  // namespace
