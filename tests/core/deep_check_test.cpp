// The deep check on real files: a whole clip has no problems; bytes overwritten in
// the middle of one picture (header intact) are a decode error at that picture's
// time; cancelling ends the check at once; a missing file says why.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/deep_check.h"
#include "core/process.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

// 4 s of intra-only H.264 at 25 with sound: every picture stands alone, so damage
// shows in the picture it hits.
fs::path intra_clip() {
  return vistrel_test::make_fixture("deep_intra.mp4",
                                    {"-f",      "lavfi",     "-i",           "testsrc2=size=320x240:rate=25",
                                     "-f",      "lavfi",     "-i",           "sine=sample_rate=48000",
                                     "-t",      "4",         "-c:v",         "libx264",
                                     "-preset", "ultrafast", "-x264-params", "keyint=1",
                                     "-c:a",    "aac",       "-movflags",    "+faststart"});
}

}  // namespace

TEST(DeepCheck, AWholeClipHasNoProblems) {
  const auto r = tavlo_core::deep_check(intra_clip().string());
  EXPECT_TRUE(r.completed) << r.error;
  EXPECT_EQ(r.pictures, 100);
  EXPECT_GT(r.sound_packets, 0);
  EXPECT_EQ(r.decode_errors, 0);
  EXPECT_TRUE(r.problems.empty());
}

TEST(DeepCheck, OverwrittenBytesAreADecodeErrorAtTheirPicture) {
  const fs::path clip = intra_clip();
  const auto probe = tavlo_core::run({"ffprobe", "-v", "quiet", "-select_streams", "v:0", "-show_entries",
                                      "packet=pts_time,pos,size", "-of", "json", clip.string()});
  ASSERT_TRUE(probe.ok()) << probe.err;
  const auto packets = nlohmann::json::parse(probe.out)["packets"];
  ASSERT_EQ(packets.size(), 100u);
  const auto& hit = packets[50];  // 00:00:02:00
  const std::size_t pos = std::stoul(hit["pos"].get<std::string>());
  const std::size_t size = std::stoul(hit["size"].get<std::string>());
  std::string bytes = vistrel_test::read_file(clip);
  bytes.replace(pos + size / 3, 400, std::string(400, '\0'));  // a run of zeros ends the slice early
  const fs::path dir = vistrel_test::temp_dir("deep");
  vistrel_test::write_file(dir / "damaged.mp4", bytes);

  const auto r = tavlo_core::deep_check((dir / "damaged.mp4").string());
  EXPECT_TRUE(r.completed) << r.error;
  ASSERT_GE(r.decode_errors, 1);
  ASSERT_FALSE(r.problems.empty());
  EXPECT_EQ(r.problems.front().stream, "picture");
  EXPECT_EQ(r.problems.front().what, "decode error");
  EXPECT_NEAR(r.problems.front().seconds, 2.0, 0.001);
  fs::remove_all(dir);
}

TEST(DeepCheck, CancelEndsAtOnceAndAMissingFileSaysWhy) {
  int asked = 0;
  const auto r = tavlo_core::deep_check(intra_clip().string(), [&] { return ++asked > 3; });
  EXPECT_FALSE(r.completed);
  EXPECT_LT(r.pictures, 100);
  const auto gone = tavlo_core::deep_check("/nonexistent/clip.mp4");
  EXPECT_FALSE(gone.completed);
  EXPECT_FALSE(gone.error.empty());
}
