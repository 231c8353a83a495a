// The clip information window: each line and its condition for a P2 clip, an
// interlaced clip measured while the window is open, a clip without timecode and
// sound, and Copy.
#include <algorithm>

#include "tests/app/dialogs_support.h"
#include "vistrel/browser/browser_logic.h"

namespace dialogs_test {
namespace {

// The expected line: the label and ":" padded to 22 characters, a blank, the value.
std::string z(const std::string& label, const std::string& wert) {
  std::string kopf = label.empty() ? "" : label + ":";
  kopf.resize(22, ' ');
  return kopf + " " + wert;
}

std::vector<std::string> zeilen(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool hat(const std::vector<std::string>& zz, const std::string& zeile) {
  return std::find(zz.begin(), zz.end(), zeile) != zz.end();
}

// The line that starts with `label` ("" when none).
std::string zeile_von(const std::vector<std::string>& zz, const std::string& label) {
  for (const auto& l : zz)
    if (l.rfind(label + ":", 0) == 0) return l;
  return {};
}

class Info : public DialogApp {
 protected:
  vistrel::InfoDialog& oeffnen() {
    dialogs().open_info();
    vistrel::InfoDialog* d = dialogs().info();
    EXPECT_TRUE(d) << status();
    return *d;
  }
  // Waits until the window's measurement has arrived (so no ffmpeg outlives the test).
  void messung_abwarten(vistrel::InfoDialog& d) {
    EXPECT_TRUE(pump_until([&] { return !d.misst(); }, 120s)) << "the measurement never arrived";
  }
};

TEST_F(Info, WithoutAClipTheWindowAsksForOne) {
  starten();
  ip().call("focus", "-force", ".");
  pump(20ms);
  ip().call("event", "generate", ".", "<Control-i>", "-when", "now");
  pump(20ms);
  EXPECT_EQ(status(), "Load a clip first.");
  EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
  EXPECT_FALSE(dialogs().info());
}

TEST_F(Info, AP2ClipShowsItsCardNameTimecodeFromTheCardAndItsSoundFiles) {
  starten();
  const fs::path karte = scratch("p2");
  const fs::path video = karte / "CONTENTS" / "VIDEO";
  fs::create_directories(video);
  fs::copy_file(stereo_clip(), video / "0001AB.MXF");
  vistrel_test::write_file(karte / "CONTENTS" / "CLIP" / "0001AB.XML",
                           "<P2Main><ClipContent><ClipName>0001AB</ClipName><Duration>50</Duration>"
                           "<EssenceList><Video><StartTimecode>10:00:00:00</StartTimecode></Video></EssenceList>"
                           "<ClipMetadata><UserClipName>PX6027</UserClipName></ClipMetadata></ClipContent></P2Main>");
  vistrel_test::write_file(karte / "CONTENTS" / "AUDIO" / "0001AB00.MXF", "a");
  vistrel_test::write_file(karte / "CONTENTS" / "AUDIO" / "0001AB01.MXF", "b");
  clip_laden(video);

  vistrel::InfoDialog& d = oeffnen();
  EXPECT_EQ(ip().call("wm", "title", d.fenster().path), "Clip information");
  EXPECT_EQ(text_of(d.titel()), "PX6027");
  EXPECT_EQ(text_of(d.ordner()), video.string());
  const auto zz = zeilen(d.kasten_text());
  ASSERT_FALSE(zz.empty());
  // The first line, literally: label, colon, padding to 22, one blank, value.
  EXPECT_EQ(zz.front(), "Clip name (card):      PX6027");
  EXPECT_EQ(zz.at(1), z("File size", tavlo_core::human_size(static_cast<double>(fs::file_size(video / "0001AB.MXF")))));
  for (const auto& erwartet :
       {z("Picture", "320 \u00D7 180"), z("Frame rate", "25 fps"), z("Time base", "25"), z("Drop frame", "no"),
        z("Start timecode", "10:00:00:00   (from file)"), z("Audio tracks", "1"), z("Channels per track", "2"),
        z("Channel layout", "stereo"), z("", "Two channels. To hear one alone:"),
        z("", "Sound settings \u203A Output \u203A Balance  (Ctrl+B)"), z("P2 audio files", "2"),
        z("", "0001AB00.MXF"), z("", "0001AB01.MXF")})
    EXPECT_TRUE(hat(zz, erwartet)) << "missing: [" << erwartet << "] in\n" << d.kasten_text();
  // The P2 lines close the block, in this order.
  ASSERT_GE(zz.size(), 3u);
  EXPECT_EQ(zz[zz.size() - 3], z("P2 audio files", "2"));
  EXPECT_EQ(zz.back(), z("", "0001AB01.MXF"));
  EXPECT_TRUE(zeile_von(zz, "Codec").rfind(z("Codec", "H.264"), 0) == 0) << zeile_von(zz, "Codec");
  EXPECT_EQ(zeile_von(zz, "Duration"), z("Duration", tavlo_core::fmt_dur(2.0) + "  (50 frames)"));

  // Copy puts exactly the block on the clipboard, without a final line break.
  messung_abwarten(d);
  d.kopieren_knopf().invoke();
  const std::string ablage = ip().call("clipboard", "get");
  EXPECT_EQ(ablage, d.kasten_text());
  EXPECT_EQ(ablage, d._text());
  EXPECT_NE(ablage.back(), '\n');
  EXPECT_EQ(status(), "Clip information copied.");
}

// One name for a codec in every window: the list's mark and the clip information
// say "ProRes 422 HQ" for the same file (the panel's facts line with the same names:
// PanelLabels; the card check's column: CardFindings).
TEST_F(Info, TheListAndTheInformationNameACodecAlike) {
  starten();
  const fs::path ordner = scratch("codec-names");
  fs::create_directories(ordner);
  fs::copy_file(vistrel_test::make_fixture("info_prores_hq.mov",
                                           {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "3",
                                            "-c:v", "prores_ks", "-profile:v", "3"}),
                ordner / "hq.mov");
  clip_laden(ordner);
  const std::string name = "ProRes 422 HQ";
  const auto zz = zeilen(oeffnen().kasten_text());
  EXPECT_EQ(zeile_von(zz, "Codec"), z("Codec", name + "   (prores)"));
  EXPECT_TRUE(pump_until([&] {
    app().browser()._marken_pruefen();
    const auto mark = app().browser().rows().front()->marke_stand();
    return mark && mark->first == name;
  })) << "the list's mark: " << app().browser().rows().front()->marke_stand().value_or(std::make_pair("none", false)).first;
}

TEST_F(Info, AnInterlacedClipIsMeasuredWhileTheWindowIsOpenAndOnlyOnce) {
  starten();
  const fs::path ordner = scratch("tff");
  fs::copy_file(interlaced_clip(), ordner / "tff.mxf");
  clip_laden(ordner);
  auto& messungen = app().feld_messungen();
  const std::size_t vorher = messungen.gestartet();

  vistrel::InfoDialog& d = oeffnen();
  ASSERT_TRUE(d.misst());
  // The first text already says that the measurement runs.
  EXPECT_EQ(zeile_von(zeilen(d.kasten_text()), "Fields"),
            z("Fields", "interlaced, upper field first   \u00B7 measuring\u2026"));
  messung_abwarten(d);
  const std::string felder = zeile_von(zeilen(d.kasten_text()), "Fields");
  EXPECT_EQ(felder.rfind(z("Fields", "interlaced, upper field first (measured, "), 0), 0u) << felder;
  EXPECT_EQ(felder.find("measuring"), std::string::npos);
  EXPECT_EQ(zeile_von(zeilen(d.kasten_text()), "Start timecode"), z("Start timecode", "10:00:00:00   (from file)"));
  EXPECT_EQ(messungen.gestartet(), vorher + 1);

  // A second window shows the stored measurement at once and measures nothing.
  d._schliessen();
  vistrel::InfoDialog& d2 = oeffnen();
  EXPECT_FALSE(d2.misst());
  EXPECT_EQ(zeile_von(zeilen(d2.kasten_text()), "Fields"), felder);
  EXPECT_EQ(messungen.gestartet(), vorher + 1);
}

TEST_F(Info, AClipWithoutTimecodeOrSoundAndWithoutFfmpeg) {
  starten();
  const fs::path ordner = scratch("plain");
  fs::copy_file(plain_clip(), ordner / "plain.mp4");
  clip_laden(ordner);
  // No ffmpeg anywhere: the file's claim alone, and no measuring note.
  path_vorne(scratch("empty-bin"), true);
  vistrel::InfoDialog& d = oeffnen();
  EXPECT_FALSE(d.misst());
  const auto zz = zeilen(d.kasten_text());
  EXPECT_EQ(zeile_von(zz, "Fields"), z("Fields", "progressive"));
  EXPECT_EQ(zeile_von(zz, "Start timecode"), z("Start timecode", "00:00:00:00   (counted from 0)"));
  EXPECT_EQ(zeile_von(zz, "Audio tracks"), z("Audio tracks", "0"));
  for (const char* fehlt : {"Clip name (card)", "Channels per track", "Channel layout", "P2 audio files"})
    EXPECT_EQ(zeile_von(zz, fehlt), "") << fehlt;
  EXPECT_FALSE(hat(zz, z("", "Two channels. To hear one alone:")));
  EXPECT_EQ(text_of(d.titel()), "plain.mp4");
  // The box is read-only.
  EXPECT_EQ(d.kasten().cget("-state"), "disabled");
}

// The previous clip stays loaded after one that cannot be read: the window then
// describes that clip under its own name, and the list shows which row it is.
TEST_F(Info, AfterAnUnreadableClipTheWindowAndTheListDescribeTheClipStillLoaded) {
  starten();
  const fs::path ordner = scratch("unreadable");
  const fs::path gut = ordner / "a_plain.mp4", kaputt = ordner / "b_broken.mp4";
  fs::copy_file(plain_clip(), gut);
  vistrel_test::write_file(kaputt, std::string(4096, 'x'));
  app().browser().enter_folder(ordner.string());
  ASSERT_TRUE(pump_until([&] { return app().browser().index() && !app().player_view().laedt(); }));
  const auto& clips = app().browser().clips();
  const auto nummer = [&](const fs::path& p) {
    return static_cast<int>(std::find(clips.begin(), clips.end(), p.string()) - clips.begin());
  };
  app().browser().select_clip(nummer(gut));
  ASSERT_TRUE(pump_until([&] {
    return !app().player_view().laedt() && app().player_view().project() &&
           app().player_view().project()->media_path == gut.string();
  }));
  app().browser().select_clip(nummer(kaputt));
  ASSERT_TRUE(pump_until([&] { return !app().player_view().laedt(); }));
  ASSERT_EQ(status().rfind("Cannot read file", 0), 0u) << status();
  ASSERT_EQ(app().player_view().project()->media_path, gut.string());

  vistrel::InfoDialog& d = oeffnen();
  EXPECT_EQ(text_of(d.titel()), "a_plain.mp4");
  EXPECT_EQ(zeile_von(zeilen(d.kasten_text()), "File size"),
            z("File size", tavlo_core::human_size(static_cast<double>(fs::file_size(gut)))));
  for (const auto& row : app().browser().rows()) {
    if (row->ist_ordner) continue;
    SCOPED_TRACE(row->pfad);
    const bool ist_gut = row->pfad == gut.string();
    EXPECT_EQ(row->selected(), !ist_gut);
    EXPECT_EQ(row->loaded(), ist_gut);
  }
}

// A long value wraps inside the window instead of running past its right edge.
TEST_F(Info, ALongValueWrapsInsideTheWindow) {
  starten();
  const fs::path ordner = scratch("long");
  fs::copy_file(plain_clip(), ordner / "plain.mp4");
  clip_laden(ordner);
  vistrel::InfoDialog& d = oeffnen();
  ASSERT_TRUE(pump_until([&] { return viewable(d.kasten().path); }));
  const std::string lang = "progressive (flagged) \u2014 measurement inconclusive over 125 frames, "
                           "the picture holds too little motion to tell fields from frames";
  d.kasten().configure("-state", "normal");
  d.kasten().call("insert", "end", "\n" + z("Fields", lang), "wert");
  d.kasten().configure("-state", "disabled");
  ip().call("update", "idletasks");
  // The last character of the line is on screen, and the line's wrapped part begins
  // under the value, not under the labels.
  const auto bbox = ip().call_list(d.kasten().path, "bbox", "end - 2 chars");
  ASSERT_EQ(bbox.size(), 4u) << "the end of the long line is not visible";
  EXPECT_LE(std::stoi(bbox[0]) + std::stoi(bbox[2]), ip().call_int("winfo", "width", d.kasten().path));
  const auto zeile = ip().call_list(d.kasten().path, "bbox", "end - 2 chars linestart");
  const auto fortsetzung = ip().call_list(d.kasten().path, "bbox", "end - 2 chars display linestart");
  ASSERT_EQ(fortsetzung.size(), 4u);
  EXPECT_GT(std::stoi(fortsetzung[1]), std::stoi(zeile[1])) << "the line did not wrap";
  EXPECT_GT(std::stoi(fortsetzung[0]), std::stoi(zeile[0]) + 100) << "the wrapped part starts under the labels";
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
  vistrel::InfoLage lage;
  lage.project = &p;
  const auto zz = zeilen(vistrel::info_text(lage));
  EXPECT_TRUE(hat(zz, z("Time base", "30 (NTSC)")));
  EXPECT_TRUE(hat(zz, z("Drop frame", "yes")));
  EXPECT_TRUE(hat(zz, z("Fields", "interlaced, lower field first")));
  // An empty codec name counts as "unknown", shown by its short label.
  EXPECT_TRUE(hat(zz, z("Codec", vistrel::codec_kurz("unknown"))));
  EXPECT_TRUE(hat(zz, z("Channels per track", "1, 1")));
  EXPECT_EQ(zeile_von(zz, "Channel layout"), "") << "layouts that are all \"?\" give no line";
  EXPECT_EQ(zeile_von(zz, "  Profile"), "");
  EXPECT_EQ(zeile_von(zz, "File size"), "") << "no path, no size";

  // A refined label with its codec in brackets, the profile, and the delivery note.
  p.codec = "vp9";
  p.codec_detail = "VP9 Profile 0";
  p.codec_profile = "Profile 0";
  const auto z2 = zeilen(vistrel::info_text(lage));
  EXPECT_TRUE(hat(z2, z("Codec", "VP9 Profile 0   (vp9)")));
  EXPECT_TRUE(hat(z2, z("  Profile", "Profile 0")));
  EXPECT_TRUE(hat(z2, z("", std::string(tavlo_core::liefercodec_note("vp9")))));

  EXPECT_EQ(vistrel::info_text({}), "No clip loaded.");
}

}  // namespace
}  // namespace dialogs_test
