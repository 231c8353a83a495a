// Folder navigation on the real App under Xvfb: what each level lists, the texts it
// writes, cards, odd names, and folders that are unreadable or vanish.
#include <sys/stat.h>

#include "core/process.h"
#include "tests/app/browser_support.h"

using namespace browser_test;
using vistrel::VOLUMES_ROOT;

namespace {

class BrowserNav : public BrowserApp {};

TEST_F(BrowserNav, FolderListsSubfoldersThenClipsWithItsTexts) {
  const fs::path dir = scratch("nav-plain");
  fs::create_directories(dir / "B-folder" / "inner");
  sparse(dir / "B-folder" / "one.mp4");
  sparse(dir / "B-folder" / "two.MOV");
  sparse(dir / "B-folder" / "one.webm");    // beside one.mp4: not a clip of its own
  sparse(dir / "B-folder" / "three.webm");  // a web clip the list shows
  fs::create_directories(dir / "a-folder");
  fs::create_directories(dir / ".hidden-folder");
  sparse(dir / "Clip.webm");  // has a playable sibling: not listed
  sparse(dir / "Clip.mp4", 3 * 1024 * 1024);
  sparse(dir / "Solo.webm");  // no sibling: listed
  sparse(dir / "notes.txt");
  sparse(dir / ".hidden.mov");
  sparse(dir / "[exec rm -rf ~].mov");
  sparse(dir / "{a} $b;.mxf");
  sparse(dir / "\xff\xfe odd.mov");  // not UTF-8
  sparse(dir / "line\nbreak.mov");

  app().browser().enter_folder(dir.string());

  EXPECT_EQ(app().browser().folder(), dir.string());
  EXPECT_EQ(base_names(app().browser().subfolders()), (std::vector<std::string>{"a-folder", "B-folder"}));
  EXPECT_EQ(base_names(app().browser().clips()),
            (std::vector<std::string>{"[exec rm -rf ~].mov", "Clip.mp4", "line\nbreak.mov", "Solo.webm", "{a} $b;.mxf",
                                      "\xff\xfe odd.mov"}));
  // Every odd name shows as itself; folder rows come first with their summary.
  const auto names = row_names(app());
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(names[0], "a-folder");
  EXPECT_EQ(names[1], "B-folder");
  EXPECT_EQ(names[2], "[exec rm -rf ~].mov");
  EXPECT_EQ(names[6], "{a} $b;.mxf");
  EXPECT_EQ(text_of(vistrel::ClipRowTestView::sublbl(*app().browser().rows()[0])), "no clips");
  // A folder row counts the clips the list shows inside it, web files included.
  EXPECT_EQ(text_of(vistrel::ClipRowTestView::sublbl(*app().browser().rows()[1])), "3 clips  \u00b7  1 folder");
  EXPECT_EQ(text_of(vistrel::ClipRowTestView::sublbl(*app().browser().rows()[3])), "3.0 MB");
  EXPECT_EQ(text_of(vistrel::ClipRowTestView::namelbl(*app().browser().rows()[2])), "[exec rm -rf ~].mov");

  EXPECT_EQ(text_of(vistrel::BrowserTestView::path_row(app().browser())), tavlo_core::short_path(dir.string(), 3));
  EXPECT_EQ(text_of(vistrel::ContextTestView::info_label(app().context())), "6 clips \u00b7 2 folders \u00b7 3.0 MB");
  EXPECT_EQ(vistrel::pref_text(app().context().prefs_table(), "last_folder", ""), dir.string());
  // The first clip is selected (and handed to the loader).
  ASSERT_TRUE(app().browser().index().has_value());
  EXPECT_EQ(*app().browser().index(), 0);
  EXPECT_TRUE(vistrel::ClipRowTestView::selected(*app().browser().rows()[2]));
  EXPECT_FALSE(vistrel::ClipRowTestView::selected(*app().browser().rows()[3]));

  app().browser().enter_folder((dir / "B-folder").string());
  EXPECT_EQ(app().browser().clips().size(), 3u);
  EXPECT_EQ(text_of(vistrel::ContextTestView::info_label(app().context())).substr(0, 19), "3 clips \u00b7 1 folder");
}

TEST_F(BrowserNav, StatusLineAfterEnteringAFolderWithoutClips) {
  const fs::path dir = scratch("nav-empty");
  fs::create_directories(dir / "sub");
  app().browser().enter_folder(dir.string());
  EXPECT_EQ(status(), dir.filename().string() + " \u2014 0 clips");
  EXPECT_EQ(text_of(vistrel::ContextTestView::info_label(app().context())), "0 clips \u00b7 1 folder \u00b7 0 B");
  EXPECT_FALSE(app().browser().index().has_value());
}

TEST_F(BrowserNav, CardRootsListTheirClips) {
  const fs::path p2 = scratch("nav-p2");
  sparse(p2 / "CONTENTS" / "VIDEO" / "0002CD.MXF");
  sparse(p2 / "CONTENTS" / "VIDEO" / "0001AB.MXF");
  vistrel_test::write_file(p2 / "CONTENTS" / "CLIP" / "0001AB.XML",
                           "<P2Main><ClipContent><ClipName>0001AB</ClipName>"
                           "<ClipMetadata><UserClipName>PX6027</UserClipName></ClipMetadata>"
                           "</ClipContent></P2Main>");
  sparse(p2 / "extra.webm");  // never mixed into a card's clips
  const fs::path xd = scratch("nav-xdcam");
  sparse(xd / "XDROOT" / "Clip" / "C0001.MXF");
  sparse(xd / "XDROOT" / "Clip" / "C0002.MXF");

  app().browser().enter_folder(p2.string());
  EXPECT_EQ(base_names(app().browser().subfolders()), (std::vector<std::string>{"CONTENTS"}));
  // Sorted by the displayed name: the camera's name of 0001AB is PX6027.
  EXPECT_EQ(base_names(app().browser().clips()), (std::vector<std::string>{"0002CD.MXF", "0001AB.MXF"}));
  EXPECT_EQ(row_names(app()), (std::vector<std::string>{"CONTENTS", "0002CD.MXF", "PX6027"}));

  // With P2 names off the card's running number shows.
  app().browser().apply_p2_names(false);
  app().browser().fill_list();
  EXPECT_EQ(vistrel::ClipRowTestView::name(*app().browser().rows()[2]), "0001AB.MXF");
  app().browser().apply_p2_names(true);

  app().browser().enter_folder(xd.string());
  EXPECT_EQ(base_names(app().browser().clips()), (std::vector<std::string>{"C0001.MXF", "C0002.MXF"}));
  EXPECT_EQ(base_names(app().browser().subfolders()), (std::vector<std::string>{"XDROOT"}));
}

TEST_F(BrowserNav, GoingUpAndTheVolumesView) {
  const fs::path dir = scratch("nav-up");
  fs::create_directories(dir / "x" / "y");

  app().browser().enter_folder((dir / "x" / "y").string());
  app().browser().go_up();
  EXPECT_EQ(app().browser().folder(), (dir / "x").string());

  app().browser().enter_folder("/");
  app().browser().go_up();
  EXPECT_EQ(app().browser().folder(), VOLUMES_ROOT);
  EXPECT_EQ(text_of(vistrel::BrowserTestView::path_row(app().browser())), "Volumes");
  EXPECT_EQ(status(), "Volumes \u2014 pick a disk or card, then go down");
  const std::size_t n = app().browser().subfolders().size();
  EXPECT_EQ(text_of(vistrel::ContextTestView::info_label(app().context())),
            n == 1 ? "1 volume" : std::to_string(n) + " volumes");
  ASSERT_FALSE(app().browser().subfolders().empty());
  EXPECT_EQ(app().browser().subfolders().front(), "/");
  EXPECT_EQ(text_of(vistrel::ClipRowTestView::namelbl(*app().browser().rows().front())), "/");
  EXPECT_TRUE(app().browser().clips().empty());
  EXPECT_EQ(vistrel::pref_text(app().context().prefs_table(), "last_folder", ""), VOLUMES_ROOT);

  // Up in the volumes view does nothing; down always asks for a folder.
  app().browser().go_up();
  EXPECT_EQ(app().browser().folder(), VOLUMES_ROOT);
  app().browser().go_down();
  EXPECT_EQ(status(), "Select a folder first.");
  EXPECT_EQ(status_colour(), std::string(vistrel::MARK));

  // A click on a folder row enters it.
  app().tk().call("event", "generate", vistrel::ClipRowTestView::namelbl(*app().browser().rows().front()).path,
                  "<Button-1>", "-x", 2, "-y", 2);
  pump_until([&] { return app().browser().folder() == "/"; }, 5s);
  EXPECT_EQ(app().browser().folder(), "/");
}

TEST_F(BrowserNav, BadFoldersGiveTheirMessages) {
  const fs::path dir = scratch("nav-bad");
  sparse(dir / "file.mov");
  app().browser().enter_folder(dir.string());
  ASSERT_EQ(app().browser().folder(), dir.string());

  const struct { fs::path path; } negated[] = {{dir / "file.mov"}, {dir / "missing"}};
  for (const auto& c : negated) {
    app().browser().enter_folder(c.path.string());
    EXPECT_EQ(status(), "Not a folder: " + c.path.string());
    EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
    EXPECT_EQ(app().browser().folder(), dir.string());  // the current level stays
    EXPECT_EQ(app().browser().clips().size(), 1u);
  }

  // Entering the folder that is shown lists it anew and selects its first clip again.
  const auto old_row = app().browser().rows().front();
  vistrel::BrowserTestView::forget_selection(app().browser());
  app().browser().enter_folder(dir.string());
  EXPECT_NE(app().browser().rows().front(), old_row);
  EXPECT_EQ(app().browser().index(), std::optional<int>(0));
}

TEST_F(BrowserNav, UnreadableFolderShowsEmpty) {
  const fs::path dir = scratch("nav-locked");
  sparse(dir / "inside.mov");
  ::chmod(dir.c_str(), 0);
  if (reads_despite_permissions(dir)) {
    ::chmod(dir.c_str(), 0755);
    GTEST_SKIP() << "this user reads folders whatever their permissions (root)";
  }
  app().browser().enter_folder(dir.string());
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(app().browser().folder(), dir.string());
  EXPECT_TRUE(app().browser().clips().empty());
  EXPECT_TRUE(app().browser().rows().empty());
  EXPECT_EQ(vistrel::pref_text(app().context().prefs_table(), "last_folder", ""), dir.string());
  // The warning stays in the status line.
  EXPECT_EQ(status(), "Cannot read folder: Permission denied: '" + dir.string() + "'");
  EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
}

TEST_F(BrowserNav, FolderThatVanishesWhileShown) {
  const fs::path dir = scratch("nav-vanish");
  for (int i = 0; i < 5; ++i) sparse(dir / ("c" + std::to_string(i) + ".mov"));
  fs::create_directories(dir / "sub");
  app().browser().enter_folder(dir.string());
  ASSERT_EQ(app().browser().rows().size(), 6u);
  fs::remove_all(dir);

  // Thumbnail and marks passes and ticks run over rows whose files are gone.
  pump(3500ms);
  EXPECT_EQ(app().browser().rows().size(), 6u);
  EXPECT_TRUE(vistrel::BrowserTestView::list(app().browser()).inner.exists());

  // Clicking the vanished sub-folder answers as any missing folder does.
  app().tk().call("event", "generate", vistrel::ClipRowTestView::namelbl(*app().browser().rows().front()).path,
                  "<Button-1>", "-x", 2, "-y", 2);
  pump(200ms);
  EXPECT_EQ(status(), "Not a folder: " + (dir / "sub").string());
  // Going up leaves for the parent.
  app().browser().go_up();
  EXPECT_EQ(app().browser().folder(), dir.parent_path().string());
}

// Names reach the rows exactly as the file system has them, in whatever locale the
// process runs (tests run in the C locale, as a program started without LANG does),
// and every letter of them has a font that covers it.
TEST_F(BrowserNav, NamesShowExactlyWithAFontForEveryLetter) {
  const fs::path dir = scratch("nav-names");
  // Short enough for the list's name column, which cuts longer names with "…".
  const std::string exotic = "\u00c4 \"2\" l'\u00dcber \u00f1 \u2013 \u6771\u4eac.mov";
  sparse(dir / exotic);
  sparse(dir / "\xff\xfe odd.mov");  // not UTF-8
  app().browser().enter_folder(dir.string());

  const struct { std::string shown; } cases[] = {{exotic}, {"\ufffd\ufffd odd.mov"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const auto& rows = app().browser().rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
      return text_of(vistrel::ClipRowTestView::namelbl(*r)) == c.shown;
    });
    EXPECT_NE(row, rows.end());
  }

  // Tk picks a font per letter (fontconfig's fallback); each one it picks must
  // really hold the letter, or the letter would show blank.
  const auto& rows = app().browser().rows();
  ASSERT_FALSE(rows.empty());
  const tk::Widget& label = vistrel::ClipRowTestView::namelbl(*rows.front());
  const std::string font = label.cget("-font");
  for (const auto& [letter, code] : std::vector<std::pair<std::string, std::string>>{{"\u00c4", "c4"},
                                                                                     {"\u00dc", "dc"},
                                                                                     {"\u00f1", "f1"},
                                                                                     {"\u2013", "2013"},
                                                                                     {"\u6771", "6771"},
                                                                                     {"\u4eac", "4eac"},
                                                                                     {"\ufffd", "fffd"}}) {
    SCOPED_TRACE(letter);
    const std::string family =
        app().tk().call("font", "actual", font, "-displayof", label.path, "-family", "--", letter);
    ASSERT_FALSE(family.empty());
    const auto covering = tavlo_core::run({"fc-list", ":charset=" + code, "family"});
    ASSERT_TRUE(covering.started);
    EXPECT_NE(covering.out.find(family), std::string::npos) << family << " does not hold it; fonts that do:\n"
                                                            << covering.out;
  }
}

// The marks above capitals are drawn, not cut off by the row: the row's label
// with "Ä" differs on the screen from the same label given "A".
TEST_F(BrowserNav, AccentsOverCapitalsAreDrawn) {
  const fs::path dir = scratch("nav-accents");
  sparse(dir / "\u00c4.mov");
  app().browser().enter_folder(dir.string());
  ASSERT_EQ(app().browser().rows().size(), 1u);
  const tk::Widget& label = vistrel::ClipRowTestView::namelbl(*app().browser().rows()[0]);
  EXPECT_EQ(text_of(label), "\u00c4.mov");
  ASSERT_TRUE(pump_until([&] { return ip().call_int("winfo", "viewable", label.path) == 1; }, 10s));
  auto pixels = [&] {
    pump(100ms);
    const auto shot = tavlo_core::run({"import", "-window", ip().call("winfo", "id", label.path), "ppm:-"});
    EXPECT_TRUE(shot.ok()) << shot.err;
    return shot.out;
  };
  const std::string accented = pixels();
  label.configure("-text", "A.mov");
  const std::string plain = pixels();
  ASSERT_FALSE(plain.empty());
  EXPECT_NE(plain, accented) << "the two dots over the A are not drawn";
}

}  // namespace
