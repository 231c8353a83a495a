// Still pictures written as PNG (8 and 16 bits) and 16-bit TIFF, read back by
// FFmpeg's own decoders: the samples come back as written and the texts are in
// the file where readers look for them.
#include <gtest/gtest.h>

#include <cstring>

#include "core/process.h"
#include "core/still_image.h"
#include "tests/support/fixtures.h"

namespace {

// A picture whose every sample differs from its neighbours in the low byte, so
// a lost or swapped byte shows.
std::vector<std::uint16_t> ramp(int w, int h) {
  std::vector<std::uint16_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint16_t>((i * 2654435761u) >> 16);
  return rgb;
}

// The file decoded by ffmpeg: raw bytes in its own sample layout (no conversion).
std::string decoded(const std::filesystem::path& file, const char* pix_fmt) {
  const auto r = tavlo_core::run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", file.string(),
                                  "-f", "rawvideo", "-pix_fmt", pix_fmt, "-"});
  EXPECT_TRUE(r.ok()) << r.err;
  return r.out;
}

std::vector<std::uint16_t> samples16(const std::string& le_bytes) {
  std::vector<std::uint16_t> samples(le_bytes.size() / 2);
  std::memcpy(samples.data(), le_bytes.data(), samples.size() * 2);
  return samples;
}

// What ffprobe reads of the first frame's tags and format.
std::string probed(const std::filesystem::path& file) {
  const auto r = tavlo_core::run({"ffprobe", "-hide_banner", "-loglevel", "error", "-show_frames", "-show_streams",
                                  file.string()});
  EXPECT_TRUE(r.ok()) << r.err;
  return r.out;
}

const tavlo_core::StillText TEXT = {
    {"Timecode", "13:00:04:12"}, {"Clip", "A001C003 Säule"}, {"Creation Time", "2026-12-18T01:00:00Z"}};

TEST(StillImage, Png16AndTiffKeepEverySampleAndTheTexts) {
  const auto dir = vistrel_test::temp_dir("still16");
  const int w = 37, h = 71;  // odd sizes: no row happens to align; tall enough to be written in two halves
  const auto rgb = ramp(w, h);
  const tavlo_core::StillPicture picture{w, h, &rgb};
  struct Case {
    const char* file;
    std::string bytes;
    const char* format;
  };
  for (const Case& c : {Case{"a.png", tavlo_core::encode_png(picture, 16, TEXT), "pix_fmt=rgb48be"},
                        Case{"a.tiff", tavlo_core::encode_tiff(picture, TEXT), "pix_fmt=rgb48le"}}) {
    SCOPED_TRACE(c.file);
    ASSERT_FALSE(c.bytes.empty());
    vistrel_test::write_file(dir / c.file, c.bytes);
    EXPECT_EQ(samples16(decoded(dir / c.file, "rgb48le")), rgb);
    const std::string facts = probed(dir / c.file);
    EXPECT_NE(facts.find(c.format), std::string::npos) << facts;
    EXPECT_NE(facts.find("13:00:04:12"), std::string::npos) << facts;
    EXPECT_NE(facts.find("A001C003 S\xc3\xa4ule"), std::string::npos) << facts;
    EXPECT_NE(facts.find("2026-12-18T01:00:00Z"), std::string::npos) << facts;
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

TEST(StillImage, Png8RoundsEachSampleToItsNearestByte) {
  const auto dir = vistrel_test::temp_dir("still8");
  const std::vector<std::uint16_t> rgb = {0, 128, 129, 257, 385, 386, 65535, 65407, 65406, 32896, 32767, 1};
  const tavlo_core::StillPicture picture{2, 2, &rgb};
  const std::string png = tavlo_core::encode_png(picture, 8, {});
  ASSERT_FALSE(png.empty());
  vistrel_test::write_file(dir / "b.png", png);
  EXPECT_NE(probed(dir / "b.png").find("pix_fmt=rgb24"), std::string::npos);
  std::vector<int> bytes;
  for (const char v : decoded(dir / "b.png", "rgb24")) bytes.push_back(static_cast<std::uint8_t>(v));
  EXPECT_EQ(bytes, (std::vector<int>{0, 0, 1, 1, 1, 2, 255, 255, 254, 128, 127, 0}));
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

TEST(StillImage, RefusesAPictureWhoseSamplesDoNotFitItsSize) {
  const std::vector<std::uint16_t> short_rgb(5);
  EXPECT_EQ(tavlo_core::encode_png({2, 1, &short_rgb}, 16, {}), "");
  EXPECT_EQ(tavlo_core::encode_png({0, 0, &short_rgb}, 8, {}), "");
  EXPECT_EQ(tavlo_core::encode_tiff({2, 1, &short_rgb}, {}), "");
  const std::vector<std::uint16_t> six(6);
  EXPECT_EQ(tavlo_core::encode_png({2, 1, &six}, 12, {}), "");
}

}  // namespace
