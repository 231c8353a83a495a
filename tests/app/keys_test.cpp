// The menu bar and every key of the key table, sent as real key events.
#include "tests/app/player_view_support.h"
#include "vistrel/player_view/key_table.h"

namespace player_view_test {
namespace {

class Keys : public PlayerViewApp {
 protected:
  // A folder with three clips and one sub-folder, entered and its first clip loaded.
  std::filesystem::path folder_with_clips() {
    dir_ = vistrel_test::temp_dir("pv-keys");
    const auto clip = coded_clip("25", 101);
    for (const char* n : {"a.mp4", "b.mp4", "c.mp4"}) std::filesystem::create_hard_link(clip, dir_ / n);
    std::filesystem::create_directories(dir_ / "sub");
    std::filesystem::create_hard_link(clip, dir_ / "sub" / "d.mp4");
    app().browser().enter_folder(dir_.string());
    EXPECT_TRUE(pump_until([&] { return app().player_view().player()->is_open(); }, 30s));
    app().player_view().player()->wait_settled(20s);
    return dir_;
  }
  void TearDown() override {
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
    double rate;        // the engine's rate afterwards
    std::int64_t frame; // the frame afterwards (-1: not checked)
  };
  const Case cases[] = {
      {"<space>", 1.0, -1},          {"<KeyPress-k>", 0.0, -1},      {"<KeyPress-l>", 1.0, -1},
      {"<KeyPress-l>", 2.0, -1},     {"<KeyPress-j>", -1.0, -1},     {"<KeyPress-k>", 0.0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sequence);
    key(c.sequence);
    EXPECT_NEAR(app().player_view().player()->rate(), c.rate, 1e-9);
  }
  app().player_view().player()->seek_frame(40);
  app().player_view().player()->wait_settled(20s);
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
  EXPECT_EQ(app().browser().folder(), vistrel::VOLUMES_WURZEL);
  app().browser().enter_folder((dir / "sub").string());
  pump(200ms);
  key("<Control-Up>");
  EXPECT_EQ(app().browser().folder(), dir.string());
  // Ctrl+O opens the folder dialog; it is cancelled from a timer inside its loop.
  bool dialog_seen = false;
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
      "<space>",        "<KeyPress-k>",   "<KeyPress-j>",      "<KeyPress-l>",  "<Left>",
      "<Right>",        "<Shift-Left>",   "<Shift-Right>",     "<Up>",          "<Down>",
      "<KeyPress-f>",   "<Control-Shift-F>", "<Escape>",       "<Control-o>",   "<Control-i>",
      "<Control-I>",    "<Control-k>",    "<Control-K>",
      "<Control-b>",    "<Control-B>",    "<Control-r>",       "<Control-R>",
      "<Control-Up>",   "<Control-Shift-Up>", "<Control-Down>", "<Control-e>",  "<Control-E>",
      "<Control-d>",    "<Control-D>",    "<KeyPress-0>",      "<KeyPress-1>",  "<KeyPress-2>",
      "<Control-w>",    "<Control-W>",    "<Control-q>"};
  EXPECT_EQ(app().player_view().bound(), table);
  // The quick guide's key list is made from the same table.
  std::vector<std::string> documented;
  for (const auto& z : vistrel::TASTEN) documented.emplace_back(z.folge);
  EXPECT_EQ(app().player_view().bound(), documented);
  // Without a clip these keys change nothing but count as activity.
  for (const char* k : {"<KeyPress-f>", "<Escape>", "<Control-i>", "<KeyPress-1>", "<Control-w>"}) {
    app().full_screen().last_move_setzen(0.0);
    key(k);
    EXPECT_GT(app().full_screen().last_move(), 0.0) << k;
  }
  EXPECT_FALSE(app().shutting_down());
  key("<Control-q>");
  EXPECT_TRUE(app().shutting_down());
}

TEST_F(Keys, MenuBarHasItsFiveMenusWithControlAccelerators) {
  const std::string bar = app().player_view().menubar().path;
  ASSERT_EQ(ip().call(".", "cget", "-menu"), bar);
  std::vector<std::string> titles;
  const int last = static_cast<int>(ip().call_int(bar, "index", "end"));
  for (int i = 0; i <= last; ++i) titles.push_back(ip().call(bar, "entrycget", i, "-label"));
  EXPECT_EQ(titles, (std::vector<std::string>{"Vistrel", "File", "Clip", "View", "Help"}));

  struct Item {
    const char* menu;
    const char* label;
    const char* accel;
    bool enabled;
  };
  const Item items[] = {
      {"vistrel", "Quit", "Ctrl+Q", true},
      {"vistrel", "About Vistrel\u2026", "", true},
      {"vistrel", "Licence Agreement\u2026", "", true},
      {"file", "Volumes", "Ctrl+Shift+Up", true},
      {"file", "Choose folder\u2026", "Ctrl+O", true},
      {"file", "Open render folder", "", true},
      {"clip", "Next clip", "Down", true},
      {"clip", "Convert to ProRes\u2026", "Ctrl+E", true},
      {"clip", "Information\u2026", "Ctrl+I", true},
      {"clip", "Sound settings (balance)\u2026", "Ctrl+B", true},
      {"clip", "Check card\u2026", "Ctrl+K", true},
      {"help", "Vistrel Quickguide\u2026", "", true},
      {"view", "Full screen", "Ctrl+Shift+F", true},
      {"view", "Monitor in its own window", "", true},
      {"view", "Reset floating controls", "Ctrl+R", true},
      {"help", "Check for Updates\u2026", "", true},
      {"help", "About these tools\u2026", "", true},
      {"help", "Close tools page", "", true},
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
  ip().call(bar + ".clip", "invoke", "Next clip");
  EXPECT_EQ(app().browser().index(), 1);
}

}  // namespace
}  // namespace player_view_test
