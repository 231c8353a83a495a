// The player panel: scrub bar, transport state display, the flash after a step,
// the wall's clamp, and the picture held over the monitor area.
#include "tests/app/player_view_support.h"

namespace player_view_test {
namespace {

// Sends key and pointer events to the player panel and checks both what the player does (frame,
// rate, running or not) and what the panel shows (label text, button fill, status line, picture
// rectangle). The display follows the player on a tick, so the tests poll for it, except where a
// change must be there straight after the event. The picture's place is compared with a rectangle
// worked out from the monitor widget by fit_in.
class Panel : public PlayerViewApp {
 protected:
  // Leaves the button down, so the scrub lasts until release_scrub. The wait of up to 20 s lets
  // the caller read the frame at once; its result is dropped, and a seek that hangs shows up in
  // the caller's checks.
  void press_scrub(int x) {
    const auto& cv = vistrel::PlayerViewTestView::scrub_canvas(app().player_view()).path;
    ip().call("event", "generate", cv, "<ButtonPress-1>", "-x", x, "-y", 10);
    app().player_view().player()->wait_settled(20s);
  }
  void release_scrub(int x) {
    ip().call("event", "generate", vistrel::PlayerViewTestView::scrub_canvas(app().player_view()).path,
              "<ButtonRelease-1>", "-x", x, "-y", 10);
  }
  std::string fill_of(const char* key) {
    return vistrel::PlayerViewTestView::buttons(app().player_view()).at(key).fill();
  }
};

TEST_F(Panel, ScrubPressSeeksToTheFrameUnderThePointer) {
  load(coded_clip("25", 101));
  ASSERT_TRUE(app().player_view().player()->is_open());
  const int w = static_cast<int>(vistrel::PlayerViewTestView::scrub_canvas(app().player_view()).winfo_int("width"));
  ASSERT_GT(w, 100);
  struct Case {
    int x;
    int frame;
  };
  // The expected frame is x / w * 100, held to 0..100: on an 800 pixel bar x = 400 gives 50, while
  // 840 and -15 lie outside and give the last and the first frame.
  for (const Case c : {Case{0, 0}, Case{w / 2, 50}, Case{w, 100}, Case{w + 40, 100}, Case{-15, 0}}) {
    SCOPED_TRACE(c.x);
    if (w % 2 && c.frame == 50) continue;  // the middle of an odd width lies between two pixels
    press_scrub(c.x);
    EXPECT_EQ(app().player_view().player()->current_frame(), c.frame);
    EXPECT_EQ(shown(c.frame), c.frame);
    release_scrub(c.x);
  }
}

TEST_F(Panel, ReleasingAScrubThatBeganAtTwiceSpeedResumesAtNormalSpeed) {
  load(coded_clip("25", 101));
  app().player_view().set_speed(2.0);
  key("<space>");
  EXPECT_NEAR(app().player_view().player()->rate(), 2.0, 1e-9);
  press_scrub(10);
  EXPECT_FALSE(app().player_view().player()->is_playing());
  release_scrub(10);
  // The press paused the run; the release starts it again, at 1 and not at the 2 set before.
  EXPECT_NEAR(app().player_view().player()->rate(), 1.0, 1e-9);
}

TEST_F(Panel, SpeedLabelsAndLitButtonsFollowTheRate) {
  load(coded_clip("25", 101));
  const std::string accent(vistrel::ACCENT), card(vistrel::CARD);
  struct Case {
    double rate;
    const char* text;
    bool fwd_lit, back_lit, play_lit;
  };
  // In these cases plain 1 and -1 light only play, other speeds also light the button of their
  // direction, and a pause lights none.
  const Case cases[] = {
      {2.0, "+2\u00D7", true, false, true},  {-1.0, "-1\u00D7", false, false, true},
      {1.0, "1\u00D7", false, false, true},  {0.5, "+0.5\u00D7", true, false, true},
      {-8.0, "-8\u00D7", false, true, true}, {0.0, "\u2016", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    app().player_view().player()->pause();
    app().player_view().player()->seek_frame(90);  // room to run either way
    app().player_view().player()->wait_settled(20s);
    if (c.rate != 0.0) app().player_view().player()->play(c.rate);
    // The tick shows the state.
    EXPECT_TRUE(
        pump_until([&] { return text_of(vistrel::PlayerViewTestView::speed_lbl(app().player_view())) == c.text; }, 2s));
    // The fills are read as soon as the label matches, while the run still lasts: at -8 the 90
    // frames before the start take 90 / (8 * 25) = 0.45 s.
    EXPECT_EQ(fill_of("fwd"), c.fwd_lit ? accent : card);
    EXPECT_EQ(fill_of("back"), c.back_lit ? accent : card);
    EXPECT_EQ(fill_of("play"), c.play_lit ? accent : card);
  }
}

TEST_F(Panel, AStepFlashesItsButtonAndCountThenTheStateReturns) {
  load(coded_clip("25", 101));
  struct Case {
    const char* key;
    const char* button;
    const char* text;
  };
  // The label shows the step asked for, not the distance covered: after the first case the clip
  // stands on frame 1, and ten frames back can move it only one.
  for (const Case c : {Case{"<Right>", "step_fwd", "+1"}, Case{"<Shift-Left>", "step_back", "-10"},
                       Case{"<Left>", "step_back", "-1"}}) {
    SCOPED_TRACE(c.key);
    // Without -when, Tk runs the bindings before this call returns, so the flash can be checked
    // without pumping, which might let it expire.
    ip().call("event", "generate", ".", c.key);
    // Straight after the key, before any further event: the flash is on.
    EXPECT_EQ(vistrel::PlayerViewTestView::buttons(app().player_view()).at(c.button).fill(),
              std::string(vistrel::ACCENT));
    EXPECT_EQ(text_of(vistrel::PlayerViewTestView::speed_lbl(app().player_view())), c.text);
    EXPECT_TRUE(pump_until(
        [&] { return text_of(vistrel::PlayerViewTestView::speed_lbl(app().player_view())) == "\u2016"; }, 5s));
    EXPECT_EQ(vistrel::PlayerViewTestView::buttons(app().player_view()).at(c.button).fill(),
              std::string(vistrel::CARD));
  }
}

// The shuttle's "Speed" message follows the transport: stopped by K, by a
// step or by running into the start it no longer names a speed; a message that
// came since stays.
TEST_F(Panel, TheStatusLineShowsWhatTheTransportDoes) {
  load(coded_clip("25", 101));
  auto* player = app().player_view().player();
  struct Case {
    const char* stop;  // the key that stops the run; "" lets it run into the start
    int from;
  };
  // From 12 the run lasts 12 / 25 = 0.48 s at -1, longer than the 200 ms pumped below; 80 leaves
  // ample room for the stop key to come first.
  for (const Case c : {Case{"<KeyPress-k>", 80}, Case{"<space>", 80}, Case{"<Left>", 80}, Case{"", 12}}) {
    SCOPED_TRACE(c.stop);
    player->seek_frame(c.from);
    player->wait_settled(20s);
    key("<KeyPress-j>");
    EXPECT_EQ(status(), "Speed -1x");
    pump(200ms);
    EXPECT_EQ(status(), "Speed -1x") << "while it runs";
    key("<KeyPress-j>");
    EXPECT_EQ(status(), "Speed -2x");
    if (*c.stop) key(c.stop);
    EXPECT_TRUE(pump_until([&] { return !player->is_playing(); }, 10s));
    EXPECT_TRUE(pump_until([&] { return status() == "Paused"; }, 3s)) << status();
  }
  key("<KeyPress-j>");
  app().context().say("Volume 50%");
  key("<KeyPress-k>");
  // A fixed wait, since the message is right already and polling would return at once; the ticks
  // in these 500 ms must leave it alone.
  pump(500ms);
  EXPECT_EQ(status(), "Volume 50%");
}

TEST_F(Panel, TransportDoesNothingWithoutAClip) {
  for (const char* k : {"<space>", "<KeyPress-l>", "<Right>", "<Shift-Left>"}) key(k);
  EXPECT_FALSE(app().player_view().player()->is_open());
  EXPECT_EQ(text_of(vistrel::PlayerViewTestView::speed_lbl(app().player_view())), "\u2016");
  // The scrub bar shows only its trough.
  app().player_view().draw_scrub(true);
  EXPECT_EQ(ip().call_list(vistrel::PlayerViewTestView::scrub_canvas(app().player_view()).path, "find", "all").size(),
            1u);
}

TEST_F(Panel, ChoosingASpeedWhilePausedWaitsForTheNextPlay) {
  load(coded_clip("25", 101));
  vistrel::PlayerViewTestView::speed_menu(app().player_view()).choose("1.5\u00D7");
  EXPECT_FALSE(app().player_view().player()->is_playing());
  EXPECT_EQ(status(), "Speed 1.5\u00D7");
  key("<space>");
  EXPECT_NEAR(app().player_view().player()->rate(), 1.5, 1e-9);
  EXPECT_DOUBLE_EQ(app().context().prefs_table()["speed"].get<double>(), 1.5);
}

TEST_F(Panel, DraggingTheWallStopsAtTheClamp) {
  // Plays a full drag of dx pixels. The start is read from the wall on every call because the
  // previous drag may have moved it, and the pump at the end lets the new layout take effect
  // before that.
  auto drag = [&](int dx) {
    const std::string wall = vistrel::PlayerViewTestView::wall(app().player_view()).path;
    const int x0 = static_cast<int>(vistrel::PlayerViewTestView::wall(app().player_view()).winfo_int("rootx"));
    ip().call("event", "generate", wall, "<ButtonPress-1>", "-rootx", x0, "-rooty", 300, "-x", 2, "-y", 300);
    ip().call("event", "generate", wall, "<B1-Motion>", "-rootx", x0 + dx, "-rooty", 300, "-x", 2 + dx, "-y", 300,
              "-state", 256);
    ip().call("event", "generate", wall, "<ButtonRelease-1>", "-rootx", x0 + dx, "-rooty", 300, "-x", 2 + dx, "-y",
              300);
    pump(100ms);
  };
  const int window = static_cast<int>(ip().call_int("winfo", "width", "."));
  drag(5000);
  // A drag of 5000 is meant to overshoot, so this is the upper clamp: a window of 1200 stops at
  // 1200 - 458 = 742.
  EXPECT_EQ(app().context().prefs().browser_width, window - 458);
  EXPECT_EQ(app().context().prefs_table()["browser_width"].get<int>(), window - 458);
  drag(-5000);
  EXPECT_EQ(app().context().prefs().browser_width, vistrel::BROWSER_MIN);
  // Starts from the minimum left by the drag before, so the order of the three drags matters.
  drag(40);
  EXPECT_EQ(app().context().prefs().browser_width, vistrel::BROWSER_MIN + 40);
}

TEST_F(Panel, PictureStaysOverTheMonitorAreaAndResizeBurstsCoalesce) {
  load(coded_clip("25", 101));
  ASSERT_TRUE(app().player_view().player()->is_open());
  // A lambda, so that the rectangle is worked out anew from the monitor's present place and size;
  // fit_in gives offsets inside the monitor, and rootx and rooty turn them into screen
  // coordinates.
  auto expected = [&] {
    const tk::Widget& m = vistrel::PlayerViewTestView::monitor(app().player_view());
    const auto fit = vistrel::fit_in(320, 180, static_cast<double>(m.winfo_int("width")),
                                     static_cast<double>(m.winfo_int("height")));
    return tavlo_player::Rect{static_cast<int>(m.winfo_int("rootx")) + fit[0],
                              static_cast<int>(m.winfo_int("rooty")) + fit[1], fit[2], fit[3]};
  };
  EXPECT_EQ(vistrel::PlayerViewTestView::last_rect(app().player_view()), expected());
  for (const char* geo : {"1400x900+40+30", "1200x820+200+100"}) {
    SCOPED_TRACE(geo);
    ip().call("wm", "geometry", ".", geo);
    EXPECT_TRUE(
        pump_until([&] { return vistrel::PlayerViewTestView::last_rect(app().player_view()) == expected(); }, 5s));
    auto frame = app().player_view().player()->frame_rect();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(*frame, expected());
  }
  // Twenty configure events of the window in one burst: one placement.
  ip().update_idletasks();
  // Counted after pending idle work has run, so that a placement left over from the last resize is
  // not added to the burst.
  const int before = vistrel::PlayerViewTestView::sync_runs(app().player_view());
  // Widths run from 1200 to 1219, so no event repeats the one before and could be skipped as
  // unchanged.
  for (int i = 0; i < 20; ++i) ip().call("event", "generate", ".", "<Configure>", "-width", 1200 + i, "-height", 820);
  pump(100ms);
  EXPECT_EQ(vistrel::PlayerViewTestView::sync_runs(app().player_view()) - before, 1);
}

// Anamorphic clips: the picture is placed with its display aspect, not the
// stored size's, whether the container names the pixel aspect (MP4) or only
// the bitstream does (MPEG-2 in MXF).
TEST_F(Panel, AnamorphicPicturesTakeTheWidthTheirDisplayAspectAllows) {
  struct Case {
    const char* name;
    std::vector<std::string> codec;
    double aspect;
  };
  // With setsar=4/3 the 320 stored pixels are 426.7 wide on display, an aspect of 2.37 instead of
  // 1.78. MPEG-2 cannot code 2.37, so 2.21 is expected there.
  const Case cases[] = {
      {"pv_anamorphic_h264.mp4",
       {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
       320.0 * 4 / 3 / 180},
      // MPEG-2 codes the display aspect itself, one of 4:3, 16:9 and 2.21:1.
      {"pv_anamorphic_mpeg2.mxf", {"-c:v", "mpeg2video", "-b:v", "2M"}, 2.21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-f",        "lavfi", "-i",  "testsrc=s=320x180:r=25",
                                     "-frames:v", "25",    "-vf", "setsar=4/3"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    load(vistrel_test::make_fixture(c.name, args));
    ASSERT_TRUE(app().player_view().player()->is_open());
    const tk::Widget& m = vistrel::PlayerViewTestView::monitor(app().player_view());
    const auto fit = vistrel::fit_in(c.aspect * 1000, 1000, static_cast<double>(m.winfo_int("width")),
                                     static_cast<double>(m.winfo_int("height")));
    const tavlo_player::Rect want{static_cast<int>(m.winfo_int("rootx")) + fit[0],
                                  static_cast<int>(m.winfo_int("rooty")) + fit[1], fit[2], fit[3]};
    // Allows a pixel of position and two of size, as rounding an aspect such as 2.37 need not end
    // on the same pixel both ways.
    auto near = [&](const tavlo_player::Rect& r) {
      return std::abs(r.x - want.x) <= 1 && std::abs(r.y - want.y) <= 1 && std::abs(r.w - want.w) <= 2 &&
             std::abs(r.h - want.h) <= 2;
    };
    EXPECT_TRUE(pump_until(
        [&] {
          return vistrel::PlayerViewTestView::last_rect(app().player_view()) &&
                 near(*vistrel::PlayerViewTestView::last_rect(app().player_view()));
        },
        5s))
        << "placed at " << vistrel::PlayerViewTestView::last_rect(app().player_view())->w << " x "
        << vistrel::PlayerViewTestView::last_rect(app().player_view())->h << ", wanted " << want.w << " x " << want.h;
  }
}

}  // namespace
}  // namespace player_view_test
