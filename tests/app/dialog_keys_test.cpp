// Keys typed into a dialog stay in that dialog: no letter, digit, space or arrow
// typed into a text field, a stock file dialog or a message box reaches the
// player's shortcuts, while the same keys still work in the main window. Escape
// closes a dialog as its Cancel does, Return presses its default button.
#include <functional>
#include <optional>

#include "tests/app/player_view_support.h"
#include "vistrel/card_check/card_check.h"
#include "vistrel/dialogs/dialogs.h"
#include "vistrel/dialogs/info_dialog.h"
#include "vistrel/dialogs/about_dialog.h"
#include "vistrel/dialogs/settings_dialog.h"
#include "tests/app/test_views/full_screen_test_view.h"
#include "tests/app/test_views/dialogs_test_view.h"
#include "tests/app/test_views/settings_dialog_test_view.h"
#include "tests/app/test_views/info_dialog_test_view.h"
#include "tests/app/test_views/about_dialog_test_view.h"
#include "tests/app/test_views/card_check_test_view.h"

using vistrel::AboutDialogTestView;
using vistrel::CardCheckTestView;
using vistrel::DialogsTestView;
using vistrel::FullScreenTestView;
using vistrel::InfoDialogTestView;
using vistrel::SettingsDialogTestView;

namespace player_view_test {
namespace {

// What the player's keys would change: any of these moving means a key leaked.
struct PlayerState {
  double rate = 0.0;
  std::optional<int> index;
  bool full_screen = false;
  double last_move = 0.0;  // every player key counts as activity
  bool operator==(const PlayerState&) const = default;
};

// The keys a user types into a path or a size: letters that are shortcuts (f, j, k,
// l), digits that switch the field view, a space, and the arrows.
constexpr const char* TYPED = "xl fjk 012";
const std::vector<std::string> ARROWS = {"Down", "Up", "Left", "Right"};

class DialogKeys : public PlayerViewApp {
 protected:
  void SetUp() override {
    PlayerViewApp::SetUp();
    if (HasFatalFailure()) return;
    dir_ = vistrel_test::temp_dir("dialog-keys");
    const auto clip = coded_clip("25", 60);
    for (const char* n : {"a.mp4", "b.mp4", "c.mp4"}) fs::create_hard_link(clip, dir_ / n);
    app().browser().enter_folder(dir_.string());
    ASSERT_TRUE(pump_until([&] { return app().player_view().player()->is_open(); }, 30s));
    app().player_view().player()->wait_settled(20s);
  }
  void TearDown() override {
    PlayerViewApp::TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  PlayerState state() {
    return {app().player_view().player()->rate(), app().browser().index(), app().full_screen().floats_open(),
            FullScreenTestView::last_move(app().full_screen())};
  }

  // Types `text` and the arrows into `widget` with the keyboard focus on it, each
  // key as a key press Tk takes from the X server.
  void type_into(const std::string& widget) {
    // Tk sends a key to the window it knows to have the focus: wait until it knows.
    ip().call("focus", "-force", widget);
    EXPECT_TRUE(pump_until([&] { return ip().call("focus") == widget; }, 10s)) << "no focus on " << widget;
    for (const char* p = TYPED; *p; ++p) {
      const std::string keysym = *p == ' ' ? std::string("space") : std::string(1, *p);
      ip().call("event", "generate", widget, "<KeyPress>", "-keysym", keysym, "-when", "now");
    }
    for (const auto& a : ARROWS) ip().call("event", "generate", widget, "<KeyPress>", "-keysym", a, "-when", "now");
  }

  // Runs `inside` from the event loop of a modal dialog that `open` starts and that
  // appears as the window `top` names; `inside` must close the dialog.
  void inside_modal(const std::function<std::string()>& top, const std::function<void()>& open,
                    const std::function<void()>& inside) {
    bool ran = false;
    std::function<void()> look = [&] {
      const std::string path = top();
      // Ready once it is shown and has put the focus inside itself.
      if (!ip().exists(path) || ip().call_int("winfo", "ismapped", path) != 1 ||
          ip().call("focus").rfind(path, 0) != 0) {
        ip().after(50, look);
        return;
      }
      ran = true;
      inside();
    };
    ip().after(50, look);
    open();
    EXPECT_TRUE(ran) << top() << " never appeared";
  }

  fs::path dir_;
};

TEST_F(DialogKeys, MainWindowStillTakesThePlayerKeys) {
  FullScreenTestView::set_last_move(app().full_screen(), 0.0);
  key("<KeyPress-l>");
  EXPECT_DOUBLE_EQ(app().player_view().player()->rate(), 1.0);
  EXPECT_GT(FullScreenTestView::last_move(app().full_screen()), 0.0);
  key("<KeyPress-k>");
  key("<Down>");
  EXPECT_EQ(app().browser().index(), 1);
}

TEST_F(DialogKeys, TextFieldsOfTheSettingsKeepTheirKeys) {
  app().dialogs().open_settings();
  auto* s = DialogsTestView::settings(app().dialogs());
  ASSERT_TRUE(s && SettingsDialogTestView::window(*s).exists());
  for (const tk::Widget* field : {&SettingsDialogTestView::size(*s), &SettingsDialogTestView::folder(*s)}) {
    SCOPED_TRACE(field->path);
    SettingsDialogTestView::set_entry(*s, *field, "");
    FullScreenTestView::set_last_move(app().full_screen(), 0.0);
    const PlayerState before = state();
    type_into(field->path);
    pump(100ms);
    EXPECT_EQ(state(), before) << "a key typed into the field reached the player";
    if (field == &SettingsDialogTestView::folder(*s)) {
      EXPECT_NE(SettingsDialogTestView::entry(*s, *field).find("xl fjk 012"), std::string::npos)
          << "the field got: " << SettingsDialogTestView::entry(*s, *field);
    }
  }
}

TEST_F(DialogKeys, StockDialogsAndMessageBoxesKeepTheirKeys) {
  struct Case {
    const char* name;
    std::function<std::string()> top;  // the stock dialog's window (named after its parent)
    std::function<void()> open;        // opens it the way the program does
    std::function<void(const std::string&)> cancel;
    bool has_entry;
  };
  auto file_cancel = [this](const std::string& top) { ip().call("::tk::dialog::file::CancelCmd", top); };
  const Case cases[] = {
      {"folder dialog (Ctrl+O)", [] { return std::string(".__tk_choosedir"); },
       [this] { app().browser().pick_folder(); }, file_cancel, true},
      {"folder dialog of the settings",
       [this] {
         return SettingsDialogTestView::window(*DialogsTestView::settings(app().dialogs())).path + ".__tk_choosedir";
       },
       [this] {
         app().dialogs().open_settings();
         SettingsDialogTestView::choose_folder(*DialogsTestView::settings(app().dialogs()));
       },
       file_cancel, true},
      {"save dialog of the card check",
       [this] { return CardCheckTestView::report_window(app().card_check()).path + ".__tk_filedialog"; },
       [this] {
         app().card_check().check();
         ASSERT_TRUE(pump_until(
             [&] {
               const tk::Widget& w = CardCheckTestView::report_window(app().card_check());
               return !CardCheckTestView::running(app().card_check()) && w.exists() &&
                      ip().call_int("winfo", "viewable", w.path) == 1;
             },
             60s));
         // The export's own save dialog, with the report as its parent.
         ip().call("tk_getSaveFile", "-parent", CardCheckTestView::report_window(app().card_check()).path, "-title",
                   "Export", "-initialfile", "check.csv", "-defaultextension", ".csv", "-filetypes",
                   "{{CSV table} {.csv}}");
       },
       file_cancel, true},
      {"message box", [] { return std::string(".__tk__messagebox"); },
       [this] { ip().call("tk_messageBox", "-parent", ".", "-message", "A question", "-type", "okcancel"); },
       [this](const std::string& top) { ip().call(top + ".cancel", "invoke"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PlayerState> before, after;
    std::string typed;
    std::string top;
    inside_modal([&] { return top = c.top(); }, c.open,
                 [&] {
                   // The dialog opens with the focus where a user would type.
                   const std::string field = c.has_entry ? ip().call("focus") : top;
                   if (c.has_entry) {
                     EXPECT_EQ(ip().call("winfo", "class", field), "TEntry") << field;
                   }
                   if (c.has_entry) ip().call(field, "delete", 0, "end");
                   FullScreenTestView::set_last_move(app().full_screen(), 0.0);
                   before = state();
                   type_into(field);
                   ip().call("update");
                   after = state();
                   if (c.has_entry) typed = ip().call(field, "get");
                   c.cancel(top);
                 });
    ASSERT_TRUE(before && after);
    EXPECT_EQ(*after, *before) << "a key typed into the dialog reached the player";
    if (c.has_entry) {
      EXPECT_NE(typed.find("xl fjk 012"), std::string::npos) << "the field got: " << typed;
    }
    if (DialogsTestView::settings(app().dialogs()))
      SettingsDialogTestView::close(*DialogsTestView::settings(app().dialogs()));
    if (CardCheckTestView::report_window(app().card_check()).exists()) app().card_check().close();
  }
}

TEST_F(DialogKeys, DialogsWithoutTextFieldsKeepTheirKeysToo) {
  struct Case {
    const char* name;
    std::function<tk::Widget()> open;
  };
  const Case cases[] = {
      {"clip information",
       [this] {
         app().dialogs().open_info();
         return DialogsTestView::info(app().dialogs())
                    ? InfoDialogTestView::window(*DialogsTestView::info(app().dialogs()))
                    : tk::Widget{};
       }},
      {"about",
       [this] {
         app().dialogs().open_about();
         return DialogsTestView::about(app().dialogs())
                    ? AboutDialogTestView::window(*DialogsTestView::about(app().dialogs()))
                    : tk::Widget{};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tk::Widget w = c.open();
    ASSERT_TRUE(w.exists());
    FullScreenTestView::set_last_move(app().full_screen(), 0.0);
    const PlayerState before = state();
    type_into(w.path);
    pump(100ms);
    EXPECT_EQ(state(), before);
    // Escape closes it as its close box does.
    ip().call("focus", "-force", w.path);
    ip().call("event", "generate", w.path, "<KeyPress>", "-keysym", "Escape", "-when", "now");
    pump(100ms);
    EXPECT_FALSE(w.exists()) << "Escape left the dialog open";
  }
}

}  // namespace
}  // namespace player_view_test
