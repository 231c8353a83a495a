// The shell's window-free rules: colour mixing, the rectangle arithmetic, and the
// tool and shipped-file lookups.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/support/fixtures.h"
#include "vistrel/base/geometry.h"
#include "vistrel/base/lookup.h"
#include "vistrel/app/splash.h"

namespace {

namespace fs = std::filesystem;
using namespace vistrel;

TEST(Geometry, Mix) {
  struct Case {
    const char* front;
    std::array<double, 3> back;
    double fraction;
    const char* expected;
  };
  const Case cases[] = {
      {"#2563EB", {0, 0, 0}, 1.0, "#2563EB"},       {"#2563eb", {0, 0, 0}, 0.0, "#000000"},
      {"#FFFFFF", {0, 0, 0}, 0.5, "#808080"},        // 127.5 rounds to the even 128
      {"#000000", {255, 255, 255}, 2.0, "#000000"},  // share clamped to 1
      {"#000000", {16, 32, 48}, -1.0, "#102030"},    // share clamped to 0
      {"#010101", {0, 0, 0}, 0.5, "#000000"},        // 0.5 rounds to the even 0
      {"#030303", {0, 0, 0}, 0.5, "#020202"},        // 1.5 rounds to the even 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.front) + " " + std::to_string(c.fraction));
    EXPECT_EQ(mix(c.front, c.back, c.fraction), c.expected);
  }
}

TEST(Geometry, OntoScreen) {
  struct Case {
    std::array<double, 8> in;  // x, y, width, height, sw, sh, rand, top
    std::array<int, 2> out;
  };
  const Case cases[] = {
      {{100, 100, 400, 300, 1920, 1080, 24, 0}, {100, 100}},
      {{-1000, 50, 400, 300, 1920, 1080, 24, 0}, {-376, 50}},  // hangs over the left, 24 px stay
      {{1910, 1070, 400, 300, 1920, 1080, 24, 0}, {1896, 1056}},
      {{100, 5, 400, 300, 1920, 1080, 24, 25}, {100, 25}},  // never above the menu bar
      {{100.9, 200.7, 400.5, 300, 1920.9, 1080, 24.9, 0}, {100, 200}},
  };
  for (const auto& c : cases) {
    auto [x, y] = onto_screen(c.in[0], c.in[1], c.in[2], c.in[3], c.in[4], c.in[5], c.in[6], c.in[7]);
    EXPECT_EQ(x, c.out[0]);
    EXPECT_EQ(y, c.out[1]);
  }
}

TEST(Geometry, PictureHeight) {
  tavlo_core::LogProject scope;
  scope.width = 2048;
  scope.height = 858;
  tavlo_core::LogProject unknown;
  unknown.width = 0;
  struct Case {
    double width;
    const tavlo_core::LogProject* clip;
    int expected;
  };
  const Case cases[] = {
      {640, nullptr, 360},  {100.9, nullptr, 56},  // 100 * 9 / 16 = 56.25
      {0, nullptr, 1},                             // width at least 1: 0.5625 -> 1
      {1000, &scope, 419},                         // 418.95
      {8, nullptr, 4},                             // 4.5 -> 4 (even)
      {640, &unknown, 360},
  };
  for (const auto& c : cases) EXPECT_EQ(picture_height(c.width, c.clip), c.expected) << c.width;
}

TEST(Geometry, LiesInside) {
  const Box k{100, 100, 200, 100};
  EXPECT_TRUE(lies_inside(Box{150, 120, 100, 60}, k));
  EXPECT_TRUE(lies_inside(Box{0, 0, 200, 200}, k));  // centre exactly on the corner
  EXPECT_FALSE(lies_inside(Box{0, 0, 198, 200}, k));
  EXPECT_FALSE(lies_inside(std::nullopt, k));
  EXPECT_FALSE(lies_inside(k, std::nullopt));
}

TEST(Geometry, FitIn) {
  struct Case {
    std::array<double, 4> in;
    std::array<int, 4> out;
  };
  const Case cases[] = {
      {{1920, 1080, 800, 600}, {0, 75, 800, 450}}, {{1080, 1920, 800, 600}, {231, 0, 338, 600}},  // 337.5 -> 338 (even)
      {{720, 576, 720, 576}, {0, 0, 720, 576}},    {{0, 1080, 800, 600}, {0, 0, 800, 600}},
      {{1920, 1080, -5, 600}, {0, 0, 0, 600}},     {{1920, 1080, 3, 1}, {0, 0, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(fit_in(c.in[0], c.in[1], c.in[2], c.in[3]), c.out);
  }
}

TEST(Splash, LogoDivisor) {
  const std::pair<int, int> cases[] = {{200, 1}, {256, 1}, {257, 2}, {512, 2}, {1100, 5}, {3000, 8}, {0, 1}};
  for (auto [width, divider] : cases) EXPECT_EQ(splash_divider(width), divider) << width;
}

// ---------------------------------------------------------------- lookups

void make_exe(const fs::path& p, bool executable = true) {
  vistrel_test::write_file(p, "#!/bin/sh\n");
  ::chmod(p.c_str(), executable ? 0755 : 0644);
}

struct Bundle {
  fs::path top, data, exe_dir;
  Locations f;
};

// A layout with all four roots: <top>/data (bundle data), <top>/Resources,
// <top>/app/MacOS (the executable's folder) and <top>/app/Resources.
Bundle bundle() {
  Bundle b;
  b.top = vistrel_test::temp_dir("lookup");
  b.data = b.top / "data";
  b.exe_dir = b.top / "app" / "MacOS";
  for (auto p : {b.data, b.top / "Resources", b.exe_dir, b.top / "app" / "Resources"}) fs::create_directories(p);
  b.f = locations(b.exe_dir, b.data);
  return b;
}

TEST(Lookup, PathAmendmentOrderAndIdempotence) {
  Bundle b = bundle();
  fs::create_directories(b.data / "bin");
  fs::create_directories(b.top / "Resources" / "bin");
  const std::string before = "/usr/bin:/bin";
  const std::string after = path_completed(before, b.f);
  std::string expected = (b.top / "Resources" / "bin").string() + ":" + (b.data / "bin").string() + ":/usr/bin:/bin";
  for (const char* extra : {"/opt/homebrew/bin", "/usr/local/bin"})
    if (fs::is_directory(extra)) expected += std::string(":") + extra;
  EXPECT_EQ(after, expected);
  EXPECT_EQ(path_completed(after, b.f), after);
  // An empty PATH gives the tool folders alone (plus the two extra folders).
  EXPECT_EQ(path_completed("", b.f).rfind((b.top / "Resources" / "bin").string(), 0), 0u);
}

TEST(Lookup, ToolPath) {
  Bundle b = bundle();
  auto none = [](const std::string&) { return std::string(); };
  auto system = [](const std::string& n) { return "/usr/bin/" + n; };
  EXPECT_EQ(tool_path("ffmpeg", b.f, none), "");
  EXPECT_EQ(tool_path("ffmpeg", b.f, system), "/usr/bin/ffmpeg");
  // Present but not executable: passed over for the next candidate.
  make_exe(b.data / "bin" / "ffmpeg", false);
  make_exe(b.exe_dir / "bin" / "ffmpeg");
  EXPECT_EQ(tool_path("ffmpeg", b.f, system), (b.exe_dir / "bin" / "ffmpeg").string());
  make_exe(b.data / "bin" / "ffmpeg");
  EXPECT_EQ(tool_path("ffmpeg", b.f, system), (b.data / "bin" / "ffmpeg").string());
  // A folder of that name is no tool.
  fs::create_directories(b.top / "Resources" / "bin" / "ffprobe");
  EXPECT_EQ(tool_path("ffprobe", b.f, system), "/usr/bin/ffprobe");
}

TEST(Lookup, FindSidecarAndLogo) {
  Bundle b = bundle();
  vistrel_test::write_file(b.top / "Resources" / "guide.pdf", "x");  // second root, first name
  vistrel_test::write_file(b.data / "guide-en.pdf", "x");            // first root, second name
  EXPECT_EQ(find_sidecar({"guide.pdf", "guide-en.pdf"}, b.f), (b.data / "guide-en.pdf").string());
  EXPECT_EQ(find_sidecar({"missing.pdf"}, b.f), "");

  EXPECT_EQ(_find_logo(b.f), (b.exe_dir / "vistrel_logo.png").string()) << "the fallback path";
  vistrel_test::write_file(b.top / "app" / "Resources" / "vistrel_logo.png", "png");
  EXPECT_EQ(_find_logo(b.f), (b.top / "app" / "Resources" / "vistrel_logo.png").string());

  // Without a bundle the roots are the executable's folder and Resources beside it.
  Locations plain = locations(b.exe_dir);
  ASSERT_EQ(plain.roots.size(), 2u);
  EXPECT_EQ(plain.roots[1], b.top / "app" / "Resources");
}

}  // namespace
