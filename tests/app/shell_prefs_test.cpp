// The preferences file: lenient reading, normalisation, the written format and
// the atomic replacement.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/process.h"
#include "tests/support/fixtures.h"
#include "vistrel/base/prefs.h"

namespace {

namespace fs = std::filesystem;
using vistrel::Prefs;

// What the program has always written for the settings of WrittenByteForByteAsBefore.
const char* const EXPECTED_PREFS_TEXT = R"json({
  "last_folder": "/media/card/CONTENTS",
  "browser_width": 412,
  "audio_scrub": true,
  "fs_show_tc": false,
  "fs_hide_after": 5.5,
  "fs_alpha": 0.5,
  "fs_pos_tc": [
    0.25,
    0.75
  ],
  "fs_pos_controls": [
    0.5,
    0.9
  ],
  "fs_hide_tc": true,
  "volume": 0.3,
  "speed": 2.0,
  "free_monitor": true,
  "free_rect": [
    10,
    20,
    640,
    360
  ],
  "fs_tc_size": 40,
  "fs_tc_color": "white",
  "muted": true,
  "show_thumbs": false,
  "p2_clip_names": false,
  "list_sort": "name",
  "list_sort_desc": false,
  "preview_quality": "hq",
  "preview_dir": "/home/u/Viewing copies",
  "promo_seen": "1.13.16 (2026-10-12a)"
})json";

// The content is a std::string so that NUL bytes reach the file; a C string would end at the first
// one.
fs::path prefs_file(const std::string& tag, const std::string& content) {
  fs::path p = vistrel_test::temp_dir(tag) / "prefs.json";
  vistrel_test::write_file(p, content);
  return p;
}

TEST(Prefs, DamagedFilesGiveTheDefaults) {
  const Prefs defaults = vistrel::default_prefs();
  struct Case {
    const char* name;
    std::string content;
  };
  // The list and the number are valid JSON but no objects. The truncated text holds a complete
  // volume of 0.5, which must not be rescued: the result is the defaults as a whole. The binary
  // case passes its length of 4 because it begins with a NUL and would otherwise be an empty
  // string.
  const Case cases[] = {
      {"a list", "[1, 2, 3]"},
      {"a number", "42"},
      {"truncated", "{\"volume\": 0.5, \"speed\": "},
      {"not UTF-8", std::string("{\"last_folder\": \"/media/caf\xE9\"}")},
      {"empty", ""},
      {"binary", std::string("\x00\xFF\xFE{", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vistrel::load_prefs(prefs_file("prefs-bad", c.content)), defaults);
  }
  // A missing file gives the same result as a damaged one, so a first start needs no special path.
  EXPECT_EQ(vistrel::load_prefs("/nonexistent/folder/prefs.json"), defaults);
}

// Each text goes through a file, load_prefs() and read_prefs(), so the checks cover both together
// and do not show which of them corrects a value.
TEST(Prefs, ValuesAreNormalisedKeyByKey) {
  struct Case {
    const char* json;
    std::function<void(const vistrel::PrefValues&)> check;
  };
  // The correction differs by key. Volume is clamped, 1.7 to 1.0 and -0.2 to 0.0; a width of 100
  // is raised to 290, and 412.8 is cut to 412. Speed 1.25 falls back to 1.0, while 1.5 stays. Zero
  // means "use the default" for fs_alpha (0.86) and fs_tc_size (26), but is a real value for
  // fs_hide_after, where null reads as 0 too.
  const Case cases[] = {
      {R"({"speed": 1.25})", [](auto& w) { EXPECT_EQ(w.speed, 1.0); }},
      {R"({"speed": 1.5})", [](auto& w) { EXPECT_EQ(w.speed, 1.5); }},
      {R"({"speed": 0})", [](auto& w) { EXPECT_EQ(w.speed, 1.0); }},
      {R"({"volume": 1.7})", [](auto& w) { EXPECT_EQ(w.volume, 1.0); }},
      {R"({"volume": -0.2})", [](auto& w) { EXPECT_EQ(w.volume, 0.0); }},
      {R"({"browser_width": 100})", [](auto& w) { EXPECT_EQ(w.browser_width, 290); }},
      {R"({"browser_width": 412.8})", [](auto& w) { EXPECT_EQ(w.browser_width, 412); }},
      {R"({"fs_hide_after": 0})", [](auto& w) { EXPECT_EQ(w.fs_hide_after, 0.0); }},
      {R"({"fs_hide_after": null})", [](auto& w) { EXPECT_EQ(w.fs_hide_after, 0.0); }},
      {R"({"fs_alpha": 0})", [](auto& w) { EXPECT_DOUBLE_EQ(w.fs_alpha, 0.86); }},
      {R"({"fs_tc_size": 40.9})", [](auto& w) { EXPECT_EQ(w.fs_tc_size, 40); }},
      {R"({"fs_tc_size": 0})", [](auto& w) { EXPECT_EQ(w.fs_tc_size, 26); }},
      {R"({"fs_tc_color": ""})", [](auto& w) { EXPECT_EQ(w.fs_tc_color, "amber"); }},
      {R"({"fs_tc_color": "green"})", [](auto& w) { EXPECT_EQ(w.fs_tc_color, "green"); }},
      {R"({"list_sort": "size"})", [](auto& w) { EXPECT_EQ(w.list_sort, "added"); }},
      {R"({"preview_quality": "deint"})", [](auto& w) { EXPECT_EQ(w.preview_quality, "deint"); }},
      {R"({"preview_quality": "best"})", [](auto& w) { EXPECT_EQ(w.preview_quality, "view"); }},
      {R"({"preview_dir": "  /srv/render \n"})", [](auto& w) { EXPECT_EQ(w.preview_dir, "/srv/render"); }},
      // A value of the wrong type reads as that key's default; the others stay.
      {R"({"volume": "loud", "muted": true})",
       [](auto& w) {
         EXPECT_EQ(w.volume, 1.0);
         EXPECT_TRUE(w.muted);
       }},
      {R"({"show_thumbs": "no", "browser_width": [3], "speed": 2.0})",
       [](auto& w) {
         // The text "no" is not taken as false; it has the wrong type, so the default true
         // applies.
         EXPECT_TRUE(w.show_thumbs);
         // The wrong type gives the default 300, not the lower limit 290 that a too small number
         // gets.
         EXPECT_EQ(w.browser_width, 300);
         EXPECT_EQ(w.speed, 2.0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    c.check(vistrel::read_prefs(vistrel::load_prefs(prefs_file("prefs-norm", c.json))));
  }
}

TEST(Prefs, WrittenAsOrderedAsciiJsonAndReadBack) {
  // The folder "sub" does not exist yet, so saving has to create it.
  fs::path file = vistrel_test::temp_dir("prefs-write") / "sub" / "prefs.json";
  Prefs p = vistrel::default_prefs();
  p["promo_seen"] = "1.13.16 (2026-10-12a)";
  p["preview_dir"] = "/media/Caf\u00e9 \u2013 Tag 2";
  p["volume"] = 0.25;
  ASSERT_TRUE(vistrel::save_prefs(p, file));
  const std::string text = vistrel_test::read_file(file);
  // Two-blank indent, defaults first in table order, new keys after them.
  EXPECT_EQ(text.rfind("{\n  \"last_folder\": \"\",\n  \"browser_width\": 300,", 0), 0u) << text;
  EXPECT_LT(text.find("\"list_sort_desc\""), text.find("\"promo_seen\""));
  // Nothing outside ASCII in the file.
  for (unsigned char ch : text) ASSERT_LT(ch, 0x80);
  // The file holds the escapes as plain characters, a backslash followed by u00e9; the doubled
  // backslashes here stand for single ones.
  EXPECT_NE(text.find("Caf\\u00e9 \\u2013 Tag 2"), std::string::npos) << text;
  // The work file beside the target must be gone after a successful save.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

  Prefs back = vistrel::load_prefs(file);
  // Comparing the whole object also covers promo_seen, which is not in the defaults: unknown keys
  // have to survive a round trip.
  EXPECT_EQ(back, p);
  EXPECT_EQ(vistrel::pref_text(back, "promo_seen", ""), "1.13.16 (2026-10-12a)");
  EXPECT_EQ(vistrel::read_prefs(back).preview_dir, "/media/Caf\u00e9 \u2013 Tag 2");
}

TEST(Prefs, UnwritableFolderReportsAndKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::path dir = vistrel_test::temp_dir("prefs-ro");
  vistrel_test::write_file(dir / "prefs.json", "{\"volume\": 0.5}");
  // Mode 0555 forbids creating or renaming entries in the folder but not writing to an existing
  // file. A save that wrote straight into prefs.json could therefore still succeed, and the
  // EXPECT_FALSE below would notice it.
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(vistrel::save_prefs(vistrel::default_prefs(), dir / "prefs.json"));
  std::string err = testing::internal::GetCapturedStderr();
  ::chmod(dir.c_str(), 0755);
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // captured text begins with "Prefs: ".
  EXPECT_EQ(err.rfind("Prefs: ", 0), 0u) << err;
  EXPECT_EQ(vistrel_test::read_file(dir / "prefs.json"), "{\"volume\": 0.5}");
}

TEST(Prefs, UnwritablePathReportsWithoutThrowing) {
  // A regular file where the folder should be: fails for root as well.
  fs::path dir = vistrel_test::temp_dir("prefs-blocked");
  vistrel_test::write_file(dir / "Vistrel", "not a folder");
  testing::internal::CaptureStderr();
  // The failure has to come back as false; an exception leaving save_prefs() would fail the test.
  EXPECT_FALSE(vistrel::save_prefs(vistrel::default_prefs(), dir / "Vistrel" / "prefs.json"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Prefs: ", 0), 0u) << err;
}

// The file other versions read: every key of the table set away from its default,
// plus keys the window adds later, written exactly as this text. A change here
// means prefs.json changed for every user.
TEST(Prefs, WrittenByteForByteAsBefore) {
  // Starting from the defaults fixes the key order: assigning to an existing key keeps its place,
  // so only promo_seen, which is new, lands at the end.
  Prefs p = vistrel::default_prefs();
  p["last_folder"] = "/media/card/CONTENTS";
  p["browser_width"] = 412;
  p["audio_scrub"] = true;
  p["fs_show_tc"] = false;
  p["fs_hide_after"] = 5.5;
  p["fs_alpha"] = 0.5;
  p["fs_pos_tc"] = Prefs::array({0.25, 0.75});
  p["fs_pos_controls"] = Prefs::array({0.5, 0.9});
  p["fs_hide_tc"] = true;
  p["volume"] = 0.3;
  // The number types matter for the text: the double 2.0 is written as "2.0", while the integers
  // of free_rect appear without a decimal point.
  p["speed"] = 2.0;
  p["free_monitor"] = true;
  p["free_rect"] = Prefs::array({10, 20, 640, 360});
  p["fs_tc_size"] = 40;
  p["fs_tc_color"] = "white";
  p["muted"] = true;
  p["show_thumbs"] = false;
  p["p2_clip_names"] = false;
  p["list_sort"] = "name";
  p["list_sort_desc"] = false;
  p["preview_quality"] = "hq";
  p["preview_dir"] = "/home/u/Viewing copies";
  p["promo_seen"] = "1.13.16 (2026-10-12a)";
  fs::path file = vistrel_test::temp_dir("prefs-bytes") / "prefs.json";
  ASSERT_TRUE(vistrel::save_prefs(p, file));
  // The expected text ends right after the closing brace, so even a trailing newline in the file
  // would fail here.
  EXPECT_EQ(vistrel_test::read_file(file), EXPECTED_PREFS_TEXT);
}

// A writer killed with SIGKILL in the middle of saving leaves either the old or
// the new complete file, never a torn one.
TEST(Prefs, KillDuringSaveLeavesACompleteFile) {
  const fs::path bin = VISTREL_TEST_HELPER_DIR;
  fs::path file = vistrel_test::temp_dir("prefs-kill") / "prefs.json";
  // The rounds wait for 20, 57, 94 and 131 lines before the kill, so it falls at different points.
  // All rounds share one file, so a later writer also has to cope with whatever the killed one
  // left in the folder.
  for (int round = 0; round < 4; ++round) {
    std::string error;
    auto child = tavlo_core::Child::start({(bin / "prefs_writer").string(), file.string()},
                                          {.out = tavlo_core::Child::Output::Pipe}, &error);
    ASSERT_TRUE(child) << error;
    std::string line;
    // Let it get through a number of saves, then kill it wherever it is.
    for (int i = 0; i < 20 + 37 * round; ++i) ASSERT_TRUE(child->read_line(line, std::chrono::seconds(20)));
    ::kill(child->pid(), SIGKILL);
    // The child is waited for before the file is read, so that no writer is still at work on it.
    child->wait(std::chrono::seconds(10));
    Prefs p = vistrel::load_prefs(file);
    // load_prefs() turns a damaged file into the defaults without an error, so a successful load
    // alone would prove nothing. The defaults have no "counter"; finding it shows that the
    // writer's own file was read whole.
    ASSERT_TRUE(p.contains("counter")) << vistrel_test::read_file(file);
    // The long text makes the file large, so a save takes more time and a kill is more likely to
    // hit one; its full length shows that nothing was cut off.
    EXPECT_EQ(p["blob"].get<std::string>().size(), 200000u);
  }
}

}  // namespace
