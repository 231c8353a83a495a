// The Debian package: cpack of this build into a temporary folder, then what the
// package holds (dpkg-deb -c), what it depends on (dpkg-deb -f) and lintian's
// verdict (no errors; warnings are allowed and printed).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/process.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;

// Builds the package with cpack in a temporary folder, then questions it with dpkg-deb and
// lintian, each started through one helper that puts a time limit on the command. The steps form a
// chain: the .deb found after the cpack run is the input of the later commands. ASSERT therefore
// guards each step the next ones rest on, while EXPECT lets the test go on and report several
// missing files or dependencies in one run. The folder goes last, once no command reads the
// package.
tavlo_core::RunResult run(const std::vector<std::string>& argv, int seconds = 600) {
  tavlo_core::RunOptions o;
  o.limit = std::chrono::seconds(seconds);
  return tavlo_core::run(argv, o);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DebianPackage, BuildsWithTheDesktopFilesModulesAndDependencies) {
  const fs::path out = vistrel_test::temp_dir("deb");
  auto c = run({VISTREL_CPACK, "-G", "DEB", "-B", out.string(), "--config",
                (fs::path(VISTREL_BUILD_DIR) / "CPackConfig.cmake").string()});
  ASSERT_TRUE(c.ok()) << c.error << c.out << c.err;
  fs::path deb;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".deb") deb = e.path();
  ASSERT_FALSE(deb.empty()) << c.out;
  // With a start position of 0, rfind can match only at the very beginning, so 0 means the name
  // starts with this prefix and npos means it does not.
  EXPECT_EQ(deb.filename().string().rfind(std::string("vistrel_") + VISTREL_VERSION + "_", 0), 0u) << deb;

  auto list = run({"dpkg-deb", "-c", deb.string()});
  ASSERT_TRUE(list.ok()) << list.err;
  const std::vector<std::string> files = {
      "./usr/bin/vistrel",
      "./usr/lib/vistrel/libtavlo_core.so",
      "./usr/lib/vistrel/libtavlo_player.so",
      "./usr/lib/vistrel/libtavlo_thumbs.so",
      "./usr/lib/vistrel/libtavlo_levels.so",
      "./usr/lib/vistrel/libvistrelweb.so",
      "./usr/lib/vistrel/libnorrick_updates.so",
      "./usr/lib/vistrel/libvistrel_app.so",
      "./usr/lib/vistrel/vistrel-webview",
      "./usr/share/applications/vistrel.desktop",
      "./usr/share/icons/hicolor/256x256/apps/vistrel.png",
      "./usr/share/icons/hicolor/48x48/apps/vistrel.png",
      "./usr/share/man/man1/vistrel.1.gz",
      "./usr/share/vistrel/EULA_Vistrel.pdf",
      "./usr/share/vistrel/QUICKSTART_Vistrel.pdf",
      "./usr/share/vistrel/vistrel_logo.png",
      "./usr/share/doc/vistrel/copyright",
      std::string("./usr/share/metainfo/") + VISTREL_APPSTREAM_ID + ".metainfo.xml"};
  // The blank before and the newline after pin the match to a whole entry: "./usr/bin/vistrel" is
  // not satisfied by a longer name that merely begins with it.
  for (const auto& f : files) EXPECT_TRUE(has(list.out, " " + f + "\n")) << "missing: " << f << "\n" << list.out;

  auto depends = run({"dpkg-deb", "-f", deb.string(), "Depends"});
  ASSERT_TRUE(depends.ok()) << depends.err;
  for (const char* p : {"libmpv2", "libavformat59", "libavcodec59", "libtk8.6", "ffmpeg", "libwebkit2gtk-4.1-0",
                        "libgtk-3-0", "libcurl4"})
    EXPECT_TRUE(has(depends.out, p)) << p << " not in: " << depends.out;

  auto lint = run({"lintian", "--no-tag-display-limit", deb.string()});
  // Only the start is asserted here, so lintian's output is still printed when its exit code is
  // not 0.
  ASSERT_TRUE(lint.started) << lint.error;
  std::printf("lintian:\n%s%s", lint.out.c_str(), lint.err.c_str());
  EXPECT_FALSE(has(lint.out, "E: ")) << lint.out;
  EXPECT_EQ(lint.exit_code, 0) << lint.out << lint.err;
  std::error_code ec;
  fs::remove_all(out, ec);
}

}  // namespace
