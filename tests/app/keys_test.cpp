// The menu bar and every key of the key table, sent as real key events.
#include "tests/app/player_view_support.h"
#include "vistrel/dialogs/dialogs.h"
#include "vistrel/dialogs/settings_dialog.h"
#include "vistrel/app/key_table.h"
#include "vistrel/base/field_measurements.h"
#include "tests/app/test_views/full_screen_test_view.h"
#include "tests/app/test_views/dialogs_test_view.h"
#include "tests/app/test_views/settings_dialog_test_view.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using vistrel::DialogsTestView;
using vistrel::FullScreenTestView;
using vistrel::SettingsDialogTestView;

namespace player_view_test {
namespace {

// Sends keys to the running application and reads the result from the player, the browser and the
// menus. The clips lie in a temporary folder made anew by each test that needs one.
class Keys : public PlayerViewApp {
 protected:
  // A folder with three clips and one sub-folder, entered and its first clip loaded.
  std::filesystem::path folder_with_clips() {
    dir_ = vistrel_test::temp_dir("pv-keys");
    const auto clip = coded_clip("25", 101);
    // Hard links give the browser separate paths without encoding or copying the clip again. They
    // need the fixture and the temporary folder to be on the same file system.
    for (const char* n : {"a.mp4", "b.mp4", "c.mp4"}) std::filesystem::create_hard_link(clip, dir_ / n);
    std::filesystem::create_directories(dir_ / "sub");
    std::filesystem::create_hard_link(clip, dir_ / "sub" / "d.mp4");
    app().browser().enter_folder(dir_.string());
    // Entering the folder loads the first clip in the background, so the event loop has to run
    // until the player is open. Waiting for it to settle gives the keys that follow a fixed
    // starting point.
    EXPECT_TRUE(pump_until([&] { return app().player_view().player()->is_open(); }, 30s));
    app().player_view().player()->wait_settled(20s);
    return dir_;
  }
  void TearDown() override {
    // The base class finishes first, so the clips are still in place while it shuts down. The
    // error code keeps remove_all from throwing, and with dir_ empty, as in tests that make no
    // folder, it removes nothing.
    PlayerViewApp::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

TEST_F(Keys, TransportKeysReachTheEngine) {
  folder_with_clips();
  struct Case {
    const char* sequence;
    double rate;         // the engine's rate afterwards
    std::int64_t frame;  // the frame afterwards (-1: not checked)
  };
  // The rows form one sequence, each starting at the rate the row before left behind. A second l
  // doubles 1.0 to 2.0, and j goes from there straight to -1.0 without a stop in between. The
  // final k leaves the player paused for the frame steps below.
  const Case cases[] = {
      {"<space>", 1.0, -1},      {"<KeyPress-k>", 0.0, -1},  {"<KeyPress-l>", 1.0, -1},
      {"<KeyPress-l>", 2.0, -1}, {"<KeyPress-j>", -1.0, -1}, {"<KeyPress-k>", 0.0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sequence);
    key(c.sequence);
    EXPECT_NEAR(app().player_view().player()->rate(), c.rate, 1e-9);
  }
  app().player_view().player()->seek_frame(40);
  app().player_view().player()->wait_settled(20s);
  // These rows are chained too: from frame 40 the path is 41, 40, 50, 40, so an arrow moves one
  // frame and Shift makes it ten. The engine's number and the displayed picture are compared
  // separately, as one could be right without the other.
  const Case steps[] = {
      {"<Right>", 0.0, 41}, {"<Left>", 0.0, 40}, {"<Shift-Right>", 0.0, 50}, {"<Shift-Left>", 0.0, 40}};
  for (const auto& c : steps) {
    SCOPED_TRACE(c.sequence);
    key(c.sequence);
    EXPECT_EQ(app().player_view().player()->current_frame(), c.frame);
    EXPECT_EQ(shown(c.frame), c.frame);
  }
}

TEST_F(Keys, NavigationKeysReachTheBrowser) {
  const auto dir = folder_with_clips();
  ASSERT_EQ(app().browser().clips().size(), 3u);
  key("<Down>");
  EXPECT_EQ(app().browser().index(), 1);
  EXPECT_EQ(app().player_view().project()->media_path, (dir / "b.mp4").string());
  key("<Up>");
  EXPECT_EQ(app().browser().index(), 0);
  key("<Control-Shift-Up>");
  EXPECT_EQ(app().browser().folder(), vistrel::VOLUMES_ROOT);
  // The jump to the volumes left the folder, so the test enters the sub-folder directly. Ctrl+Up
  // must then lead to its parent, not to the volumes root.
  app().browser().enter_folder((dir / "sub").string());
  pump(200ms);
  key("<Control-Up>");
  EXPECT_EQ(app().browser().folder(), dir.string());
  // Ctrl+O opens the folder dialog; it is cancelled from a timer inside its loop.
  bool dialog_seen = false;
  // The timer has to be set before the key is sent, because the key does not return while the
  // dialog is open. Capturing the local flag by reference works for the same reason: the callback
  // runs before this function ends.
  ip().after(400, [&] {
    dialog_seen = ip().exists(".__tk_choosedir");
    if (dialog_seen) ip().call("::tk::dialog::file::CancelCmd", ".__tk_choosedir");
  });
  key("<Control-o>");
  EXPECT_TRUE(dialog_seen);
  EXPECT_EQ(app().browser().folder(), dir.string());
}

TEST_F(Keys, EveryKeyOfTheTableIsBoundAndEndsTheEvent) {
  const std::vector<std::string> table = {
      "<space>",        "<KeyPress-k>",  "<KeyPress-j>", "<KeyPress-l>", "<Left>",          "<Right>",
      "<Shift-Left>",   "<Shift-Right>", "<Up>",         "<Down>",       "<Home>",          "<End>",
      "<Prior>",        "<Next>",        "<KeyPress-f>", "<Control-Shift-F>",
      "<Escape>",       "<Control-o>",   "<Control-i>",  "<Control-I>",  "<Control-k>",     "<Control-K>",
      "<Control-b>",    "<Control-B>",   "<Control-r>",  "<Control-R>",  "<Control-Up>",    "<Control-Shift-Up>",
      "<Control-Down>", "<Control-e>",   "<Control-E>",  "<Control-d>",  "<Control-D>",     "<KeyPress-0>",
      "<KeyPress-1>",   "<KeyPress-2>",  "<KeyPress-c>", "<Control-w>",  "<Control-W>",  "<Control-s>",     "<Control-S>",
      "<Control-Shift-C>", "<KeyPress-s>", "<KeyPress-S>", "<Control-comma>", "<Control-q>"};
  EXPECT_EQ(vistrel::MenuKeysTestView::bound(app().menu_keys()), table);
  // The quick guide's key list is made from the same table.
  std::vector<std::string> documented;
  for (const auto& z : vistrel::KEYS) documented.emplace_back(z.sequence);
  EXPECT_EQ(vistrel::MenuKeysTestView::bound(app().menu_keys()), documented);
  // Without a clip these keys change nothing but count as activity.
  for (const char* k : {"<KeyPress-f>", "<Escape>", "<Control-i>", "<KeyPress-1>", "<Control-w>"}) {
    // Setting the time of the last activity to zero makes the check independent of earlier keys: a
    // value above zero can come only from after this point.
    FullScreenTestView::set_last_move(app().full_screen(), 0.0);
    key(k);
    EXPECT_GT(FullScreenTestView::last_move(app().full_screen()), 0.0) << k;
  }
  EXPECT_FALSE(app().shutting_down());
  // Quitting comes last, since the application is shutting down afterwards and could not serve
  // further keys.
  key("<Control-q>");
  EXPECT_TRUE(app().shutting_down());
}

TEST_F(Keys, MenuBarHasItsFiveMenusWithControlAccelerators) {
  const std::string bar = vistrel::MenuKeysTestView::menubar(app().menu_keys()).path;
  ASSERT_EQ(ip().call(".", "cget", "-menu"), bar);
  std::vector<std::string> titles;
  // Tk's "index end" returns the last entry's index, not the count, so the loop includes it: five
  // menus give 4.
  const int last = static_cast<int>(ip().call_int(bar, "index", "end"));
  for (int i = 0; i <= last; ++i) titles.push_back(ip().call(bar, "entrycget", i, "-label"));
  EXPECT_EQ(titles, (std::vector<std::string>{"Vistrel", "File", "Clip", "View", "Help"}));

  struct Item {
    const char* menu;
    const char* label;
    const char* accel;
    bool enabled;
  };
  // These states hold before a folder is entered, so the clip entries are expected to be disabled.
  // The labels must match the menu's text including the ellipsis character, because the entries
  // are looked up by label.
  const Item items[] = {
      {"vistrel", "Quit", "Ctrl+Q", true},
      {"vistrel", "About Vistrel\u2026", "", true},
      {"vistrel", "Settings\u2026", "Ctrl+,", true},
      {"vistrel", "Licence Agreement\u2026", "", true},
      {"file", "Volumes", "Ctrl+Shift+Up", true},
      {"file", "Choose folder\u2026", "Ctrl+O", true},
      {"file", "Open render folder", "", true},
      // The window starts on the volumes view without a clip.
      {"clip", "Next clip", "Down", false},
      {"clip", "Convert to ProRes\u2026", "Ctrl+E", false},
      {"clip", "Information\u2026", "Ctrl+I", false},
      {"clip", "Sound settings (balance)\u2026", "Ctrl+B", false},
      {"clip", "Check card\u2026", "Ctrl+K", false},
      {"help", "Vistrel Quickguide\u2026", "", true},
      {"view", "Full screen", "Ctrl+Shift+F", true},
      {"view", "Monitor in its own window", "", true},
      {"view", "Reset floating controls", "Ctrl+R", true},
      {"help", "Check for Updates\u2026", "", true},
      {"help", "About these tools\u2026", "", true},
      {"help", "Close tools page", "", false},
      {"help", "Open the shop\u2026", "", true},
  };
  for (const auto& it : items) {
    SCOPED_TRACE(it.label);
    const std::string m = bar + "." + it.menu;
    const std::string idx = ip().call(m, "index", it.label);
    ASSERT_NE(idx, "none");
    EXPECT_EQ(ip().call(m, "entrycget", idx, "-accelerator"), it.accel);
    EXPECT_EQ(ip().call(m, "entrycget", idx, "-state"), it.enabled ? "normal" : "disabled");
  }
  // The menu's "Next clip" runs the browser's command.
  folder_with_clips();
  // Tk ignores invoke on a disabled entry. Reaching index 1 therefore also shows that the entry,
  // disabled above, became enabled on entering the folder, without the menu being posted.
  ip().call(bar + ".clip", "invoke", "Next clip");
  EXPECT_EQ(app().browser().index(), 1);
}

// MPEG-2 in MXF with motion, flagged top field first; `woven` makes real fields,
// otherwise each frame is progressive content under the interlace flag (PsF).
fs::path flagged_interlaced_clip(bool woven) {
  // The blur keeps fine detail from looking like combing to the measurement.
  std::string vf = woven ? "tinterlace=mode=interleave_top,setfield=tff" : "boxblur=3,setfield=tff";
  return vistrel_test::make_fixture(
      woven ? "pv_keys_tff.mxf" : "pv_keys_psf_blurred.mxf",
      {"-f", "lavfi", "-i", woven ? "testsrc2=size=352x288:rate=50" : "testsrc2=size=352x288:rate=25", "-t", "4", "-vf",
       vf, "-c:v", "mpeg2video", "-q:v", "2", "-flags", "+ilme+ildct", "-top", "1"});
}

TEST_F(Keys, MenusGreyOutWhatCannotBeDoneNow) {
  const std::string bar = vistrel::MenuKeysTestView::menubar(app().menu_keys()).path;
  // A menu is read as a user meets it: posted (which runs its post command), then closed.
  auto enabled = [&](const std::string& menu, const std::string& label) {
    const std::string m = bar + "." + menu;
    ip().call(m, "post", 0, 0);
    const std::string state = ip().call(m, "entrycget", ip().call(m, "index", label), "-state");
    ip().call(m, "unpost");
    return state == "normal";
  };
  const std::pair<const char*, const char*> entries[] = {
      {"clip", "Previous clip"},
      {"clip", "Next clip"},
      {"clip", "Information\u2026"},
      {"clip", "Check card\u2026"},
      {"clip", "Check card deeply\u2026"},
      {"clip", "Sound settings (balance)\u2026"},
      {"clip", "Convert to ProRes\u2026"},
      {"clip", "Render deinterlaced (50p)\u2026"},
      {"view", "Field view (when paused)"},
      {"help", "Close tools page"},
  };
  dir_ = vistrel_test::temp_dir("pv-menus");
  const auto progressive = coded_clip("25", 50);
  for (const char* n : {"a.mp4", "b.mp4"}) fs::create_hard_link(progressive, dir_ / n);
  // The names fix the places in the browser's list: the stages below select the woven clip as
  // index 2 and the progressive one as index 3, the last.
  fs::create_hard_link(flagged_interlaced_clip(true), dir_ / "c.mxf");
  fs::create_hard_link(flagged_interlaced_clip(false), dir_ / "d_psf.mxf");
  // The path is compared as well as the loading state, because the previous clip's project may
  // still be there when the wait begins. A failed ASSERT in here leaves the lambda, not the test.
  auto select = [&](int i) {
    app().browser().select_clip(i);
    ASSERT_TRUE(pump_until(
        [&] {
          return !app().player_view().loading() && app().player_view().project() &&
                 fs::path(app().player_view().project()->media_path) == fs::path(app().browser().clips()[i]);
        },
        30s));
  };
  struct Stage {
    const char* what;
    std::function<void()> go;
    std::vector<bool> expected;  // per entry above, in its order
  };
  // The stages build on each other and must run in this order. Deinterlacing and the field view
  // follow the flag while nothing is measured, and a measured verdict then overrides it: both are
  // off for H.264, on for the woven clip and off again for the last one. Previous and next clip go
  // off at the ends of the list.
  const Stage stages[] = {
      {"volumes view, no clip", [] {}, {false, false, false, false, false, false, false, false, false, false}},
      {"folder entered, first clip (progressive H.264)",
       [&] {
         app().browser().enter_folder(dir_.string());
         ASSERT_TRUE(pump_until(
             [&] { return app().player_view().project().has_value() && !app().player_view().loading(); }, 30s));
       },
       {false, true, true, true, true, true, true, false, false, false}},
      {"flagged interlaced, not measured",
       [&] { select(2); },
       {true, true, true, true, true, true, true, true, true, false}},
      {"last clip, flagged interlaced but measured progressive",
       [&] {
         select(3);
         const std::string clip = fs::absolute(app().browser().clips()[3]).string();
         auto& measured = app().field_measurements();
         ASSERT_TRUE(measured.measure(clip, app().context().tool_path("ffmpeg")));
         // The measurement runs in the background, so its state is polled while events are
         // handled. Done does not by itself promise a result, hence the check for a value before
         // the verdict is read.
         ASSERT_TRUE(pump_until([&] { return measured.stand(clip) == vistrel::FieldMeasurements::Stand::Done; }, 60s));
         ASSERT_TRUE(measured.result(clip).has_value());
         ASSERT_EQ(measured.result(clip)->verdict, "progressive");
       },
       {true, false, true, true, true, true, true, false, false, false}},
  };
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.what);
    stage.go();
    for (std::size_t i = 0; i < std::size(entries); ++i)
      EXPECT_EQ(enabled(entries[i].first, entries[i].second), stage.expected[i]) << entries[i].second;
  }
}

TEST_F(Keys, SettingsOpenFromTheApplicationMenuAndItsKey) {
  const std::function<void()> ways[] = {
      [&] {
        ip().call(vistrel::MenuKeysTestView::menubar(app().menu_keys()).path + ".vistrel", "invoke", "Settings\u2026");
      },
      [&] { key("<Control-comma>"); },
  };
  for (const auto& open : ways) {
    // The dialog pointer may be null before the first opening, so it is tested before open(). On
    // the second pass this check also proves that the first window is gone, otherwise the key
    // could seem to work just because the dialog was still there.
    ASSERT_FALSE(DialogsTestView::settings(app().dialogs()) && DialogsTestView::settings(app().dialogs())->open());
    open();
    vistrel::SettingsDialog* d = DialogsTestView::settings(app().dialogs());
    ASSERT_TRUE(d && d->open());
    // The window is destroyed through Tk, and the short pump lets the application handle that
    // before the next way is tried.
    ip().call("destroy", SettingsDialogTestView::window(*d).path);
    pump(50ms);
  }
}

TEST_F(Keys, TheFolderChooserWearsTheDarkPalette) {
  const std::string w = ".__tk_choosedir";
  std::string background, list, button;
  bool seen = false;
  // The chooser runs its own loop: it is read and cancelled from a timer inside it.
  std::function<void()> look_up = [&] {
    if (!ip().exists(w) || ip().call_int("winfo", "viewable", w) != 1) {
      ip().after(50, look_up);
      return;
    }
    seen = true;
    // A widget path unknown to Tk raises an error. Catching it here turns it into a test failure
    // and still reaches the cancel call below, without which the dialog would stay open and the
    // key call would not return.
    try {
      background = ip().call(w, "cget", "-background");
      list = ip().call(w + ".contents.icons.cHull.canvas", "cget", "-background");
      button = ip().call("ttk::style", "lookup", "TButton", "-foreground");
    } catch (const tk::Error& e) {
      ADD_FAILURE() << e.what();
    }
    ip().call("::tk::dialog::file::CancelCmd", w);
  };
  ip().after(50, look_up);
  key("<Control-o>");
  ASSERT_TRUE(seen);
  EXPECT_EQ(background, std::string(vistrel::PANEL));
  EXPECT_EQ(list, std::string(vistrel::TROUGH));
  EXPECT_EQ(button, std::string(vistrel::TXT));
}

// The widest shortcut keeps a margin to the menu's right edge (Tk draws the
// accelerator column flush with the menu's inner edge).
TEST_F(Keys, ShortcutsKeepRoomToTheMenusRightEdge) {
  const std::string m = vistrel::MenuKeysTestView::menubar(app().menu_keys()).path + ".file";
  ip().call(m, "post", 20, 20);
  ASSERT_TRUE(pump_until([&] { return ip().call_int("winfo", "viewable", m) == 1; }));
  // A viewable window may not be painted yet. Handling the idle tasks and pumping briefly gives
  // the entries time to be drawn before the screen is read.
  ip().call("update", "idletasks");
  pump(100ms);
  const int x = static_cast<int>(ip().call_int("winfo", "rootx", m)),
            y = static_cast<int>(ip().call_int("winfo", "rooty", m));
  const int w = static_cast<int>(ip().call_int("winfo", "width", m)),
            h = static_cast<int>(ip().call_int("winfo", "height", m));
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  // The picture is taken from the root window, so it shows what is really on the screen, with the
  // menu's root coordinates as its origin. The rectangle must lie wholly on the screen, or the X
  // server refuses the request.
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, w, h, AllPlanes, ZPixmap);
  ASSERT_TRUE(img);
  // The rightmost column that holds any text (light pixels on the dark panel).
  int rightmost = -1;
  for (int col = 0; col < w; ++col)
    for (int row = 0; row < h; ++row) {
      const unsigned long p = XGetPixel(img, col, row);
      // All three channels must exceed 120, so a strong colour on its own does not count as text:
      // 0xE0E0E0 passes, 0x2060F0 fails on red. The shifts assume pixels laid out as 0xRRGGBB.
      if (((p >> 16) & 0xff) > 120 && ((p >> 8) & 0xff) > 120 && (p & 0xff) > 120) rightmost = std::max(rightmost, col);
    }
  XDestroyImage(img);
  XCloseDisplay(dpy);
  // The menu is closed before the checks, so a failing one does not leave it posted.
  ip().call(m, "unpost");
  ASSERT_GE(rightmost, 0) << "no text found in the menu";
  // Columns count from zero, so a menu 200 pixels wide ends at column 199. Text up to column 191
  // leaves 8 free columns and passes, while column 192 leaves 7 and fails.
  EXPECT_GE(w - 1 - rightmost, 8) << "menu " << w << " px wide, text up to column " << rightmost;
}

}  // namespace
}  // namespace player_view_test
