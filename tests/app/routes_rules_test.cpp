// The rules of viewing copies that need no window: the encoders ffmpeg lists, each
// kind's command line, the progress fraction and label, and the log's last line.
#include <gtest/gtest.h>

#include "vistrel/routes/render_logic.h"

namespace {

using vistrel::read_encoder;
using vistrel::progress_text;
using vistrel::copy_arguments;
using vistrel::render_argv;

TEST(RoutesRules, EncoderListIsReadFromTheTableOnly) {
  // The legend above the dashes has the same shape as the entries, flags and then a word, so a
  // reader that ignored the dashes would also return "=". The three entries carry different flags,
  // and both video and audio names are expected.
  const std::string text =
      "Encoders:\n V..... = Video\n A..... = Audio\n ------\n V....D libx264              libx264 H.264\n"
      " VFS... prores_ks            Apple ProRes\n A....D aac                  AAC\n";
  EXPECT_EQ(read_encoder(text), (std::set<std::string>{"libx264", "prores_ks", "aac"}));
  EXPECT_TRUE(read_encoder("").empty());
}

// One row: the encoders on offer and the exact arguments wanted. An empty `expected` means no
// listed encoder can make that kind.
struct KindFall {
  const char* art;
  std::set<std::string> encoder;
  // Left empty, the filter is written without a parity option; 1 adds ":parity=1".
  std::optional<int> parity;
  std::vector<std::string> expected;
};

TEST(RoutesRules, EachKindTakesTheFastEncoderAndFallsBackOnlyWhenItIsMissing) {
  // Holds both choices for view and for edit, so rows using it prove the preference, while rows
  // with a single encoder prove the fallback or the refusal.
  const std::set<std::string> all = {"libx264", "libx265", "prores_aw", "prores_ks"};
  const std::vector<std::string> x264 = {"-c:v", "libx264",  "-preset", "veryfast", "-crf",
                                         "20",   "-pix_fmt", "yuv420p", "-c:a",     "aac"};
  const KindFall cases[] = {
      {"view", all, {}, x264},
      {"", all, {}, x264},
      {"view",
       {"libx265"},
       {},
       {"-c:v", "libx265", "-preset", "fast", "-crf", "24", "-pix_fmt", "yuv420p", "-tag:v", "hvc1", "-c:a", "aac"}},
      {"edit", all, {}, {"-c:v", "prores_aw", "-profile:v", "1", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le"}},
      {"edit",
       {"prores_ks"},
       {},
       {"-c:v", "prores_ks", "-profile:v", "1", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le"}},
      {"deint",
       all,
       1,
       {"-vf", "yadif=mode=1:parity=1", "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p",
        "-c:a", "aac"}},
      {"deint",
       all,
       {},
       {"-vf", "yadif=mode=1", "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-c:a",
        "aac"}},
      {"view", {"prores_aw"}, {}, {}},
      {"edit", {"libx264"}, {}, {}},
  };
  for (const auto& f : cases) {
    SCOPED_TRACE(f.art);
    // Compares whole vectors, so order counts and a stray extra argument fails too.
    EXPECT_EQ(copy_arguments(f.art, f.encoder, f.parity), f.expected);
  }
}

TEST(RoutesRules, CommandLineKeepsEveryPathOneArgumentAndEndsWithTheWorkFile) {
  // Spaces, quotes, brackets and $( ) would be split or expanded by a shell; the path has to come
  // back as one unchanged element.
  const std::string clip = "/m/-x $(rm) [a] 'b'.mov";
  const auto argv =
      render_argv("/usr/bin/ffmpeg", {"-i", clip}, "view", {"libx264"}, {}, "/r/c.mov.progress", "/r/c.mov.part.mov");
  // Stops the test here on a short result, since begin() + 5 and end() - 7 below would otherwise
  // leave the vector.
  ASSERT_GE(argv.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 5),
            (std::vector<std::string>{"/usr/bin/ffmpeg", "-y", "-nostdin", "-i", clip}));
  // ffmpeg applies options to the output named after them, so the work file has to come last.
  EXPECT_EQ(std::vector<std::string>(argv.end() - 7, argv.end()),
            (std::vector<std::string>{"-map_metadata", "0", "-movflags", "+faststart", "-progress", "/r/c.mov.progress",
                                      "/r/c.mov.part.mov"}));
  // With no ProRes encoder the whole command is empty, not one that lacks its codec options.
  EXPECT_TRUE(render_argv("/usr/bin/ffmpeg", {"-i", clip}, "edit", {"libx264"}, {}, "p", "t").empty());
}

TEST(RoutesRules, LabelIsPercentOrWholeSeconds) {
  EXPECT_EQ(progress_text(0.0, 3.0), "0 %");
  // 42.6 rounds up to 43; cutting off would give 42.
  EXPECT_EQ(progress_text(0.426, 3.0), "43 %");
  EXPECT_EQ(progress_text(1.0, 3.0), "100 %");
  // Without a fraction the second argument is shown as seconds, cut and not rounded: 12.9 gives
  // 12.
  EXPECT_EQ(progress_text(std::nullopt, 12.9), "12 s");
}

}  // namespace
