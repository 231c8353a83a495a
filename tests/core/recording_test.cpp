// Finding split recordings: a P2 card's linked pieces from any piece, chapter and
// AVCHD sets joined only where the facts follow, and the broken chains (a missing
// middle piece, damaged metadata, a loop, pieces that disagree); the candidates of
// a folder listing by their names and links.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "core/recording.h"
#include "core/tavlo_core.h"
#include "tests/support/recording_media.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace tavlo_core;
using recording_media::chapter;
using recording_media::place;
using vistrel_test::P2Clip;
using vistrel_test::temp_dir;
using vistrel_test::write_file;

namespace {

// Keeps the order of the pieces and drops their folders, so a test can compare against plain names
// whatever temporary folder it runs in.
std::vector<std::string> names_of(const Recording& r) {
  std::vector<std::string> names;
  for (const auto& p : r.pieces) names.push_back(fs::path(p.path).filename().string());
  return names;
}

// Each note ends with a line break, so a one-line text searched for here can only match inside a
// single note, never across two. The same text is printed when a check fails.
std::string all_notes(const Recording& r) {
  std::string text;
  for (const auto& n : r.notes) text += n + "\n";
  return text;
}

fs::path video(const fs::path& card, const std::string& id) { return card / "CONTENTS" / "VIDEO" / (id + ".MXF"); }

}  // namespace

// Asks for the recording once from each of its pieces. The answer must be the same whole chain
// each time; only `asked`, the index of the piece that was asked for, moves with the question.
TEST(P2Recording, FoundFromAnyPieceInOrderWithSoundAndRunningTimecode) {
  const auto card = temp_dir("rec-p2");
  const std::vector<std::string> ids{"0001AB", "0002AB", "0003AB"};
  recording_media::make_p2_recording(card, ids);
  for (std::size_t asked = 0; asked < ids.size(); ++asked) {
    SCOPED_TRACE(ids[asked]);
    const Recording r = find_recording(video(card, ids[asked]).string());
    // Fatal on a mismatch, because the loop below indexes `ids` by the piece's place. The brackets
    // around the vector keep the macro from splitting its braces at the commas.
    ASSERT_EQ(names_of(r), (std::vector<std::string>{"0001AB.MXF", "0002AB.MXF", "0003AB.MXF"})) << all_notes(r);
    EXPECT_EQ(r.asked, asked);
    EXPECT_TRUE(r.notes.empty()) << all_notes(r);
    EXPECT_EQ(r.start_tc(), "10:00:00:00");
    EXPECT_EQ(r.total_frames(), 30);
    for (std::size_t i = 0; i < r.pieces.size(); ++i) {
      const auto& p = r.pieces[i];
      EXPECT_EQ(p.frames, 10);
      EXPECT_TRUE(p.has_timecode);
      // The timecode runs on through the pieces: 10:00:00:00 at 25 frames a second is frame
      // 900000, so the pieces must start at 900000, 900010 and 900020.
      EXPECT_EQ(p.start_frame, tc_to_frames("10:00:00:00", 25) + static_cast<long long>(i) * 10);
      // Must stop the test when it fails, since the next lines read both entries. The sound files
      // keep the order of their number: 0002AB gives 0002AB00.MXF, then 0002AB01.MXF.
      ASSERT_EQ(p.audio_files.size(), 2u);
      EXPECT_EQ(fs::path(p.audio_files[0]).filename(), ids[i] + "00.MXF");
      EXPECT_EQ(fs::path(p.audio_files[1]).filename(), ids[i] + "01.MXF");
    }
    // Frames are counted from 0 over the whole recording, so the third piece begins after 10 + 10
    // frames. The lookups below take the last frame of the first piece, the first of the second
    // and the last of all, where an error by one would show.
    EXPECT_EQ(r.first_frame_of(2), 20);
    EXPECT_EQ(r.piece_at(9), 0u);
    EXPECT_EQ(r.piece_at(10), 1u);
    EXPECT_EQ(r.piece_at(29), 2u);
  }
}

// A chain that breaks must still give the pieces on the asked piece's side of the break, together
// with a note that tells why it ended. The cases ask from different sides of the same damage,
// since the walk can go both backwards and forwards.
TEST(P2Recording, BrokenChainsEndWhereTheyBreakAndNeverSpin) {
  struct Case {
    std::string label;
    // A plain function pointer: the lambdas below convert to it only as long as they capture
    // nothing.
    void (*link)(std::vector<P2Clip>&);
    // Paths here and in `write_garbage` are relative to the card's CONTENTS folder.
    std::vector<std::string> remove;         // files taken off the card after it is made
    std::vector<std::string> write_garbage;  // metadata files overwritten with rubbish
    std::string asked;                       // id
    std::vector<std::string> pieces;         // expected names
    std::string note;                        // a part of some note
  };
  auto none = [](std::vector<P2Clip>&) {};
  // A→B→C→A, each link answered from the other side.
  auto loop = [](std::vector<P2Clip>& c) {
    c[2].next = c[0].id;
    c[0].previous = c[2].id;
  };
  // C names B as its next: following the links would run B, C, B … for ever.
  auto back_link = [](std::vector<P2Clip>& c) { c[2].next = c[1].id; };
  // B's length in its metadata does not reach C's start.
  auto gap = [](std::vector<P2Clip>& c) { c[1].frames = 8; };
  // With 0002AB gone or damaged, asking from either end gives only that end, as the pieces beyond
  // the break cannot be tied to it. A loop still gives each piece once, starting at 0001AB even
  // when asked from 0003AB. In the gap case the second piece starts at frame 10 and claims 8
  // frames, so it ends at 18 while the third starts at 20: the first two stay together and the
  // third is left out.
  const std::vector<Case> cases{
      {"missing middle, from the first",
       none,
       {"VIDEO/0002AB.MXF", "CLIP/0002AB.XML"},
       {},
       "0001AB",
       {"0001AB.MXF"},
       "continues in a piece that is missing"},
      {"missing middle, from the last",
       none,
       {"VIDEO/0002AB.MXF", "CLIP/0002AB.XML"},
       {},
       "0003AB",
       {"0003AB.MXF"},
       "begins in a piece that is missing"},
      {"damaged middle metadata, from the first",
       none,
       {},
       {"CLIP/0002AB.XML"},
       "0001AB",
       {"0001AB.MXF"},
       "metadata is damaged"},
      {"damaged middle metadata, the piece itself",
       none,
       {},
       {"CLIP/0002AB.XML"},
       "0002AB",
       {"0002AB.MXF"},
       "cannot be read"},
      {"damaged middle metadata, from the last",
       none,
       {},
       {"CLIP/0002AB.XML"},
       "0003AB",
       {"0003AB.MXF"},
       "begins in a piece that is missing"},
      {"a loop", loop, {}, {}, "0001AB", {"0001AB.MXF", "0002AB.MXF", "0003AB.MXF"}, "run in a loop"},
      {"a loop, from its last piece",
       loop,
       {},
       {},
       "0003AB",
       {"0001AB.MXF", "0002AB.MXF", "0003AB.MXF"},
       "run in a loop"},
      {"a link back into the chain",
       back_link,
       {},
       {},
       "0002AB",
       {"0001AB.MXF", "0002AB.MXF", "0003AB.MXF"},
       "loop at 0002AB.MXF"},
      {"timecode gap", gap, {}, {}, "0001AB", {"0001AB.MXF", "0002AB.MXF"}, "0003AB.MXF does not continue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto card = temp_dir("rec-p2-broken");
    recording_media::make_p2_recording(card, {"0001AB", "0002AB", "0003AB"}, c.link);
    // Removing a file that does not exist is no error, so a mistyped path in a case would leave
    // the card whole and show only in the later checks.
    for (const auto& f : c.remove) fs::remove(card / "CONTENTS" / f);
    // Only the metadata is overwritten; the piece's video stays on the card. This is what sets the
    // damaged cases apart from the missing ones, and their notes differ accordingly.
    for (const auto& f : c.write_garbage) write_file(card / "CONTENTS" / f, "\x01\x02 not metadata <P2Main");
    // A steady clock, so a change of the system's time during the look-up cannot distort the
    // measured span.
    const auto started = std::chrono::steady_clock::now();
    const Recording r = find_recording(video(card, c.asked).string());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(names_of(r), c.pieces) << all_notes(r);
    EXPECT_NE(all_notes(r).find(c.note), std::string::npos) << all_notes(r);
    // The listing's candidates end too, each clip in at most one group.
    std::vector<std::string> listing;
    // The folder is listed in no fixed order and without the removed files, so the grouping has to
    // cope with both.
    for (const auto& e : fs::directory_iterator(card / "CONTENTS" / "VIDEO")) listing.push_back(e.path().string());
    // Shared by all groups of the case: a path that comes twice, in one group or in two, fails to
    // insert and is reported.
    std::set<std::string> seen;
    for (const auto& g : spanned_candidates(listing))
      for (const auto& p : g) EXPECT_TRUE(seen.insert(p).second) << p;
  }
}

// Names only propose that files belong together; picture size, frame rate and timecode must agree
// as well. Where they do not, the recording ends before the file that differs and a note gives the
// reason.
TEST(ChapterRecording, JoinedOnlyWhereNamesAndFactsFollow) {
  struct File {
    std::string name;
    std::string size = "160x90";
    std::string rate = "25";
    std::string tc;
  };
  struct Case {
    std::string label;
    std::vector<File> files;
    std::string asked;
    std::vector<std::string> pieces;
    std::string note;  // "" = none expected
  };
  // Each failing case breaks one thing. In "another rate", 10 frames at 25 end after 0.4 s and the
  // next file starts at frame 20 of 50, also 0.4 s, so the time runs on and only the rate differs.
  // In the first case GH010124 starts at 01:00:00:30, just where the third chapter ends, so its
  // timecode would fit and only its name keeps it out.
  const std::vector<Case> cases{
      {"GoPro chapters",
       {{"GH010123.MP4", "160x90", "25", "01:00:00:00"},
        {"GH020123.MP4", "160x90", "25", "01:00:00:10"},
        {"GH030123.MP4", "160x90", "25", "01:00:00:20"},
        {"GH010124.MP4", "160x90", "25", "01:00:00:30"}},
       "GH020123.MP4",
       {"GH010123.MP4", "GH020123.MP4", "GH030123.MP4"},
       ""},
      {"HEVC-named chapters",
       {{"GX010007.MP4", "160x90", "25", "02:00:00:00"}, {"GX020007.MP4", "160x90", "25", "02:00:00:10"}},
       "GX010007.MP4",
       {"GX010007.MP4", "GX020007.MP4"},
       ""},
      {"older chapter names",
       {{"GOPR0200.MP4", "160x90", "25", "01:00:00:00"},
        {"GP010200.MP4", "160x90", "25", "01:00:00:10"},
        {"GP020200.MP4", "160x90", "25", "01:00:00:20"}},
       "GP020200.MP4",
       {"GOPR0200.MP4", "GP010200.MP4", "GP020200.MP4"},
       ""},
      {"Canon XF pieces",
       {{"AA001201.MXF", "160x90", "25", "03:00:00:00"}, {"AA001202.MXF", "160x90", "25", "03:00:00:10"}},
       "AA001202.MXF",
       {"AA001201.MXF", "AA001202.MXF"},
       ""},
      {"another picture size",
       {{"GH010123.MP4", "160x90", "25", "01:00:00:00"}, {"GH020123.MP4", "320x180", "25", "01:00:00:10"}},
       "GH010123.MP4",
       {"GH010123.MP4"},
       "picture size differs (320x180, not 160x90)"},
      {"another rate",
       {{"GH010123.MP4", "160x90", "25", "01:00:00:00"}, {"GH020123.MP4", "160x90", "50", "01:00:00:20"}},
       "GH020123.MP4",
       {"GH020123.MP4"},
       "frame rate differs"},
      {"a timecode gap",
       {{"GH010123.MP4", "160x90", "25", "01:00:00:00"}, {"GH020123.MP4", "160x90", "25", "01:00:00:15"}},
       "GH010123.MP4",
       {"GH010123.MP4"},
       "starts at 01:00:00:15, not 01:00:00:10"},
      {"a missing middle chapter",
       {{"GH010123.MP4", "160x90", "25", "01:00:00:00"}, {"GH030123.MP4", "160x90", "25", "01:00:00:20"}},
       "GH010123.MP4",
       {"GH010123.MP4"},
       "The recording continues in a piece that is missing: GH020123.MP4"},
      {"after a missing middle chapter",
       {{"GH010123.MP4", "160x90", "25", "01:00:00:00"},
        {"GH030123.MP4", "160x90", "25", "01:00:00:20"},
        {"GH040123.MP4", "160x90", "25", "01:00:00:30"}},
       "GH040123.MP4",
       {"GH030123.MP4", "GH040123.MP4"},
       "The recording begins in a piece that is missing: GH020123.MP4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto dir = temp_dir("rec-chapters");
    // Every file is 10 frames long, which the timecodes in the table and the total below count on:
    // a follower of 01:00:00:00 at 25 must start at 01:00:00:10.
    for (const File& f : c.files) place(chapter(f.size, f.rate, 10, f.tc), dir / f.name);
    const Recording r = find_recording((dir / c.asked).string());
    EXPECT_EQ(names_of(r), c.pieces) << all_notes(r);
    // An empty `note` is a check of its own: a complete recording must come without any notes.
    if (c.note.empty())
      EXPECT_TRUE(r.notes.empty()) << all_notes(r);
    else
      EXPECT_NE(all_notes(r).find(c.note), std::string::npos) << all_notes(r);
    EXPECT_EQ(r.total_frames(), 10 * static_cast<long long>(r.pieces.size()));
    // Finds the expected first piece among the case's files to get its timecode. Asked from
    // GH040123, the recording starts with GH030123, so at 01:00:00:20. `pieces` must not be empty
    // in any case, as its front is read here.
    for (const File& f : c.files) {
      if (f.name == c.pieces.front()) {
        EXPECT_EQ(r.start_tc(), f.tc);
      }
    }
  }
}

// These streams are told apart by their clocks: numbers that follow are not enough when the clock
// does not run on.
TEST(AvchdRecording, StreamsWhoseClockRunsOnAreOneRecordingAndANewTakeIsNot) {
  const auto dir = temp_dir("rec-avchd");
  // Besides the three streams that run on, the checks need 00003.MTS, whose number follows but
  // whose clock does not.
  const fs::path stream = recording_media::make_avchd(dir, 3, true);
  for (const char* asked : {"00000.MTS", "00001.MTS", "00002.MTS"}) {
    SCOPED_TRACE(asked);
    const Recording r = find_recording((stream / asked).string());
    ASSERT_EQ(names_of(r), (std::vector<std::string>{"00000.MTS", "00001.MTS", "00002.MTS"})) << all_notes(r);
    // Each piece's length, not the container's estimate (which counts the sound too).
    for (const auto& p : r.pieces) EXPECT_EQ(p.frames, 10) << p.path;
    EXPECT_EQ(r.total_frames(), 30);
    // The note appears although the recording is complete: it tells why the next number in the
    // folder was left out.
    EXPECT_NE(all_notes(r).find("00003.MTS does not continue the recording: its clock"), std::string::npos)
        << all_notes(r);
  }
  // Asked from the new take, the walk backwards must stop at the same seam and not take in
  // 00002.MTS.
  const Recording take = find_recording((stream / "00003.MTS").string());
  EXPECT_EQ(names_of(take), std::vector<std::string>{"00003.MTS"});
  // The candidate group of the listing splits in fact.
  const auto groups = spanned_candidates({(stream / "00000.MTS").string(), (stream / "00001.MTS").string(),
                                          (stream / "00002.MTS").string(), (stream / "00003.MTS").string()});
  ASSERT_EQ(groups.size(), 1u);
  // By their names the four files form one candidate group; looking at the files themselves parts
  // it into a recording of three pieces and one of a single piece, in that order.
  const auto recordings = recordings_of_group(groups[0]);
  ASSERT_EQ(recordings.size(), 2u);
  EXPECT_EQ(recordings[0].pieces.size(), 3u);
  EXPECT_EQ(names_of(recordings[1]), std::vector<std::string>{"00003.MTS"});
}

// A file that cannot be read is treated by its role: as a follower it ends the recording with a
// note, and as the asked file it still comes back as the only piece, marked unreadable and with no
// frames.
TEST(Recording, UnreadablePiecesEndTheRecordingWithTheirReason) {
  const auto dir = temp_dir("rec-unreadable");
  place(chapter("160x90", "25", 10, "01:00:00:00"), dir / "GH010123.MP4");
  write_file(dir / "GH020123.MP4", "not a film at all");
  const Recording first = find_recording((dir / "GH010123.MP4").string());
  EXPECT_EQ(names_of(first), std::vector<std::string>{"GH010123.MP4"});
  // The search stops at the opening bracket, so the wording of the reason inside it may change.
  EXPECT_NE(all_notes(first).find("GH020123.MP4 cannot be read ("), std::string::npos) << all_notes(first);
  const Recording bad = find_recording((dir / "GH020123.MP4").string());
  EXPECT_TRUE(bad.unreadable);
  EXPECT_EQ(names_of(bad), std::vector<std::string>{"GH020123.MP4"});
  EXPECT_EQ(bad.total_frames(), 0);
  EXPECT_FALSE(bad.notes.empty());
  // A path with no file behind it also gives an unreadable recording rather than an exception.
  const Recording gone = find_recording((dir / "nothing-here.mov").string());
  EXPECT_TRUE(gone.unreadable);
}

// Grouping a folder listing must not depend on opening media, so it works from names and, for P2
// clips, from their links. Files that find no partner appear in no group.
TEST(RecordingCandidates, GroupsByNameAndLinksWithoutOpeningMedia) {
  // Names only: none of these files exists, so no fact can have been read.
  const std::vector<std::string> listing{"/v/a/GH020123.MP4",
                                         "/v/a/GH010123.MP4",
                                         "/v/a/GH030123.MP4",
                                         "/v/a/GH010124.MP4",
                                         "/v/a/other.mov",
                                         "/v/a/GOPR0200.MP4",
                                         "/v/a/GP010200.MP4",
                                         "/v/b/GH020123.MP4",
                                         "/v/BDMV/STREAM/00000.MTS",
                                         "/v/BDMV/STREAM/00001.MTS",
                                         "/v/BDMV/STREAM/00003.MTS",
                                         "/v/BDMV/STREAM/00004.MTS",
                                         "/v/00005.MTS",
                                         "/v/00006.MTS",
                                         "/v/XF/AA001201.MXF",
                                         "/v/XF/AA001202.MXF",
                                         "/v/XF/AA001301.MXF"};
  // The counter is compared with its value just before the call, because earlier look-ups in the
  // same process may have raised it.
  const std::size_t reads = clip_fact_reads();
  const auto groups = spanned_candidates(listing);
  EXPECT_EQ(clip_fact_reads(), reads);
  // Inside a group the pieces are in recording order, though the listing has GH020123 first.
  // 00002.MTS is not listed, so the streams fall into two pairs, and 00005 and 00006 lie outside a
  // STREAM folder and are not grouped. GH010124, AA001301 and the GH020123 in the other folder
  // have no partner. The order of the groups is compared too.
  const std::vector<std::vector<std::string>> expected{{"/v/a/GH010123.MP4", "/v/a/GH020123.MP4", "/v/a/GH030123.MP4"},
                                                       {"/v/a/GOPR0200.MP4", "/v/a/GP010200.MP4"},
                                                       {"/v/BDMV/STREAM/00000.MTS", "/v/BDMV/STREAM/00001.MTS"},
                                                       {"/v/BDMV/STREAM/00003.MTS", "/v/BDMV/STREAM/00004.MTS"},
                                                       {"/v/XF/AA001201.MXF", "/v/XF/AA001202.MXF"}};
  EXPECT_EQ(groups, expected);
  struct Place {
    std::string path;
    int number, count;
  };
  for (const Place& p :
       {Place{"/v/a/GH010123.MP4", 1, 3}, Place{"/v/a/GH030123.MP4", 3, 3}, Place{"/v/a/GP010200.MP4", 2, 2}}) {
    // This local hides the `place` helper used by the other tests. The result is empty for a path
    // in no group, so it is checked before it is read; `number` counts from 1.
    const auto place = place_in_groups(groups, p.path);
    ASSERT_TRUE(place) << p.path;
    EXPECT_EQ(place->number, p.number) << p.path;
    EXPECT_EQ(place->count, p.count) << p.path;
  }
  // Any member leads to the first piece of its group, here from the middle one.
  EXPECT_EQ(place_in_groups(groups, "/v/a/GH020123.MP4")->first, "/v/a/GH010123.MP4");
  EXPECT_FALSE(place_in_groups(groups, "/v/a/other.mov"));
  // The whole path counts, not the name alone: a file of this name is in a group, but in another
  // folder.
  EXPECT_FALSE(place_in_groups(groups, "/v/b/GH020123.MP4"));

  // P2 clips are grouped by their links, in recording order whatever the listing's.
  const auto card = temp_dir("rec-candidates-p2");
  // The ids are given in recording order, which is deliberately not the order of the names. The
  // listing below is sorted by name, so only the links can bring 0009ZZ to the front.
  recording_media::make_p2_recording(card, {"0009ZZ", "0001ZZ", "0005ZZ"});
  const auto p2 = spanned_candidates(
      {video(card, "0001ZZ").string(), video(card, "0005ZZ").string(), video(card, "0009ZZ").string()});
  EXPECT_EQ(p2, (std::vector<std::vector<std::string>>{
                    {video(card, "0009ZZ").string(), video(card, "0001ZZ").string(), video(card, "0005ZZ").string()}}));
}
