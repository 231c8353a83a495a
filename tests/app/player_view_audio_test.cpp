// The audio row, the speaker and the level lamps with real clips and the real
// level reader.
#include "tests/app/player_view_support.h"

#include "vistrel/player_view/speaker_icon.h"

namespace player_view_test {
namespace {

// Drives the player panel's sound controls in a running App and checks each action where it should
// arrive: in the widgets, in the prefs and in the player. A test usually loads a generated clip
// first, since the switches and lamps are counted per track of the loaded clip. The fixture's
// helpers read the row back as plain texts and booleans. Levels come from a reader that works
// while the event loop runs, so the lamp tests pump until a condition holds and only then compare
// background colours with the tavlo_levels constants.
class Audio : public PlayerViewApp {
 protected:
  std::vector<std::string> button_texts() {
    std::vector<std::string> out;
    for (const auto& b : vistrel::PlayerViewTestView::audio_btns(app().player_view())) out.push_back(b.text());
    return out;
  }
  // A switch counts as on when it is filled with ACCENT. This reads the drawn state, not the
  // flags, so a switch whose look disagrees with its flag is noticed.
  std::vector<bool> lit() {
    std::vector<bool> out;
    for (const auto& b : vistrel::PlayerViewTestView::audio_btns(app().player_view()))
      out.push_back(b.fill() == std::string(vistrel::ACCENT));
    return out;
  }
  // The label is taken as the row's first child. A row without children gives an empty string, so
  // the comparison fails instead of indexing an empty list.
  std::string row_label() {
    auto kids = vistrel::PlayerViewTestView::audio_row(app().player_view()).children();
    return kids.empty() ? std::string() : text_of(tk::Widget{&ip(), kids[0]});
  }
};

TEST_F(Audio, RowShowsOneSwitchPerTrackWithTheFirstFourOn) {
  struct Case {
    int tracks;
    std::string label;
    std::vector<std::string> texts;
    std::vector<bool> on;
  };
  // Four tracks are still all on; six go past that limit, so A5 and A6 start off.
  const Case cases[] = {
      {0, "Audio: none", {}, {}},
      {1, "Audio", {"A1"}, {true}},
      {4, "Audio", {"A1", "A2", "A3", "A4"}, {true, true, true, true}},
      {6, "Audio", {"A1", "A2", "A3", "A4", "A5", "A6"}, {true, true, true, true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tracks);
    // Flags carry over from clip to clip. Emptying them before each load keeps a case from
    // depending on the one before it.
    vistrel::PlayerViewTestView::set_audio_flags(app().player_view(), {});
    load(coded_clip("25", 50, c.tracks));
    ASSERT_TRUE(app().player_view().player()->is_open());
    EXPECT_EQ(row_label(), c.label);
    EXPECT_EQ(button_texts(), c.texts);
    EXPECT_EQ(lit(), c.on);
    // Switched-off tracks have a lamp too: six tracks give six lamps although only four are on.
    EXPECT_EQ(vistrel::PlayerViewTestView::lamps(app().player_view()).size(), static_cast<std::size_t>(c.tracks));
  }
}

TEST_F(Audio, SwitchingATrackCarriesToTheNextClipAndTheLastOneStaysOn) {
  load(coded_clip("25", 50, 2));
  ASSERT_EQ(vistrel::PlayerViewTestView::audio_btns(app().player_view()).size(), 2u);
  vistrel::PlayerViewTestView::audio_btns(app().player_view())[1].invoke();
  EXPECT_EQ(vistrel::PlayerViewTestView::audio_flags(app().player_view()), (std::vector<bool>{true, false}));
  EXPECT_EQ(lit(), (std::vector<bool>{true, false}));
  // The only track still on cannot be switched off.
  vistrel::PlayerViewTestView::audio_btns(app().player_view())[0].invoke();
  EXPECT_EQ(status(), "At least one track has to stay on.");
  EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
  EXPECT_EQ(vistrel::PlayerViewTestView::audio_flags(app().player_view()), (std::vector<bool>{true, false}));
  // The next clip opens with its second track off.
  load(coded_clip("25", 50, 4));
  ASSERT_EQ(vistrel::PlayerViewTestView::audio_btns(app().player_view()).size(), 4u);
  // The carried flags hold two entries, {true, false}. Tracks 3 and 4 have no entry yet and start
  // on, which gives {true, false, true, true}.
  EXPECT_EQ(lit(), (std::vector<bool>{true, false, true, true}));
  // A clip without sound keeps the flags.
  load(coded_clip("25", 50, 0));
  EXPECT_EQ(vistrel::PlayerViewTestView::audio_flags(app().player_view()),
            (std::vector<bool>{true, false, true, true}));
}

TEST_F(Audio, MuteRemembersTheVolumeAndTheSliderGoesToZeroAndBack) {
  load(coded_clip("25", 50, 1));
  app().player_view().set_volume(0.8);
  vistrel::PlayerViewTestView::spk(app().player_view())->widget().call("configure");  // the canvas exists
  // The click goes through the canvas's own binding, so the test covers the wiring as well as the
  // mute itself.
  ip().call("event", "generate", vistrel::PlayerViewTestView::spk(app().player_view())->widget().path, "<Button-1>",
            "-x", 5, "-y", 5);
  EXPECT_TRUE(app().context().prefs().muted);
  EXPECT_EQ(status(), "Muted.");
  // Muting takes the slider, the waves and the player's volume to zero together, while the 0.8 is
  // kept for the second click.
  EXPECT_DOUBLE_EQ(vistrel::PlayerViewTestView::vol(app().player_view()).get(), 0.0);
  EXPECT_EQ(vistrel::PlayerViewTestView::spk(app().player_view())->waves(), 0);
  EXPECT_DOUBLE_EQ(app().player_view().player()->volume(), 0.0);
  ip().call("event", "generate", vistrel::PlayerViewTestView::spk(app().player_view())->widget().path, "<Button-1>",
            "-x", 5, "-y", 5);
  EXPECT_FALSE(app().context().prefs().muted);
  EXPECT_EQ(status(), "Volume 80%");
  EXPECT_NEAR(vistrel::PlayerViewTestView::vol(app().player_view()).get(), 0.8, 1e-9);
  EXPECT_NEAR(app().player_view().player()->volume(), 0.8, 1e-9);
  // Dragging the slider to zero crosses the speaker without muting; a click
  // brings back the volume from before the last mute.
  app().player_view().set_volume(0.0);
  EXPECT_FALSE(app().context().prefs().muted);
  EXPECT_EQ(vistrel::PlayerViewTestView::spk(app().player_view())->waves(), 0);
  // The muted flag is false here, yet the toggle has to raise the volume. It can only return to
  // 0.8 if setting the volume to zero left the remembered value alone.
  app().player_view().toggle_mute();
  EXPECT_NEAR(app().context().prefs().volume, 0.8, 1e-9);
}

TEST_F(Audio, SpeakerWavesFollowTheLevel) {
  // The first element names std::pair to fix the list's element type; the bare braces after it
  // have no type of their own. The level 0.001 shows that a volume just above zero still draws no
  // wave.
  for (auto [level, waves] : {std::pair{0.001, 0}, {0.2, 1}, {0.5, 2}, {0.9, 3}}) {
    vistrel::PlayerViewTestView::spk(app().player_view())->draw(level, false);
    EXPECT_EQ(vistrel::PlayerViewTestView::spk(app().player_view())->waves(), waves) << level;
    // Counts the canvas items tagged "wave", so the number reported by waves() is checked against
    // what is really drawn.
    EXPECT_EQ(
        ip().call_list(vistrel::PlayerViewTestView::spk(app().player_view())->widget().path, "find", "withtag", "wave")
            .size(),
        static_cast<std::size_t>(waves));
  }
}

TEST_F(Audio, ScrubAudioReachesTheEngine) {
  load(coded_clip("25", 50, 1));
  vistrel::PlayerViewTestView::scrub_audio_var(app().player_view()).toggle();
  EXPECT_TRUE(app().context().prefs().audio_scrub);
  EXPECT_TRUE(app().player_view().player()->scrub_audio());
  EXPECT_TRUE(app().context().prefs_table()["audio_scrub"].get<bool>());
  // The stored flag says nothing about sound, so the clip plays at double speed and the volume in
  // effect must be above zero.
  app().player_view().player()->play(2.0);
  EXPECT_GT(app().player_view().player()->effective_volume(), 0.0) << "2x is audible with scrub audio";
}

TEST_F(Audio, LampsLightFromTheStartWhileTheLevelPassRuns) {
  // Twenty minutes of a steady tone: the lamps at the clip's start show its level
  // long before the pass over the whole track has ended.
  const auto clip = vistrel_test::make_fixture(
      "pv_long_tone.mp4",
      {"-f", "lavfi", "-i", "color=c=black:s=64x36:r=1:d=1200", "-f", "lavfi", "-i", "sine=f=440:r=8000:d=1200", "-c:v",
       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "24k", "-shortest"});
  load(clip);
  ASSERT_EQ(vistrel::PlayerViewTestView::lamps(app().player_view()).size(), 1u);
  ASSERT_NE(vistrel::PlayerViewTestView::levels(app().player_view()), nullptr);
  auto lamp = [&] { return vistrel::PlayerViewTestView::lamps(app().player_view())[0].cget("-background"); };
  bool during = false;  // lit while no track had ended its pass
  // The wait also ends when the pass is done. A lamp that stays dark then fails at the check below
  // with its own message, not by running into the timeout.
  ASSERT_TRUE(pump_until(
      [&] {
        const bool done = vistrel::PlayerViewTestView::levels(app().player_view())->ready() == 1;
        if (!done && lamp() != std::string(tavlo_levels::UNKNOWN)) during = true;
        return during || done;
      },
      120s));
  EXPECT_TRUE(during) << "the lamp stayed dark until the pass ended";
  const std::string early = lamp();
  ASSERT_TRUE(pump_until([&] { return vistrel::PlayerViewTestView::levels(app().player_view())->ready() == 1; }, 300s));
  // The pass can be ready before the lamp is repainted; this leaves the event loop time to do it.
  pump(200ms);
  EXPECT_EQ(lamp(), early) << "the finished pass shows the same level at the start";
}

TEST_F(Audio, LampsMoveWithoutWaitingForTheTick) {
  // The tick stops before the clip loads: nothing but the level reader's ring can
  // bring its levels to the lamps.
  ip().after_cancel(vistrel::AppTestView::poll_job(app()));
  load(coded_clip("25", 50, 2));
  ASSERT_EQ(vistrel::PlayerViewTestView::lamps(app().player_view()).size(), 2u);
  auto shade_of = [&](std::size_t i) {
    return vistrel::PlayerViewTestView::lamps(app().player_view())[i].cget("-background");
  };
  // Only a colour from SHADES counts as a level, so a lamp that merely changes to some other
  // colour does not pass.
  auto graded = [](const std::string& colour) {
    for (const auto& s : tavlo_levels::SHADES)
      if (colour == s.colour) return true;
    return false;
  };
  // The result is kept, not asserted here: a failing ASSERT would leave the test with the tick
  // still stopped.
  const bool lit = pump_until([&] { return graded(shade_of(0)) && graded(shade_of(1)); }, 30s);
  vistrel::AppTestView::tick(app());  // the tick again, for what follows
  EXPECT_TRUE(lit) << "the levels waited for a tick: " << shade_of(0) << " " << shade_of(1);
}

TEST_F(Audio, LampsLightUpOverALoudBurst) {
  // One second of silence, then a loud tone.
  const auto clip = vistrel_test::make_fixture(
      "pv_burst.mov", {"-f", "lavfi", "-i", "color=c=black:s=320x180:r=25:d=3", "-f", "lavfi", "-i",
                       "aevalsrc='if(gte(t,1),0.9*sin(2*PI*440*t),0)':s=48000:d=3", "-c:v", "libx264", "-preset",
                       "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-shortest"});
  std::filesystem::path mov = clip;
  load(mov);
  ASSERT_EQ(vistrel::PlayerViewTestView::lamps(app().player_view()).size(), 1u);
  // Waits for the whole track, so the levels at both positions below are known before either is
  // read.
  ASSERT_TRUE(pump_until([&] { return vistrel::PlayerViewTestView::levels(app().player_view())->ready() == 1; }, 30s));
  auto lamp = [&] { return vistrel::PlayerViewTestView::lamps(app().player_view())[0].cget("-background"); };
  // At 25 fps frame 5 lies at 0.2 s, inside the silent first second.
  app().player_view().player()->seek_frame(5);
  // The seek has to settle before the pump; otherwise the lamp could still show the level of the
  // earlier position.
  app().player_view().player()->wait_settled(20s);
  pump(200ms);
  const std::string quiet = lamp();
  EXPECT_EQ(quiet, std::string(tavlo_levels::SILENCE));
  // Frame 50 lies at 2.0 s, inside the tone. Its amplitude of 0.9 is 20·log10(0.9), about -0.9
  // dBFS, which belongs to the first shade.
  app().player_view().player()->seek_frame(50);
  app().player_view().player()->wait_settled(20s);
  pump(200ms);
  const std::string loud = lamp();
  EXPECT_NE(loud, quiet);
  EXPECT_EQ(loud, std::string(tavlo_levels::SHADES[0].colour)) << "-0.9 dBFS peaks";
  // A switched-off track shows the off colour whatever its level.
  vistrel::PlayerViewTestView::set_audio_flags(app().player_view(), {false});
  pump(200ms);
  // The clip still stands at frame 50, where the lamp was at its loud shade, so the change comes
  // from the flag alone.
  EXPECT_EQ(lamp(), std::string(tavlo_levels::OFF));
}

}  // namespace
}  // namespace player_view_test
