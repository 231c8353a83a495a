// Viewing copies rendered for real with ffmpeg: each kind's streams, the work and
// companion files, the copy loaded with its label, refusal of a second render,
// cancelling, a failing ffmpeg, shutdown in the middle, finding copies again, and
// names that a shell would misread.
#include "tests/app/routes_support.h"

#include <fstream>

namespace routes_test {
namespace {

class Copy : public RoutesApp {
 protected:
  void art_setzen(const std::string& art) { app().context().prefs().preview_quality = art; }

  // Starts the render of `clip` for the kind now chosen and answers the copy's path.
  std::string rendern(const fs::path& clip) {
    const std::string ziel = routes()._sichtungskopie_pfad(clip.string());
    routes()._sichtungskopie_starten(clip.string(), ziel);
    return ziel;
  }

  bool fertig(std::chrono::milliseconds limit = 120s) {
    // A finished copy is loaded at once; its facts arrive through the loop.
    return pump_until([&] { return !kopie().laeuft() && !app().player_view().laedt(); }, limit);
  }
};

struct ArtFall {
  const char* art;
  const char* video;      // codec_name of the copy's picture
  const char* ton;        // codec_name of its sound
  const char* rate;       // r_frame_rate
  const char* label;      // monitor hint once loaded
  const char* title;      // the progress window's title
};

TEST_F(Copy, EachKindRendersPlaysAndIsLoadedWithItsLabel) {
  const ArtFall faelle[] = {
      {"view", "h264", "aac", "25/1", "viewing copy", "Rendering preview"},
      {"edit", "prores", "pcm_s16le", "25/1", "editing copy", "Converting to ProRes"},
      {"deint", "h264", "aac", "50/1", "viewing copy", "Rendering deinterlaced (50p)"},
  };
  const auto clip = clip_mit_ton(2.0);
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.art);
    load(clip);
    ASSERT_TRUE(app().player_view().player()->is_open());
    art_setzen(f.art);
    const std::string ziel = rendern(clip);
    EXPECT_EQ(fs::path(ziel).filename().string(),
              clip.stem().string() + "." + routes()._clip_kennung(clip.string()) + "." + f.art + ".mov");
    ASSERT_TRUE(kopie().laeuft()) << status();
    EXPECT_TRUE(kopie().box().exists()) << "the progress window is open";
    EXPECT_EQ(ip().call("wm", "title", kopie().box().path), f.title);
    EXPECT_FALSE(fs::exists(ziel)) << "the copy gets its name only at the end";
    ASSERT_TRUE(fertig());
    ASSERT_TRUE(fs::exists(ziel)) << status();
    for (const char* begleiter : {".part.mov", ".log", ".progress"})
      EXPECT_FALSE(fs::exists(ziel + begleiter)) << begleiter;
    EXPECT_EQ(probe(ziel, "v:0", "codec_name"), f.video);
    EXPECT_EQ(probe(ziel, "a:0", "codec_name"), f.ton);
    EXPECT_EQ(probe(ziel, "v:0", "r_frame_rate"), f.rate);
    if (std::string(f.art) == "edit") {
      EXPECT_EQ(probe(ziel, "v:0", "profile"), "LT");
    }
    // Still the selected clip: the copy is loaded and plays in the engine.
    ASSERT_NE(app().player_view().project(), std::nullopt);
    EXPECT_EQ(app().player_view().project()->media_path, ziel);
    EXPECT_TRUE(app().player_view().player()->is_open());
    EXPECT_EQ(text_of(app().player_view().monitor_hint_lbl()), f.label);
    EXPECT_EQ(routes().vorschau_quelle(), clip.string());
    EXPECT_FALSE(kopie().box().exists()) << "the progress window closes";
  }
}

TEST_F(Copy, ReadyWhileAnotherClipIsShownSaysSoInsteadOfLoading) {
  const auto clip = clip_mit_ton(2.0);
  const auto anderer = clip_mit_ton(1.0);
  load(anderer);
  const std::string ziel = rendern(clip);
  ASSERT_TRUE(fertig());
  EXPECT_TRUE(fs::exists(ziel));
  EXPECT_EQ(status(), "Preview ready \u2014 select the clip to watch it.  \u00B7  saved in " +
                          fs::path(ziel).parent_path().string());
  EXPECT_EQ(app().player_view().project()->media_path, anderer.string());
}

TEST_F(Copy, SecondRenderWhileOneRunsIsRefused) {
  const auto lang = clip_mit_ton(20.0, "640x360");
  rendern(lang);
  ASSERT_TRUE(kopie().laeuft());
  art_setzen("edit");
  const std::string zweite = rendern(clip_mit_ton(2.0));
  EXPECT_EQ(status(), "Another render is still running.");
  EXPECT_FALSE(fs::exists(zweite + ".log")) << "nothing of the second render starts";
  kopie()._render_abbrechen();
  ASSERT_TRUE(fertig());
}

TEST_F(Copy, ProgressShowsPercentWithADurationAndSecondsWithout) {
  // With a duration the label counts percent and the bar follows.
  const auto lang = clip_mit_ton(20.0, "640x360");
  const std::string ziel = rendern(lang);
  // Until ffmpeg's first report there is no fraction yet; then percent.
  ASSERT_TRUE(pump_until([&] { return kopie().pct().exists() && text_of(kopie().pct()).ends_with(" %"); }, 60s));
  const std::string prozent = text_of(kopie().pct());
  const int zahl = std::stoi(prozent);
  EXPECT_GE(zahl, 0);
  EXPECT_LE(zahl, 100);
  EXPECT_FALSE(kopie().pendelt());
  EXPECT_NEAR(kopie().bar().get() * 100, zahl, 1.0) << "the bar shows the same fraction";
  kopie()._render_abbrechen();
  ASSERT_TRUE(fertig());

  // A raw H.264 stream has no duration: the bar swings and the label counts seconds.
  const auto roh = vistrel_test::make_fixture(
      "routes_raw.h264", {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=20", "-c:v", "libx264", "-preset",
                          "ultrafast", "-f", "h264"});
  rendern(roh);
  ASSERT_TRUE(pump_until([&] { return kopie().pendelt(); }, 30s));
  ASSERT_TRUE(pump_until([&] { return text_of(kopie().pct()).ends_with(" s"); }, 10s));
  const double a = kopie().bar().get();
  pump(400ms);
  EXPECT_NE(kopie().bar().get(), a) << "the bar swings";
  kopie()._render_abbrechen();
  ASSERT_TRUE(fertig());
}

TEST_F(Copy, CancelMidRenderLeavesOnlyTheLog) {
  const auto lang = clip_mit_ton(20.0, "640x360");
  const std::string ziel = rendern(lang);
  ASSERT_TRUE(pump_until([&] { return fs::exists(ziel + ".part.mov"); }, 30s));
  kopie().cancel_knopf().invoke();
  EXPECT_EQ(status(), "Cancelling \u2026");
  ASSERT_TRUE(fertig(30s));
  EXPECT_EQ(status(), "Preview cancelled.");
  EXPECT_EQ(namen_in(render()), std::vector<std::string>{fs::path(ziel).filename().string() + ".log"});
  EXPECT_FALSE(kopie().box().exists());
  kopie()._render_abbrechen();
  EXPECT_EQ(status(), "Nothing to cancel.");
}

TEST_F(Copy, CloseBoxOfTheProgressWindowCancels) {
  const auto lang = clip_mit_ton(20.0, "640x360");
  // Whether ffmpeg ends on the terminate request or the kill after it, it is a cancel.
  kopie().kill_frist_setzen(1ms);
  const std::string ziel = rendern(lang);
  ASSERT_TRUE(pump_until([&] { return fs::exists(ziel + ".part.mov"); }, 30s));
  const std::string cmd = ip().call("wm", "protocol", kopie().box().path, "WM_DELETE_WINDOW");
  ip().call(cmd);
  ASSERT_TRUE(fertig(30s));
  EXPECT_EQ(status(), "Preview cancelled.");
  EXPECT_FALSE(fs::exists(ziel));
  EXPECT_FALSE(fs::exists(ziel + ".part.mov"));
}

TEST_F(Copy, FailingFfmpegKeepsTheLogAndShowsItsLastLine) {
  const auto dir = vistrel_test::temp_dir("routes-fail");
  const auto kaputt = dir / "broken.mov";
  vistrel_test::write_file(kaputt, std::string(4096, '\x17'));
  const std::string ziel = rendern(kaputt);
  ASSERT_TRUE(fertig(60s));
  ASSERT_TRUE(fs::exists(ziel + ".log"));
  std::ifstream in(ziel + ".log");
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string letzte = vistrel::letzte_zeile(log);
  ASSERT_FALSE(letzte.empty());
  EXPECT_EQ(status(), "Preview failed: " + letzte);
  EXPECT_EQ(app().context().status_line().cget("-foreground"), std::string(vistrel::MARK));
  EXPECT_FALSE(fs::exists(ziel));
  EXPECT_FALSE(fs::exists(ziel + ".part.mov"));
  EXPECT_FALSE(fs::exists(ziel + ".progress"));
  fs::remove_all(dir);
}

TEST_F(Copy, ShutdownDuringARenderLeavesNoFfmpegAndNoWorkFile) {
  const auto lang = clip_mit_ton(20.0, "640x360");
  const std::string ziel = rendern(lang);
  ASSERT_TRUE(pump_until([&] { return fs::exists(ziel + ".part.mov"); }, 30s));
  // The ffmpeg child of this render (its progress file names it).
  std::vector<pid_t> ffmpeg;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream cmd(e.path() / "cmdline");
    std::string zeile((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    if (zeile.find(ziel + ".progress") != std::string::npos) ffmpeg.push_back(std::stoi(e.path().filename()));
  }
  ASSERT_EQ(ffmpeg.size(), 1u);
  beenden();
  EXPECT_NE(::kill(ffmpeg[0], 0), 0) << "ffmpeg still runs after the shutdown";
  EXPECT_FALSE(fs::exists(ziel + ".part.mov"));
  EXPECT_FALSE(fs::exists(ziel + ".progress"));
  EXPECT_FALSE(fs::exists(ziel));
}

TEST_F(Copy, CopyIsFoundAgainAfterARestartButNotAfterTheSourceChanges) {
  const auto dir = vistrel_test::temp_dir("routes-again");
  const auto clip = dir / "A001C003.mp4";
  fs::copy_file(clip_mit_ton(1.0), clip);
  const std::string ziel = rendern(clip);
  ASSERT_TRUE(fertig());
  ASSERT_TRUE(fs::exists(ziel));
  beenden();
  starten();
  EXPECT_EQ(routes()._vorschau_suchen(clip.string()), ziel);
  beenden();
  // A changed source is a new identity: the old copy is not taken for it.
  {
    std::ofstream aus(clip, std::ios::app | std::ios::binary);
    aus << "more";
  }
  starten();
  EXPECT_EQ(routes()._vorschau_suchen(clip.string()), "");
  fs::remove_all(dir);
}

TEST_F(Copy, NamesWithBlanksQuotesBracketsDollarAndALeadingDashRender) {
  const auto dir = vistrel_test::temp_dir("routes-names");
  const auto clip = dir / "-a 'b' \"c\" [d] $e; f.mp4";
  fs::copy_file(clip_mit_ton(1.0), clip);
  const std::string ziel = rendern(clip);
  ASSERT_TRUE(fertig());
  ASSERT_TRUE(fs::exists(ziel)) << status();
  EXPECT_EQ(fs::path(ziel).filename().string().rfind("-a 'b' \"c\" [d] $e; f.", 0), 0u);
  EXPECT_EQ(probe(ziel, "v:0", "codec_name"), "h264");
  fs::remove_all(dir);
}

TEST_F(Copy, ConvertToProResRendersOnceThenLoadsTheExistingCopy) {
  const auto clip = clip_mit_ton(1.0);
  app().tk().call("focus", "-force", ".");
  // No clip yet.
  routes().nach_prores();
  EXPECT_EQ(status(), "No clip selected.");
  load(clip);
  ip().call("event", "generate", ".", "<Control-e>", "-when", "now");
  ASSERT_TRUE(kopie().laeuft()) << status();
  EXPECT_EQ(app().context().prefs().preview_quality, "edit");
  ASSERT_TRUE(fertig());
  const std::string ziel = routes()._sichtungskopie_pfad(clip.string());
  EXPECT_TRUE(ziel.ends_with(".edit.mov"));
  ASSERT_EQ(app().player_view().project()->media_path, ziel);
  EXPECT_EQ(text_of(app().player_view().monitor_hint_lbl()), "editing copy");
  // The status line names the copy and says where it was saved.
  EXPECT_EQ(status().rfind(fs::path(ziel).filename().string(), 0), 0u) << status();
  EXPECT_TRUE(status().ends_with("saved in " + fs::path(ziel).parent_path().string())) << status();
  // On the copy itself.
  routes().nach_prores();
  EXPECT_EQ(status(), "This is already a rendered clip.");
  // Back on the source: the copy is there already.
  load(clip);
  routes().nach_prores();
  EXPECT_FALSE(kopie().laeuft());
  ASSERT_TRUE(pump_until([&] { return !app().player_view().laedt(); }));
  EXPECT_EQ(app().player_view().project()->media_path, ziel);
}

TEST_F(Copy, OpenRenderFolderCreatesTheFolder) {
  ASSERT_FALSE(fs::exists(render()));
  routes().render_ordner_zeigen();
  EXPECT_TRUE(fs::is_directory(render()));
  EXPECT_EQ(status().find("Cannot open the render folder"), std::string::npos) << status();
}

}  // namespace
}  // namespace routes_test
