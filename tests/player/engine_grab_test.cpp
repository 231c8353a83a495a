// Frame grabs: the frame on screen decoded at full size, compared with FFmpeg's
// own decode of the same frame (the ffmpeg command line is the oracle), with
// the pixel aspect made square and the field view's field when it is on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/process.h"
#include "tests/player/engine_support.h"

namespace {

using namespace std::chrono_literals;

// The frame `n` of `clip` as the ffmpeg command line decodes it: RGB 16 bits a
// sample at `w` x `h` (the display size), through the scaler with exact
// rounding and full chroma.
std::vector<std::uint16_t> ffmpeg_frame(const std::filesystem::path& clip, int n, int w, int h) {
  const std::string filters = "select=eq(n\\," + std::to_string(n) + "),scale=w=" + std::to_string(w) +
                              ":h=" + std::to_string(h) +
                              ":flags=bicubic+accurate_rnd+full_chroma_int,setsar=1,format=rgb48le";
  const auto r = tavlo_core::run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", clip.string(),
                                  "-vf", filters, "-frames:v", "1", "-f", "rawvideo", "-"});
  EXPECT_TRUE(r.ok()) << r.err << r.error;
  std::vector<std::uint16_t> samples(r.out.size() / 2);
  std::memcpy(samples.data(), r.out.data(), samples.size() * 2);
  return samples;
}

// The largest difference between two pictures in 8-bit code values, each
// sample rounded to 8 bits first.
int largest_difference(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    worst = std::max(worst, std::abs((a[i] + 128) / 257 - (b[i] + 128) / 257));
  return worst;
}

struct GrabCase {
  const char* name;
  std::vector<std::string> args;  // ffmpeg arguments that make the clip
  int frame;                      // the frame grabbed (not a keyframe)
  int width, height;              // the grab's size: the display size
};

void PrintTo(const GrabCase& c, std::ostream* os) { *os << c.name; }

class GrabExact : public testing::TestWithParam<GrabCase> {};

TEST_P(GrabExact, IsTheFrameOnScreenAtFullSizeAsFfmpegDecodesIt) {
  engine_test::use_test_display();
  const GrabCase& c = GetParam();
  const auto clip = vistrel_test::make_fixture(c.name, c.args);
  ASSERT_FALSE(clip.empty());
  auto player = tavlo_player::make_player();
  player->open(clip.string());
  player->seek_frame(c.frame);
  ASSERT_TRUE(player->wait_settled(20s));
  const auto source = player->grab_source(false);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->frame, c.frame);
  EXPECT_EQ(source->filters, "");
  std::string error;
  const auto image = tavlo_player::grab_frame(*source, &error);
  ASSERT_TRUE(image) << error;
  ASSERT_EQ(image->width, c.width);
  ASSERT_EQ(image->height, c.height);

  const auto oracle = ffmpeg_frame(clip, c.frame, c.width, c.height);
  ASSERT_EQ(oracle.size(), image->rgb.size());
  EXPECT_LE(largest_difference(image->rgb, oracle), 1);
  // The clip's frames differ, so a neighbouring frame would not pass.
  EXPECT_GT(largest_difference(image->rgb, ffmpeg_frame(clip, c.frame + 1, c.width, c.height)), 8);
}

std::vector<std::string> moving_clip(const std::string& size, const std::vector<std::string>& codec,
                                     const std::string& extra_filter = "") {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25", "-frames:v", "40"};
  if (!extra_filter.empty()) args.insert(args.end(), {"-vf", extra_filter});
  args.insert(args.end(), codec.begin(), codec.end());
  args.insert(args.end(), {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, GrabExact,
    testing::Values(
        GrabCase{"grab_420_8bit.mp4",
                 moving_clip("320x180", {"-c:v", "libx264", "-preset", "veryfast", "-g", "12", "-bf", "2", "-pix_fmt",
                                         "yuv420p"}),
                 17, 320, 180},
        GrabCase{"grab_422_10bit.mov",
                 moving_clip("320x180", {"-c:v", "libx264", "-preset", "veryfast", "-g", "12", "-pix_fmt",
                                         "yuv422p10le"}),
                 17, 320, 180},
        // 240 pixels of 4:3 shape across: shown 320 wide.
        GrabCase{"grab_anamorphic.mp4",
                 moving_clip("240x180", {"-c:v", "libx264", "-preset", "veryfast", "-g", "12", "-pix_fmt", "yuv420p"},
                             "setsar=4/3"),
                 9, 320, 180}),
    [](const auto& row) {
      std::string n = row.param.name;
      return n.substr(0, n.find('.'));
    });

// The left third of the two-colour clip is red in the first field of each frame
// and green in the second: the grab with the field view on is that field alone.
TEST(GrabField, CarriesTheFieldTheViewShows) {
  engine_test::use_test_display();
  const auto clip = vistrel_test::fields_two_colours("tt");
  ASSERT_FALSE(clip.empty());
  auto player = tavlo_player::make_player();
  player->open(clip.string());
  player->seek_frame(10);
  ASSERT_TRUE(player->wait_settled(20s));
  struct Case {
    const char* page;
    bool red;  // the left third is red (else green)
  };
  for (const Case& c : {Case{"top", true}, Case{"bottom", false}}) {
    SCOPED_TRACE(c.page);
    ASSERT_TRUE(player->show_field(c.page));
    ASSERT_TRUE(player->wait_settled(20s));
    const auto source = player->grab_source(true);
    ASSERT_TRUE(source);
    EXPECT_NE(source->filters, "");
    const auto image = tavlo_player::grab_frame(*source);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->height, 180);
    // Every line of the left third, both lines of each field pair.
    int wrong = 0;
    for (int y = 0; y < image->height; ++y) {
      const std::uint16_t* px = &image->rgb[(static_cast<std::size_t>(y) * image->width + 40) * 3];
      const bool red = px[0] > 40000 && px[1] < 20000;
      const bool green = px[1] > 40000 && px[0] < 20000;
      if (c.red ? !red : !green) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
  }
  // Without the field view the frame holds both fields, line by line.
  ASSERT_TRUE(player->show_field(""));
  ASSERT_TRUE(player->wait_settled(20s));
  const auto whole = tavlo_player::grab_frame(*player->grab_source(false));
  ASSERT_TRUE(whole);
  const std::uint16_t* line0 = &whole->rgb[(0 * whole->width + 40) * 3];
  const std::uint16_t* line1 = &whole->rgb[(1 * static_cast<std::size_t>(whole->width) + 40) * 3];
  EXPECT_GT(line0[0], 40000);
  EXPECT_GT(line1[1], 40000);
}

TEST(GrabErrors, NoClipGivesNoSourceAndAMissingFileSaysSo) {
  engine_test::use_test_display();
  auto player = tavlo_player::make_player();
  EXPECT_FALSE(player->grab_source(false));
  tavlo_player::GrabSource gone;
  gone.path = "/nonexistent/clip.mov";
  std::string error;
  EXPECT_FALSE(tavlo_player::grab_frame(gone, &error));
  EXPECT_NE(error.find("/nonexistent/clip.mov"), std::string::npos) << error;
}

}  // namespace
