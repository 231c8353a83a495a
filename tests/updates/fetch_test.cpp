// Fetching against real servers on 127.0.0.1 (HTTPS with a test CA made here, plain
// HTTP) and file:// addresses; the worker's hand-over and its stop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/support/fixtures.h"
#include "tests/updates/test_servers.h"
#include "updates/norrick_updates.h"

namespace {

namespace nu = norrick_updates;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fetches update files from local servers and from disk, and checks whether an answer or an error
// comes out. The servers and their prepared files are shared by the whole suite; get() builds a
// request with or without the test CA and calls fetch directly. The last two tests use the worker
// instead: start_check begins the fetch, wait_ready waits for it, take hands the outcome over, and
// destroying the check stops it.
const std::string OK_JSON = R"J({"version": "1.14.0 (2026-11-02)", "notes": "Faster."})J";

// JSON of exactly `size` bytes: {"version": "1.14.0", "notes": "xxx…"}.
std::string json_of_size(std::size_t size) {
  const std::string head = R"({"version": "1.14.0", "notes": ")", tail = "\"}";
  // Head and tail take 32 and 2 bytes, so 64,000 needs 63,966 filler characters. A size below 34
  // would wrap around in the unsigned subtraction.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

class Fetch : public ::testing::Test {
 protected:
  // Runs once for the suite, not per test, which is why the directory and servers are static
  // pointers.
  static void SetUpTestSuite() {
    dir_ = new fs::path(vistrel_test::temp_dir("update-servers"));
    servers_ = new vistrel_test::TestServers(*dir_);
    servers_->put("ok.json", OK_JSON);
    servers_->put("array.json", "[1, 2, 3]");
    servers_->put("broken.json", R"({"version": "1.14.0",)");
    // The single byte E9 is an accented e in Latin-1 but an incomplete sequence in UTF-8.
    servers_->put("latin1.json", "{\"version\": \"1.14.0\", \"notes\": \"caf\xe9\"}");
    servers_->put("types.json", R"({"version": 114, "notes": ["a"]})");
    // One byte over the limit; the next file is exactly at it, so the pair pins down the boundary.
    servers_->put("big.json", json_of_size(64001));
    servers_->put("edge.json", json_of_size(64000));
  }
  static void TearDownTestSuite() {
    // The servers go before the directory they were set up with.
    delete servers_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    // Skips instead of failing every test again when the servers could not start.
    if (!servers_->ok()) GTEST_SKIP() << "no test servers (see the failure above)";
  }
  nu::Fetched get(const std::string& url, bool trust_test_ca = true, int limit_ms = nu::FETCH_LIMIT_MS) {
    nu::FetchRequest r{url, "Vistrel", "1.13.16", limit_ms, trust_test_ca ? servers_->ca_file() : ""};
    return nu::fetch(r);
  }
  static fs::path* dir_;
  static vistrel_test::TestServers* servers_;
};
fs::path* Fetch::dir_ = nullptr;
vistrel_test::TestServers* Fetch::servers_ = nullptr;

TEST_F(Fetch, AnswersAndFailuresOverHttps) {
  struct Case {
    const char* what;
    std::string path;
    bool answer;
  };
  const Case cases[] = {
      {"a good file", "/files/ok.json", true},
      {"not an object", "/files/array.json", false},
      {"malformed JSON", "/files/broken.json", false},
      {"not UTF-8", "/files/latin1.json", false},
      {"wrong types: still an object", "/files/types.json", true},
      {"64,000 bytes", "/files/edge.json", true},
      {"more than 64,000 bytes", "/files/big.json", false},
      {"404", "/files/missing.json", false},
      {"500 with a good body", "/status/500/ok.json", false},
      {"403 with a good body", "/status/403/ok.json", false},
      {"redirect to https", "/to-https/ok.json", true},
      {"redirect to http", "/to-http/ok.json", false},
  };
  for (const auto& c : cases) {
    const auto f = get(servers_->https(c.path));
    EXPECT_EQ(f.answer.has_value(), c.answer) << c.what << ": " << f.error;
    // Exactly one of answer and error is set: a failure has to explain itself and a success must
    // leave no error text.
    EXPECT_EQ(f.error.empty(), c.answer) << c.what;
  }
  const auto ok = get(servers_->https("/files/ok.json"));
  ASSERT_TRUE(ok.answer);
  // The version text in the file continues with a date in brackets, which parsing leaves out.
  EXPECT_EQ(ok.answer->version, (nu::Version{1, 14, 0}));
  EXPECT_EQ(ok.answer->notes, "Faster.");
  const auto types = get(servers_->https("/files/types.json"));
  ASSERT_TRUE(types.answer);
  // A number where text is expected costs only that field; the answer itself remains, without a
  // version.
  EXPECT_FALSE(types.answer->version);
}

TEST_F(Fetch, TheSameFileOverPlainHttpIsRefused) {
  // This file gives an answer over HTTPS, so only the scheme can be the cause of the refusal.
  const auto f = get(servers_->http("/files/ok.json"));
  EXPECT_FALSE(f.answer);
  EXPECT_NE(f.error.find("https://"), std::string::npos) << f.error;
}

TEST_F(Fetch, SendsTheUserAgent) {
  // The blank in the program name would split the User-Agent product into two, so it is dropped:
  // "Vis trel" is sent as Vistrel/1.13.16.
  nu::FetchRequest r{servers_->https("/ua"), "Vis trel", "1.13.16", nu::FETCH_LIMIT_MS, servers_->ca_file()};
  const auto f = nu::fetch(r);
  ASSERT_TRUE(f.answer) << f.error;
  EXPECT_EQ(f.answer->notes, "Vistrel/1.13.16");
}

TEST_F(Fetch, CertificateNotFromTheSystemStoreGivesNoAnswer) {
  // The server and file are the same as in the good case; only the test CA is left out of the
  // request.
  const auto f = get(servers_->https("/files/ok.json"), /*trust_test_ca=*/false);
  EXPECT_FALSE(f.answer);
  EXPECT_NE(f.error, "");
}

TEST_F(Fetch, SlowServerEndsAtTheTimeLimit) {
  // A limit of 1.5 s in place of the default keeps the test short.
  const auto f = get(servers_->https("/slow"), true, 1500);
  EXPECT_FALSE(f.answer);
  EXPECT_NE(f.error.find("timed out"), std::string::npos) << f.error;
}

TEST_F(Fetch, LocalFiles) {
  const fs::path d = vistrel_test::temp_dir("update-file");
  vistrel_test::write_file(d / "with blank.json", OK_JSON);
  vistrel_test::write_file(d / "big.json", json_of_size(64001));
  // The %20 has to be decoded to a blank before the file is opened.
  EXPECT_TRUE(get("file://" + (d / "with%20blank.json").string()).answer);
  // The size limit holds for local files as well as for the network.
  EXPECT_FALSE(get("file://" + (d / "big.json").string()).answer);
  EXPECT_FALSE(get("file://" + (d / "none.json").string()).answer);
  EXPECT_FALSE(get("file://" + d.string()).answer);  // a folder
  fs::remove_all(d);
  EXPECT_FALSE(get("ftp://127.0.0.1/x.json").answer);
  EXPECT_FALSE(get("").answer);
}

TEST_F(Fetch, WorkerHandsTheOutcomeOverOnce) {
  auto check = nu::start_check(
      {servers_->https("/files/ok.json"), "Vistrel", "1.13.16", nu::FETCH_LIMIT_MS, servers_->ca_file()});
  ASSERT_TRUE(check->wait_ready(30s));
  auto f = check->take();
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->answer) << f->error;
  // take() gives the outcome away, so a second call finds nothing.
  EXPECT_FALSE(check->take());
}

TEST_F(Fetch, EndingARunningCheckDoesNotWaitForTheNetworkAndLeavesNoThread) {
  vistrel_test::SilentPort silent;
  // Counted once the servers and the silent port exist, so any threads of theirs are part of the
  // baseline.
  const int before = vistrel_test::thread_count();
  const auto limit = std::chrono::milliseconds(nu::FETCH_LIMIT_MS);
  // Two ways to hang: a port that never speaks, and an HTTPS server that is slow to answer.
  for (const std::string& url :
       {"https://127.0.0.1:" + std::to_string(silent.port()) + "/", servers_->https("/slow")}) {
    auto check = nu::start_check({url, "Vistrel", "1.13.16", nu::FETCH_LIMIT_MS, servers_->ca_file()});
    EXPECT_FALSE(check->wait_ready(300ms));  // connected, waiting for an answer that never comes
    const auto t0 = std::chrono::steady_clock::now();
    // Destroying the check has to stop the fetch and finish its thread before returning, since the
    // thread count is compared right after.
    check.reset();
    // The fetch's own limit is the most a shutdown may wait; a running check ends far sooner.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, limit) << url;
    EXPECT_EQ(vistrel_test::thread_count(), before) << url;
  }
}

}  // namespace
