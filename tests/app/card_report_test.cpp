// The card check without its window: findings from records, findings on real P2
// cards made with ffmpeg (planted faults, and a clean card), the background reader,
// and the CSV and HTML exports read back by Python's csv module and HTML parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "core/process.h"
#include "tests/app/card_support.h"
#include "tests/support/fixtures.h"
#include "vistrel/card_check/card_reader.h"
#include "vistrel/card_check/deep_reader.h"
#include "vistrel/card_check/card_report.h"
#include "core/atomic_file.h"

namespace card_report_test {
namespace {

namespace fs = std::filesystem;
using vistrel::Finding;
using vistrel::CardReport;
using vistrel::CardClip;

// A readable clip: 25p, 1920x1080, 4 mono tracks, 250 frames from `start`.
CardClip clip(const std::string& name, long long start, long long frames = 250) {
  // Width, height and rate are not set here, so LogProject's defaults supply the 1920x1080 and 25
  // fps that the table test below expects. A test that changes the rate has to set base, ntsc and
  // real_fps itself, as they belong together.
  CardClip k;
  k.path = "/card/" + name + ".mov";
  k.name = name;
  // Marks the start timecode as the file's own. Clips without this mark are left out of the
  // comparison of ranges, so the overlap and duplicate cases depend on it.
  k.tc_from_file = true;
  tavlo_core::LogProject p;
  p.media_path = k.path;
  p.start_frame = start;
  p.total_frames = frames;
  p.audio_channels = {1, 1, 1, 1};
  p.audio_tracks = 4;
  p.codec = "h264";
  p.field_order = "progressive";
  k.record = p;
  return k;
}

// Builds a clip that has an error text and no record. The text alone decides the kind of finding:
// "no video stream" gives NoPicture, "frame 29 does not exist at 25 fps" gives TcRate, and the
// moov message gives Unreadable.
CardClip unreadable(const std::string& name, const std::string& error) {
  CardClip k;
  k.path = "/card/" + name + ".mov";
  k.name = name;
  k.error = error;
  return k;
}

// (kind, names of the clips it concerns) of every finding, in report order.
using Found = std::vector<std::pair<Finding, std::vector<std::string>>>;
// Turns the clip indices of a finding into names, so expectations read as names rather than
// positions. Findings and names both keep their order, which makes a comparison with Found check
// the order as well as the content.
Found found(const CardReport& b) {
  Found g;
  for (const auto& f : b.findings) {
    std::vector<std::string> names;
    for (std::size_t i : f.clips) names.push_back(b.clips[i].name);
    g.emplace_back(f.art, names);
  }
  return g;
}

// One line per finding, title and text. It mostly serves as the failure message, but
// BadInputIsAFindingNeverAHang also searches it for a phrase.
std::string all(const CardReport& b) {
  std::string s;
  for (const auto& f : b.findings) s += vistrel::finding_title(f.art) + ": " + f.text + "\n";
  return s;
}

TEST(CardFindings, EachFaultOfARecordIsFoundOnce) {
  // 10:00:00:00 as a frame number at 25 fps, 900000. A 250-frame clip from there ends on frame
  // 900249, so h10 + 250 follows it without a gap and h10 + 100 overlaps it by 150 frames.
  const long long h10 = 10LL * 3600 * 25;
  struct Fall {
    const char* was;
    std::vector<CardClip> clips;
    Found expected;
  };
  // Takes the clip by value, so the change stays in the copy that is returned.
  auto without_tc = [](CardClip k) {
    k.tc_from_file = false;
    return k;
  };
  // Edits the record of a copied clip. It dereferences the record, so it must be given a clip from
  // clip(), not one from unreadable().
  auto with = [](CardClip k, auto&& change) {
    change(*k.record);
    return k;
  };
  // Each case lists its findings in full and in report order, so an extra finding fails as surely
  // as a missing one. Clips with identical ranges give one Double and no Overlap between
  // themselves, yet each of them is still paired with a third clip that overlaps them: A and B are
  // equal, and C gives A/C and B/C.
  const std::vector<Fall> cases = {
      {"clean, back to back", {clip("A", h10), clip("B", h10 + 250), clip("C", h10 + 500)}, {}},
      {"unreadable, no video and a timecode beyond the rate",
       {clip("A", h10), unreadable("B", "incomplete file (moov atom missing): B.mov"),
        unreadable("C", "no video stream in C.mov"), unreadable("D", "frame 29 does not exist at 25 fps")},
       {{Finding::Unreadable, {"B"}}, {Finding::NoPicture, {"C"}}, {Finding::TcRate, {"D"}}}},
      {"drop-frame flag at 25 but not at 29.97",
       {clip("A", h10), with(clip("B", h10 + 250), [](auto& p) { p.drop = true; }),
        with(clip("C", 0),
             [](auto& p) {
               // At 29.97 the drop-frame flag is valid, so C is reported for its rate alone. The
               // same flag on the 25 fps clip B is a fault of its own.
               p.drop = true;
               p.base = 30;
               p.ntsc = true;
               p.real_fps = 30000.0 / 1001;
             }),
        clip("D", h10 + 500)},
       {{Finding::DropFrame, {"B"}}, {Finding::Rate, {"C"}}}},
      {"duplicate and overlapping ranges",
       {clip("A", h10), clip("B", h10), clip("C", h10 + 100), clip("D", h10 + 900)},
       {{Finding::Double, {"A", "B"}}, {Finding::Overlap, {"A", "C"}}, {Finding::Overlap, {"B", "C"}}}},
      {"ranges at another rate are not compared",
       {clip("A", h10), clip("B", h10 + 250),
        with(clip("C", h10),
             [](auto& p) {
               // The same frame number means another time at another rate: 900000 is 10:00:00:00
               // at 25 but 10:25:00:00 at 24. Comparing bare frame numbers would wrongly make A
               // and C duplicates.
               p.base = 24;
               p.real_fps = 24;
             })},
       {{Finding::Rate, {"C"}}}},
      {"size and audio against the usual values",
       {clip("A", 0),
        with(clip("B", 250),
             [](auto& p) {
               // Three of the four clips are 1920x1080, which makes that the usual size and B the
               // one that deviates. The starts are 250 frames apart, so no range finding mixes in.
               p.width = 1280;
               p.height = 720;
             }),
        with(clip("C", 500),
             [](auto& p) {
               // The channel list and the track count are changed together so that the record
               // stays consistent.
               p.audio_channels = {1, 1};
               p.audio_tracks = 2;
             }),
        clip("D", 750)},
       {{Finding::Size, {"B"}}, {Finding::Ton, {"C"}}}},
      {"a tie names the mix once",
       {clip("A", 0), with(clip("B", 0),
                           [](auto& p) {
                             // One clip at 25 and one at 50 leave no majority, so neither can be
                             // called the deviating one. The single finding names both. Their
                             // equal start of 0 gives no Double because the rates differ.
                             p.real_fps = 50;
                             p.base = 50;
                           })},
       {{Finding::Rate, {"A", "B"}}}},
      {"clips without a timecode of their own are not compared",
       {without_tc(clip("A", 0)), without_tc(clip("B", 0)), without_tc(clip("C", 0))},
       {}},
      {"three clips with one range make one finding",
       {clip("A", h10), clip("B", h10), clip("C", h10)},
       {{Finding::Double, {"A", "B", "C"}}}},
      {"zero length overlaps nothing",
       {clip("A", h10), clip("B", h10, 0), clip("C", h10 + 250)},
       {{Finding::NullLength, {"B"}}}},
  };
  // The trace puts the name of the case into a failure message; without it a failure in this
  // shared loop would not say which case it came from.
  for (const auto& f : cases) {
    SCOPED_TRACE(f.was);
    const CardReport b = vistrel::make_report("/card", f.clips);
    EXPECT_EQ(found(b), f.expected) << all(b);
  }
}

TEST(CardFindings, SpannedRecordingIsCheckedForContinuityNotForOverlap) {
  // Builds one file of a spanned P2 recording, 100 frames long. An empty `before` means that the
  // recording starts with this file.
  auto part = [](const std::string& name, long long start, const std::string& before) {
    CardClip k = clip(name, start, 100);
    k.is_p2 = true;
    // The id differs from the name on purpose of the link: `before` holds "id-A", not "A", so
    // parts can be joined through clip_id but not through the displayed name.
    k.group.clip_id = "id-" + name;
    k.group.before = before.empty() ? "" : "id-" + before;
    return k;
  };
  // A runs on into B; C starts before B has ended (a break that also overlaps).
  const CardReport b = vistrel::make_report("/card", {part("A", 1000, ""), part("B", 1100, "A"), part("C", 1150, "B")});
  // A covers 1000 to 1099 and B 1100 to 1199, so they join. C should start at 1200 but starts at
  // 1150. That is also an overlap of 50 frames, yet it must appear as the one SpanBreak and not a
  // second time as an Overlap.
  ASSERT_EQ(found(b), (Found{{Finding::SpanBreak, {"B", "C"}}})) << all(b);
  // The times follow from 25 fps: frame 1200 is 48 s and frame 1150 is 46 s.
  EXPECT_NE(b.findings[0].text.find("00:00:48:00"), std::string::npos)
      << "where C should start: " << b.findings[0].text;
  EXPECT_NE(b.findings[0].text.find("00:00:46:00"), std::string::npos) << "where C starts: " << b.findings[0].text;
  // The previous file on another card: nothing to compare with.
  EXPECT_TRUE(vistrel::make_report("/card", {part("B", 1100, "A")}).findings.empty());
}

TEST(CardFindings, TableRowsAndVerdicts) {
  // 107892 is one hour in drop-frame counting: 30 x 3600 = 108000, less the 108 labels skipped in
  // an hour. It therefore has to print as 01:00:00;00.
  auto df = clip("PX0002", 107892, 1800);
  df.record->drop = true;
  df.record->base = 30;
  df.record->ntsc = true;
  df.record->real_fps = 30000.0 / 1001;
  // audio_tracks keeps its 4 from clip(), but the row expects "2 tracks, 2+8 ch", so that cell
  // takes its count from this list.
  df.record->audio_channels = {2, 8};
  df.record->field_order = "tt";
  // When a detail is present the codec cell shows it in place of the general name: "AVC-Intra 100"
  // here, "H.264" for PX0001.
  df.record->codec_detail = "AVC-Intra 100";
  CardReport b = vistrel::make_report(
      "/card",
      {clip("PX0001", 90000), df, unreadable("PX0003", "empty file (0 bytes): PX0003.mov"), clip("PX0004", 90250)});
  // In the default order the unreadable PX0003 would move behind the clips with a timecode, and
  // the indices into t below would point at other rows.
  b.order = vistrel::RowOrder::List;  // the rows as given
  const auto t = vistrel::table(b);
  ASSERT_EQ(t.size(), 4u);
  // The end column names the last frame, not the one after it: 90000 + 249 is 01:00:09:24, while
  // the length column shows the full 250 frames as 00:00:10:00.
  EXPECT_EQ(t[0],
            (std::vector<std::string>{"PX0001", "PX0001.mov", "01:00:00:00", "01:00:09:24", "00:00:10:00", "25 fps",
                                      "no", "1920\u00d71080", "H.264", "progressive", "4 tracks \u00d7 1 ch", "OK"}));
  // A length of 1800 frames reads 00:01:00;02 because drop-frame skips the labels ;00 and ;01 at
  // minute one. The last frame, number 1799 of the clip, is still inside minute zero and reads
  // ;59;29. Two deviations share the verdict cell, joined by a semicolon.
  EXPECT_EQ(t[1], (std::vector<std::string>{"PX0002", "PX0002.mov", "01:00:00;00", "01:00:59;29", "00:01:00;02",
                                            "29.97 fps", "yes", "1920\u00d71080", "AVC-Intra 100",
                                            "interlaced, upper field first", "2 tracks, 2+8 ch",
                                            "rate differs from the card; audio layout differs from the card"}));
  EXPECT_EQ(t[2].front(), "PX0003");
  EXPECT_EQ(t[2].back(), "cannot be read");
  // Without a record only the name, the file name and the verdict can be filled. The range leaves
  // out those first two cells and the last one.
  EXPECT_TRUE(std::all_of(t[2].begin() + 2, t[2].end() - 1, [](const std::string& s) { return s.empty(); }));
}

TEST(CardFindings, RowsByStartTimecodeOrAsListedAndFindingsInRecordingOrder) {
  auto without_tc = [](CardClip k) {
    k.tc_from_file = false;
    return k;
  };
  // C runs from 10:00:04:00 over A's 10:00:00:00 to 10:00:09:24; X cannot be read;
  // D has no timecode of its own.
  const CardReport b =
      vistrel::make_report("/card", {clip("C", 90100), clip("A", 90000), unreadable("X", "nicht gefunden: X.mov"),
                                     clip("B", 90600), without_tc(clip("D", 0))});
  // rows() gives indices into b.clips: A at 90000, C at 90100, B at 90600, then X and D in the
  // order listed. D's start of 0 must not count, or it would come first.
  EXPECT_EQ(vistrel::rows(b), (std::vector<std::size_t>{1, 0, 3, 2, 4}));
  std::vector<std::string> first;
  for (const auto& z : vistrel::table(b)) first.push_back(z.front());
  EXPECT_EQ(first, (std::vector<std::string>{"A", "C", "B", "X", "D"}));
  // The overlap names A first: it was recorded first, though listed second.
  ASSERT_EQ(found(b), (Found{{Finding::Unreadable, {"X"}}, {Finding::Overlap, {"A", "C"}}})) << all(b);

  // The order is changed on a copy of the finished report and takes effect without running
  // make_report again, so it concerns display and not the findings.
  CardReport list = b;
  list.order = vistrel::RowOrder::List;
  EXPECT_EQ(vistrel::rows(list), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(vistrel::table(list).front().front(), "C");
  // Both searches must hit the same place, which means the first line break, the one after the
  // header, is followed directly by C's row. If C's row were absent the first search would give
  // npos and the check would fail.
  EXPECT_EQ(vistrel::als_csv(list).find("\r\nC,"), vistrel::als_csv(list).find("\r\n")) << "exports follow the order";
}

// ---- real cards

using card_test::p2;

// The whole path for a real card: list its media files, read them in the background, wait by
// polling done(), then build the report from the result.
CardReport check(const fs::path& card) {
  std::vector<vistrel::CardReader::Job> jobs;
  // The second field of a job is the name the report shows. Here it comes from p2_clip_name, which
  // gives names such as PX0006; read() below passes the file name instead.
  for (const auto& p : tavlo_core::list_media(card.string())) jobs.push_back({p, tavlo_core::p2_clip_name(p)});
  vistrel::CardReader reader(std::move(jobs));
  while (!reader.done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return vistrel::make_report(card.string(), reader.result());
}

TEST(CardOnDisk, PlantedFaultsAreFoundOnceAndACleanCardHasNone) {
  const fs::path root = vistrel_test::temp_dir("card-faults");
  // Every file is 75 frames long (3 s at 25).
  auto df = p2("0004AB", "01:00:00;00", 90);
  // The picture has to be replaced as well, so that the file itself runs at 29.97 with a
  // drop-frame start. 90 frames at that rate last about 3 s, like the other clips.
  df.picture = vistrel_test::p2_picture("30000/1001", 90, "01:00:00;00");
  auto two = p2("0005AB", "12:00:00:00", 75);
  two.tracks = 2;
  auto short_form = p2("0006AB", "13:00:00:00", 75);
  short_form.keep_bytes = 3000;
  // The chain 0001, 0002, 0003 should run 10:00:00:00, 10:00:03:00, 10:00:06:00, as 75 frames are
  // 3 s; 0003 starts at 10:00:07:00. The remaining clips start an hour or more apart, except the
  // last two, which share a start so that they form the duplicate.
  vistrel_test::make_p2_card(
      root / "faulty",
      {p2("0001AB", "10:00:00:00", 75, "", "0002AB"), p2("0002AB", "10:00:03:00", 75, "0001AB", "0003AB"),
       p2("0003AB", "10:00:07:00", 75, "0002AB", ""),  // one second missing
       df, two, short_form, p2("0007AB", "14:00:00:00", 75), p2("0008AB", "14:00:00:00", 75)});
  // Two linked files that join exactly, then two unlinked ones that follow each other without a
  // gap. Both kinds of neighbour must pass without a finding.
  vistrel_test::make_p2_card(
      root / "clean", {p2("0001CD", "10:00:00:00", 75, "", "0002CD"), p2("0002CD", "10:00:03:00", 75, "0001CD", ""),
                       p2("0003CD", "11:00:00:00", 75), p2("0004CD", "11:00:03:00", 75)});

  const CardReport bad = check(root / "faulty");
  ASSERT_EQ(bad.clips.size(), 8u);
  // The findings do not follow the order of the clips: the truncated PX0006 comes first and the
  // deviations from the card's usual values come last.
  EXPECT_EQ(found(bad), (Found{{Finding::Truncated, {"PX0006"}},
                               {Finding::SpanBreak, {"PX0002", "PX0003"}},
                               {Finding::Double, {"PX0007", "PX0008"}},
                               {Finding::Rate, {"PX0004"}},
                               {Finding::Ton, {"PX0005"}}}))
      << all(bad);
  // Index 3 is PX0004, since the clips keep the order of the listing. The assertion after it is
  // needed because the next lines dereference the record.
  const auto& df_record = bad.clips[3].record;
  ASSERT_TRUE(df_record);
  EXPECT_TRUE(df_record->drop);
  EXPECT_EQ(df_record->audio_tracks, 4) << "a P2 clip's tracks are its AUDIO files";

  const CardReport gut = check(root / "clean");
  EXPECT_EQ(gut.clips.size(), 4u);
  EXPECT_TRUE(gut.findings.empty()) << all(gut);
  for (std::size_t i = 0; i < gut.clips.size(); ++i) EXPECT_EQ(vistrel::verdict(gut, i), "OK");
  fs::remove_all(root);
}

// Like check(), but for an explicit list of files, so a test can also pass a path that does not
// exist. The result keeps the order of the list.
std::vector<CardClip> read(const std::vector<fs::path>& files) {
  std::vector<vistrel::CardReader::Job> jobs;
  for (const auto& p : files) jobs.push_back({p.string(), p.filename().string()});
  vistrel::CardReader reader(std::move(jobs));
  while (!reader.done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return reader.result();
}

TEST(CardOnDisk, ACutFileIsTruncatedWithWhatIsMissing) {
  const fs::path dir = vistrel_test::temp_dir("card-cut");
  // 6 s at 25, index first: the header survives when half the file is gone.
  auto mp4 = [](const std::string& tc) {
    // The minutes of the timecode go into the fixture's name, "00" and "10" here, so the two files
    // do not share one name. The bytes are returned so that the caller can write them whole or
    // cut.
    return vistrel_test::read_file(vistrel_test::make_fixture(
        "card_6s_" + tc.substr(3, 2) + ".mp4", {"-f",        "lavfi",      "-i",        "testsrc2=size=160x120:rate=25",
                                                "-f",        "lavfi",      "-i",        "sine=sample_rate=48000",
                                                "-t",        "6",          "-c:v",      "libx264",
                                                "-preset",   "ultrafast",  "-c:a",      "aac",
                                                "-movflags", "+faststart", "-timecode", tc}));
  };
  vistrel_test::write_file(dir / "A001.mp4", mp4("01:00:00:00"));
  const std::string second = mp4("01:10:00:00");
  vistrel_test::write_file(dir / "A002.mp4", second.substr(0, second.size() / 2));
  // How many frames survive in half the bytes depends on the encoder, so the number is measured
  // here and not written down. Only the total is fixed: 6 s at 25 are 150 frames.
  const tavlo_core::Truncation t = tavlo_core::check_truncation((dir / "A002.mp4").string());
  ASSERT_EQ(t.state, tavlo_core::Truncation::State::Truncated);
  ASSERT_EQ(t.units_total, 150);

  const CardReport b = vistrel::make_report(dir.string(), read({dir / "A001.mp4", dir / "A002.mp4"}));
  ASSERT_EQ(found(b), (Found{{Finding::Truncated, {"A002.mp4"}}})) << all(b);
  const long long da = t.units_present;
  // Builds the expected text from the measured count. With 70 frames present it would read "ends
  // at 00:00:02:20 of 00:00:06:00" and "80 frames missing".
  const std::string ende = tavlo_core::frames_to_tc(da, 25);
  EXPECT_NE(b.findings[0].text.find("ends at " + ende + " of 00:00:06:00 \u2014 " + std::to_string(150 - da) +
                                    " frames missing"),
            std::string::npos)
      << b.findings[0].text;
  EXPECT_EQ(vistrel::verdict(b, 0), "OK");
  EXPECT_EQ(vistrel::verdict(b, 1), "truncated");
  // The table still shows what the header promises; the verdict says it is not there.
  EXPECT_EQ(vistrel::table(b)[1][4], "00:00:06:00");
  fs::remove_all(dir);
}

TEST(CardOnDisk, BadInputIsAFindingNeverAHang) {
  const fs::path dir = vistrel_test::temp_dir("card-bad");
  const fs::path good = vistrel_test::p2_picture("25", 75, "10:00:00:00");
  fs::copy_file(good, dir / "good.mxf");
  vistrel_test::write_file(dir / "empty.mxf", "");
  ASSERT_EQ(::mkfifo((dir / "pipe.mxf").c_str(), 0600), 0);  // nobody writes: a blocking open would hang
  // An MP4 whose sample-size table claims more entries than it holds.
  std::string mp4 = vistrel_test::read_file(vistrel_test::make_fixture(
      "card_garbage_src.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "1", "-c:v", "libx264",
                               "-preset", "ultrafast", "-movflags", "+faststart"}));
  // Counting from the box's tag, 4 bytes of tag, 4 of version and flags and 4 of the common sample
  // size come before the entry count, hence the offset 12. Four 0xff bytes make that count
  // 4294967295.
  const std::size_t stsz = mp4.find("stsz");
  ASSERT_NE(stsz, std::string::npos);
  mp4.replace(stsz + 12, 4, std::string(4, '\xff'));
  vistrel_test::write_file(dir / "garbage.mp4", mp4);
  // Listed, then gone before it is read (a card pulled during the check).
  const fs::path gone = dir / "gone.mxf";

  const CardReport b = vistrel::make_report(
      dir.string(), read({dir / "good.mxf", dir / "empty.mxf", dir / "pipe.mxf", dir / "garbage.mp4", gone}));
  // A file that fails still keeps its place as a clip, so the verdicts below can be matched to the
  // files by index. The size is asserted first because u[4] would otherwise read past the end.
  ASSERT_EQ(b.clips.size(), 5u);
  const auto u = vistrel::verdicts(b);
  EXPECT_EQ(u[0], "OK") << all(b);
  EXPECT_EQ(u[1], "truncated") << all(b);
  EXPECT_EQ(u[2], "cannot be read") << all(b);
  EXPECT_EQ(u[3], "damaged") << all(b);
  EXPECT_EQ(u[4], "cannot be read") << all(b);
  EXPECT_NE(all(b).find("0 bytes"), std::string::npos) << all(b);
  fs::remove_all(dir);
}

TEST(CardOnDisk, ASonySidecarThatDiffersIsOneFindingAMatchingOneNone) {
  const fs::path dir = vistrel_test::temp_dir("card-sony");
  // Writes a minimal sidecar. The LTC value is given in pairs from frames up to hours, so
  // "00000011" means hour 11, not frame 11.
  auto sidecar = [](const std::string& ltc, long long frames, const std::string& fps) {
    return "<?xml version=\"1.0\"?>\n<NonRealTimeMeta><Duration value=\"" + std::to_string(frames) +
           "\"/><LtcChangeTable tcFps=\"25\"><LtcChange frameCount=\"0\" value=\"" + ltc +
           "\" status=\"increment\"/></LtcChangeTable><VideoFormat><VideoFrame formatFps=\"" + fps +
           "\"/></VideoFormat><Device manufacturer=\"Sony\" modelName=\"PXW-FX9\"/></NonRealTimeMeta>\n";
  };
  // 75 frames at 25 each, the first from 10:00:00:00, the second from 12:00:00:00.
  fs::copy_file(vistrel_test::p2_picture("25", 75, "10:00:00:00"), dir / "C0001.MXF");
  fs::copy_file(vistrel_test::p2_picture("25", 75, "12:00:00:00"), dir / "C0002.MXF");
  vistrel_test::write_file(dir / "C0001M01.XML", sidecar("00000011", 75, "25p"));  // 11:00:00:00
  vistrel_test::write_file(dir / "C0002M01.XML", sidecar("00000012", 75, "25p"));

  // Only the two MXF files are passed in; the reader finds C0001M01.XML beside C0001.MXF by
  // itself.
  CardReport b = vistrel::make_report(dir.string(), read({dir / "C0001.MXF", dir / "C0002.MXF"}));
  ASSERT_EQ(found(b), (Found{{Finding::CardMetadata, {"C0001.MXF"}}})) << all(b);
  EXPECT_NE(b.findings[0].text.find("start timecode 10:00:00:00 in the file, 11:00:00:00 on the card"),
            std::string::npos)
      << b.findings[0].text;
  EXPECT_NE(b.findings[0].text.find("C0001M01.XML, Sony PXW-FX9"), std::string::npos) << b.findings[0].text;
  EXPECT_EQ(vistrel::verdict(b, 0), "differs from card metadata");

  // Length and rate too, in the same one finding.
  vistrel_test::write_file(dir / "C0001M01.XML", sidecar("00000010", 100, "50p"));
  b = vistrel::make_report(dir.string(), read({dir / "C0001.MXF", dir / "C0002.MXF"}));
  ASSERT_EQ(found(b), (Found{{Finding::CardMetadata, {"C0001.MXF"}}})) << all(b);
  EXPECT_NE(b.findings[0].text.find(
                "length 75 frames in the file, 100 on the card; rate 25 fps in the file, 50p on the card"),
            std::string::npos)
      << b.findings[0].text;
  fs::remove_all(dir);
}

TEST(CardOnDisk, BothReadersTellOnceForEachClip) {
  const fs::path dir = vistrel_test::temp_dir("card-tell");
  const fs::path pic = vistrel_test::p2_picture("25", 75, "10:00:00:00");
  std::vector<vistrel::CardReader::Job> read_jobs;
  std::vector<vistrel::DeepReader::Job> jobs;
  for (int i = 0; i < 5; ++i) {
    const fs::path p = dir / ("clip" + std::to_string(i) + ".mxf");
    // Hard links give five paths to one picture without copying it. They need the fixture and this
    // directory to be on the same file system.
    fs::create_hard_link(pic, p);
    read_jobs.push_back({p.string(), p.filename().string()});
    jobs.push_back({p.string(), 3.0});
  }
  // The callbacks count from worker threads, hence the atomics. They are declared outside the
  // blocks so that they outlive the readers that use them. Inside this test the name `read` hides
  // the function above.
  std::atomic<int> read{0}, decoded{0};
  {
    vistrel::CardReader reader(read_jobs, 2, [&] { ++read; });
    while (!reader.done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(reader.result().size(), 5u);  // joins: every worker has told by now
  }
  EXPECT_EQ(read.load(), 5);
  {
    // The deep reader is held to the same rule, one call for each job. The count is compared after
    // the block, when the reader has been destroyed.
    vistrel::DeepReader deep(jobs, 2, [&] { ++decoded; });
    while (!deep.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(deep.results().size(), 5u);
  }
  EXPECT_EQ(decoded.load(), 5);
  fs::remove_all(dir);
}

TEST(CardOnDisk, ReaderStopsWhenCancelledAndWhenDestroyed) {
  const fs::path dir = vistrel_test::temp_dir("card-stop");
  std::vector<vistrel::CardReader::Job> jobs;
  const fs::path pic = vistrel_test::p2_picture("25", 75, "10:00:00:00");
  // With 200 files there is very likely still work left when cancel() or the destructor runs; a
  // handful might be finished before either.
  for (int i = 0; i < 200; ++i) {
    const fs::path p = dir / ("clip" + std::to_string(i) + ".mxf");
    fs::create_hard_link(pic, p);
    jobs.push_back({p.string(), p.filename().string()});
  }
  {
    // The list is passed without a move because a second reader below uses it again.
    vistrel::CardReader reader(jobs);
    reader.cancel();
    EXPECT_TRUE(reader.cancelled());
    EXPECT_TRUE(reader.result().empty()) << "an incomplete reading has no answer";
  }  // joins here; a hang would end the test by its time limit
  { vistrel::CardReader reader(jobs); }
  // A reader with nothing to read is done at once.
  vistrel::CardReader empty({});
  // Checked without waiting: with no jobs, done() must be true as soon as the reader exists, or a
  // polling loop might not end.
  EXPECT_TRUE(empty.done());
  EXPECT_TRUE(empty.result().empty());
  fs::remove_all(dir);
}

// ---- exports

// Reads the CSV file with Python's csv module and the HTML file's table with its
// HTML parser; answers both as JSON lists of rows.
nlohmann::json reread(const fs::path& csv, const fs::path& html) {
  const fs::path script = csv.parent_path() / "read_back.py";
  // The csv module needs the file opened with newline="" to keep line breaks inside quoted cells.
  // The HTML parser may deliver the text of one cell in several pieces, so handle_data appends to
  // the cell and the end tag stores it.
  vistrel_test::write_file(script, R"PY(
import csv, json, sys
from html.parser import HTMLParser

class Table(HTMLParser):
    def __init__(self):
        super().__init__()
        self.rows, self.cell = [], None
    def handle_starttag(self, tag, attrs):
        if tag == "tr": self.rows.append([])
        if tag in ("td", "th"): self.cell = ""
    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.rows[-1].append(self.cell)
            self.cell = None
    def handle_data(self, data):
        if self.cell is not None: self.cell += data

with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f))
t = Table()
with open(sys.argv[2], encoding="utf-8") as f:
    t.feed(f.read())
print(json.dumps({"csv": rows, "html": t.rows}))
)PY");
  const auto r = tavlo_core::run({"python3", script.string(), csv.string(), html.string()});
  // An EXPECT and not an ASSERT, since ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(r.ok()) << r.error << r.err;
  // With exceptions switched off, bad output gives a discarded value. The caller's is_object()
  // check turns that into a test failure.
  return nlohmann::json::parse(r.out, nullptr, false);
}

TEST(CardExport, CsvAndHtmlReadBackToTheSameRows) {
  const fs::path dir = vistrel_test::temp_dir("card-export");
  // Names a table must survive: separators, quotes, markup, a line break, bytes
  // that are not UTF-8.
  std::vector<CardClip> clips = {clip("plain", 0),
                                 clip("a,b \"quoted\"", 250),
                                 clip("<b>&amp;</b> 'x'", 500),
                                 clip("two\nlines", 750),
                                 clip(std::string("bad\xff\xfe"
                                                  "bytes"),
                                      1000),
                                 clip("=HYPERLINK(\"http://x\")", 1250),
                                 unreadable("gone; $HOME [x]", "not found: gone; $HOME [x].mov")};
  const CardReport b = vistrel::make_report("/media/card", clips);
  ASSERT_TRUE(tavlo_core::replace_file(dir / "r.csv", vistrel::als_csv(b)));
  ASSERT_TRUE(tavlo_core::replace_file(dir / "r.html", vistrel::als_html(b)));
  const auto back = reread(dir / "r.csv", dir / "r.html");
  ASSERT_TRUE(back.is_object()) << back;

  // The header takes index 0, so a clip's row is its position plus one: expected[5] is the name
  // with broken bytes, expected[6] the formula. The starts ascend and the unreadable clip is last,
  // so sorting by timecode leaves the list as it is.
  std::vector<std::vector<std::string>> expected = {vistrel::columns()};
  for (const auto& z : vistrel::table(b)) expected.push_back(z);
  // Must come before expected is changed below: the HTML shows the name as it is, while the CSV
  // puts an apostrophe in front of it.
  EXPECT_EQ(back["html"].get<std::vector<std::vector<std::string>>>(), expected);
  // A name a spreadsheet would run as a formula is text in the CSV.
  ASSERT_EQ(expected[6][0], "=HYPERLINK(\"http://x\")");
  expected[6][0] = "'" + expected[6][0];
  EXPECT_EQ(back["csv"].get<std::vector<std::vector<std::string>>>(), expected);
  // Each of the two invalid bytes becomes U+FFFD, which is EF BF BD in UTF-8. The literal is split
  // because the "b" of "bytes" is a hex digit and would be taken into the last escape.
  EXPECT_EQ(expected[5][0],
            "bad\xEF\xBF\xBD\xEF\xBF\xBD"
            "bytes")
      << "written as UTF-8";

  const std::string html = vistrel_test::read_file(dir / "r.html");
  EXPECT_EQ(html.find("<b>&amp;"), std::string::npos) << "names are text, never markup";
  // These are the forms that would make a browser load something. The plain address inside one of
  // the clip names is allowed, as it is only text.
  for (const char* outside : {"src=", "href=", "<script", "<link", "url("})
    EXPECT_EQ(html.find(outside), std::string::npos) << "self-contained: " << outside;
  // The findings are on the page too.
  EXPECT_NE(html.find("Cannot read file: not found"), std::string::npos);

  // Copy: one line per row, cells without tabs or line breaks.
  const std::string text = vistrel::als_text(b);
  // The header and seven clips make 8 lines. The name with a line break would bring it to 9 if the
  // break were kept; it becomes a space instead.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
  EXPECT_NE(text.find("two lines\t"), std::string::npos);
  fs::remove_all(dir);
}

TEST(CardExport, AFailedWriteLeavesTheOldFileAndNoWorkFile) {
  const fs::path dir = vistrel_test::temp_dir("card-write");
  const fs::path target = dir / "report.csv";
  vistrel_test::write_file(target, "old");
  std::string error;
  // The parent directory does not exist, so the write has to fail, and the caller must get both
  // false and a message.
  EXPECT_FALSE(tavlo_core::replace_file(dir / "missing" / "report.csv", "new", &error));
  EXPECT_NE(error.find("writing '"), std::string::npos) << error;
  // A link planted at the work file's name is replaced, never followed.
  const fs::path victim = dir / "victim";
  vistrel_test::write_file(victim, "keep");
  // The work file's name is the target's name with ".tmp" added. If the write went through this
  // link, "new" would end up in the victim and its check below would fail.
  fs::create_symlink(victim, dir / "report.csv.tmp");
  EXPECT_TRUE(tavlo_core::replace_file(target, "new"));
  EXPECT_EQ(vistrel_test::read_file(target), "new");
  EXPECT_EQ(vistrel_test::read_file(victim), "keep");
  EXPECT_FALSE(fs::exists(dir / "report.csv.tmp"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace card_report_test
