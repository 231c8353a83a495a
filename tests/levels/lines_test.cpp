// Reading ffmpeg's level lines and ffprobe's codec names, and the lamp colours.

#include <gtest/gtest.h>

#include <random>

#include "services/level_lines.h"
#include "services/tavlo_levels.h"

using tavlo_levels::FLOOR_DB;
using tavlo_levels::PeakSlots;

namespace {

// Checks how text lines become peak levels per time slot, how a level becomes a lamp colour, and
// how a list of codec names is split. The table tests for slots pass their lines through one
// helper, which feeds a fresh PeakSlots in order and returns its list. A time line therefore
// affects only the level lines after it in the same call. The random test keeps its own PeakSlots
// instead, because it looks only at the final size.
std::vector<double> slots_of(const std::vector<std::string>& lines) {
  PeakSlots s;
  for (const auto& l : lines) s.feed(l);
  return s.slots();
}

}  // namespace

TEST(DbToShade, ColourTableBoundaries) {
  struct Case {
    std::optional<double> db;
    bool enabled;
    const char* want;
  };
  // A limit belongs to the louder colour: -6.0 still gives #8CE99A, while -6.1 gives #69DB7C. A
  // missing level has a colour of its own, distinct from very quiet ones, and the off colour
  // overrides any level.
  const Case cases[] = {
      {-0.5, true, "#E03131"},   {0.0, true, "#E03131"},    {3.0, true, "#E03131"},
      {-0.6, true, "#8CE99A"},   {-6.0, true, "#8CE99A"},   {-6.1, true, "#69DB7C"},
      {-14.0, true, "#69DB7C"},  {-14.01, true, "#40C057"}, {-24.0, true, "#40C057"},
      {-24.5, true, "#2F9E44"},  {-34.0, true, "#2F9E44"},  {-34.1, true, "#237A35"},
      {-46.0, true, "#237A35"},  {-46.1, true, "#1B5E2A"},  {-60.0, true, "#1B5E2A"},
      {-60.1, true, "#162A20"},  {-90.0, true, "#162A20"},  {std::nullopt, true, "#22303F"},
      {-12.0, false, "#2A3D52"}, {0.0, false, "#2A3D52"},   {std::nullopt, false, "#2A3D52"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(tavlo_levels::db_to_shade(c.db, c.enabled), c.want)
        << (c.db ? std::to_string(*c.db) : "nothing") << (c.enabled ? "" : " (off)");
}

// A slot is the time divided by 0.04 s, so 0 and 0.02 share slot 0 and 0.1 falls into slot 2.
TEST(PeakSlots, KeepsTheHighestWindowPerFortyMilliseconds) {
  // Two windows in slot 0 (the louder wins), slot 1 untouched, an infinitely low
  // window in slot 2.
  EXPECT_EQ(slots_of({"frame:0    pts:0       pts_time:0", "lavfi.astats.Overall.Peak_level=-12.000000",
                      "frame:1    pts:960     pts_time:0.02", "lavfi.astats.Overall.Peak_level=-3.000000",
                      "frame:2    pts:4800    pts_time:0.1", "lavfi.astats.Overall.Peak_level=-inf"}),
            (std::vector<double>{-3.0, FLOOR_DB, FLOOR_DB}));
}

TEST(PeakSlots, ReadsEveryKindOfLevelAndIgnoresTheRest) {
  struct Case {
    std::string what;
    std::vector<std::string> lines;
    std::vector<double> want;
  };
  // With 0.08 followed by the unreadable 1.2.3, the level -1 still lands in slot 2, and slots 0
  // and 1 are filled with the floor.
  const std::vector<Case> cases = {
      {"inf and nan count as the floor",
       {"pts_time:0", "Peak_level=inf", "pts_time:0.04", "peak_level=NaN", "pts_time:0.08", "PEAK_LEVEL=-INF"},
       {FLOOR_DB, FLOOR_DB, FLOOR_DB}},
      {"no time yet means slot 0", {"Peak_level=-7.5"}, {-7.5}},
      {"negative time counts as slot 0", {"pts_time:-0.5", "Peak_level=-20"}, {-20.0}},
      {"unreadable time keeps the last one",
       {"pts_time:0.08", "pts_time:1.2.3", "Peak_level=-1"},
       {FLOOR_DB, FLOOR_DB, -1.0}},
      {"unreadable level is skipped", {"pts_time:0", "Peak_level=-", "Peak_level=abc", "Peak_level=-9"}, {-9.0}},
      {"other lines are ignored", {"[Parsed_astats_1 @ 0x1] Channel: 1", "", "pts_time:", "Peak_level=-2"}, {-2.0}},
      {"a later lower window does not lower the slot",
       {"pts_time:0", "Peak_level=-1", "pts_time:0.01", "Peak_level=-50"},
       {-1.0}},
      {"a time far beyond a day is not stored", {"pts_time:99999999", "Peak_level=-1"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(slots_of(c.lines), c.want) << c.what;
}

TEST(PeakSlots, SurvivesArbitraryLines) {
  // The fixed seed gives the same lines on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  const std::string alphabet = "pts_time:Peak_level=-.0123456789infINFnaN \t\x01\xff";
  PeakSlots s;
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    const int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) line += alphabet[rng() % alphabet.size()];
    if (i % 3 == 0) line = "pts_time:" + line;
    // Every fifteenth line gets both prefixes, the level key in front of the time key.
    if (i % 5 == 0) line = "Peak_level=" + line;
    s.feed(line);
  }
  EXPECT_LE(s.slots().size(), tavlo_levels::MAX_SLOTS);
}

TEST(CodecNames, UnknownAndNoneMeanNoDecoder) {
  // Six input lines give five entries: the blank line is dropped, while unknown and none, in any
  // case and with spaces or a carriage return around them, keep their place as empty strings.
  EXPECT_EQ(tavlo_levels::codec_names("aac\nunknown\n\n  NONE \r\npcm_s24le\nNone"),
            (std::vector<std::string>{"aac", "", "", "pcm_s24le", ""}));
  EXPECT_TRUE(tavlo_levels::codec_names("").empty());
}
