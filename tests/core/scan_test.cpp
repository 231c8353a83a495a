// Folder scanning, card searches, volumes and the two formatters.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

#include "core/fs_util.h"
#include "core/tavlo_core.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace tavlo_core;
using vistrel_test::temp_dir;

namespace {

// Writes a one-byte file unless told otherwise. The callers name folders that do not exist yet, so
// they rely on write_file making the parents.
void touch(const fs::path& p, const std::string& bytes = "x") { vistrel_test::write_file(p, bytes); }

// Keeps the order and the spelling it is given, so a comparison with the result checks the sorting
// too. The paths are only compared as text: the disk is not asked whether they exist.
std::vector<std::string> names(const std::vector<std::string>& paths, const fs::path& below) {
  std::vector<std::string> r;
  for (const auto& p : paths) r.push_back(fs::path(p).lexically_relative(below).string());
  return r;
}

// A P2 card with its clips in CONTENTS/VIDEO (folder names as given).
void make_p2(const fs::path& root, const std::string& contents = "CONTENTS", const std::string& video = "VIDEO") {
  // "B" sorts before "a" by byte value but after it when case is ignored, so the expected lists
  // show which of the two orders a listing uses. The "._" file and the text file must not be
  // listed.
  for (const char* n : {"B.MXF", "a.MXF", "._a.MXF", "note.txt"}) touch(root / contents / video / n);
  fs::create_directories(root / contents / "AUDIO");
}

void make_sony(const fs::path& root, const std::string& xdroot = "XDROOT", const std::string& clip = "Clip") {
  // Written in reverse order, so a listing that comes back sorted cannot owe it to the order of
  // creation.
  for (const char* n : {"C0002.MP4", "C0001.MP4", ".C0001.MP4"}) touch(root / xdroot / clip / n);
  fs::create_directories(root / xdroot / "Sub");
}

}  // namespace

TEST(ListMedia, FlatFolderSortsIgnoringCaseAndSkipsHiddenAndOtherFiles) {
  const auto dir = temp_dir("scan-flat");
  // Mixed-case extensions must be accepted. ".mov" is a hidden name and not an empty stem with an
  // extension, and "e.webm" stands for a film type that is not listed.
  for (const char* n :
       {"B.mov", "a.MOV", "._a.MOV", ".hidden.mp4", "c.MxF", "d.txt", "e.webm", "f.M2TS", "g.mpeg", ".mov", "noext"})
    touch(dir / n);
  make_p2(dir);  // ignored: the folder has its own media
  EXPECT_EQ(names(list_media(dir.string()), dir),
            (std::vector<std::string>{"a.MOV", "B.mov", "c.MxF", "f.M2TS", "g.mpeg"}));
}

TEST(ListMedia, CardRootsListTheirClips) {
  const auto dir = temp_dir("scan-cards");
  make_p2(dir / "P2CARD");
  make_p2(dir / "lower", "contents", "video");
  make_sony(dir / "SONY");
  make_sony(dir / "sonylower", "xdroot", "clip");
  make_p2(dir / "BOTH");
  make_sony(dir / "BOTH");

  struct Case {
    fs::path folder;
    std::vector<std::string> expected;  // relative to the case's folder
  };
  // Card clips come in byte order (B.MXF before a.MXF), while the same folder chosen directly is
  // listed ignoring case (a.MXF first). Choosing XDROOT still finds its clips, but choosing
  // CONTENTS finds none. With both card types in one folder, the P2 clips come before the Sony
  // ones.
  const std::vector<Case> cases{
      {dir / "P2CARD", {"CONTENTS/VIDEO/B.MXF", "CONTENTS/VIDEO/a.MXF"}},
      {dir / "P2CARD/CONTENTS/VIDEO", {"a.MXF", "B.MXF"}},  // the flat listing
      {dir / "P2CARD/CONTENTS", {}},
      {dir / "lower", {"contents/video/B.MXF", "contents/video/a.MXF"}},
      {dir / "SONY", {"XDROOT/Clip/C0001.MP4", "XDROOT/Clip/C0002.MP4"}},
      {dir / "SONY/XDROOT", {"Clip/C0001.MP4", "Clip/C0002.MP4"}},
      {dir / "sonylower", {"xdroot/clip/C0001.MP4", "xdroot/clip/C0002.MP4"}},
      {dir / "sonylower/xdroot", {"clip/C0001.MP4", "clip/C0002.MP4"}},
      {dir / "BOTH",
       {"CONTENTS/VIDEO/B.MXF", "CONTENTS/VIDEO/a.MXF", "XDROOT/Clip/C0001.MP4", "XDROOT/Clip/C0002.MP4"}},
      {dir, {}},  // cards are looked for only at the chosen folder itself
      {dir / "missing", {}},
      {dir / "P2CARD/CONTENTS/VIDEO/a.MXF", {}},  // a file is no folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    const auto found = list_media(c.folder.string());
    EXPECT_EQ(names(found, c.folder), c.expected);
    // names() works on text alone, so this is what proves the returned spelling is the one on
    // disk: "CONTENTS" returned for a folder named "contents" would fail here where file names are
    // case-sensitive.
    for (const auto& p : found) EXPECT_TRUE(fs::exists(p)) << p;
  }
}

TEST(CardSearch, DepthBudgetAndRepeats) {
  const auto dir = temp_dir("scan-depth");
  make_p2(dir / "day1" / "cardA");
  make_sony(dir / "day1" / "cardB");
  // Both cards lie two levels below the searched folder (day1, then the card), so depth 2 reaches
  // them and depth 1 stops at day1.
  EXPECT_EQ(p2_video_dirs(dir.string(), 2).size(), 1u);
  EXPECT_TRUE(p2_video_dirs(dir.string(), 1).empty());
  EXPECT_EQ(sony_clip_dirs(dir.string(), 2).size(), 1u);
  EXPECT_TRUE(sony_clip_dirs(dir.string(), 1).empty());
  // The clip folder itself answers itself, without spending the budget.
  Budget none(0);
  EXPECT_EQ(p2_video_dirs((dir / "day1/cardA/CONTENTS/VIDEO").string(), 2, &none),
            std::vector<std::string>{(dir / "day1/cardA/CONTENTS/VIDEO").string()});
  EXPECT_EQ(sony_clip_dirs((dir / "day1/cardB/XDROOT/Clip").string(), 2, &none).size(), 1u);
  // With no units to spend, a single request would have set the flag. That it is still unset shows
  // that neither search above asked for one.
  EXPECT_FALSE(none.exhausted);
  // An exhausted budget stops the search and says so.
  Budget tiny(2);
  // Depth 2 found this card above with the default budget, so the empty result comes from the two
  // units running out and not from the depth.
  EXPECT_TRUE(p2_video_dirs(dir.string(), 2, &tiny).empty());
  EXPECT_TRUE(tiny.exhausted);
  // XDROOT/Clip found from the card root and again from XDROOT itself: listed once.
  EXPECT_EQ(sony_clip_dirs((dir / "day1/cardB").string(), 1),
            std::vector<std::string>{(dir / "day1/cardB/XDROOT/Clip").string()});

  // The name is matched ignoring case, but the path comes back as spelled on disk: asked for
  // "xdroot", it answers XDROOT. No match and a missing parent both give an empty optional, not an
  // exception.
  EXPECT_EQ(_child_folders((dir / "day1/cardB").string(), "xdroot"), (dir / "day1/cardB/XDROOT").string());
  EXPECT_FALSE(_child_folders((dir / "day1/cardB").string(), "nothing").has_value());
  EXPECT_FALSE(_child_folders((dir / "gone").string(), "XDROOT").has_value());
}

TEST(CardSearch, BudgetCountsUnitsAndTime) {
  // Each ok() takes one unit: two calls use up the two, and the third is refused and sets
  // exhausted. Spending the last unit does not set the flag by itself.
  Budget two(2);
  EXPECT_TRUE(two.ok());
  EXPECT_TRUE(two.ok());
  EXPECT_FALSE(two.ok());
  EXPECT_TRUE(two.exhausted);
  // The time limit has already passed at construction, so the first call fails although 600 units
  // are left.
  Budget late(600, std::chrono::milliseconds(-1));
  EXPECT_FALSE(late.ok());
  EXPECT_TRUE(late.exhausted);
  Budget fresh;
  EXPECT_EQ(fresh.rest, 600);
  EXPECT_FALSE(fresh.exhausted);
}

TEST(CountContent, FlatAndCardFolders) {
  const auto dir = temp_dir("scan-count");
  touch(dir / "plain/b.mov");
  touch(dir / "plain/A.mp4");
  touch(dir / "plain/.x.mov");
  // Of these two subfolders only sub1 is counted; the hidden one is left out, which gives the 1
  // expected for "plain".
  fs::create_directories(dir / "plain/sub1");
  fs::create_directories(dir / "plain/.hiddensub");
  make_p2(dir / "p2");
  // A folder beside CONTENTS is counted but CONTENTS itself is not: "p2" expects 1 folder, and
  // "p2lower", which has no such extra folder, expects 0.
  fs::create_directories(dir / "p2/LASTCLIP");
  make_p2(dir / "p2lower", "contents", "video");
  make_sony(dir / "sony");
  fs::create_directories(dir / "p2empty/CONTENTS/VIDEO");
  touch(dir / "afile.mov");

  struct Case {
    fs::path folder;
    int films, folders;
    std::string first;  // relative to the folder, "" for none
  };
  const std::vector<Case> cases{
      {dir / "plain", 2, 1, "A.mp4"},
      {dir / "p2", 2, 1, "CONTENTS/VIDEO/B.MXF"},
      {dir / "p2lower", 2, 0, "contents/video/B.MXF"},
      {dir / "sony", 2, 0, "XDROOT/Clip/C0001.MP4"},
      {dir / "p2empty", 0, 0, ""},
      {dir / "missing", 0, 0, ""},
      {dir / "afile.mov", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    const auto in = count_content(c.folder.string());
    EXPECT_EQ(in.films, c.films);
    EXPECT_EQ(in.folders, c.folders);
    // The empty case is handled apart because joining a folder with "" would add a trailing slash
    // instead of giving an empty string.
    EXPECT_EQ(in.first, c.first.empty() ? "" : (c.folder / c.first).string());
    // count_media must give the same number and the same first film as count_content for every
    // folder, including the missing one and the plain file.
    const auto [films, first] = count_media(c.folder.string());
    EXPECT_EQ(films, in.films);
    EXPECT_EQ(first, in.first);
  }
}

TEST(Volumes, RootFirstThenHomeThenVolumesOnce) {
  const auto vol = temp_dir("scan-volumes");
  const auto home = temp_dir("scan-home");
  fs::create_directories(vol / "zeta");
  fs::create_directories(vol / "Alpha");
  fs::create_directories(vol / ".hidden");
  touch(vol / "afile");
  // A second name for a folder that is listed anyway: only "zeta" may appear in the result.
  fs::create_directory_symlink(vol / "zeta", vol / "zeta-again");
  // A link to "/" takes the place of the root entry, so the root is listed first under this name
  // and not a second time as "/".
  fs::create_directory_symlink("/", vol / "System Disk");
  fs::create_directory_symlink("/nonexistent-target", vol / "dangling");

  const char* old_home = std::getenv("HOME");
  // Copied before HOME is changed, since setenv may invalidate the pointer getenv returned.
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  // All three lists are made while HOME points to the test folder. The checks wait until the old
  // value is back.
  const auto listed = volumes(vol.string());
  const auto empty_vol = temp_dir("scan-novolumes");
  const auto plain = volumes(empty_vol.string());
  const auto missing = volumes((vol / "gone").string());
  ::setenv("HOME", saved.c_str(), 1);

  EXPECT_EQ(listed, (std::vector<std::string>{(vol / "System Disk").string(), home.string(), (vol / "Alpha").string(),
                                              (vol / "zeta").string()}));
  // Without a link to the root, "/" stands for itself. A volumes folder that is empty and one that
  // does not exist give the same two entries.
  EXPECT_EQ(plain, (std::vector<std::string>{"/", home.string()}));
  EXPECT_EQ(missing, plain);
}

TEST(Volumes, VolumeTops) {
  const auto vol = temp_dir("scan-tops");
  fs::create_directories(vol / "CARD/inside");
  struct Case {
    std::string path;
    bool top;
  };
  // Direct children of the volumes folder are tops, with or without a trailing slash; anything
  // deeper is not, nor is an empty path.
  const std::vector<Case> cases{
      {"/", true},
      {(vol / "CARD").string() + "/", true},
      {(vol / "CARD").string(), true},
      {(vol / "CARD/inside").string(), false},
      {"", false},
      {"/proc", true},  // a mount point
  };
  for (const auto& c : cases) EXPECT_EQ(is_volume_root(c.path, vol.string()), c.top) << c.path;
  EXPECT_FALSE(VOLUMES_DIR.empty());
}

TEST(Formatters, HumanSizeAndShortPath) {
  // Bytes and KB are whole numbers, larger units have one decimal. Ties go to the even number:
  // 2560 / 1024 = 2.5 gives 2, and 3584 / 1024 = 3.5 gives 4. TB is the largest unit, so 2048 TB
  // is not carried further.
  const std::pair<std::optional<double>, const char*> sizes[] = {
      {0, "0 B"},
      {std::nullopt, "0 B"},
      {1023, "1023 B"},
      {1048576, "1.0 MB"},
      {2560, "2 KB"},
      {3584, "4 KB"},  // 3.5 rounds to even
      {1.4 * 1024 * 1024 * 1024, "1.4 GB"},
      {2048.0 * 1024 * 1024 * 1024 * 1024, "2048.0 TB"},
  };
  for (const auto& [v, text] : sizes) EXPECT_EQ(human_size(v), text);

  struct Case {
    std::string path;
    int parts;
    std::string text;
  };
  // The ellipsis appears only when parts are dropped: "/a/b/c/" has exactly the three asked for
  // and merely loses its trailing slash.
  const std::vector<Case> cases{
      {"/Users/ana/Footage/Day1", 2, "\u2026/Footage/Day1"},
      {"/Users", 2, "/Users"},
      {"/", 3, "/"},
      {"", 2, ""},
      {"/a/b/c/", 3, "/a/b/c"},
      {"/a/b/../c/d", 2, "\u2026/c/d"},
  };
  for (const auto& c : cases) EXPECT_EQ(short_path(c.path, c.parts), c.text) << c.path;
}

TEST(FolderStats, SumsReadableSizesAndLoggedRanges) {
  const auto dir = temp_dir("scan-stats");
  touch(dir / "a.mov", std::string(1000, 'a'));
  touch(dir / "b.mov", std::string(48, 'b'));
  std::map<std::string, LogProject> projects;
  LogProject logged;
  logged.entries.resize(3);
  projects[(dir / "a.mov").string()] = logged;
  // A project without entries: it must not count as a logged file.
  projects[(dir / "b.mov").string()] = LogProject{};
  const auto s =
      folder_stats({(dir / "a.mov").string(), (dir / "b.mov").string(), (dir / "gone.mov").string()}, &projects);
  // The missing file is counted but adds no bytes: 1000 + 48 = 1048, which is 1.02 KB and shown as
  // "1 KB".
  EXPECT_EQ(s.files, 3);
  EXPECT_EQ(s.bytes, 1048);
  EXPECT_EQ(s.size, "1 KB");
  EXPECT_EQ(s.clips, 3);
  EXPECT_EQ(s.logged_files, 1);
  // Without the projects argument nothing counts as logged. 1000 is below 1024, so the size stays
  // in bytes.
  const auto plain = folder_stats({(dir / "a.mov").string()});
  EXPECT_EQ(plain.clips, 0);
  EXPECT_EQ(plain.size, "1000 B");
}

TEST(ListMedia, OddNamesComeBackUnchanged) {
  const auto dir = temp_dir("scan-odd");
  // Shell and Tcl special characters, a newline, a leading dash and bytes that are not valid
  // UTF-8: a file name may hold any byte except "/" and NUL, and none of these may be altered or
  // dropped.
  const std::vector<std::string> odd{
      "$x;rm -rf.mov", "a'b\"c.mov", "[exec x].MOV", "new\nline.mp4", std::string("\xff\xfe latin\xe9.mxf"),
      "-i.mov",        "{a} $b;.mxf"};
  for (const auto& n : odd) touch(dir / n);
  const auto found = list_media(dir.string());
  // With the counts equal and the names all different, finding each one below also proves that
  // nothing else was listed. The order is left open.
  ASSERT_EQ(found.size(), odd.size());
  for (const auto& n : odd) EXPECT_NE(std::find(found.begin(), found.end(), (dir / n).string()), found.end()) << n;
  EXPECT_EQ(count_content(dir.string()).films, static_cast<int>(odd.size()));
}

// Bounded reads: the beginning or the end of a regular file, never more than asked,
// and nothing for what is not a regular file (a FIFO would block).
TEST(BoundedRead, PrefixAndSuffixOfFilesAndRefusals) {
  const fs::path dir = vistrel_test::temp_dir("bounded-read");
  const std::string text = "out_time_ms=1\nprogress=continue\nout_time_ms=2000000\nprogress=end\n";
  vistrel_test::write_file(dir / "report", text);
  vistrel_test::write_file(dir / "empty", "");
  struct Case {
    std::size_t max;
    std::string prefix, suffix;
  };
  // Asking for 0 bytes gives an empty string, not a refusal. The last three bytes of the text are
  // "nd" and the newline. A limit above the size gives the whole file.
  for (const Case& c :
       {Case{0, "", ""}, Case{3, "out", "nd\n"}, Case{text.size(), text, text}, Case{text.size() + 100, text, text}}) {
    SCOPED_TRACE(c.max);
    EXPECT_EQ(tavlo_core::read_file_prefix((dir / "report").string(), c.max), c.prefix);
    EXPECT_EQ(tavlo_core::read_file_suffix((dir / "report").string(), c.max), c.suffix);
  }
  // An empty regular file is still readable, so the answer is "" and not nullopt.
  EXPECT_EQ(tavlo_core::read_file_suffix((dir / "empty").string(), 10), "");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The empty name makes the path the folder itself, which is refused like the FIFO and the
  // missing file.
  for (const char* name : {"fifo", "missing", ""}) {
    SCOPED_TRACE(name);
    const std::string p = (dir / name).string();
    EXPECT_EQ(tavlo_core::read_file_prefix(p, 10), std::nullopt);
    EXPECT_EQ(tavlo_core::read_file_suffix(p, 10), std::nullopt);
  }
  fs::remove_all(dir);
}
