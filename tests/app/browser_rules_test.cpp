// The browser's window-free rules: texts, sort order, visible window, needs-help
// table, clip identity and the choice of viewing copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <utime.h>

#include "tests/support/fixtures.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/routes/routes_logic.h"

namespace fs = std::filesystem;
using namespace vistrel;

// Matching ignores case and outer blanks, drops what follows the first word and folds aliases, so
// "hevc" and "h265" both give HEVC. A name without a known short form is upper-cased and cut to
// ten characters: "abcdefghijkl" has twelve and loses "KL". Blank input gives an empty text.
TEST(BrowserTexts, CodecShortNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"prores_ks", "PRORES"},
      {"h264 (High)", "H.264"},
      {"hevc", "HEVC"},
      {"  MPEG2VIDEO ", "MPEG-2"},
      {"weird codec name", "WEIRD"},
      {"abcdefghijkl", "ABCDEFGHIJ"},
      {"", ""},
      {"   ", ""},
      {"cfhd", "CINEFORM"},
      {"h265", "HEVC"},
      {"vp9", "VP9"},
      {"av1", "AV1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(codec_short(in), want) << "codec '" << in << "'";
}

// A part whose count is zero is left out, so {0, 2} gives "2 folders" with no separator; only when
// both are zero does "no clips" stand in. Singular and plural are chosen separately for each
// count.
TEST(BrowserTexts, FolderSummary) {
  const struct {
    long films, folder;
    const char* want;
  } cases[] = {
      {8, 3, "8 clips  \u00b7  3 folders"},
      {1, 0, "1 clip"},
      {0, 0, "no clips"},
      {0, 1, "1 folder"},
      {2, 1, "2 clips  \u00b7  1 folder"},
      {1, 1, "1 clip  \u00b7  1 folder"},
      {0, 2, "2 folders"},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_row(c.films, c.folder), c.want);
}

// A trailing slash does not count as a level, and the root is its own parent, so walking up ends
// at "/" and never at an empty path.
TEST(BrowserTexts, PathPieces) {
  EXPECT_EQ(parent_dir("/Users/ana/Footage/"), "/Users/ana");
  EXPECT_EQ(parent_dir("/x"), "/");
  EXPECT_EQ(parent_dir("/"), "/");
  EXPECT_EQ(basisname("/a/b/"), "b");
  // The "." goes, ".." cancels "b", and the trailing slash is dropped, which leaves "/a/c".
  EXPECT_EQ(abs_path("/a/./b/../c/"), "/a/c");
  EXPECT_EQ(klein("\xC3\x84RGER.MOV"), "\xC3\xA4rger.mov");  // Ä -> ä
  // The literal is split because a hex escape takes in every hex digit after it: "\xFFB" would be
  // read as one oversized escape instead of the byte FF and the letter B.
  EXPECT_EQ(klein("A\xFF"
                  "B"),
            "a\xFF"
            "b");  // not UTF-8: bytes kept
}

// An unknown key yields the complete "added" entry, key and button text alike, so a caller gets a
// usable order for whatever key it passes.
TEST(BrowserSort, UnknownCriterionIsAdded) {
  EXPECT_EQ(sort_order_for("size").key, "added");
  EXPECT_EQ(sort_order_for("size").button, "Added");
  EXPECT_EQ(sort_order_for("name").lang, "Name");
}

TEST(BrowserSort, OrdersByCriterionAndDirection) {
  // Times given explicitly; names are the lower-cased base names.
  const std::map<std::string, double> time = {
      {"/f/a.mov", 10}, {"/f/B.mov", 10}, {"/f/c.mov", 5}, {"/f/d.mov", 20}, {"/f/X", 3}, {"/f/y", 7},
  };
  SortFunctions f;
  // The map is held by reference and has to outlive f. Its at() throws for a path without an
  // entry, so a clip or folder added to the cases needs a time here too.
  f.time = [&](const std::string& p) { return time.at(p); };
  // Lower-casing puts B.mov between a.mov and c.mov; by plain bytes the capital would come first.
  f.clip_name = [](const std::string& p) { return klein(basisname(p)); };
  const struct {
    const char* art;
    bool desc;
    std::vector<std::string> clips, folder;
  } cases[] = {
      // Equal times (a, B) follow the name in the same direction.
      {"added", true, {"/f/d.mov", "/f/B.mov", "/f/a.mov", "/f/c.mov"}, {"/f/y", "/f/X"}},
      {"added", false, {"/f/c.mov", "/f/a.mov", "/f/B.mov", "/f/d.mov"}, {"/f/X", "/f/y"}},
      {"name", false, {"/f/a.mov", "/f/B.mov", "/f/c.mov", "/f/d.mov"}, {"/f/X", "/f/y"}},
      {"name", true, {"/f/d.mov", "/f/c.mov", "/f/B.mov", "/f/a.mov"}, {"/f/y", "/f/X"}},
      {"bogus", true, {"/f/d.mov", "/f/B.mov", "/f/a.mov", "/f/c.mov"}, {"/f/y", "/f/X"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> clips = {"/f/c.mov", "/f/a.mov", "/f/d.mov", "/f/B.mov"};
    std::vector<std::string> folder = {"/f/y", "/f/X"};
    // The lists are sorted in place, hence the fresh copies for each case. Folders come before
    // clips in the argument list, and as both have the same type, swapping them would still
    // compile.
    sort_listen(folder, clips, c.art, c.desc, f);
    EXPECT_EQ(clips, c.clips) << c.art << (c.desc ? " desc" : " asc");
    EXPECT_EQ(folder, c.folder) << c.art << (c.desc ? " desc" : " asc");
  }
}

// b.mov throws and is sorted as "b.mov", while a.mov shows as "zzz". The keys b.mov, c.mov, zzz
// therefore put a.mov last, which also proves that the displayed name decides and not the file
// name.
TEST(BrowserSort, DisplayNameThatFailsFallsBackToFileName) {
  SortFunctions f;
  f.time = [](const std::string&) { return 0.0; };
  f.clip_name = [](const std::string& p) -> std::string {
    if (p == "/f/b.mov") throw std::runtime_error("unreadable");
    return p == "/f/a.mov" ? "zzz" : klein(basisname(p));
  };
  std::vector<std::string> clips = {"/f/b.mov", "/f/a.mov", "/f/c.mov"}, folder;
  sort_listen(folder, clips, "name", false, f);
  EXPECT_EQ(clips, (std::vector<std::string>{"/f/b.mov", "/f/c.mov", "/f/a.mov"}));
}

TEST(BrowserSort, FileTimesFromTheFileSystem) {
  const fs::path dir = vistrel_test::temp_dir("browser-times");
  const fs::path alt = dir / "alt.mov", fresh = dir / "neu.mov";
  vistrel_test::write_file(alt, "x");
  vistrel_test::write_file(fresh, "y");
  // The fields are access time, then modification time, in whole seconds, so the value read back
  // can be compared exactly as a double.
  struct utimbuf t {
    1000000000, 1000000000
  };
  ASSERT_EQ(::utime(alt.c_str(), &t), 0);
  EXPECT_DOUBLE_EQ(changed(alt), 1000000000.0);
  // This time depends on when the test runs, so only its being set is checked. For a missing file
  // both time functions answer 0.0 instead of throwing.
  EXPECT_GT(added(fresh), 0.0);
  EXPECT_EQ(added((dir / "missing").string()), 0.0);
  EXPECT_EQ(changed((dir / "missing").string()), 0.0);
  // Sorting by modification descending puts the newer file first.
  std::vector<std::string> clips = {alt, fresh}, folder;
  sort_listen(folder, clips, "modified", true, SortFunctions{});
  EXPECT_EQ(clips.front(), fresh.string());
  fs::remove_all(dir);
}

// The result is a half-open range of rows with a margin of 6 on each side. For offset 600, height
// 600 and rows of 60, the view spans rows 10 to 20: the start is 10 - 6 = 4 and the end is 20 + 1
// + 6 = 27. At offset 29400 the start is 490 - 6 = 484, and the end of 507 is cut to the 500 rows
// there are.
TEST(BrowserWindowMath, VisibleWindowArithmetic) {
  const struct {
    double top, height;
    int h, n;
    std::pair<int, int> want;
  } cases[] = {
      {0, 600, 60, 500, {0, 17}},                                    // rows 0..10 visible + 6 below
      {600, 600, 60, 500, {4, 27}},                                  // rows 10..20 visible, 6 on each side
      {29400, 600, 60, 500, {484, 500}},                             // the end is clamped
      {0, 600, 60, 3, {0, 3}},           {-50, 0, 60, 500, {0, 7}},  // negative offset and zero height are clamped
  };
  for (const auto& c : cases) EXPECT_EQ(view_window(c.top, c.height, c.h, c.n), c.want) << c.top << "/" << c.height;

  // Scrolling a row into view: above -> to the top, below -> to the bottom, visible -> nothing.
  EXPECT_DOUBLE_EQ(*show_row_fraction(2, 50, 100, 500, 300), 100.0 / 5000.0);
  // Row 20 ends at 21 * 50 = 1050, so a view 300 high must start at 750 of 5000, a fraction of
  // 0.15. Row 3 below spans 150 to 200, inside the view from 100 to 400, so no scroll is asked
  // for.
  EXPECT_DOUBLE_EQ(*show_row_fraction(20, 50, 100, 0, 300), (1050.0 - 300.0) / 5000.0);
  EXPECT_FALSE(show_row_fraction(3, 50, 100, 100, 300).has_value());
}

// Container and codec each can call for help alone: AV1 in .webm needs it even where the profile
// has an AV1 decoder. Codec names match in any case, as "VP8" shows. An empty codec leaves the
// path to decide, which is enough for .ogv but not for .mkv.
TEST(Triage, RuleTableWithThePlatformProfile) {
  // The rule table answers for the original platform player exactly as documented.
  const DecodeProfile m1 = platform_profile(/*pro video*/ false, /*av1*/ false);
  const DecodeProfile m3 = platform_profile(/*pro video*/ true, /*av1*/ true);
  const struct {
    const DecodeProfile* p;
    const char* path;
    const char* codec;
    bool want;
  } cases[] = {
      {&m1, "/c/A.MXF", "mpeg2video", true},  // MXF without the vendor package
      {&m3, "/c/A.MXF", "mpeg2video", false},
      {&m3, "/c/a.mp4", "vp9", true},
      {&m3, "/c/a.mov", "VP8", true},
      {&m3, "/c/a.ogv", "theora", true},
      {&m1, "/c/a.mp4", "av1", true},  // no AV1 decoder
      {&m3, "/c/a.mp4", "av1", false},
      {&m3, "/c/a.webm", "av1", true},  // foreign container
      {&m3, "/c/a.ogv", "", true},      // not probed yet: the container decides
      {&m3, "/c/a.mkv", "", false},
      {&m3, "/c/a.mov", "h264", false},
      {&m1, "/c/a.mov", "prores", false},
  };
  for (const auto& c : cases) EXPECT_EQ(needs_help(*c.p, c.path, c.codec), c.want) << c.path << " " << c.codec;
}

TEST(Triage, RuleTableWithThisEngine) {
  // libavcodec/libavformat decode and open all of these, so none needs help here.
  const DecodeProfile& p = engine_profile();
  // The cases below expect no help only because these flags are set. Stopping here names the cause
  // when one is off, instead of a row of failing paths.
  ASSERT_TRUE(p.vp9 && p.vp8 && p.theora && p.foreign_container && p.mxf);
  const std::pair<const char*, const char*> cases[] = {
      {"/c/a.webm", "vp9"},  {"/c/a.ogv", "theora"}, {"/c/a.ogv", ""},
      {"/c/A.MXF", "dnxhd"}, {"/c/a.mp4", "vp8"},    {"/c/a.mov", "h264"},
  };
  for (const auto& [path, codec] : cases) EXPECT_FALSE(needs_help(p, path, codec)) << path;
  // AV1 follows whatever decoder this libavcodec has.
  EXPECT_EQ(needs_help(p, "/c/a.mp4", "av1"), !p.av1);
}

TEST(PreviewIdentity, Sha1AndClipId) {
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // A thousand bytes span several of SHA-1's 64-byte blocks, so this covers carrying state from
  // block to block, which the two short inputs do not.
  EXPECT_EQ(sha1_hex(std::string(1000, 'a')), "291e9a6c66994949b57ba5e650361e98fc36b1ba");

  const fs::path dir = vistrel_test::temp_dir("browser-id");
  const fs::path clip = dir / "A001C003.MXF";
  vistrel_test::write_file(clip, "0123456789");
  struct utimbuf t {
    1700000000, 1700000000
  };
  ASSERT_EQ(::utime(clip.c_str(), &t), 0);
  // The identity hashes path, modification time in seconds and size in bytes, joined by "|"; the
  // 10 is the length of the text written above. The first 12 hex digits are kept. Changing the
  // form of this text would give every clip a new identity, and copies named after the old one
  // would no longer match.
  const std::string text = clip.string() + "|1700000000|10";
  EXPECT_EQ(clip_id(clip), sha1_hex(text).substr(0, 12));
  // A changed source gets a new identity; a missing one hashes its path alone.
  struct utimbuf t2 {
    1700000001, 1700000001
  };
  ASSERT_EQ(::utime(clip.c_str(), &t2), 0);
  EXPECT_NE(clip_id(clip), sha1_hex(text).substr(0, 12));
  EXPECT_EQ(clip_id((dir / "gone.mov").string()), sha1_hex((dir / "gone.mov").string()).substr(0, 12));
  fs::remove_all(dir);
}

TEST(PreviewIdentity, RenderFolder) {
  const fs::path dir = vistrel_test::temp_dir("browser-render");
  const std::string home = (dir / "home").string(), videos = (dir / "home/Videos").string();
  // Neither default folder exists yet, so the new name is returned. The order of the checks
  // matters from here on: the older folder has to be tested before the new one is created.
  EXPECT_EQ(render_folder("", home, videos), videos + "/Vistrel-Render");
  // Outer blanks are trimmed before "~" is expanded to the home folder passed in.
  EXPECT_EQ(render_folder("  ~/Renders ", home, videos), home + "/Renders");
  EXPECT_EQ(render_folder("~", home, videos), home);
  EXPECT_EQ(render_folder("/srv/r", home, videos), "/srv/r");
  // The older folder serves only while the new one does not exist.
  fs::create_directories(videos + "/Vistrel Previews");
  EXPECT_EQ(render_folder("", home, videos), videos + "/Vistrel Previews");
  fs::create_directories(videos + "/Vistrel-Render");
  EXPECT_EQ(render_folder("", home, videos), videos + "/Vistrel-Render");
  fs::remove_all(dir);
}

// Copies are named by stem, clip identity, kind and ".mov". A name counts only if it carries the
// identity and ends right after the kind, so unfinished ".part.mov" files, logs and other clips'
// copies are passed over.
TEST(PreviewIdentity, ChoosingAndMarkingCopies) {
  const std::string id = "1a2b3c4d5e6f";
  const std::vector<std::string> edit_only = {"A.1a2b3c4d5e6f.edit.mov", "A.1a2b3c4d5e6f.view.mov.part.mov",
                                              "A.1a2b3c4d5e6f.view.mov.log", "B.999999999999.view.mov"};
  // No finished view copy exists here, so the edit copy stands in for it; once one is added to the
  // list, it wins.
  EXPECT_EQ(choose_copy(edit_only, id, "view"), "A.1a2b3c4d5e6f.edit.mov");
  std::vector<std::string> both = edit_only;
  both.push_back("A.1a2b3c4d5e6f.view.mov");
  EXPECT_EQ(choose_copy(both, id, "view"), "A.1a2b3c4d5e6f.view.mov");
  EXPECT_EQ(choose_copy(both, id, "edit"), "A.1a2b3c4d5e6f.edit.mov");
  EXPECT_EQ(choose_copy({"A.1a2b3c4d5e6f.view.mov.part.mov"}, id, "view"), "");

  std::string hits;
  // The matching file name is written through the pointer, which may be null when only the mark is
  // wanted. An edit copy outranks a view copy, giving PRORES, and no match gives no value.
  EXPECT_EQ(copy_mark({"A.1a2b3c4d5e6f.view.mov"}, id, &hits), "PREVIEW");
  EXPECT_EQ(hits, "A.1a2b3c4d5e6f.view.mov");
  EXPECT_EQ(copy_mark({"A.1a2b3c4d5e6f.view.mov", "A.1a2b3c4d5e6f.edit.mov"}, id, nullptr), "PRORES");
  EXPECT_FALSE(copy_mark({"B.999999999999.view.mov"}, id, nullptr).has_value());
}

TEST(BackgroundRuns, ArgumentLists) {
  // The path stays one list element, so its "$", ";" and brackets need no quoting. "-ss" stands
  // before "-i" to seek in the input rather than decode up to that point. The filter fits the
  // picture inside 76x43 and pads the rest: a 640x480 source becomes about 57x43, with bars left
  // and right.
  EXPECT_EQ(ffthumb_argv("/usr/bin/ffmpeg", "/m/$x;[y].webm", "/t/abc.png.part.png"),
            (std::vector<std::string>{
                "/usr/bin/ffmpeg", "-y", "-nostdin", "-ss", "1", "-i", "/m/$x;[y].webm", "-frames:v", "1", "-vf",
                "yadif,scale=76:43:force_original_aspect_ratio=decrease,pad=76:43:(ow-iw)/2:(oh-ih)/2:color=0x0F1822",
                "/t/abc.png.part.png"}));
  // Choosing "v:0" limits the stream entries to the first video stream, so sound tracks do not
  // appear among them. One run fetches codec, bit rates, duration and the maker's tags together.
  EXPECT_EQ(codec_query_argv("ffprobe", "/m/a.mkv"),
            (std::vector<std::string>{"ffprobe", "-v", "error", "-select_streams", "v:0", "-print_format", "json",
                                      "-show_entries",
                                      "stream=codec_name,profile,pix_fmt,bit_rate:format=bit_rate,duration:format_"
                                      "tags=company_name,product_name",
                                      "/m/a.mkv"}));
}
