// libav's messages in the program's log: warnings and errors once per file and
// text, from any thread, nothing below a warning; real libavformat reads of cut
// files made with ffmpeg.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/libav_log.h"
#include "core/media_read.h"
#include "tests/core/media.h"
#include "tests/support/fixtures.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

namespace fs = std::filesystem;

// Standard error goes into `file` until stop() or the end of the object.
class StderrCapture {
 public:
  explicit StderrCapture(const fs::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { stop(); }
  std::string stop() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    return vistrel_test::read_file(file_);
  }

 private:
  fs::path file_;
  int saved_ = -1;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The first half of a QuickTime file whose index (moov) comes last.
fs::path cut_in_half(const fs::path& whole, const fs::path& to) {
  std::ifstream in(whole, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(to, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  return to;
}

TEST(LibavLog, WarningsAndErrorsOncePerFileAndTextFromEveryThread) {
  const fs::path dir = vistrel_test::temp_dir("libav-log");
  const fs::path a = cut_in_half(core_media::h264_25(), dir / "cut a.mov");
  const fs::path b = cut_in_half(core_media::h264_25(), dir / "cut b.mov");
  static const AVClass decoder_class = {"decoder", av_default_item_name, nullptr, LIBAVUTIL_VERSION_INT};
  struct Component {
    const AVClass* cls;
  } first_decoder{&decoder_class}, second_decoder{&decoder_class};
  tavlo_core::route_libav_log();
  StderrCapture capture(dir / "stderr.txt");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tavlo_core::detail::read_media(a.string()).doc, nullptr);
        EXPECT_EQ(tavlo_core::detail::read_media(b.string()).doc, nullptr);
      }
      for (int i = 0; i < 50; ++i) av_log(nullptr, AV_LOG_WARNING, "a warning %d\n", 7);
      av_log(nullptr, AV_LOG_ERROR, "an error\n");
      // Every clip opens its own decoders and filters: the same message from
      // each of them is still one line.
      for (auto* component : {&first_decoder, &second_decoder})
        av_log(component, AV_LOG_WARNING, "frame size changed\n");
      av_log(nullptr, AV_LOG_INFO, "only information\n");
      av_log(nullptr, AV_LOG_VERBOSE, "chatter\n");
    });
  for (auto& t : threads) t.join();
  const std::string out = capture.stop();

  EXPECT_EQ(occurrences(out, "a warning 7"), 1u) << out;
  EXPECT_EQ(occurrences(out, "an error"), 1u) << out;
  EXPECT_EQ(occurrences(out, "decoder: frame size changed"), 1u) << out;
  EXPECT_EQ(occurrences(out, "only information"), 0u) << out;
  EXPECT_EQ(occurrences(out, "chatter"), 0u) << out;
  // Each cut file says so once, under its own name.
  EXPECT_EQ(occurrences(out, "cut a.mov: moov atom not found"), 1u) << out;
  EXPECT_EQ(occurrences(out, "cut b.mov: moov atom not found"), 1u) << out;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("  [libav] ", 0), 0u) << line;
  fs::remove_all(dir);
}

}  // namespace
