// The Sony clip sidecar (<clip>M01.XML): its values read from the XML, and the
// clip record taking its start from it only where the file has no timecode.
#include <gtest/gtest.h>

#include "core/sony_sidecar.h"
#include "core/tavlo_core.h"
#include "tests/core/media.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

std::string sidecar_xml(const std::string& ltc, const std::string& fps = "25p", long long frames = 50,
                        int tc_fps = 25) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<NonRealTimeMeta xmlns=\"urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00\">\n"
         "  <Duration value=\"" +
         std::to_string(frames) +
         "\"/>\n"
         "  <LtcChangeTable tcFps=\"" +
         std::to_string(tc_fps) +
         "\" halfStep=\"false\">\n"
         "    <LtcChange frameCount=\"0\" value=\"" +
         ltc +
         "\" status=\"increment\"/>\n"
         "    <LtcChange frameCount=\"49\" value=\"24010010\" status=\"end\"/>\n"
         "  </LtcChangeTable>\n"
         "  <VideoFormat><VideoFrame videoCodec=\"AVC_3840_2160_HP@L51\" captureFps=\"" +
         fps + "\" formatFps=\"" + fps +
         "\"/></VideoFormat>\n"
         "  <Device manufacturer=\"Sony\" modelName=\"ILCE-7SM3\" serialNo=\"1234\"/>\n"
         "</NonRealTimeMeta>\n";
}

}  // namespace

TEST(SonySidecar, ReadsStartLengthRateAndDevice) {
  struct Case {
    std::string ltc, fps;
    int tc_fps;
    std::optional<std::string> start;
    double rate;
  };
  const std::vector<Case> cases = {
      {"00000010", "25p", 25, "10:00:00:00", 25.0},
      {"15221201", "50p", 50, "01:12:22:15", 50.0},
      {"52590923", "59.94i", 30, "23:09:59;12", 30000.0 / 1001},  // 0x52: drop-frame flag and 12
      {"00000024", "25p", 25, std::nullopt, 25.0},                // hour 24
      {"0A000010", "25p", 25, std::nullopt, 25.0},                // a frame digit that is no decimal
      {"30000010", "25p", 25, std::nullopt, 25.0},                // frame 30 at 25
      {"000010", "23.98p", 24, std::nullopt, 24000.0 / 1001},     // too short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ltc);
    const auto s = tavlo_core::sony_sidecar_from_xml(sidecar_xml(c.ltc, c.fps, 50, c.tc_fps));
    EXPECT_EQ(s.start_tc, c.start);
    EXPECT_EQ(s.duration, 50);
    EXPECT_EQ(s.tc_fps, c.tc_fps);
    ASSERT_TRUE(s.fps);
    EXPECT_NEAR(*s.fps, c.rate, 1e-9);
    EXPECT_EQ(s.rate_text, c.fps);
    EXPECT_EQ(s.device, "Sony ILCE-7SM3");
  }
  // Nothing that is not there, whatever the bytes.
  const auto empty = tavlo_core::sony_sidecar_from_xml("<NonRealTimeMeta><Duration value=\"-3\"/><Device/>");
  EXPECT_FALSE(empty.start_tc || empty.duration || empty.fps || empty.tc_fps);
  EXPECT_EQ(empty.device, "");
  (void)tavlo_core::sony_sidecar_from_xml(std::string("<LtcChange value=\"\xff\x00", 18));
}

TEST(SonySidecar, GivesTheStartOnlyWhereTheFileHasNone) {
  const fs::path dir = vistrel_test::temp_dir("sony");
  // Without a timecode of its own (the 25 fps fixture with its timecode left out).
  const fs::path bare = vistrel_test::make_fixture(
      "sony_bare.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast"});
  fs::copy_file(bare, dir / "C0001.MP4");
  vistrel_test::write_file(dir / "C0001M01.XML", sidecar_xml("00000010"));
  // With one: the file's own wins.
  fs::copy_file(core_media::h264_25(), dir / "C0002.MP4");
  vistrel_test::write_file(dir / "c0002m01.xml", sidecar_xml("00000011"));
  // Without a sidecar: counted from 0.
  fs::copy_file(bare, dir / "C0003.MP4");

  const auto [p1, r1] = tavlo_core::clip_facts((dir / "C0001.MP4").string());
  EXPECT_EQ(p1.start_tc(), "10:00:00:00");
  EXPECT_TRUE(r1.tc_in_file);
  EXPECT_TRUE(r1.tc_from_card);
  const auto [p2, r2] = tavlo_core::clip_facts((dir / "C0002.MP4").string());
  EXPECT_EQ(p2.start_tc(), "10:00:00:00");
  EXPECT_FALSE(r2.tc_from_card);
  const auto [p3, r3] = tavlo_core::clip_facts((dir / "C0003.MP4").string());
  EXPECT_EQ(p3.start_frame, 0);
  EXPECT_FALSE(r3.tc_in_file || r3.tc_from_card);
  EXPECT_TRUE(tavlo_core::sony_sidecar((dir / "C0002.MP4").string())) << "found in any case";
  EXPECT_FALSE(tavlo_core::sony_sidecar((dir / "C0003.MP4").string()));
  fs::remove_all(dir);
}
