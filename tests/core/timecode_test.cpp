// Timecode and rate arithmetic, checked against libavutil's own timecode
// formatter for every frame of a day and against the documented examples.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "core/tavlo_core.h"

extern "C" {
#include <libavutil/timecode.h>
}

using namespace tavlo_core;

namespace {

// libavutil's text for a frame count at a whole rate, hours wrapping at 24.
class AvTimecode {
 public:
  // Drop-frame needs the real rate, 30000/1001 or 60000/1001, because libavutil refuses the flag
  // at a whole rate. If the setup fails, ok() stays false and text() must not be used.
  AvTimecode(int base, bool drop) {
    const int flags = AV_TIMECODE_FLAG_24HOURSMAX | (drop ? AV_TIMECODE_FLAG_DROPFRAME : 0);
    const AVRational rate = drop ? AVRational{base * 1000, 1001} : AVRational{base, 1};
    ok_ = av_timecode_init(&tc_, rate, flags, 0, nullptr) == 0;
  }
  bool ok() const { return ok_; }
  // Takes an int because libavutil does. The longest day used here, 35964 * 144 = 5178816 frames,
  // fits easily.
  std::string text(int frame) const {
    char buf[AV_TIMECODE_STR_SIZE];
    return av_timecode_make_string(&tc_, buf, frame);
  }

 private:
  AVTimecode tc_{};
  bool ok_ = false;
};

}  // namespace

TEST(Timecode, EveryFrameOfADayMatchesLibavutilAndRoundTrips) {
  struct Case {
    int base;
    bool drop;
  };
  for (const Case c : {Case{30, true}, Case{60, true}, Case{25, false}, Case{24, false}}) {
    SCOPED_TRACE(::testing::Message() << c.base << (c.drop ? " drop" : ""));
    AvTimecode av(c.base, c.drop);
    ASSERT_TRUE(av.ok());
    // Frames in a day at the real rate: the drop-frame count loses 18 (30) or
    // 36 (60) numbers per ten minutes.
    const long long per_day = c.drop ? (c.base == 30 ? 17982LL : 35964LL) * 144 : c.base * 86400LL;
    // Stops after five, since one systematic error would otherwise report millions of frames.
    int mismatches = 0;
    for (long long f = 0; f < per_day && mismatches < 5; ++f) {
      const std::string ours = frames_to_tc(f, c.base, c.drop);
      const std::string theirs = av.text(static_cast<int>(f));
      if (ours != theirs) {
        ADD_FAILURE() << "frame " << f << ": " << ours << " vs libavutil " << theirs;
        ++mismatches;
        // A wrong text is already reported; reading it back would only count the same error twice.
        continue;
      }
      // tc_to_frames is not told about drop-frame: it has to see it from the ";" that frames_to_tc
      // wrote.
      const long long back = tc_to_frames(ours, c.base);
      if (back != f) {
        ADD_FAILURE() << "frame " << f << " -> " << ours << " -> " << back;
        ++mismatches;
      }
    }
    // The day wraps.
    EXPECT_EQ(frames_to_tc(per_day, c.base, c.drop), c.drop ? "00:00:00;00" : "00:00:00:00");
  }
}

TEST(Timecode, FramesToTcExamples) {
  struct Case {
    long long frame;
    long long base;
    bool drop;
    std::string tc;  // owns its text: the last case's is computed
  };
  // At 30 drop, frame 1799 is 00:00:59;29 and the next number is ;02, as ;00 and ;01 are skipped
  // each minute except every tenth; at 60 four numbers are skipped. At 24 and 25 the drop flag has
  // no effect: 1800 / 24 = 75 s, written with a colon. 2160000 is a full day at 25 and wraps to
  // zero. The largest long long must give the same text as its remainder within one day, which an
  // overflow on the way would spoil.
  const Case cases[] = {
      {0, 25, false, "00:00:00:00"},
      {90000, 25, false, "01:00:00:00"},
      {2160000, 25, false, "00:00:00:00"},
      {1799, 30, true, "00:00:59;29"},
      {1800, 30, true, "00:01:00;02"},
      {17982, 30, true, "00:10:00;00"},
      {107892, 30, true, "01:00:00;00"},
      {3599, 60, true, "00:00:59;59"},
      {3600, 60, true, "00:01:00;04"},
      {35964, 60, true, "00:10:00;00"},
      {1800, 24, true, "00:01:15:00"},
      {1800, 25, true, "00:01:12:00"},
      {std::numeric_limits<long long>::max(), 30, true,
       frames_to_tc(std::numeric_limits<long long>::max() % (17982LL * 144), 30, true)},
  };
  for (const auto& c : cases) EXPECT_EQ(frames_to_tc(c.frame, c.base, c.drop), c.tc) << c.frame << "@" << c.base;
}

TEST(Timecode, TcToFramesExamples) {
  struct Case {
    const char* tc;
    long long base;
    long long frames;
  };
  // A "." before the frames means drop-frame as ";" does: one hour at 30 is 107892, not 108000. At
  // 25 the ";" changes nothing: 60 * 25 + 2 = 1502. Spaces and signs are accepted, so a frame
  // group of -1 gives 90000 - 1. Minutes and seconds above 59 are simply added up, and an empty
  // text is 0.
  const Case cases[] = {
      {"00:01:00;02", 30, 1800},
      {"00:10:00;00", 30, 17982},
      {"01:00:00.00", 30, 107892},
      {"10:00:00:00", 24, 864000},
      {"", 25, 0},
      {" 01:00:00:00 ", 25, 90000},
      {"01: +00 :00:-1", 25, 89999},
      {"00:01:00;02", 25, 1502},
      {"00:99:99:00", 25, (99 * 60 + 99) * 25},
  };
  for (const auto& c : cases) EXPECT_EQ(tc_to_frames(c.tc, c.base), c.frames) << c.tc;
}

TEST(Timecode, ErrorsCarryTheirTexts) {
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  // The messages are compared word for word. The offending text stands in single quotes, or in
  // double quotes when it holds a single quote itself.
  const Case cases[] = {
      {[] { tc_to_frames("00:00:00:25", 25); }, "frame 25 does not exist at 25 fps"},
      {[] { tc_to_frames("00:00:00", 25); }, "a timecode needs four groups: '00:00:00'"},
      {[] { tc_to_frames("00:xx:00:00", 25); }, "the timecode holds a group that is not a number: '00:xx:00:00'"},
      {[] { tc_to_frames("00::00:00", 25); }, "the timecode holds a group that is not a number: '00::00:00'"},
      {[] { tc_to_frames("01:00:00:00", 0); }, "the frame rate must be above 0"},
      {[] { tc_to_frames("a'b:1:1:1:1", 25); }, "a timecode needs four groups: \"a'b:1:1:1:1\""},
      {[] { tc_to_frames("99999999999999999:00:00:00", 25); },
       "the timecode is out of range: '99999999999999999:00:00:00'"},
      {[] { frames_to_tc(10, 0); }, "the frame rate must be above 0"},
      {[] { frames_to_tc(-1, 25); }, "the frame number must not be negative"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Reached only when the call returned without throwing. An exception of another type is not
      // caught here and fails the test through gtest.
      ADD_FAILURE() << "no error for: " << c.message;
    } catch (const TimecodeError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Rates, DisplayBase) {
  struct Case {
    std::optional<double> fps;
    int base;
    bool ntsc;
  };
  // The flag marks the 1001 rates: 23.976 gives 24 with it, 25 gives 25 without. 12.5 goes to 12,
  // not 13. No rate, zero, a negative one, NaN and infinity all give 0, the base that the timecode
  // functions refuse with an error.
  const Case cases[] = {
      {24000.0 / 1001, 24, true},
      {25.0, 25, false},
      {30000.0 / 1001, 30, true},
      {60000.0 / 1001, 60, true},
      {30.0, 30, false},
      {std::nullopt, 0, false},
      {0.0, 0, false},
      {-25.0, 0, false},
      {12.5, 12, false},
      {NAN, 0, false},
      {INFINITY, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_base(c.fps), std::make_pair(c.base, c.ntsc)) << c.fps.value_or(-1);
  }
  // Matches frames_to_tc, which ignores the drop flag at 24.
  EXPECT_TRUE(drop_frame_possible(30));
  EXPECT_TRUE(drop_frame_possible(60));
  EXPECT_FALSE(drop_frame_possible(24));
}

TEST(Rates, FmtFpsAndFmtDur) {
  // Three decimals with trailing zeros cut: 25.0004 becomes 25.000 and then 25. A missing rate
  // reads as 0, but NaN as "?".
  const std::pair<std::optional<double>, const char*> fps[] = {
      {25.0004, "25 fps"}, {24000.0 / 1001, "23.976 fps"}, {30000.0 / 1001, "29.97 fps"},
      {12.5, "12.5 fps"},  {std::nullopt, "0 fps"},        {NAN, "?"},
  };
  for (const auto& [v, text] : fps) EXPECT_EQ(fmt_fps(v), text);
  // Below 60 s there is one decimal, and the form is chosen before rounding, so 59.96 reads "60.0
  // s" and not "1:00". From 60 s on, whole seconds are shown with ties to even: 60.5 gives 60 and
  // 61.5 gives 62. Negative lengths read as zero.
  const std::pair<std::optional<double>, const char*> dur[] = {
      {std::nullopt, "0.0 s"}, {59.94, "59.9 s"}, {59.96, "60.0 s"}, {12.34, "12.3 s"}, {60, "1:00"},
      {3600, "1:00:00"},       {3661, "1:01:01"}, {125, "2:05"},     {-5, "0.0 s"},     {60.5, "1:00"},
      {61.5, "1:02"},
  };
  for (const auto& [v, text] : dur) EXPECT_EQ(fmt_dur(v), text) << v.value_or(-1);
}

// Switches the process to German numbers (decimal comma) for one test, building
// the locale into a temporary folder when the system has none installed; puts
// the C locale back at the end.
class GermanNumbers {
 public:
  GermanNumbers() {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8")) return;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vistrel_locales";
    std::filesystem::create_directories(dir);
    const std::string target = (dir / "de_DE.UTF-8").string();
    // The folder has a fixed name and is not removed, so a locale built by an earlier run is used
    // again.
    if (!std::filesystem::exists(target)) {
      const std::string cmd = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
      // On failure the process keeps its locale; active() then answers false and the test is
      // skipped.
      if (std::system(cmd.c_str()) != 0) return;
    }
    ::setenv("LOCPATH", dir.c_str(), 1);
    // LOCPATH has to be set before this call, because glibc looks there for the locale while
    // setlocale runs.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
  }
  // Runs on a skipped test as well. A locale left switched would put decimal commas into the
  // printf output of later tests.
  ~GermanNumbers() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  // True when printf itself now writes a decimal comma.
  bool active() const {
    // Asks printf for its output instead of relying on what setlocale returned, so a locale that
    // loads without a decimal comma does not count.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 2.5);
    return std::string(buf) == "2,5";
  }
};

TEST(Rates, NumbersKeepThePointInAGermanLocale) {
  // Must live until the last check, as its destructor switches the numbers back.
  GermanNumbers german;
  if (!german.active()) GTEST_SKIP() << "no German locale could be made";
  EXPECT_EQ(fmt_dur(2.0), "2.0 s");
  EXPECT_EQ(fmt_dur(59.94), "59.9 s");
  EXPECT_EQ(fmt_fps(24000.0 / 1001), "23.976 fps");
  EXPECT_EQ(fmt_fps(12.5), "12.5 fps");
  EXPECT_EQ(human_size(1.4 * 1024 * 1024 * 1024), "1.4 GB");
  EXPECT_EQ(human_size(13.4 * 1024 * 1024), "13.4 MB");
}

TEST(LogProjectTimecode, MethodsUseStartFrameBaseAndDrop) {
  LogProject p;
  p.base = 30;
  p.drop = true;
  p.start_frame = 107892;  // 01:00:00;00
  EXPECT_EQ(p.start_tc(), "01:00:00;00");
  // Counted from the start: 107892 + 1800 frames is one minute on, where ;00 and ;01 are skipped.
  EXPECT_EQ(p.tc(1800), "01:01:00;02");
  EXPECT_EQ(p.frame_from_tc("01:01:00;02"), 1800);
  // A timecode one frame before the start gives -1; it is neither clamped to 0 nor wrapped to the
  // end of the day.
  EXPECT_EQ(p.frame_from_tc("00:59:59;29"), -1);

  LogProject q;
  q.total_frames = 250;
  // 250 frames in 10 s: a fresh project runs at 25 fps.
  EXPECT_DOUBLE_EQ(q.duration(), 10.0);
  q.real_fps = 0.5;
  // Rates below 1 count as 1, so 0.5 gives 250 s and not 500, and the 0.0 below cannot divide by
  // zero.
  EXPECT_DOUBLE_EQ(q.duration(), 250.0);
  q.real_fps = 0.0;
  EXPECT_DOUBLE_EQ(q.duration(), 250.0);
  q.base = 0;
  // The error of frames_to_tc for a base of 0 reaches the caller of tc().
  EXPECT_THROW(q.tc(0), TimecodeError);
}
