// P2 card structure: recognition, audio files, metadata file, clip name, start
// and length, with cards written in upper and lower case.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/card_facts.h"
#include "core/tavlo_core.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace tavlo_core;
using vistrel_test::temp_dir;
using vistrel_test::write_file;

namespace {

// Wraps a fragment in the root and content elements of a clip's metadata file. The body goes in
// unescaped, so a case can carry a bare ampersand, bytes that are not UTF-8 or a P2: prefix that
// the root never declares; the readers have to cope with text a strict XML parser would refuse.
std::string clip_xml(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<P2Main xmlns="urn:schemas-Professional-Plug-in:P2:ClipMetadata:v3.1">
 <ClipContent>
)" + body +
         R"(
 </ClipContent>
</P2Main>
)";
}

}  // namespace

TEST(P2Paths, RecognisesClipsInContentsVideo) {
  const auto dir = temp_dir("cards-paths");
  struct Case {
    std::string path;
    bool video, in_video;
  };
  // Nothing is written for these paths, so the answers come from the spelling alone. in_video asks
  // only for a file in CONTENTS/VIDEO, which is why the .mov counts there; video also wants the
  // MXF extension. A VIDEO folder without CONTENTS above it is not a card.
  const std::vector<Case> cases{
      {(dir / "CARD/CONTENTS/VIDEO/0641H6.MXF").string(), true, true},
      {(dir / "CARD/CONTENTS/VIDEO/0641H6.mov").string(), false, true},
      {(dir / "card/contents/video/0641h6.mxf").string(), true, true},
      {(dir / "card/Contents/Video/0641H6.Mxf").string(), true, true},
      {(dir / "CARD/CONTENTS/AUDIO/0641H600.MXF").string(), false, false},
      {(dir / "CARD/VIDEO/0641H6.MXF").string(), false, false},
      {(dir / "0641H6.MXF").string(), false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_p2_video(c.path), c.video) << c.path;
    EXPECT_EQ(is_p2_path(c.path), c.in_video) << c.path;
  }
}

TEST(P2Audio, ChannelOrderSkipsHiddenAndOtherClipsInAnyCase) {
  const auto dir = temp_dir("cards-audio");
  struct Case {
    std::string contents, video, audio;
  };
  // The last case mixes letters within one folder name, so trying just the all-upper and all-lower
  // spellings would not find it.
  for (const Case& c : {Case{"CONTENTS", "VIDEO", "AUDIO"}, Case{"contents", "video", "audio"},
                        Case{"Contents", "Video", "Audio"}, Case{"CONTENTS", "VIDEO", "aUdIo"}}) {
    // The joined spellings give each case its own card, so files from one case cannot be counted
    // in another.
    const auto card = dir / (c.contents + c.video + c.audio);
    const auto video = card / c.contents / c.video / "0641H6.MXF";
    write_file(video, "v");
    // Of the five files two belong to the clip. The others fall out for the ._ prefix, for another
    // clip's name (0641H7) and for the .wav ending. 01 is written before 00, so the expected order
    // is that of the channel numbers and not of creation.
    for (const char* n : {"0641H601.MXF", "0641H600.mxf", "._0641H600.MXF", "0641H7.MXF", "0641H602.wav"})
      write_file(card / c.contents / c.audio / n, "a");
    const auto audio = p2_audio_files(video.string());
    ASSERT_EQ(audio.size(), 2u) << card;
    EXPECT_EQ(fs::path(audio[0]).filename(), "0641H600.mxf");
    EXPECT_EQ(fs::path(audio[1]).filename(), "0641H601.MXF");
    // The folder is asked for as "AUDIO" but comes back as it is spelled on the disk; a path built
    // from the asked-for name would not exist on a case-sensitive file system.
    EXPECT_EQ(_p2_sibling_folders(video.string(), "AUDIO"), (card / c.contents / c.audio).string());
  }
  EXPECT_TRUE(p2_audio_files((dir / "elsewhere/0641H6.MXF").string()).empty());
  const auto no_audio = dir / "bare/CONTENTS/VIDEO/0641H6.MXF";
  write_file(no_audio, "v");
  EXPECT_TRUE(p2_audio_files(no_audio.string()).empty());
  // A missing folder is an empty optional, not an empty path, while the file list above is simply
  // empty.
  EXPECT_FALSE(_p2_sibling_folders(no_audio.string(), "AUDIO").has_value());
}

TEST(P2Metadata, ClipNamesFromTheClipXml) {
  const auto dir = temp_dir("cards-names");
  struct Case {
    std::string body;
    std::string xml_name;  // file name in CLIP
    std::string expected;
  };
  // The order of preference is UserClipName, ClipName, GlobalClipID; an element that is empty or
  // only blanks passes the turn to the next, and blanks around a name are trimmed. The bytes fc
  // and df are not valid UTF-8 here, and each becomes one U+FFFD (ef bf bd). A name ends at the
  // next "<", so "Take & <b>bold</b>" gives "Take &". OTHER.XML belongs to no clip here and is not
  // used in its place.
  const std::vector<Case> cases{
      {"<UserClipName></UserClipName><ClipName>PX6027</ClipName>", "0641H6.XML", "PX6027"},
      {"<P2:UserClipName> Interview A </P2:UserClipName><ClipName>PX6027</ClipName>", "0641H6.xml", "Interview A"},
      {"<ClipName>  </ClipName><GlobalClipID>060A2B34</GlobalClipID>", "0641H6.XML", "060A2B34"},
      {"<Duration>12</Duration>", "0641H6.XML", ""},
      {"<UserClipName>Gr\xfc\xdf Gott</UserClipName>", "0641H6.XML", "Gr\xef\xbf\xbd\xef\xbf\xbd Gott"},
      {"<UserClipName>Take & <b>bold</b></UserClipName>", "0641h6.Xml", "Take &"},
      {"<ClipName>PX1</ClipName>", "OTHER.XML", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto card = dir / ("card" + std::to_string(i));
    const auto video = card / "CONTENTS/VIDEO/0641H6.MXF";
    write_file(video, "v");
    write_file(card / "CONTENTS/CLIP" / c.xml_name, clip_xml(c.body));
    EXPECT_EQ(p2_clip_name(video.string()), c.expected) << c.body;
  }
  // Lower-case card folders.
  const auto lower_video = dir / "lower/contents/video/0641h6.mxf";
  write_file(lower_video, "v");
  write_file(dir / "lower/contents/clip/0641h6.xml", clip_xml("<ClipName>PX9</ClipName>"));
  EXPECT_EQ(p2_clip_xml(lower_video.string()), (dir / "lower/contents/clip/0641h6.xml").string());
  EXPECT_EQ(p2_clip_name(lower_video.string()), "PX9");
  EXPECT_EQ(p2_clip_name((dir / "nocard/x.MXF").string()), "");
}

TEST(P2Metadata, BadMetadataFilesGiveEmptyResults) {
  const auto dir = temp_dir("cards-bad");
  const auto video = dir / "CONTENTS/VIDEO/0641H6.MXF";
  write_file(video, "v");
  const auto xml = dir / "CONTENTS/CLIP/0641H6.XML";
  std::string binary(300000, '\0');
  // 7919 leaves 138 modulo 251, and 251 is prime, so each run of 251 bytes holds every value from
  // 0 to 250 once: 0, 138, 25 and so on. That brings in zero bytes, angle brackets and invalid
  // UTF-8.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7919) % 251);
  // A name after the first 200,000 characters is not looked for.
  const std::string late = std::string(200000, ' ') + "<ClipName>LATE</ClipName>";
  const std::vector<std::string> contents{"", binary, "<ClipName>unterminated", late, "<<<>>><ClipName>"};
  // Every round rewrites the same path, so a result kept from an earlier round would show:
  // "unterminated" comes just before a text that must give no name.
  for (const auto& bytes : contents) {
    write_file(xml, bytes);
    const auto name = p2_clip_name(video.string());
    // The unterminated element is let through here and pinned to its exact result after the loop.
    EXPECT_TRUE(name.empty() || bytes == "<ClipName>unterminated") << name;
    const auto [start, length] = p2_timings(video.string());
    EXPECT_FALSE(start.has_value());
    EXPECT_FALSE(length.has_value());
  }
  write_file(xml, "<ClipName>unterminated");
  EXPECT_EQ(p2_clip_name(video.string()), "unterminated");

  // A metadata "file" that is a pipe must not block.
  fs::remove(xml);
  // Opening a pipe for reading normally waits for a writer, and none ever comes, so a reader that
  // does not check the file type would hang the test instead of failing it. The old file has to go
  // first, because mkfifo refuses an existing path.
  ASSERT_EQ(::mkfifo(xml.c_str(), 0644), 0);
  EXPECT_EQ(p2_clip_name(video.string()), "");
  EXPECT_FALSE(p2_timings(video.string()).first.has_value());
  // A folder in its place neither.
  fs::remove(xml);
  // On Linux a folder can be opened for reading and fails only at the read, so this takes another
  // way through the reader than a missing file.
  fs::create_directories(xml);
  EXPECT_EQ(p2_clip_name(video.string()), "");
}

TEST(P2Metadata, StartTimecodeAndDuration) {
  const auto dir = temp_dir("cards-times");
  struct Case {
    std::string body;
    std::optional<std::string> start;
    std::optional<long long> length;
  };
  // An unusable value does not end the search: "garbage" and "x1" are passed over for the next
  // element of the same name, giving 02:00:00:00 and 25. Only the shape of a timecode counts, so
  // 99:99:99:99 stays, and the semicolon form is kept as written. Unlike the clip name, a start
  // under the P2: prefix is not taken. A duration too large for long long is absent, not wrapped
  // or capped.
  const std::vector<Case> cases{
      {"<StartTimecode>11:53:40:14</StartTimecode><Duration>6437</Duration>", "11:53:40:14", 6437},
      {"<StartTimecode> 01:00:00;00 </StartTimecode>", "01:00:00;00", std::nullopt},
      {"<StartTimecode>garbage</StartTimecode><StartTimecode>02:00:00:00</StartTimecode><Duration>x1</Duration>"
       "<Duration>25</Duration>",
       "02:00:00:00", 25},
      {"<P2:StartTimecode>03:00:00:00</P2:StartTimecode>", std::nullopt, std::nullopt},
      {"<StartTimecode>99:99:99:99</StartTimecode>", "99:99:99:99", std::nullopt},  // the probe rejects it later
      {"<Duration>99999999999999999999999</Duration>", std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto card = dir / ("card" + std::to_string(i));
    const auto video = card / "CONTENTS/VIDEO/0641H6.MXF";
    write_file(video, "v");
    write_file(card / "CONTENTS/CLIP/0641H6.XML", clip_xml(c.body));
    const auto [start, length] = p2_timings(video.string());
    EXPECT_EQ(start, c.start) << c.body;
    EXPECT_EQ(length, c.length) << c.body;
  }
  const auto lower_video = dir / "lower/contents/video/0641h6.mxf";
  write_file(lower_video, "v");
  // The video is 0641h6 and its metadata 0641H6, so the two are paired without regard to case.
  write_file(dir / "lower/contents/clip/0641H6.XML", clip_xml("<StartTimecode>04:00:00:00</StartTimecode>"));
  EXPECT_EQ(p2_timings(lower_video.string()).first, "04:00:00:00");
  const auto outside = dir / "elsewhere/0641H6.MXF";
  write_file(outside, "v");
  // A CLIP folder beside the video is not enough: without CONTENTS/VIDEO in the video's path the
  // metadata is not used.
  write_file(dir / "elsewhere/CLIP/0641H6.XML", clip_xml("<StartTimecode>04:00:00:00</StartTimecode>"));
  EXPECT_FALSE(p2_timings(outside.string()).first.has_value());
}

TEST(P2Metadata, PlaceInASpannedRecording) {
  struct Case {
    const char* what;
    std::string xml;
    // In the order own id, previous file's id, next file's id; an empty string means there is
    // none.
    P2Group want;
  };
  // Every block uses the same GlobalClipID tag, so the enclosing element decides whose id it is:
  // the middle file stays G2 although Top, Previous and Next each hold one too. An empty Previous
  // must give "" and not borrow the clip's own G1.
  const Case cases[] = {
      {"middle file",
       clip_xml("<ClipName>0002AB</ClipName><GlobalClipID>G2</GlobalClipID><Relation><Connection>"
                "<Top><GlobalClipID>G1</GlobalClipID></Top>"
                "<Previous><GlobalClipID> G1 </GlobalClipID></Previous>"
                "<Next><GlobalClipID>G3</GlobalClipID></Next></Connection></Relation>"),
       {"G2", "G1", "G3"}},
      {"first file",
       clip_xml("<GlobalClipID>G1</GlobalClipID><Next><GlobalClipID>G2</GlobalClipID></Next>"),
       {"G1", "", "G2"}},
      {"single file",
       clip_xml("<GlobalClipID>G9</GlobalClipID><Relation><OffsetInShot>0</OffsetInShot></Relation>"),
       {"G9", "", ""}},
      {"an empty neighbour block", clip_xml("<GlobalClipID>G1</GlobalClipID><Previous></Previous>"), {"G1", "", ""}},
      {"no metadata of this kind", "not xml at all <Previous>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(p2_group_from_xml(c.xml), c.want);
  }
  // From the card: the clip's metadata file; nothing for a file outside a card.
  const auto dir = temp_dir("cards-span");
  write_file(dir / "CONTENTS" / "VIDEO" / "0002AB.MXF", "x");
  write_file(dir / "CONTENTS" / "CLIP" / "0002AB.XML", cases[0].xml);
  // The same text as the middle-file case, now found through the card's folders, must give the
  // same group.
  EXPECT_EQ(p2_group((dir / "CONTENTS" / "VIDEO" / "0002AB.MXF").string()), cases[0].want);
  write_file(dir / "loose.MXF", "x");
  EXPECT_EQ(p2_group((dir / "loose.MXF").string()), P2Group{});
  fs::remove_all(dir);
}
