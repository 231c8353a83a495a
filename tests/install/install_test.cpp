// The installed tree: `cmake --install` of this build into a temporary prefix (with
// a blank and a quote in its path), then the installed program's own self-test run
// from there, the desktop entry, the metainfo, the icons, the man page, and the two
// documents with the quick guide's key list.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/process.h"
#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"
#include "vistrel/app/key_table.h"

namespace {

namespace fs = std::filesystem;

const fs::path BUILD = VISTREL_BUILD_DIR;

tavlo_core::RunResult run(const std::vector<std::string>& argv, int seconds = 120) {
  tavlo_core::RunOptions o;
  o.limit = std::chrono::seconds(seconds);
  return tavlo_core::run(argv, o);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One install for all tests of this file.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new fs::path(vistrel_test::temp_dir("install") / "pre fix 'q'");
    install_ = new tavlo_core::RunResult(
        run({VISTREL_CMAKE, "--install", BUILD.string(), "--prefix", prefix_->string()}, 300));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(prefix_->parent_path(), ec);
    delete prefix_;
    delete install_;
  }
  void SetUp() override { ASSERT_TRUE(install_->ok()) << install_->error << install_->out << install_->err; }

  static fs::path* prefix_;
  static tavlo_core::RunResult* install_;
};
fs::path* Installed::prefix_ = nullptr;
tavlo_core::RunResult* Installed::install_ = nullptr;

TEST_F(Installed, LaysOutTheTreeUnderThePrefix) {
  const fs::path& p = *prefix_;
  const std::vector<fs::path> files = {
      "bin/vistrel",
      "lib/vistrel/libvistrel_app.so",
      "lib/vistrel/libtavlo_core.so",
      "lib/vistrel/libtavlo_player.so",
      "lib/vistrel/libtavlo_thumbs.so",
      "lib/vistrel/libtavlo_levels.so",
      "lib/vistrel/libvistrelweb.so",
      "lib/vistrel/libnorrick_updates.so",
      "lib/vistrel/vistrel-webview",
      "share/vistrel/vistrel_logo.png",
      "share/vistrel/EULA_Vistrel.pdf",
      "share/vistrel/QUICKSTART_Vistrel.pdf",
      "share/applications/vistrel.desktop",
      fs::path("share/metainfo") / (std::string(VISTREL_APPSTREAM_ID) + ".metainfo.xml"),
      "share/man/man1/vistrel.1.gz",
      "share/doc/vistrel/copyright",
      "share/doc/vistrel/changelog.gz",
  };
  for (const auto& f : files) EXPECT_TRUE(fs::is_regular_file(p / f)) << f;
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    const std::string s = std::to_string(size) + "x" + std::to_string(size);
    const fs::path icon = p / "share/icons/hicolor" / s / "apps/vistrel.png";
    ASSERT_TRUE(fs::is_regular_file(icon)) << icon;
    auto r = run({"identify", "-format", "%wx%h", icon.string()});
    EXPECT_EQ(r.out, s) << r.err;
  }
  // Nothing of the tests or the build tools is installed.
  for (const auto& e : fs::recursive_directory_iterator(p)) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(has(name, "test") || has(name, "fake") || has(name, "bench") || has(name, "tasten_liste")) << e.path();
  }
}

TEST_F(Installed, TheInstalledProgramFindsItsModulesAndDocuments) {
  vistrel_test::ensure_display();
  ::setenv("VISTREL_IMPORT_PROBE", "1", 1);
  auto r = run({(*prefix_ / "bin" / "vistrel").string()});
  ::unsetenv("VISTREL_IMPORT_PROBE");
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string share = (*prefix_ / "share" / "vistrel").string();
  for (const std::string& line :
       {std::string("  \u2713 tavlo_core\n"), std::string("  \u2713 tavlo_player\n"),
        std::string("  \u2713 tavlo_thumbs\n"), std::string("  \u2713 tavlo_levels\n"),
        std::string("  \u2713 vistrelweb\n"), std::string("  \u2713 vistrel-webview\n"),
        std::string("  \u2713 vistrel_app\n"), "  \u2713 Logo             " + share + "/vistrel_logo.png\n",
        "  \u2713 Lizenz           " + share + "/EULA_Vistrel.pdf\n",
        "  \u2713 Kurzanleitung    " + share + "/QUICKSTART_Vistrel.pdf\n", std::string("  Probe: sauber\n")})
    EXPECT_TRUE(has(r.out, line)) << "missing: " << line << "\nin:\n" << r.out;
  // The banner finds every module file in lib/vistrel.
  EXPECT_FALSE(has(r.err, "FEHLT")) << r.err;
  EXPECT_FALSE(has(r.out + r.err, BUILD.string())) << "nothing may come from the build tree";
}

TEST_F(Installed, DesktopEntryAndMetainfoAreValid) {
  const fs::path desktop = *prefix_ / "share/applications/vistrel.desktop";
  auto d = run({"desktop-file-validate", desktop.string()});
  EXPECT_TRUE(d.ok()) << d.error << d.out << d.err;
  const fs::path meta = *prefix_ / "share/metainfo" / (std::string(VISTREL_APPSTREAM_ID) + ".metainfo.xml");
  auto m = run({"appstreamcli", "validate", "--no-net", meta.string()});
  EXPECT_TRUE(m.ok()) << m.error << m.out << m.err;
  // Every extension the browser lists has its type in the entry, MXF among them.
  std::string entry;
  {
    auto c = run({"cat", desktop.string()});
    entry = c.out;
  }
  for (const char* type : {"video/quicktime;", "video/mp4;", "application/mxf;", "video/mp2t;", "video/x-msvideo;",
                           "video/x-matroska;", "video/mpeg;", "video/webm;", "video/ogg;"})
    EXPECT_TRUE(has(entry, type)) << type;
  EXPECT_TRUE(has(entry, "\nCategories=AudioVideo;Video;Player;\n"));
  EXPECT_TRUE(has(entry, "\nGenericName=Footage Viewer\n"));
}

TEST_F(Installed, ManPageFormatsWithoutWarnings) {
  const fs::path page = *prefix_ / "share/man/man1/vistrel.1.gz";
  auto r = run({"man", "--warnings", "-l", "-Tutf8", page.string()});
  EXPECT_TRUE(r.ok()) << r.error << r.err;
  EXPECT_EQ(r.err, "");
  // Bold and underlined letters come as "x\bx" and "_\bx" when not on a terminal.
  std::string text;
  for (char c : r.out) {
    if (c == '\b' && !text.empty())
      text.pop_back();
    else if (c != '\b')
      text += c;
  }
  r.out = text;
  for (const char* part : {"VISTREL_IMPORT_PROBE", "VISTREL_UPDATE_URL", "VISTREL_PROMO_URL", "NORRICK_NO_UPDATE_CHECK",
                           "NORRICK_UPDATE_FORCE", "TAVLO_PLAYER_AO", "EXIT STATUS", "prefs.json"})
    EXPECT_TRUE(has(r.out, part)) << part;
  EXPECT_TRUE(has(r.out, "/lib/vistrel/")) << r.out;
}

// The documents in the build tree, where the program finds them before installing.
TEST(Documents, BothArePdfsWithPages) {
  for (const char* name : {"EULA_Vistrel.pdf", "QUICKSTART_Vistrel.pdf"}) {
    SCOPED_TRACE(name);
    auto r = run({"pdfinfo", (BUILD / "Resources" / name).string()});
    ASSERT_TRUE(r.ok()) << r.error << r.err;
    EXPECT_TRUE(has(r.out, "PDF version:")) << r.out;
    EXPECT_FALSE(has(r.out, "Pages:           0\n")) << r.out;
  }
}

TEST(Documents, TheLicenceCarriesTheGplAndTheNoticesOfTheLoadedLibraries) {
  auto r = run({"pdftotext", "-enc", "UTF-8", (BUILD / "Resources" / "EULA_Vistrel.pdf").string(), "-"});
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  // Lines are filled, so sentences are compared with every run of blanks as one.
  std::string flat;
  for (char c : r.out) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\f';
    if (!blank)
      flat += c;
    else if (!flat.empty() && flat.back() != ' ')
      flat += ' ';
  }
  r.out = flat;
  for (const char* part : {"GNU GENERAL PUBLIC LICENSE", "Version 2, June 1991", "Third-party notices",
                           "either version 2 of the License, or (at your option) any later version"})
    EXPECT_TRUE(has(r.out, part)) << part;
  // Libraries the binaries link, whatever their exact package names on this system.
  for (const char* package : {"libmpv", "libavcodec", "libtk8.6", "libcurl", "libwebkit2gtk-4.1"})
    EXPECT_TRUE(has(r.out, package)) << package;
}

// The quick guide's pictures are of the program itself: three pictures, each a
// real screen (not one colour), and the picture tool refuses cleanly when the
// program cannot show a window, leaving no picture behind.
TEST(Documents, TheQuickGuideShowsThePicturesOfTheProgram) {
  const fs::path dir = vistrel_test::temp_dir("guide-pictures");
  auto r = run({"pdfimages", "-png", (BUILD / "Resources" / "QUICKSTART_Vistrel.pdf").string(), (dir / "p").string()});
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  std::vector<fs::path> pictures;
  for (const auto& e : fs::directory_iterator(dir)) pictures.push_back(e.path());
  ASSERT_EQ(pictures.size(), 3u);
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.string());
    auto id = run({"identify", "-format", "%w %h %[fx:standard_deviation]", p.string()});
    ASSERT_TRUE(id.ok()) << id.err;
    int w = 0, h = 0;
    double deviation = 0;
    ASSERT_EQ(std::sscanf(id.out.c_str(), "%d %d %lf", &w, &h, &deviation), 3) << id.out;
    EXPECT_GE(w, 800);
    EXPECT_GE(h, 500);
    EXPECT_GT(deviation, 0.05);
  }
  fs::remove_all(dir);
}

TEST(Documents, ThePictureToolFailsCleanlyWithoutAProgram) {
  const fs::path dir = vistrel_test::temp_dir("guide-pictures-fail");
  auto r = run({"python3", std::string(VISTREL_SOURCE_DIR) + "/docs/screenshots.py", "/bin/false", dir.string()});
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(has(r.err, "the program ended before its window appeared")) << r.err;
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

// The quick guide lists exactly the keys of the table the program binds, in its
// order, each with what it does.
TEST(Documents, TheQuickGuidesKeyListIsTheBoundKeyTable) {
  auto r =
      run({"pdftotext", "-layout", "-enc", "UTF-8", (BUILD / "Resources" / "QUICKSTART_Vistrel.pdf").string(), "-"});
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  std::size_t from = r.out.find("What it does");
  ASSERT_NE(from, std::string::npos) << r.out;
  std::vector<std::string> expected;
  for (const auto& z : vistrel::KEYS)
    if (!z.key.empty()) expected.push_back(std::string(z.key));
  std::vector<std::string> listed;
  std::size_t pos = r.out.find('\n', from) + 1;
  for (const auto& z : vistrel::KEYS) {
    if (z.key.empty()) continue;
    const std::size_t end = r.out.find('\n', pos);
    if (end == std::string::npos) break;
    std::string line = r.out.substr(pos, end - pos);
    pos = end + 1;
    // A table line: the key, blanks, what it does.
    const std::size_t a = line.find_first_not_of(' ');
    const std::size_t gap = line.find("  ", a);
    if (a == std::string::npos || gap == std::string::npos) break;
    listed.push_back(line.substr(a, gap - a));
    const std::size_t w = line.find_first_not_of(' ', gap);
    EXPECT_EQ(line.substr(w, line.find_last_not_of(' ') + 1 - w), z.was) << z.key;
  }
  EXPECT_EQ(listed, expected);
}

}  // namespace
