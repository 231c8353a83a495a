// The clip information window: each line and its condition for a P2 clip, an
// interlaced clip measured while the window is open, a clip without timecode and
// sound, and Copy.
#include <algorithm>

#include "tests/app/dialogs_support.h"
#include "vistrel/browser/browser_logic.h"
#include "tests/app/test_views/dialogs_test_view.h"
#include "tests/app/test_views/info_dialog_test_view.h"

using vistrel::DialogsTestView;
using vistrel::InfoDialogTestView;

namespace dialogs_test {
namespace {

// The expected line: the label and ":" padded to 22 characters, a blank, the value.
std::string z(const std::string& label, const std::string& value) {
  std::string head = label.empty() ? "" : label + ":";
  head.resize(22, ' ');
  return head + " " + value;
}

std::vector<std::string> rows(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool hat(const std::vector<std::string>& zz, const std::string& row) {
  return std::find(zz.begin(), zz.end(), row) != zz.end();
}

// The line that starts with `label` ("" when none).
std::string row_of(const std::vector<std::string>& zz, const std::string& label) {
  for (const auto& l : zz)
    if (l.rfind(label + ":", 0) == 0) return l;
  return {};
}

class Info : public DialogApp {
 protected:
  vistrel::InfoDialog& open() {
    dialogs().open_info();
    vistrel::InfoDialog* d = DialogsTestView::info(dialogs());
    EXPECT_TRUE(d) << status();
    return *d;
  }
  // Waits until the window's measurement has arrived (so no ffmpeg outlives the test).
  void await_measurement(vistrel::InfoDialog& d) {
    EXPECT_TRUE(pump_until([&] { return !InfoDialogTestView::measures(d); }, 120s)) << "the measurement never arrived";
  }
};

TEST_F(Info, WithoutAClipTheWindowAsksForOne) {
  start_and_wait();
  ip().call("focus", "-force", ".");
  pump(20ms);
  ip().call("event", "generate", ".", "<Control-i>", "-when", "now");
  pump(20ms);
  EXPECT_EQ(status(), "Load a clip first.");
  EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
  EXPECT_FALSE(DialogsTestView::info(dialogs()));
}

TEST_F(Info, AP2ClipShowsItsCardNameTimecodeFromTheCardAndItsSoundFiles) {
  start_and_wait();
  const fs::path card = scratch("p2");
  const fs::path video = card / "CONTENTS" / "VIDEO";
  fs::create_directories(video);
  fs::copy_file(stereo_clip(), video / "0001AB.MXF");
  vistrel_test::write_file(card / "CONTENTS" / "CLIP" / "0001AB.XML",
                           "<P2Main><ClipContent><ClipName>0001AB</ClipName><Duration>50</Duration>"
                           "<EssenceList><Video><StartTimecode>10:00:00:00</StartTimecode></Video></EssenceList>"
                           "<ClipMetadata><UserClipName>PX6027</UserClipName></ClipMetadata></ClipContent></P2Main>");
  vistrel_test::write_file(card / "CONTENTS" / "AUDIO" / "0001AB00.MXF", "a");
  vistrel_test::write_file(card / "CONTENTS" / "AUDIO" / "0001AB01.MXF", "b");
  load_clip(video);

  vistrel::InfoDialog& d = open();
  EXPECT_EQ(ip().call("wm", "title", InfoDialogTestView::window(d).path), "Clip information");
  EXPECT_EQ(text_of(InfoDialogTestView::title(d)), "PX6027");
  EXPECT_EQ(text_of(InfoDialogTestView::folder(d)), video.string());
  const auto zz = rows(InfoDialogTestView::box_text(d));
  ASSERT_FALSE(zz.empty());
  // The first line, literally: label, colon, padding to 22, one blank, value.
  EXPECT_EQ(zz.front(), "Clip name (card):      PX6027");
  EXPECT_EQ(zz.at(1), z("File size", tavlo_core::human_size(static_cast<double>(fs::file_size(video / "0001AB.MXF")))));
  for (const auto& expected :
       {z("Picture", "320 \u00D7 180"), z("Frame rate", "25 fps"), z("Time base", "25"), z("Drop frame", "no"),
        z("Start timecode", "10:00:00:00   (from file)"), z("Audio tracks", "1"), z("Channels per track", "2"),
        z("Channel layout", "stereo"), z("", "Two channels. To hear one alone:"),
        z("", "Sound settings \u203A Output \u203A Balance  (Ctrl+B)"), z("P2 audio files", "2"), z("", "0001AB00.MXF"),
        z("", "0001AB01.MXF")})
    EXPECT_TRUE(hat(zz, expected)) << "missing: [" << expected << "] in\n" << InfoDialogTestView::box_text(d);
  // The P2 lines close the block, in this order.
  ASSERT_GE(zz.size(), 3u);
  EXPECT_EQ(zz[zz.size() - 3], z("P2 audio files", "2"));
  EXPECT_EQ(zz.back(), z("", "0001AB01.MXF"));
  EXPECT_TRUE(row_of(zz, "Codec").rfind(z("Codec", "H.264"), 0) == 0) << row_of(zz, "Codec");
  EXPECT_EQ(row_of(zz, "Duration"), z("Duration", tavlo_core::fmt_dur(2.0) + "  (50 frames)"));

  // Copy puts exactly the block on the clipboard, without a final line break.
  await_measurement(d);
  InfoDialogTestView::copy_button(d).invoke();
  const std::string clipboard = ip().call("clipboard", "get");
  EXPECT_EQ(clipboard, InfoDialogTestView::box_text(d));
  EXPECT_EQ(clipboard, InfoDialogTestView::text(d));
  EXPECT_NE(clipboard.back(), '\n');
  EXPECT_EQ(status(), "Clip information copied.");
}

// One name for a codec in every window: the list's mark and the clip information
// say "ProRes 422 HQ" for the same file (the panel's facts line with the same names:
// PanelLabels; the card check's column: CardFindings).
TEST_F(Info, TheListAndTheInformationNameACodecAlike) {
  start_and_wait();
  const fs::path folder = scratch("codec-names");
  fs::create_directories(folder);
  fs::copy_file(
      vistrel_test::make_fixture("info_prores_hq.mov", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
                                                        "-frames:v", "3", "-c:v", "prores_ks", "-profile:v", "3"}),
      folder / "hq.mov");
  load_clip(folder);
  const std::string name = "ProRes 422 HQ";
  const auto zz = rows(InfoDialogTestView::box_text(open()));
  EXPECT_EQ(row_of(zz, "Codec"), z("Codec", name + "   (prores)"));
  EXPECT_TRUE(pump_until([&] {
    app().browser().check_marks();
    const auto mark = vistrel::ClipRowTestView::mark_state(*app().browser().rows().front());
    return mark && mark->first == name;
  })) << "the list's mark: "
      << vistrel::ClipRowTestView::mark_state(*app().browser().rows().front())
             .value_or(std::make_pair("none", false))
             .first;
}

TEST_F(Info, AnInterlacedClipIsMeasuredWhileTheWindowIsOpenAndOnlyOnce) {
  start_and_wait();
  const fs::path folder = scratch("tff");
  fs::copy_file(interlaced_clip(), folder / "tff.mxf");
  load_clip(folder);
  auto& measurements = app().field_measurements();
  const std::size_t before = vistrel::FieldMeasurementsTestView::started(measurements);

  vistrel::InfoDialog& d = open();
  ASSERT_TRUE(InfoDialogTestView::measures(d));
  // The first text already says that the measurement runs.
  EXPECT_EQ(row_of(rows(InfoDialogTestView::box_text(d)), "Fields"),
            z("Fields", "interlaced, upper field first   \u00B7 measuring\u2026"));
  await_measurement(d);
  const std::string fields = row_of(rows(InfoDialogTestView::box_text(d)), "Fields");
  EXPECT_EQ(fields.rfind(z("Fields", "interlaced, upper field first (measured, "), 0), 0u) << fields;
  EXPECT_EQ(fields.find("measuring"), std::string::npos);
  EXPECT_EQ(row_of(rows(InfoDialogTestView::box_text(d)), "Start timecode"),
            z("Start timecode", "10:00:00:00   (from file)"));
  EXPECT_EQ(vistrel::FieldMeasurementsTestView::started(measurements), before + 1);

  // A second window shows the stored measurement at once and measures nothing.
  InfoDialogTestView::close(d);
  vistrel::InfoDialog& d2 = open();
  EXPECT_FALSE(InfoDialogTestView::measures(d2));
  EXPECT_EQ(row_of(rows(InfoDialogTestView::box_text(d2)), "Fields"), fields);
  EXPECT_EQ(vistrel::FieldMeasurementsTestView::started(measurements), before + 1);
}

TEST_F(Info, AClipWithoutTimecodeOrSoundAndWithoutFfmpeg) {
  start_and_wait();
  const fs::path folder = scratch("plain");
  fs::copy_file(plain_clip(), folder / "plain.mp4");
  load_clip(folder);
  // No ffmpeg anywhere: the file's claim alone, and no measuring note.
  path_front(scratch("empty-bin"), true);
  vistrel::InfoDialog& d = open();
  EXPECT_FALSE(InfoDialogTestView::measures(d));
  const auto zz = rows(InfoDialogTestView::box_text(d));
  EXPECT_EQ(row_of(zz, "Fields"), z("Fields", "progressive"));
  EXPECT_EQ(row_of(zz, "Start timecode"), z("Start timecode", "00:00:00:00   (counted from 0)"));
  EXPECT_EQ(row_of(zz, "Audio tracks"), z("Audio tracks", "0"));
  for (const char* missing : {"Clip name (card)", "Channels per track", "Channel layout", "P2 audio files"})
    EXPECT_EQ(row_of(zz, missing), "") << missing;
  EXPECT_FALSE(hat(zz, z("", "Two channels. To hear one alone:")));
  EXPECT_EQ(text_of(InfoDialogTestView::title(d)), "plain.mp4");
  // The box is read-only.
  EXPECT_EQ(InfoDialogTestView::box(d).cget("-state"), "disabled");
}

// The previous clip stays loaded after one that cannot be read: the window then
// describes that clip under its own name, and the list shows which row it is.
TEST_F(Info, AfterAnUnreadableClipTheWindowAndTheListDescribeTheClipStillLoaded) {
  start_and_wait();
  const fs::path folder = scratch("unreadable");
  const fs::path gut = folder / "a_plain.mp4", broken = folder / "b_broken.mp4";
  fs::copy_file(plain_clip(), gut);
  vistrel_test::write_file(broken, std::string(4096, 'x'));
  app().browser().enter_folder(folder.string());
  ASSERT_TRUE(pump_until([&] { return app().browser().index() && !app().player_view().loading(); }));
  const auto& clips = app().browser().clips();
  const auto number = [&](const fs::path& p) {
    return static_cast<int>(std::find(clips.begin(), clips.end(), p.string()) - clips.begin());
  };
  app().browser().select_clip(number(gut));
  ASSERT_TRUE(pump_until([&] {
    return !app().player_view().loading() && app().player_view().project() &&
           app().player_view().project()->media_path == gut.string();
  }));
  app().browser().select_clip(number(broken));
  ASSERT_TRUE(pump_until([&] { return !app().player_view().loading(); }));
  ASSERT_EQ(status().rfind("Cannot read file", 0), 0u) << status();
  ASSERT_EQ(app().player_view().project()->media_path, gut.string());

  vistrel::InfoDialog& d = open();
  EXPECT_EQ(text_of(InfoDialogTestView::title(d)), "a_plain.mp4");
  EXPECT_EQ(row_of(rows(InfoDialogTestView::box_text(d)), "File size"),
            z("File size", tavlo_core::human_size(static_cast<double>(fs::file_size(gut)))));
  for (const auto& row : app().browser().rows()) {
    if (row->is_folder) continue;
    SCOPED_TRACE(row->path);
    const bool is_good = row->path == gut.string();
    EXPECT_EQ(vistrel::ClipRowTestView::selected(*row), !is_good);
    EXPECT_EQ(vistrel::ClipRowTestView::loaded(*row), is_good);
  }
}

// A long value wraps inside the window instead of running past its right edge.
TEST_F(Info, ALongValueWrapsInsideTheWindow) {
  start_and_wait();
  const fs::path folder = scratch("long");
  fs::copy_file(plain_clip(), folder / "plain.mp4");
  load_clip(folder);
  vistrel::InfoDialog& d = open();
  ASSERT_TRUE(pump_until([&] { return viewable(InfoDialogTestView::box(d).path); }));
  const std::string lang =
      "progressive (flagged) \u2014 measurement inconclusive over 125 frames, "
      "the picture holds too little motion to tell fields from frames";
  InfoDialogTestView::box(d).configure("-state", "normal");
  InfoDialogTestView::box(d).call("insert", "end", "\n" + z("Fields", lang), "wert");
  InfoDialogTestView::box(d).configure("-state", "disabled");
  ip().call("update", "idletasks");
  // The last character of the line is on screen, and the line's wrapped part begins
  // under the value, not under the labels.
  const auto bbox = ip().call_list(InfoDialogTestView::box(d).path, "bbox", "end - 2 chars");
  ASSERT_EQ(bbox.size(), 4u) << "the end of the long line is not visible";
  EXPECT_LE(std::stoi(bbox[0]) + std::stoi(bbox[2]), ip().call_int("winfo", "width", InfoDialogTestView::box(d).path));
  const auto row = ip().call_list(InfoDialogTestView::box(d).path, "bbox", "end - 2 chars linestart");
  const auto continuation = ip().call_list(InfoDialogTestView::box(d).path, "bbox", "end - 2 chars display linestart");
  ASSERT_EQ(continuation.size(), 4u);
  EXPECT_GT(std::stoi(continuation[1]), std::stoi(row[1])) << "the line did not wrap";
  EXPECT_GT(std::stoi(continuation[0]), std::stoi(row[0]) + 100) << "the wrapped part starts under the labels";
}

TEST(InfoText, LinesAndTheirConditions) {
  tavlo_core::LogProject p;
  p.width = 1920;
  p.height = 1080;
  p.real_fps = 30000.0 / 1001.0;
  p.base = 30;
  p.ntsc = true;
  p.drop = true;
  p.total_frames = 300;
  p.field_order = "bb";
  p.codec = "";
  p.audio_tracks = 2;
  p.audio_channels = {1, 1};
  p.audio_layouts = {"?", "?"};
  vistrel::InfoSituation situation;
  situation.project = &p;
  const auto zz = rows(vistrel::info_text(situation));
  EXPECT_TRUE(hat(zz, z("Time base", "30 (NTSC)")));
  EXPECT_TRUE(hat(zz, z("Drop frame", "yes")));
  EXPECT_TRUE(hat(zz, z("Fields", "interlaced, lower field first")));
  // An empty codec name counts as "unknown", shown by its short label.
  EXPECT_TRUE(hat(zz, z("Codec", vistrel::codec_short("unknown"))));
  EXPECT_TRUE(hat(zz, z("Channels per track", "1, 1")));
  EXPECT_EQ(row_of(zz, "Channel layout"), "") << "layouts that are all \"?\" give no line";
  EXPECT_EQ(row_of(zz, "  Profile"), "");
  EXPECT_EQ(row_of(zz, "File size"), "") << "no path, no size";

  // A refined label with its codec in brackets, the profile, and the delivery note.
  p.codec = "vp9";
  p.codec_detail = "VP9 Profile 0";
  p.codec_profile = "Profile 0";
  const auto z2 = rows(vistrel::info_text(situation));
  EXPECT_TRUE(hat(z2, z("Codec", "VP9 Profile 0   (vp9)")));
  EXPECT_TRUE(hat(z2, z("  Profile", "Profile 0")));
  EXPECT_TRUE(hat(z2, z("", std::string(tavlo_core::liefercodec_note("vp9")))));

  EXPECT_EQ(vistrel::info_text({}), "No clip loaded.");
}

TEST(InfoText, ARecordingOfSeveralFilesListsThemWithTheirTimecodeAndLength) {
  tavlo_core::LogProject p;
  p.base = 25;
  p.real_fps = 25.0;
  tavlo_core::Recording r;
  r.base = 25;
  r.pieces = {{"/card/GH010123.MP4", {}, 90000, true, 250}, {"/card/GH020123.MP4", {}, 90250, true, 100}};
  r.asked = 1;
  r.notes = {"The recording continues in a piece that is missing: GH030123.MP4"};
  vistrel::InfoSituation situation;
  situation.project = &p;
  situation.recording = &r;
  const auto zz = rows(vistrel::info_text(situation));
  EXPECT_TRUE(hat(zz, z("Recording", "2 files, played as one clip")));
  EXPECT_TRUE(hat(zz, z("", "1. GH010123.MP4  01:00:00:00  250 frames")));
  EXPECT_TRUE(hat(zz, z("", "2. GH020123.MP4  01:00:10:00  100 frames  \u25C0")));
  EXPECT_TRUE(hat(zz, z("", r.notes[0])));
  situation.recording = nullptr;
  EXPECT_EQ(row_of(rows(vistrel::info_text(situation)), "Recording"), "");
}

}  // namespace
}  // namespace dialogs_test
