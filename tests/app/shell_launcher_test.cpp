// The launcher `vistrel` on its own: copied beside chosen stand-in modules in a
// fresh folder and run as a child process; checks standard output, standard error
// and the exit status of each path through the module check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/process.h"
#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;

const fs::path HELPERS = VISTREL_TEST_HELPER_DIR;

// With VISTREL_BIN_DIR unset this is an empty path, so folder_with() would look for `vistrel` in
// the current directory.
fs::path bin_dir() {
  const char* b = std::getenv("VISTREL_BIN_DIR");
  return b ? fs::path(b) : fs::path();
}

// A folder with the launcher and the named stand-ins ({"core", "player", ...}:
// variant folders of the helper build). "app" adds the stand-in App.
fs::path folder_with(const std::vector<std::string>& variants) {
  fs::path dir = vistrel_test::temp_dir("launcher");
  fs::copy_file(bin_dir() / "vistrel", dir / "vistrel");
  for (const auto& v : variants) {
    // Overwriting lets a later variant replace a file of the same name from an earlier one, so the
    // order of the names counts. A variant folder that does not exist makes the iterator throw,
    // which fails the test.
    for (const auto& entry : fs::directory_iterator(HELPERS / v))
      fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing);
  }
  return dir;
}

// The launcher is started by its full path without a PATH search, so an installed copy cannot run
// in its place. Each argument stays one argv entry; no shell splits or expands it.
tavlo_core::RunResult run_in(const fs::path& dir, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {(dir / "vistrel").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  tavlo_core::RunOptions o;
  o.limit = std::chrono::seconds(60);
  o.search_path = false;
  return tavlo_core::run(argv, o);
}

// The search is case-sensitive, and the tables rely on it: "libtavlo_thumbs.so FEHLT" in the
// listing does not match the forbidden "libtavlo_thumbs.so fehlt".
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every case gets its own folder and one child run. A missing thumbs module still ends with status
// 0 and the App running, while a missing player, or a player or levels module that is too old,
// ends with 2.
TEST(Launcher, ModuleCheckPaths) {
  struct Case {
    const char* name;
    std::vector<std::string> variants;
    int status;
    std::vector<std::string> err_has;
    std::vector<std::string> err_lacks;
    std::vector<std::string> out_has;
  };
  // The closing request to replace all files together. It is expected where the player is missing
  // or too old and must be absent where the start goes on.
  const std::string again = "Bitte alle Dateien zusammen ersetzen.";
  // Texts that end at an opening quote leave the loader's own wording after it open. The "too old"
  // cases expect two lines: one for members missing from a class, one for names missing from the
  // module. A module without the class gets both as well, the first then without a list.
  const std::vector<Case> cases = {
      {"all present",
       {"core", "player", "thumbs", "levels", "app"},
       0,
       {"   vistrel            1.13.16"},
       {again},
       {"APP thumbs=1 levels=1 web=0 start=(none)"}},
      {"thumbs missing is no problem",
       {"core", "player", "levels", "app"},
       0,
       {"tavlo_thumbs not loadable: '", "   libtavlo_thumbs.so FEHLT\n"},
       {again, "libtavlo_thumbs.so fehlt"},
       {"APP thumbs=0 levels=1"}},
      {"player missing",
       {"core", "thumbs", "levels", "app"},
       2,
       {"tavlo_player not loadable: '", "\nlibtavlo_player.so fehlt.\n" + again + "\n"},
       {},
       {}},
      {"player too old",
       {"core", "player_old", "thumbs", "levels", "app"},
       2,
       {"libtavlo_player.so ist zu alt \u2014 Player fehlt: seek_frame, detach_child\n",
        "libtavlo_player.so ist zu alt \u2014 es fehlt: PVF_TEXT\n", again},
       {},
       {}},
      {"player without its class",
       {"core", "player_noclass", "thumbs", "levels", "app"},
       2,
       {"libtavlo_player.so ist zu alt \u2014 Player fehlt.\n",
        "libtavlo_player.so ist zu alt \u2014 es fehlt: Player\n"},
       {},
       {}},
      {"levels too old",
       {"core", "player", "thumbs", "levels_old", "app"},
       2,
       {"libtavlo_levels.so ist zu alt \u2014 LevelReader fehlt: start_files\n",
        "libtavlo_levels.so ist zu alt \u2014 es fehlt: db_to_shade\n"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_in(folder_with(c.variants));
    // ASSERT leaves the whole test, so a launcher that cannot be started skips the remaining
    // cases; the EXPECT checks below let them go on.
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    for (const auto& s : c.err_has) EXPECT_TRUE(has(r.err, s)) << "missing: " << s << "\nin:\n" << r.err;
    for (const auto& s : c.err_lacks) EXPECT_FALSE(has(r.err, s)) << "unexpected: " << s << "\nin:\n" << r.err;
    for (const auto& s : c.out_has) EXPECT_TRUE(has(r.out, s)) << "missing: " << s << "\nin:\n" << r.out;
    if (c.status != 0) {
      EXPECT_FALSE(has(r.out, "APP ")) << "the App must not start";
    }
  }
}

TEST(Launcher, CoreMissingEndsWithStatusTwoOnStandardError) {
  // Only the core is left out, so status 2 cannot come from another module.
  auto r = run_in(folder_with({"player", "thumbs", "levels", "app"}));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(has(r.err, "libtavlo_core.so muss neben vistrel liegen: '")) << r.err;
  EXPECT_FALSE(has(r.out, "nicht ladbar")) << "a failure is no output: " << r.out;
  EXPECT_FALSE(has(r.err, "Vistrel 1.13.16")) << "no banner without the core";
}

// The file is there but cannot be loaded, and that is treated like an absent optional module:
// status 0 and levels=0. A levels library that loads but lacks names stops the start instead, as
// in ModuleCheckPaths.
TEST(Launcher, BrokenLibraryCountsAsNotLoadable) {
  fs::path dir = folder_with({"core", "player", "thumbs", "app"});
  vistrel_test::write_file(dir / "libtavlo_levels.so", "this is not a library");
  auto r = run_in(dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "tavlo_levels not loadable: '")) << r.err;
  EXPECT_TRUE(has(r.out, "levels=0")) << r.out;
}

TEST(Launcher, StartFolderArgument) {
  fs::path dir = folder_with({"core", "player", "thumbs", "levels", "app"});
  // The folder name holds blanks, brackets, a dollar sign, a semicolon and braces, all special to
  // Tcl. It has to come out of the App unchanged, neither split nor evaluated.
  fs::path media = vistrel_test::temp_dir("launcher-media") / "Tag 1 [exec touch x] $a;{b}";
  fs::create_directories(media);
  vistrel_test::write_file(media / "clip.mov", "x");
  // A folder is the start folder; a clip or a missing path goes to the App as the
  // start file, which finds the clip's folder or reports the path.
  struct Case {
    std::string arg;
    std::string expected;
    std::string file;
  };
  for (const Case& c : {Case{media.string(), media.string(), "(none)"},
                        Case{(media / "clip.mov").string(), "(none)", (media / "clip.mov").string()},
                        Case{(media / "missing").string(), "(none)", (media / "missing").string()}}) {
    SCOPED_TRACE(c.arg);
    auto r = run_in(dir, {c.arg});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The newline ties the match to the end of the path. Without it, a longer path that begins
    // with the expected one would pass too.
    EXPECT_TRUE(has(r.out, "start=" + c.expected + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "APP-DATEI " + c.file + "\n")) << r.out;
  }
}

TEST(Launcher, ImportProbe) {
  // The probe reports on the X11 display and a Tk window, so a display has to exist before the
  // child starts.
  vistrel_test::ensure_display();
  fs::path dir = folder_with({"core", "player", "levels", "app"});
  ::setenv("VISTREL_IMPORT_PROBE", "1", 1);
  // The child inherits the variable from this process, so each run has to follow its setenv
  // directly. The variable is removed before the checks, so later launcher tests in this process
  // start normally.
  auto r = run_in(dir);
  ::setenv("VISTREL_IMPORT_PROBE", "", 1);
  auto normal = run_in(dir);
  ::unsetenv("VISTREL_IMPORT_PROBE");

  // Both runs use the same folder without thumbs: the probe ends with 1, the normal start with 0.
  EXPECT_EQ(r.exit_code, 1) << r.out;
  // The banner goes to standard error, while the probe's result lines are expected on standard
  // output.
  EXPECT_TRUE(has(r.err, "\nVistrel 1.13.16")) << "the banner comes first";
  for (const char* line :
       {"  \u2713 tavlo_core\n", "  \u2713 tavlo_player\n", "  \u2717 tavlo_thumbs     '", "  \u2713 tavlo_levels\n",
        "  \u2713 X11-Anzeige\n", "  \u2713 Tk-Fenster und Menueleiste\n", "  Probe: FEHLER: "})
    EXPECT_TRUE(has(r.out, line)) << "missing: " << line << "\nin:\n" << r.out;
  EXPECT_FALSE(has(r.out, "APP ")) << "no window in self-test mode";

  // An empty VISTREL_IMPORT_PROBE starts normally.
  EXPECT_EQ(normal.exit_code, 0) << normal.err;
  EXPECT_TRUE(has(normal.out, "APP ")) << normal.out;
}

}  // namespace
