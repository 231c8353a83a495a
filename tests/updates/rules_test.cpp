// The module's rules without network: versions, the update file, messages, texts,
// the state file, the decision of the automatic check and the trust store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/addresses.h"
#include "tests/support/fixtures.h"
#include "updates/norrick_updates.h"
#include "updates/trust.h"

namespace {

namespace nu = norrick_updates;
namespace fs = std::filesystem;
using std::chrono::year_month_day;
using namespace std::chrono_literals;

// The day handed to message_due, so the until dates are measured against a fixed date and not the
// clock: "2026-10-12" is still due, "2026-10-11" is not.
constexpr year_month_day TODAY{std::chrono::year{2026}, std::chrono::month{10}, std::chrono::day{12}};
// The running version for the message and offer tests. It is an optional because both rules also
// accept std::nullopt for an own version that is unknown.
const std::optional<nu::Version> OWN = nu::Version{1, 13, 16};

// Sets an environment variable for one scope.
class EnvVar {
 public:
  // The old value is copied into a std::string before the variable changes, because the pointer
  // from getenv may no longer hold after setenv or unsetenv. A null value removes the variable
  // while "" sets it to empty, and the tests need both cases. The name is kept as a bare pointer,
  // so it has to outlive the object; string literals do.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Objects for the same variable in nested scopes undo themselves in reverse order, so each one
  // puts back what it found.
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty when the variable was not set before, which differs from a variable set to "": the
  // destructor unsets it in the first case and sets it in the second.
  std::optional<std::string> old_;
};

// Reading starts after leading blanks, needs three numbers joined by single dots and stops after
// the third, so a date, a fourth number or "beta" behind it does no harm. The first number may
// have at most three digits: 999 passes, 1000 yields no version. Text that does not begin this way
// gives std::nullopt and not a partial version.
TEST(Versions, ReadFromTheStartOfTheText) {
  struct Case {
    const char* text;
    std::optional<nu::Version> want;
  };
  const Case cases[] = {
      {"1.13.16", nu::Version{1, 13, 16}},
      {"1.28.0 (2026-08-14)", nu::Version{1, 28, 0}},
      {"  \t1.14.0", nu::Version{1, 14, 0}},
      {"999.999.9999", nu::Version{999, 999, 9999}},
      {"1.2.34567", nu::Version{1, 2, 3456}},  // at most four digits count; the rest is ignored
      {"1.2.3.4", nu::Version{1, 2, 3}},
      {"1.14.0beta", nu::Version{1, 14, 0}},
      {"1000.1.1", std::nullopt},  // four digits in front
      {"v1.2.3", std::nullopt},
      {"1.2", std::nullopt},
      {"1..2", std::nullopt},
      {"", std::nullopt},
      {"-1.2.3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(nu::version_tuple(c.text), c.want) << c.text;
  // Compared as numbers: 1.9.0 is older than 1.28.0, 1.13.2 older than 1.13.16.
  EXPECT_LT(*nu::version_tuple("1.9.0"), *nu::version_tuple("1.28.0"));
  EXPECT_LT(*nu::version_tuple("1.13.2"), *nu::version_tuple("1.13.16"));
  // The plain form without a date; it is also the form in which record_skip stores a version.
  EXPECT_EQ(nu::version_text({1, 14, 0}), "1.14.0");
}

// user_agent drops blanks inside the name as well as around it, so " Vis trel " becomes one word.
// is_https ignores the case of the scheme but wants it at the very first character: a leading
// blank fails, and so does "https:/x" with its single slash.
TEST(Versions, UserAgentAndHttpsRule) {
  EXPECT_EQ(nu::user_agent("Vistrel", "1.13.16"), "Vistrel/1.13.16");
  EXPECT_EQ(nu::user_agent(" Vis trel ", "1.0.0"), "Vistrel/1.0.0");
  EXPECT_TRUE(nu::is_https("https://x.invalid/a"));
  EXPECT_TRUE(nu::is_https("HTTPS://x.invalid/a"));
  EXPECT_FALSE(nu::is_https("http://x.invalid/a"));
  EXPECT_FALSE(nu::is_https("file:///etc/passwd"));
  EXPECT_FALSE(nu::is_https(" https://x.invalid"));
  EXPECT_FALSE(nu::is_https("https:/x"));
}

TEST(UpdateFile, OnlyAnObjectIsAnAnswer) {
  // Besides other JSON types, the list holds a body cut off in the middle, a complete object with
  // text behind it and a string with bytes that are not UTF-8. Each must give no answer at all,
  // not the part that could be read.
  for (const char* body :
       {"", "[]", "\"text\"", "42", "null", "{\"version\": ", "{\"a\":1}garbage", "{\"notes\": \"\xff\xfe\"}"})
    EXPECT_FALSE(nu::parse_answer(body)) << body;
  // An empty object is a valid answer that happens to offer nothing, which is different from no
  // answer.
  auto a = nu::parse_answer("{}");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->version);
  EXPECT_FALSE(a->message);
}

// A wrong type costs just the key it belongs to; the rest of the answer stays usable. A message
// that is plain text and not an object counts as no message.
TEST(UpdateFile, KeysOfAnotherTypeCountAsMissing) {
  auto a = nu::parse_answer(R"({"version": 114, "date": ["x"], "notes": {"a": 1}, "url": 5, "message": "hi"})");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->version);
  EXPECT_EQ(a->date, "");
  EXPECT_EQ(a->notes, "");
  EXPECT_EQ(a->url, "");
  EXPECT_FALSE(a->message);
  // Here the message is an object whose fields all have wrong types. It still comes through, with
  // empty id and title, and message_due later turns such a message down. The label falls back to
  // "Open".
  auto m = nu::parse_answer(R"({"message": {"id": 7, "title": true, "text": 1, "url": [], "url_label": 2}})");
  ASSERT_TRUE(m && m->message);
  EXPECT_EQ(m->message->id, "");
  EXPECT_EQ(m->message->title, "");
  EXPECT_EQ(m->message->url_label, "Open");
}

TEST(UpdateFile, FieldsTrimmedCutAndHttpsOnly) {
  const std::string notes(1000, 'n');
  // 700 two-byte characters: cut by characters, not bytes.
  std::string text;
  // Each round appends one character of two bytes, so the text is 700 characters or 1400 bytes
  // long. A cut that counted bytes would leave 300 characters and fail the size check below.
  for (int i = 0; i < 700; ++i) text += "\xc3\xa9";
  // One document with a reason for change in nearly every field: blanks around values, notes and
  // text beyond their limits, a plain http address, a label of blanks and a date behind the
  // version.
  nlohmann::json doc = {{"version", "1.14.0 (2026-11-02)"},
                        {"date", "2026-11-02"},
                        {"notes", "  \n" + notes + "  "},
                        {"url", "http://x.invalid/dl"},
                        {"message",
                         {{"id", "  m1 "},
                          {"title", " Hello "},
                          {"text", text},
                          {"url", "https://x.invalid/m"},
                          {"url_label", "  "},
                          {"until", " 2026-12-31 "},
                          {"below", "1.14.0"}}}};
  auto a = nu::parse_answer(doc.dump());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->version, (nu::Version{1, 14, 0}));
  EXPECT_EQ(a->date, "2026-11-02");
  // Trimming comes before cutting. The notes start with three blank characters, so cutting to 400
  // first and trimming afterwards would leave 397 letters.
  EXPECT_EQ(a->notes, std::string(400, 'n'));
  EXPECT_EQ(a->url, "");  // http:// is never used
  ASSERT_TRUE(a->message);
  const auto& m = *a->message;
  EXPECT_EQ(m.id, "m1");
  EXPECT_EQ(m.title, "Hello");
  // 600 characters of two bytes each are 1200 bytes.
  EXPECT_EQ(m.text.size(), 600u * 2);
  EXPECT_EQ(m.url, "https://x.invalid/m");
  // The label of blanks is empty after trimming, and an empty label gets the default just as a
  // missing one does.
  EXPECT_EQ(m.url_label, "Open");
  EXPECT_TRUE(m.has_until);
  EXPECT_EQ(m.until, "2026-12-31");
  EXPECT_EQ(m.below, "1.14.0");
}

TEST(Messages, WhenAMessageIsDue) {
  // Builds the message through parse_answer, so the rule sees fields already trimmed and
  // defaulted, as in real use: a title of two blanks arrives as "". Keys in fields replace the
  // defaults of the same name. The optional is dereferenced unchecked, so every case has to parse
  // to a message.
  auto msg = [](nlohmann::json fields) {
    nlohmann::json m = {{"id", "m1"}, {"title", "Hello"}, {"text", "Body"}};
    m.update(fields);
    return *nu::parse_answer(nlohmann::json{{"message", m}}.dump())->message;
  };
  struct Case {
    const char* what;
    nlohmann::json fields;
    std::vector<std::string> seen;
    std::optional<nu::Version> own;
    bool due;
  };
  // An until date includes its own day, while below excludes the version it names: 1.13.16 is not
  // below 1.13.16, 1.13.15 is. The two differ when they cannot be read. An until that is no real
  // date, or no text, holds the message back; a below that is no version, or an own version that
  // is unknown, sets no limit. The plain cases pass json::object() because {} would make a null
  // value, which update() rejects.
  const Case cases[] = {
      {"plain", nlohmann::json::object(), {}, OWN, true},
      {"seen before", nlohmann::json::object(), {"x", "m1"}, OWN, false},
      {"without a title", {{"title", "  "}}, {}, OWN, false},
      {"without an id", {{"id", ""}}, {}, OWN, false},
      {"until today", {{"until", "2026-10-12"}}, {}, OWN, true},
      {"until yesterday", {{"until", "2026-10-11"}}, {}, OWN, false},
      {"until next year", {{"until", "2027-01-01"}}, {}, OWN, true},
      {"until unreadable", {{"until", "soon"}}, {}, OWN, false},
      {"until an impossible day", {{"until", "2026-02-30"}}, {}, OWN, false},
      {"until not text", {{"until", 20261231}}, {}, OWN, false},
      {"until empty", {{"until", ""}}, {}, OWN, true},
      {"below the own version", {{"below", "1.13.16"}}, {}, OWN, false},
      {"below, own one older", {{"below", "1.13.16"}}, {}, nu::Version{1, 13, 15}, true},
      {"below, own unknown", {{"below", "1.13.16"}}, {}, std::nullopt, true},
      {"below unreadable", {{"below", "soon"}}, {}, OWN, true},
  };
  for (const auto& c : cases) EXPECT_EQ(nu::message_due(msg(c.fields), c.seen, c.own, TODAY), c.due) << c.what;
}

// The last argument tells the automatic check (true) from the one by hand (false). A skipped
// version is held back just for the automatic one.
TEST(Offer, NewerVersionsOnlyAndTheSkippedOneOnlyByHand) {
  auto answer = [](const char* v) { return *nu::parse_answer(nlohmann::json{{"version", v}}.dump()); };
  EXPECT_FALSE(nu::offered_version(answer("1.13.2"), OWN, std::nullopt, true));  // 1.13.16 is newer
  EXPECT_FALSE(nu::offered_version(answer("1.13.16"), OWN, std::nullopt, true));
  EXPECT_EQ(nu::offered_version(answer("1.14.0 (2026-11-02)"), OWN, std::nullopt, true), (nu::Version{1, 14, 0}));
  // With the own version unknown nothing can be called newer, so nothing is offered.
  EXPECT_FALSE(nu::offered_version(answer("1.14.0"), std::nullopt, std::nullopt, true));
  EXPECT_FALSE(nu::offered_version(answer("soon"), OWN, std::nullopt, true));
  const nu::Version skipped{1, 14, 0};
  EXPECT_FALSE(nu::offered_version(answer("1.14.0"), OWN, skipped, true));
  // Skipping is a test for the same version, not for "up to this version": with 1.14.0 skipped,
  // 1.14.1 is offered.
  EXPECT_EQ(nu::offered_version(answer("1.14.1"), OWN, skipped, true), (nu::Version{1, 14, 1}));
  EXPECT_EQ(nu::offered_version(answer("1.14.0"), OWN, skipped, false), skipped);
}

TEST(Texts, TheWindowsSayWhatTheyShould) {
  // The raw string needs its own delimiter J, because the version text ends in a bracket followed
  // by a quote, which would close a plain raw string early.
  auto a = *nu::parse_answer(R"J({"version": "1.14.0 (x)", "date": "2026-11-02", "notes": "Faster."})J");
  auto t = nu::update_texts("Vistrel", "1.13.16", {1, 14, 0}, a);
  EXPECT_EQ(t.title, "Update available");
  EXPECT_EQ(t.heading, "Vistrel 1.14.0 is available");
  EXPECT_EQ(t.body, "You have 1.13.16. Released 2026-11-02.\n\nFaster.");
  // Without date and notes the body shrinks to its first sentence, with no "Released" and no blank
  // lines left over.
  auto bare = *nu::parse_answer(R"({"version": "1.14.0"})");
  EXPECT_EQ(nu::update_texts("Vistrel", "1.13.16", {1, 14, 0}, bare).body, "You have 1.13.16.");

  // The address in the answer comes first, then the shop's, and each has to be https. When neither
  // is, the result is empty and there is nothing to open.
  EXPECT_EQ(nu::download_target(*nu::parse_answer(R"({"url": "https://a.invalid/d"})"), "https://shop.invalid"),
            "https://a.invalid/d");
  EXPECT_EQ(nu::download_target(*nu::parse_answer(R"({"url": "http://a.invalid/d"})"), "https://shop.invalid"),
            "https://shop.invalid");
  EXPECT_EQ(nu::download_target(*nu::parse_answer(R"({"url": "http://a.invalid/d"})"), "http://shop.invalid"), "");

  auto u = nu::unreachable_texts("1.13.16", "https://shop.invalid");
  EXPECT_EQ(u.title, "Check for Updates");
  EXPECT_EQ(u.heading, "Could not reach the update server.");
  EXPECT_EQ(u.body, "You are running 1.13.16.\nThe latest version is always listed at\nhttps://shop.invalid");
  auto d = nu::up_to_date_texts("Vistrel", "1.13.16");
  EXPECT_EQ(d.heading, "You are up to date.");
  EXPECT_EQ(d.body, "Vistrel 1.13.16");
}

// ------------------------------------------------------------------ state file

class StateFile : public ::testing::Test {
 protected:
  // Every test gets a folder of its own, so no state file carries over from one to the next.
  void SetUp() override { dir = vistrel_test::temp_dir("update-state"); }
  // Write permission comes back first: a test may leave the folder at 0555, and its entries could
  // then not be removed.
  void TearDown() override {
    ::chmod(dir.c_str(), 0755);
    fs::remove_all(dir);
  }
  fs::path file() const { return dir / "update_state.json"; }
  // ordered_json keeps the keys in file order. The plain json type sorts them, which would hide a
  // changed order and break the comparison with dump(1).
  nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(vistrel_test::read_file(file())); }
  fs::path dir;
};

TEST_F(StateFile, IndentOfOneOtherKeysKeptNoTemporaryLeft) {
  // last_check starts as text, so recording has to replace a value of the wrong type while leaving
  // the unknown keys alone.
  vistrel_test::write_file(file(), R"({"theme": "dark", "nested": {"a": [1, 2]}, "last_check": "garbage"})");
  EXPECT_EQ(nu::record_check(dir.string(), 1781234567.5), "");
  EXPECT_EQ(nu::record_skip(dir.string(), {1, 14, 0}), "");
  const auto j = json();
  EXPECT_EQ(j["theme"], "dark");
  EXPECT_EQ(j["nested"]["a"][1], 2);
  EXPECT_DOUBLE_EQ(j["last_check"].get<double>(), 1781234567.5);
  EXPECT_EQ(j["skip_version"], "1.14.0");
  EXPECT_EQ(j.begin().key(), "theme");  // the order of the keys stays
  // The whole file equals the dump with an indent of one, so there is not even a line break at its
  // end.
  EXPECT_EQ(vistrel_test::read_file(file()), j.dump(1));
  EXPECT_NE(vistrel_test::read_file(file()).find("\n \"theme\": \"dark\""), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "update_state.json.tmp"));
  const auto s = nu::read_state(dir.string());
  EXPECT_DOUBLE_EQ(s.last_check, 1781234567.5);
  EXPECT_EQ(s.skip_version, (nu::Version{1, 14, 0}));
  EXPECT_EQ(s.error, "");
}

TEST_F(StateFile, MissingFolderIsMadeAndNonAsciiIsEscaped) {
  const fs::path deeper = dir / "a" / "b";
  EXPECT_EQ(nu::record_seen(deeper.string(), " caf\xc3\xa9 "), "");
  EXPECT_EQ(nu::read_state(deeper.string()).seen_messages, std::vector<std::string>{"caf\xc3\xa9"});
  EXPECT_NE(vistrel_test::read_file(deeper / "update_state.json").find("caf\\u00e9"), std::string::npos);
}

TEST_F(StateFile, OnlyTheLastFiftySeenIdsStay) {
  for (int i = 1; i <= 51; ++i) ASSERT_EQ(nu::record_seen(dir.string(), "m" + std::to_string(i)), "");
  const auto seen = nu::read_state(dir.string()).seen_messages;
  ASSERT_EQ(seen.size(), 50u);
  EXPECT_EQ(seen.front(), "m2");  // the 51st pushed the oldest out
  EXPECT_EQ(seen.back(), "m51");
}

// Reading a damaged file gives default values plus an error text, and the next record writes a
// fresh valid file in its place. An empty file counts as damaged too. A missing file is another
// matter: the other tests record into a new folder without an error.
TEST_F(StateFile, DamagedFileReadsEmptyIsReportedAndReplaced) {
  for (const char* damaged : {"{\"last_check\": 12", "[1, 2]", "\xff\xfe{}", ""}) {
    vistrel_test::write_file(file(), damaged);
    const auto s = nu::read_state(dir.string());
    EXPECT_EQ(s.last_check, 0);
    EXPECT_TRUE(s.seen_messages.empty());
    EXPECT_NE(s.error, "") << "not reported: " << damaged;
    EXPECT_EQ(nu::record_seen(dir.string(), "m1"), "");
    EXPECT_EQ(json()["seen_messages"][0], "m1");
  }
  // This file is a valid object whose values have the wrong types; those values read as absent.
  vistrel_test::write_file(file(), R"({"seen_messages": "m1", "skip_version": 3})");
  const auto s = nu::read_state(dir.string());
  EXPECT_TRUE(s.seen_messages.empty());
  EXPECT_FALSE(s.skip_version);
}

TEST_F(StateFile, UnwritableFolderIsReportedAndTheFileStays) {
  if (::geteuid() == 0) {
    // root writes anywhere: a folder where the file should be is the unwritable case.
    fs::create_directories(file());
    // A file cannot take the place of a folder, so the record fails. The checks below want the
    // folder untouched and the temporary file cleared away after the failure.
    EXPECT_NE(nu::record_check(dir.string(), 5), "");
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_EQ(nu::read_state(dir.string()).last_check, 0);
    EXPECT_FALSE(fs::exists(dir / "update_state.json.tmp"));
    return;
  }
  // Mode 0555 forbids new entries in the folder but leaves the file itself writable, so
  // overwriting it in place would still work. The expected error shows that recording depends on
  // creating an entry next to it.
  vistrel_test::write_file(file(), R"({"keep": 1, "last_check": 7})");
  ::chmod(dir.c_str(), 0555);
  const std::string error = nu::record_check(dir.string(), 99);
  EXPECT_NE(error, "");
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(json()["last_check"], 7);
  EXPECT_EQ(json()["keep"], 1);
}

// A link to another file already sits at the temporary name. Writing through it would overwrite
// victim.txt; instead the record has to succeed, leave the target alone and end with a real state
// file.
TEST_F(StateFile, ATemporaryNameIsNeverFollowed) {
  const fs::path victim = dir / "victim.txt";
  vistrel_test::write_file(victim, "precious");
  fs::create_symlink(victim, dir / "update_state.json.tmp");
  EXPECT_EQ(nu::record_check(dir.string(), 42), "");
  EXPECT_EQ(vistrel_test::read_file(victim), "precious");
  EXPECT_EQ(json()["last_check"], 42);
  // exists() follows links, and the target is still there, so a link left behind would be noticed
  // here as well.
  EXPECT_FALSE(fs::exists(dir / "update_state.json.tmp"));
}

// ------------------------------------------------------------------ automatic check

class AutoRule : public StateFile {
 protected:
  // Both switches are unset for each test and restored after it, so the environment the tests were
  // started in cannot sway a decision.
  EnvVar off_{"NORRICK_NO_UPDATE_CHECK", nullptr};
  EnvVar force_{"NORRICK_UPDATE_FORCE", nullptr};
};

TEST_F(AutoRule, TwentyHoursBetweenChecks) {
  const double now = 1'800'000'000;
  const std::string url = "https://vistrel.invalid/updates/vistrel.json";
  struct Case {
    const char* what;
    std::optional<double> last_check;
    nu::AutoDecision want;
  };
  // The limit is 20 * 3600 = 72000 seconds, and exactly 72000 already runs; 19 hours are 68400 and
  // too few. A time in the future gives a negative distance, which a bare "less than 72000" would
  // call too soon until the clock caught up, here for a year. It has to run instead.
  const Case cases[] = {
      {"never checked", std::nullopt, nu::AutoDecision::Run},
      {"19 hours ago", now - 19 * 3600, nu::AutoDecision::Too_soon},
      {"20 hours ago", now - 20 * 3600, nu::AutoDecision::Run},
      {"21 hours ago", now - 21 * 3600, nu::AutoDecision::Run},
      {"1 minute ago", now - 60, nu::AutoDecision::Too_soon},
      {"in the future (clock was wrong)", now + 86400 * 365, nu::AutoDecision::Run},
  };
  for (const auto& c : cases) {
    // The file of the case before would otherwise still count; without a last_check the case means
    // no file at all.
    fs::remove(file());
    if (c.last_check) {
      ASSERT_EQ(nu::record_check(dir.string(), *c.last_check), "");
    }
    EXPECT_EQ(nu::decide_auto(url, dir.string(), now), c.want) << c.what;
  }
  // A last_check that is not a number counts as never checked.
  vistrel_test::write_file(file(), R"({"last_check": "yesterday"})");
  EXPECT_EQ(nu::decide_auto(url, dir.string(), now), nu::AutoDecision::Run);
  EXPECT_EQ(nu::decide_auto("", dir.string(), now), nu::AutoDecision::No_url);
}

TEST_F(AutoRule, EnvironmentSwitches) {
  const double now = 1'800'000'000;
  const std::string url = "https://vistrel.invalid/updates/vistrel.json";
  // One minute ago is too soon, so a Run further down can come just from the force switch, until
  // the file is removed.
  ASSERT_EQ(nu::record_check(dir.string(), now - 60), "");
  {
    EnvVar force("NORRICK_UPDATE_FORCE", "1");
    EXPECT_EQ(nu::decide_auto(url, dir.string(), now), nu::AutoDecision::Run);
    // Both switches are set at this point, and switching off wins over forcing.
    EnvVar off("NORRICK_NO_UPDATE_CHECK", "1");
    EXPECT_EQ(nu::decide_auto(url, dir.string(), now), nu::AutoDecision::Switched_off);
  }
  {
    EnvVar empty_force("NORRICK_UPDATE_FORCE", "");  // set but empty: no effect
    EXPECT_EQ(nu::decide_auto(url, dir.string(), now), nu::AutoDecision::Too_soon);
  }
  // Without the file the interval no longer blocks, so the result below depends on the empty
  // switch alone.
  fs::remove(file());
  EnvVar empty_off("NORRICK_NO_UPDATE_CHECK", "");
  EXPECT_EQ(nu::decide_auto(url, dir.string(), now), nu::AutoDecision::Run);
}

// ------------------------------------------------------------------ trust store

TEST(Trust, SystemFolderElseTheFallbackFile) {
  // At most one of ca_path and ca_file is filled. The folder counts when it has an entry, the file
  // when it exists; the content "x" shows that nothing is parsed at this stage.
  const fs::path d = vistrel_test::temp_dir("trust");
  fs::create_directories(d / "certs");
  const std::string certs = (d / "certs").string(), pem = (d / "cert.pem").string();
  auto t = nu::system_trust(certs, pem);  // empty folder, no file
  EXPECT_EQ(t.ca_path, "");
  EXPECT_EQ(t.ca_file, "");
  vistrel_test::write_file(pem, "x");
  t = nu::system_trust(certs, pem);  // empty folder: the file
  EXPECT_EQ(t.ca_path, "");
  EXPECT_EQ(t.ca_file, pem);
  vistrel_test::write_file(d / "certs" / "a.pem", "x");
  t = nu::system_trust(certs, pem);  // a filled folder wins
  EXPECT_EQ(t.ca_path, certs);
  EXPECT_EQ(t.ca_file, "");
  // A folder that does not exist is treated like an empty one.
  EXPECT_EQ(nu::system_trust((d / "none").string(), pem).ca_file, pem);
  fs::remove_all(d);
}

TEST(Addresses, HttpsDefaultsAndTheEnvironmentOverrides) {
  for (const char* a : {vistrel_addresses::UPDATE_URL_DEFAULT, vistrel_addresses::SHOP_URL_DEFAULT,
                        vistrel_addresses::PROMO_URL_DEFAULT})
    EXPECT_TRUE(nu::is_https(a)) << a;
  {
    EnvVar unset("VISTREL_UPDATE_URL", nullptr);
    EXPECT_EQ(vistrel_addresses::update_url(), vistrel_addresses::UPDATE_URL_DEFAULT);
  }
  {
    EnvVar empty("VISTREL_UPDATE_URL", "");
    EXPECT_EQ(vistrel_addresses::update_url(), vistrel_addresses::UPDATE_URL_DEFAULT);
  }
  EnvVar update("VISTREL_UPDATE_URL", "file:///tmp/u.json");
  EnvVar promo("VISTREL_PROMO_URL", "https://127.0.0.1:1/p.html");
  EXPECT_EQ(vistrel_addresses::update_url(), "file:///tmp/u.json");
  EXPECT_EQ(vistrel_addresses::promo_url(), "https://127.0.0.1:1/p.html");
}

TEST(Descriptor, NamesFollowTheTable) {
  // The api pointer is cast without a check at run time, so the descriptor's presence and its name
  // are tested before it.
  const auto* d = vistrel_module_norrick_updates();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "norrick_updates");
  for (const char* name : {"version_tuple", "parse_answer", "start_check", "Check", "Check.take", "STATE_NAME",
                           "CHECK_EVERY_S", "record_seen", "decide_auto"})
    EXPECT_TRUE(tavlo::provides(*d, name)) << name;
  const auto* api = static_cast<const nu::Api*>(d->api);
  EXPECT_EQ(api->version_tuple("1.2.3"), (nu::Version{1, 2, 3}));
  // Twenty hours in seconds: 20 * 3600.
  EXPECT_EQ(api->CHECK_EVERY_S, 72000);
  EXPECT_STREQ(api->STATE_NAME, "update_state.json");
  EXPECT_EQ(api->BODY_MAX, 64000u);
  EXPECT_EQ(api->FETCH_LIMIT_MS, 8000);
}

}  // namespace
