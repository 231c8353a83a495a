// Field order: the verdict from idet's counts, the real measurement on
// interlaced, bottom-first and PsF material, the texts, and single-field stills.
#include <gtest/gtest.h>

#include "core/tavlo_core.h"
#include "tests/core/media.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace tavlo_core;

namespace {

// Pads the counts to six places, so 150 becomes "TFF:   150" and the parser has to step over
// blanks. The trailing newline lets several lines be joined into one report.
std::string idet_line(const char* kind, int tff, int bff, int prog, int undetermined) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "[Parsed_idet_0 @ 0x55d5c] %s frame detection: TFF:%6d BFF:%6d Progressive:%6d Undetermined:%6d\n",
                kind, tff, bff, prog, undetermined);
  return buf;
}

// The colour (r, g, b) of the centre pixel of a PNG, read back with ffmpeg.
std::array<int, 3> centre_colour(const std::string& png) {
  const auto file = vistrel_test::temp_dir("fields-png") / "still.png";
  vistrel_test::write_file(file, png);
  const auto r =
      run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  EXPECT_TRUE(r.ok()) << r.err;
  if (r.out.size() < 3) return {-1, -1, -1};
  // Halving the pixel count before multiplying by three keeps the offset on a red byte: a 64 by 64
  // picture has 12288 bytes, so 4096 pixels, and pixel 2048 starts at byte 6144.
  const std::size_t mid = (r.out.size() / 3 / 2) * 3;
  return {static_cast<unsigned char>(r.out[mid]), static_cast<unsigned char>(r.out[mid + 1]),
          static_cast<unsigned char>(r.out[mid + 2])};
}

// Reads the size from the PNG header: after the 8-byte signature come the IHDR chunk's length and
// type, 4 bytes each, so the width starts at byte 16 and the height at 20. Fewer than 24 bytes
// give 0 by 0.
std::pair<int, int> png_size(const std::string& png) {
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  return png.size() >= 24 ? std::pair{be32(16), be32(20)} : std::pair{0, 0};
}

}  // namespace

TEST(FieldVerdict, FromIdetCounts) {
  struct Case {
    std::string text;
    std::optional<std::string> verdict;
    std::string situation;
    int pictures;
  };
  // The counts add up to the expected pictures: 150 + 10 + 30 + 10 = 200. There 150 settles the
  // verdict, while 80 upper against 60 lower stays "unklar" with no situation. A Single line
  // alone, zero counts or no text give no measurement. The last row leaves out TFF and
  // Progressive, which then count as zero: 7 + 3 = 10.
  const std::vector<Case> cases{
      {idet_line("Multi", 150, 10, 30, 10), "interlaced", "tt", 200},
      {idet_line("Multi", 10, 150, 30, 10), "interlaced", "bb", 200},
      {idet_line("Multi", 80, 60, 40, 20), "unklar", "", 200},
      {idet_line("Multi", 0, 0, 190, 10), "progressive", "progressive", 200},
      {idet_line("Multi", 0, 0, 0, 0), std::nullopt, "", 0},
      {"", std::nullopt, "", 0},
      {idet_line("Single", 150, 10, 30, 10), std::nullopt, "", 0},
      // The line with the largest sum counts; on equal sums the earlier one.
      {idet_line("Multi", 0, 0, 10, 0) + idet_line("Multi", 0, 50, 0, 0) + idet_line("Multi", 50, 0, 0, 0),
       "interlaced", "bb", 50},
      {"[idet] Multi frame detection: BFF: 7 Undetermined:3\r\n", "interlaced", "bb", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto m = fields_from_idet(c.text);
    ASSERT_EQ(m.has_value(), c.verdict.has_value());
    if (!m) continue;
    EXPECT_EQ(m->verdict, *c.verdict);
    EXPECT_EQ(m->situation, c.situation);
    EXPECT_EQ(m->pictures, c.pictures);
    EXPECT_EQ(m->pictures, m->tff + m->bff + m->progressive + m->unclear);
  }
}

TEST(FieldVerdict, CommandLines) {
  EXPECT_EQ(measure_fields_argv("/m/a b.mov", "/usr/bin/ffmpeg", 200, 1.0),
            (std::vector<std::string>{"/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-ss", "1.000", "-i", "/m/a b.mov",
                                      "-map", "0:v:0", "-an", "-sn", "-dn", "-frames:v", "200", "-vf", "idet", "-f",
                                      "null", "-"}));
  // A start of -3 and a limit of 5 are both raised to the lowest values used: 0.000 at index 4,
  // after -ss, and 20 at index 13, after -frames:v.
  const auto low = measure_fields_argv("/m/x.mov", "ffmpeg", 5, -3);
  EXPECT_EQ(low[4], "0.000");
  EXPECT_EQ(low[13], "20");
  // The field filter keeps one field's lines and so halves the height; scaling to ih*2 with
  // neighbor restores it by repeating lines instead of blending them.
  EXPECT_EQ(
      field_still_argv("/m/x.mxf", 2.52, "bottom", "ffmpeg"),
      (std::vector<std::string>{
          "ffmpeg", "-hide_banner", "-nostdin",  "-loglevel", "error", "-ss",
          "2.520",  "-i",           "/m/x.mxf",  "-map",      "0:v:0", "-an",
          "-sn",    "-dn",          "-frames:v", "1",         "-vf",   "field=bottom,scale=iw:ih*2:flags=neighbor",
          "-f",     "image2",       "-c:v",      "png",       "-"}));
  EXPECT_EQ(field_still_argv("/m/x.mxf", std::nullopt, "top", "ffmpeg")[6], "0.000");
  // A relative name that looks like an option reaches ffmpeg as a path.
  const auto dashed = measure_fields_argv("-y.mov", "ffmpeg", 200, 1.0);
  EXPECT_EQ(dashed[6], (fs::current_path() / "-y.mov").string());
}

TEST(FieldMeasure, RealMaterial) {
  struct Case {
    fs::path file;
    std::string verdict, situation;
    std::string claim;  // what ffprobe says
    std::string line;   // fmt_fields_measured of claim and measurement, %d filled in below
  };
  const std::vector<Case> cases{
      {core_media::interlaced_tff(), "interlaced", "tt", "tt", "interlaced, upper field first (measured, %d frames)"},
      {core_media::interlaced_bff(), "interlaced", "bb", "bb", "interlaced, lower field first (measured, %d frames)"},
      {core_media::psf(), "progressive", "progressive", "tt",
       "flagged interlaced, upper field first, MEASURED PROGRESSIVE over %d frames — looks like PsF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    EXPECT_EQ(probe_media(c.file.string()).field_order, c.claim);
    const auto m = measure_fields(c.file.string());
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->verdict, c.verdict);
    EXPECT_EQ(m->situation, c.situation);
    // Only a floor is fixed here; the exact count, whatever idet reported, goes into the expected
    // text.
    EXPECT_GE(m->pictures, 20);
    char expected[256];
    std::snprintf(expected, sizeof expected, c.line.c_str(), m->pictures);
    EXPECT_EQ(fmt_fields_measured(c.claim, m), expected);
  }
  // Failures end in an empty optional: an empty file, a missing one, one without pictures, an
  // empty name, a program that cannot be started.
  const auto dir = vistrel_test::temp_dir("fields-bad");
  vistrel_test::write_file(dir / "zero.mov", "");
  EXPECT_FALSE(measure_fields((dir / "zero.mov").string()).has_value());
  EXPECT_FALSE(measure_fields((dir / "missing.mov").string()).has_value());
  EXPECT_FALSE(measure_fields(core_media::audio_only().string()).has_value());
  EXPECT_FALSE(measure_fields("").has_value());
  EXPECT_FALSE(measure_fields(core_media::interlaced_tff().string(), "/nonexistent/ffmpeg").has_value());
  EXPECT_FALSE(measure_fields(core_media::interlaced_tff().string(), "", 200, 1.0, 0.0).has_value());  // no time
}

TEST(FieldTexts, NamesSidesAndParity) {
  // Case does not matter, and in the two-letter codes the first letter decides: "TB" reads as
  // upper first, "bt" as lower first.
  const std::pair<const char*, const char*> names[] = {
      {"progressive", "progressive"},
      {"PROG", "progressive"},
      {"tt", "interlaced, upper field first"},
      {"TB", "interlaced, upper field first"},
      {"bb", "interlaced, lower field first"},
      {"bt", "interlaced, lower field first"},
      {"", "unknown"},
      {"unknown", "unknown"},
  };
  for (const auto& [situation, text] : names) EXPECT_EQ(fmt_fields(situation), text) << situation;
  for (const char* l : {"tt", "tb", "BB", "bt"}) EXPECT_TRUE(is_interlaced(l)) << l;
  for (const char* l : {"progressive", "", "x"}) EXPECT_FALSE(is_interlaced(l)) << l;

  struct Side {
    const char* welches;
    const char* situation;
    const char* page;
  };
  // F1 and F2 are the first and second field in time, so the side depends on the order: F2 is the
  // bottom field under tt but the top one under bt. Without an interlaced order, or with F3, the
  // answer is empty.
  for (const Side& s :
       {Side{"F1", "tt", "top"}, Side{"F2", "tt", "bottom"}, Side{"f1", "bb", "bottom"}, Side{"F2", "bt", "top"},
        Side{"F1", "progressive", ""}, Side{"F1", "", ""}, Side{"F3", "tt", ""}})
    EXPECT_EQ(field_page(s.welches, s.situation), s.page) << s.welches << " " << s.situation;

  // These are the values of ffmpeg's yadif parity option, 0 for top first and 1 for bottom first.
  // Progressive material has no parity, hence no value.
  EXPECT_EQ(yadif_parity("TB"), 0);
  EXPECT_EQ(yadif_parity("tt"), 0);
  EXPECT_EQ(yadif_parity("bt"), 1);
  EXPECT_EQ(yadif_parity("bb"), 1);
  EXPECT_EQ(yadif_parity("progressive"), std::nullopt);

  FieldMeasurement prog{"progressive", "progressive", 200, 0, 0, 190, 10};
  FieldMeasurement tt{"interlaced", "tt", 200, 150, 10, 30, 10};
  FieldMeasurement unclear{"unklar", "", 120, 40, 30, 30, 20};
  struct Line {
    const char* situation;
    std::optional<FieldMeasurement> mess;
    const char* text;
  };
  // No measurement leaves the claim alone, an agreeing one confirms it, a contradicting one shows
  // both, and an inconclusive one keeps the claim as flagged. With an empty claim the measurement
  // speaks by itself.
  const std::vector<Line> lines{
      {"progressive", std::nullopt, "progressive"},
      {"progressive", prog, "progressive (measured, 200 frames)"},
      {"tt", prog, "flagged interlaced, upper field first, MEASURED PROGRESSIVE over 200 frames — looks like PsF"},
      {"", tt, "interlaced, upper field first (measured over 200 frames; the file itself says nothing)"},
      {"bb", tt, "flagged interlaced, lower field first, measured interlaced, upper field first over 200 frames"},
      {"progressive", tt, "flagged progressive, measured interlaced, upper field first over 200 frames"},
      {"tt", unclear, "interlaced, upper field first (flagged) — measurement inconclusive over 120 frames"},
  };
  for (const auto& l : lines) EXPECT_EQ(fmt_fields_measured(l.situation, l.mess), l.text);
}

TEST(FieldStill, TopAndBottomFieldsAsFullHeightPictures) {
  struct Case {
    bool top_first;
    const char* page;
    bool red;  // red is the first field in time
  };
  // Red comes first in time, so it lies in the top field when the top comes first and in the
  // bottom field otherwise. Trying both orders shows that the page names a position in the
  // picture, not a place in time.
  for (const Case& c :
       {Case{true, "top", true}, Case{true, "bottom", false}, Case{false, "top", false}, Case{false, "bottom", true}}) {
    SCOPED_TRACE(std::string(c.top_first ? "top first, " : "bottom first, ") + c.page);
    const auto file = core_media::fields_red_green(c.top_first);
    // 0.5 / 25 is 0.02 s, half a frame at 25 frames a second. The clip's frames are alike, so the
    // colours do not depend on where the seek lands.
    const auto png = field_still(file.string(), 0.5 / 25, c.page);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png_size(*png), (std::pair{64, 64}));
    const auto rgb = centre_colour(*png);
    if (c.red) {
      // The limits leave room for rounding between YUV and RGB but would reject an even blend of
      // the two fields.
      EXPECT_GT(rgb[0], 200);
      EXPECT_LT(rgb[1], 60);
    } else {
      EXPECT_LT(rgb[0], 60);
      EXPECT_GT(rgb[1], 200);
    }
  }
  const auto file = core_media::fields_red_green(true).string();
  EXPECT_FALSE(field_still(file, 0.0, "left").has_value());
  EXPECT_FALSE(field_still("", 0.0, "top").has_value());
  EXPECT_FALSE(field_still(core_media::audio_only().string(), 0.0, "top").has_value());  // ffmpeg errs, no image
  EXPECT_FALSE(field_still(file, 0.0, "top", "/nonexistent/ffmpeg").has_value());
  EXPECT_FALSE(field_still(file, 0.0, "top", "", 0.0).has_value());
}
