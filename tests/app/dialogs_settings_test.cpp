// The settings window: every control applies at once to the running window and to
// prefs.json (read again after a restart), the size rules with their warning, the
// render folder's entry and "Open", and the system's sound settings.
#include "tests/app/dialogs_support.h"
#include "tests/app/test_views/full_screen_test_view.h"
#include "tests/app/test_views/dialogs_test_view.h"
#include "tests/app/test_views/settings_dialog_test_view.h"

using vistrel::DialogsTestView;
using vistrel::FullScreenTestView;
using vistrel::SettingsDialogTestView;

namespace dialogs_test {
namespace {

// Drives the settings dialog of a real App and looks for the effect of its controls in three
// places: the running window, the dialog's own texts and preview, and prefs.json as read back by
// saved(). A test calls start_and_wait() first, then open(), and works the controls through
// SettingsDialogTestView. Toggles and choices are checked straight after use, while a typed entry
// or a moved slider needs save(), Return or closing the dialog before it counts. The reference
// from open() belongs to one dialog, so after closing it or after restart() a test opens a new
// one.
class Settings : public DialogApp {
 protected:
  vistrel::SettingsDialog& open() {
    dialogs().open_settings();
    vistrel::SettingsDialog* d = DialogsTestView::settings(dialogs());
    EXPECT_TRUE(d);
    // Runs the event loop for a moment, so that pending Tk events of the new window are handled
    // before a test touches its controls.
    pump(50ms);
    return *d;
  }
  // A folder with two clips, one of them on a P2 card named by the camera.
  fs::path p2_card() {
    // The clip file and its XML share the stem 0001AB but lie in sibling folders, VIDEO and CLIP.
    // The camera's name PX6027 differs from the file name, so a row's text tells which of the two
    // was used.
    const fs::path card = scratch("p2");
    fs::create_directories(card / "CONTENTS" / "VIDEO");
    fs::copy_file(plain_clip(), card / "CONTENTS" / "VIDEO" / "0001AB.MXF");
    vistrel_test::write_file(card / "CONTENTS" / "CLIP" / "0001AB.XML",
                             "<P2Main><ClipContent><ClipName>0001AB</ClipName><ClipMetadata>"
                             "<UserClipName>PX6027</UserClipName></ClipMetadata></ClipContent></P2Main>");
    return card / "CONTENTS" / "VIDEO";
  }
};

TEST_F(Settings, EverySettingReachesTheRunningWindowAndSurvivesARestart) {
  start_and_wait();
  app().browser().enter_folder(p2_card().string());
  // One clip file gives one row; the checks that follow index the first row, so the test stops
  // here if it is absent.
  ASSERT_EQ(app().browser().rows().size(), 1u);
  ASSERT_EQ(vistrel::ClipRowTestView::name(*app().browser().rows()[0]), "PX6027");
  ASSERT_TRUE(app().browser().rows()[0]->hat_holder());
  // This folder is not created here: the setting has to be taken over as a path, whether or not
  // the folder exists yet.
  const fs::path render = scratch("render") / "kept";

  vistrel::SettingsDialog& d = open();
  // The dialog starts on the stored values.
  EXPECT_EQ(SettingsDialogTestView::entry(d, SettingsDialogTestView::size(d)), "26");
  EXPECT_EQ(SettingsDialogTestView::colour(d).get(), "amber");
  EXPECT_EQ(SettingsDialogTestView::hide(d).get(), "3 s");
  EXPECT_EQ(text_of(SettingsDialogTestView::alpha_value(d)), "86 %");
  EXPECT_EQ(SettingsDialogTestView::entry(d, SettingsDialogTestView::folder(d)), app().routes().preview_folder());

  // One control of the dialog: `was` labels a failure, `tun` operates the control and `check`
  // looks at the result after the event loop has run.
  struct Fall {
    const char* was;
    std::function<void()> tun;    // as the user would
    std::function<void()> check;  // the running window follows
  };
  auto& full = app().full_screen();
  // The cases run in this order on one dialog and are not undone, so the checks after the loop see
  // the sum of them all. The lambdas hold references to `d`, `full` and `render` and must run
  // while this dialog is open.
  const Fall cases[] = {
      {"timecode hidden in full screen", [&] { SettingsDialogTestView::show_tc(d).toggle(); },
       [&] { EXPECT_FALSE(FullScreenTestView::settings(full).show_tc); }},
      {"timecode size",
       [&] {
         SettingsDialogTestView::set_entry(d, SettingsDialogTestView::size(d), "60");
         SettingsDialogTestView::save(d);
       },
       [&] {
         EXPECT_EQ(FullScreenTestView::settings(full).tc_size, 60);
         // The preview stops growing at 44, so a size of 60 is drawn at 44 and the hint names the
         // real size.
         EXPECT_EQ(text_of(SettingsDialogTestView::hint(d)), "shown smaller here \u2014 60 pt on screen");
         EXPECT_EQ(SettingsDialogTestView::preview(d).call("itemcget", "tc", "-font"), vistrel::menlo(44, true));
       }},
      {"timecode colour", [&] { SettingsDialogTestView::colour(d).choose("red"); },
       [&] {
         // The setting keeps the colour's name, while the canvas gets the shade that belongs to
         // it.
         EXPECT_EQ(FullScreenTestView::settings(full).tc_color, "red");
         EXPECT_EQ(SettingsDialogTestView::preview(d).call("itemcget", "tc", "-fill"), "#FF8A80");
       }},
      {"hide delay", [&] { SettingsDialogTestView::hide(d).choose("1.5 s"); },
       [&] { EXPECT_EQ(FullScreenTestView::settings(full).hide_after, 1.5); }},
      {"hide the timecode as well", [&] { SettingsDialogTestView::hide_tc(d).toggle(); },
       [&] { EXPECT_TRUE(FullScreenTestView::settings(full).hide_tc); }},
      {"see-through at its lowest",
       [&] {
         // set() moves the slider; the value reaches the window with the save() after it.
         SettingsDialogTestView::alpha(d).set(0.35);
         SettingsDialogTestView::save(d);
       },
       [&] {
         EXPECT_EQ(FullScreenTestView::settings(full).alpha, 0.35);
         EXPECT_EQ(text_of(SettingsDialogTestView::alpha_value(d)), "35 %");
         // A Tk canvas item has no transparency of its own, so the expected fill is a solid
         // colour: the panel's colour mixed with a near-black at 0.35.
         EXPECT_EQ(SettingsDialogTestView::preview(d).call("itemcget", "kasten", "-fill"),
                   vistrel::mix(vistrel::PANEL, {16, 16, 18}, 0.35));
       }},
      {"thumbnails off", [&] { SettingsDialogTestView::thumbs(d).toggle(); },
       [&] { EXPECT_FALSE(app().browser().rows().at(0)->hat_holder()); }},
      {"P2 names off", [&] { SettingsDialogTestView::p2_names(d).toggle(); },
       [&] { EXPECT_EQ(vistrel::ClipRowTestView::name(*app().browser().rows().at(0)), "0001AB.MXF"); }},
      {"render folder",
       [&] {
         // The blanks around the path must vanish both from the setting and from the entry itself,
         // which shows the trimmed path after the save.
         SettingsDialogTestView::set_entry(d, SettingsDialogTestView::folder(d), "  " + render.string() + "  ");
         SettingsDialogTestView::save(d);
       },
       [&] {
         EXPECT_EQ(app().routes().preview_folder(), render.string());
         EXPECT_EQ(SettingsDialogTestView::entry(d, SettingsDialogTestView::folder(d)), render.string());
       }},
  };
  for (const auto& f : cases) {
    SCOPED_TRACE(f.was);
    f.tun();
    // Gives work that the control has put off to the event loop a chance to run before the check.
    pump(20ms);
    f.check();
  }
  // Each change was saved at once, in the file's own normalised form.
  const vistrel::Prefs p = saved();
  // The file is read while the App still runs, so the save at an orderly exit cannot be what wrote
  // these values.
  EXPECT_EQ(p["fs_show_tc"], false);
  EXPECT_EQ(p["fs_tc_size"], 60);
  EXPECT_EQ(p["fs_tc_color"], "red");
  EXPECT_EQ(p["fs_hide_after"], 1.5);
  EXPECT_EQ(p["fs_hide_tc"], true);
  EXPECT_EQ(p["fs_alpha"], 0.35);
  EXPECT_EQ(p["show_thumbs"], false);
  EXPECT_EQ(p["p2_clip_names"], false);
  EXPECT_EQ(p["preview_dir"], render.string());

  // "Done" closes; after a restart the window and a new dialog start on the saved values.
  SettingsDialogTestView::done_button(d).invoke();
  pump(20ms);
  EXPECT_FALSE(DialogsTestView::settings(dialogs()));
  // This destroys the first App. `d` and `full` refer into it and must not be used from here on;
  // what follows goes through app() again.
  restart();
  // The values are positional and match the cases above: timecode shown, its size, its colour,
  // hide delay, timecode hidden as well, see-through.
  const vistrel::FsSettings expected{false, 60, "red", 1.5, true, 0.35};
  // Checked before a dialog is opened, so the window must have taken the values from the file at
  // its start.
  EXPECT_EQ(FullScreenTestView::settings(app().full_screen()), expected);
  EXPECT_EQ(app().routes().preview_folder(), render.string());
  vistrel::SettingsDialog& d2 = open();
  EXPECT_FALSE(SettingsDialogTestView::show_tc(d2).get());
  EXPECT_EQ(SettingsDialogTestView::entry(d2, SettingsDialogTestView::size(d2)), "60");
  EXPECT_EQ(SettingsDialogTestView::colour(d2).get(), "red");
  EXPECT_EQ(SettingsDialogTestView::hide(d2).get(), "1.5 s");
  EXPECT_TRUE(SettingsDialogTestView::hide_tc(d2).get());
  EXPECT_EQ(text_of(SettingsDialogTestView::alpha_value(d2)), "35 %");
  EXPECT_FALSE(SettingsDialogTestView::thumbs(d2).get());
  EXPECT_FALSE(SettingsDialogTestView::p2_names(d2).get());
  EXPECT_EQ(SettingsDialogTestView::entry(d2, SettingsDialogTestView::folder(d2)), render.string());
}

TEST_F(Settings, SizesOutsideTheRangeAreLimitedWithAWarning) {
  start_and_wait();
  vistrel::SettingsDialog& d = open();
  // `so_far` is the size in force before `typed` is entered; `value` is what the entry, the
  // preferences in memory and the file must all hold afterwards.
  struct Fall {
    const char* typed;
    int so_far;
    int value;
    bool warning;
  };
  // Numbers are cut to 12..144 with a warning: "200" gives 144, "-5" gives 12. " 30.9 " loses its
  // blanks and its fraction and gives 30 silently. "abc" and "inf" keep the previous size, while
  // an empty entry goes back to the default 26; the previous 40 in both the "abc" and the empty
  // case tells keeping from resetting.
  const Fall cases[] = {
      {"200", 26, 144, true},    {"8", 26, 12, true},    {"abc", 40, 40, false}, {"", 40, 26, false},
      {" 30.9 ", 26, 30, false}, {"1e9", 26, 144, true}, {"-5", 26, 12, true},   {"inf", 50, 50, false},
  };
  for (const auto& f : cases) {
    SCOPED_TRACE(f.typed);
    // The previous size, set as the user would.
    SettingsDialogTestView::set_entry(d, SettingsDialogTestView::size(d), std::to_string(f.so_far));
    SettingsDialogTestView::save(d);
    // Clears the status line, so that a warning from setting up this case or from the case before
    // it cannot be taken for this one's.
    app().context().say("");
    SettingsDialogTestView::set_entry(d, SettingsDialogTestView::size(d), f.typed);
    // Return in the entry applies it.
    ip().call("focus", "-force", SettingsDialogTestView::size(d).path);
    // Tk sends key events to the widget with the focus, and the focus arrives from the X server
    // with a delay. Without this wait the Return could miss the entry.
    ASSERT_TRUE(pump_until([&] { return ip().call("focus") == SettingsDialogTestView::size(d).path; }, 5s));
    // With "-when now" the event is handled before the call returns, so the entry's binding has
    // already run.
    ip().call("event", "generate", SettingsDialogTestView::size(d).path, "<KeyPress-Return>", "-when", "now");
    pump(20ms);
    EXPECT_EQ(SettingsDialogTestView::entry(d, SettingsDialogTestView::size(d)), std::to_string(f.value));
    // The preferences in memory and the file are compared separately, so a size that is applied
    // but not saved, or the reverse, shows up.
    EXPECT_EQ(app().context().prefs().fs_tc_size, f.value);
    EXPECT_EQ(saved()["fs_tc_size"], f.value);
    if (f.warning) {
      EXPECT_EQ(status(), "Timecode size must be between 12 and 144 pt \u2014 using " + std::to_string(f.value) + ".");
      EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
    } else {
      EXPECT_EQ(status(), "");
    }
  }
  // 144 draws at 44 in the preview and says so.
  SettingsDialogTestView::set_entry(d, SettingsDialogTestView::size(d), "200");
  SettingsDialogTestView::save(d);
  EXPECT_EQ(SettingsDialogTestView::preview(d).call("itemcget", "tc", "-font"), vistrel::menlo(44, true));
  EXPECT_EQ(text_of(SettingsDialogTestView::hint(d)), "shown smaller here \u2014 144 pt on screen");
  // 44 is the boundary: the preview draws it at full size, so the hint must be empty again.
  SettingsDialogTestView::set_entry(d, SettingsDialogTestView::size(d), "44");
  SettingsDialogTestView::save(d);
  EXPECT_EQ(text_of(SettingsDialogTestView::hint(d)), "");
  // A size typed without Return is applied when the window closes.
  SettingsDialogTestView::set_entry(d, SettingsDialogTestView::size(d), "33");
  SettingsDialogTestView::close(d);
  EXPECT_EQ(saved()["fs_tc_size"], 33);
}

// Guards against needless rebuilding: rows are compared by identity and the floats by a counter,
// so a setting that triggers the wrong rebuild fails here even if the window looks the same.
TEST_F(Settings, TheListIsRefilledOnlyForThumbnailsAndNamesTheFloatsOnlyForSizeAndColour) {
  start_and_wait();
  const fs::path folder = scratch("zwei");
  fs::copy_file(plain_clip(), folder / "a.mp4");
  fs::copy_file(plain_clip(), folder / "b.mp4");
  app().browser().enter_folder(folder.string());
  vistrel::SettingsDialog& d = open();
  const auto row = app().browser().rows().at(0);
  // The count at this point is the base, since starting up may already have built the floats; the
  // later checks are relative to it.
  const int fresh = FullScreenTestView::rebuilds(app().full_screen());
  SettingsDialogTestView::colour(d).choose("green");
  SettingsDialogTestView::hide(d).choose("never");
  EXPECT_EQ(app().browser().rows().at(0), row) << "a colour change keeps the rows";
  // Two settings were changed but the count rises by one: the hide delay takes effect without new
  // floats.
  EXPECT_EQ(FullScreenTestView::rebuilds(app().full_screen()), fresh + 1)
      << "the floats are made again for the new colour";
  // "never" is stored as a delay of 0.
  EXPECT_EQ(saved()["fs_hide_after"], 0.0);
  // The see-through 0.86 lies between the slider's steps: opening and saving keep
  // it; once moved, the slider counts, also back to where it started.
  EXPECT_EQ(saved()["fs_alpha"], 0.86);
  // This is the slider's own reading, which can differ from the stored 0.86. Moving away and back
  // must therefore save this reading in hundredths and not bring 0.86 back.
  const double start = SettingsDialogTestView::alpha(d).get();
  SettingsDialogTestView::alpha(d).set(0.9);
  SettingsDialogTestView::save(d);
  EXPECT_EQ(saved()["fs_alpha"], 0.9);
  SettingsDialogTestView::alpha(d).set(start);
  SettingsDialogTestView::save(d);
  EXPECT_EQ(saved()["fs_alpha"], vistrel::to_hundredths(start));
  SettingsDialogTestView::thumbs(d).toggle();
  EXPECT_NE(app().browser().rows().at(0), row) << "the rows are made again without thumbnails";
  EXPECT_FALSE(app().browser().rows().at(0)->hat_holder());
  EXPECT_EQ(FullScreenTestView::rebuilds(app().full_screen()), fresh + 1);
  SettingsDialogTestView::thumbs(d).toggle();
  EXPECT_TRUE(app().browser().rows().at(0)->hat_holder()) << "and with them again";
  EXPECT_EQ(saved()["show_thumbs"], true);
  // Typing in an entry is text: a "k" or a "1" is not a key of the player.
  ip().call("focus", "-force", SettingsDialogTestView::folder(d).path);
  ASSERT_TRUE(pump_until([&] { return ip().call("focus") == SettingsDialogTestView::folder(d).path; }, 5s));
  // Some player keys change this value. If it stays the same after "k" in the entry, the key did
  // not reach the window's own bindings.
  const double before = FullScreenTestView::last_move(app().full_screen());
  ip().call("event", "generate", SettingsDialogTestView::folder(d).path, "<KeyPress-k>", "-when", "now");
  pump(20ms);
  EXPECT_EQ(FullScreenTestView::last_move(app().full_screen()), before) << "the window's keys did not run";
}

TEST_F(Settings, TheRenderFolderEntryTheDefaultAndOpen) {
  start_and_wait();
  const fs::path recording = scratch("rec") / "xdg-open.txt";
  const fs::path bin = scratch("bin");
  standin(bin, "xdg-open", recording);
  path_front(bin);
  vistrel::SettingsDialog& d = open();
  const std::string standard = app().routes().preview_folder();

  // Clearing the entry stores empty text and shows the default folder; the default
  // stays a default when the window saves again.
  SettingsDialogTestView::set_entry(d, SettingsDialogTestView::folder(d), "   ");
  SettingsDialogTestView::save(d);
  EXPECT_EQ(saved()["preview_dir"], "");
  EXPECT_EQ(SettingsDialogTestView::entry(d, SettingsDialogTestView::folder(d)), standard);
  // Any control saves the whole dialog, including the folder entry, which now displays the default
  // path. The file must still hold empty text, or a later change of the default would not be
  // followed.
  SettingsDialogTestView::show_tc(d).toggle();
  EXPECT_EQ(saved()["preview_dir"], "") << "the default folder is not pinned by a later save";

  // "Open" makes the folder and hands it to xdg-open as its one argument.
  const fs::path fresh = scratch("render") / "new folder $x;[y]";
  SettingsDialogTestView::set_entry(d, SettingsDialogTestView::folder(d), fresh.string());
  // The typed path is used without a save() first, so "Open" has to read the entry itself.
  SettingsDialogTestView::open_folder(d);
  EXPECT_TRUE(fs::is_directory(fresh));
  // Two lines are the program's name and one argument. A path split at its blank would leave a
  // shortened second line.
  EXPECT_EQ(recorded(recording, 2), (std::vector<std::string>{"xdg-open", fresh.string()}));

  // A folder that cannot be made is reported, and nothing is opened.
  const fs::path file = scratch("file") / "plain";
  // A plain file as the parent makes creating "sub" fail for every user, root included.
  vistrel_test::write_file(file, "x");
  SettingsDialogTestView::set_entry(d, SettingsDialogTestView::folder(d), (file / "sub").string());
  SettingsDialogTestView::open_folder(d);
  // The text after the colon is the system's own reason and may vary, so just the beginning is
  // compared.
  EXPECT_EQ(status().rfind("Cannot open the preview folder: '" + (file / "sub").string() + "': ", 0), 0u) << status();
  EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
  pump(200ms);
  EXPECT_EQ(recorded(recording, 2).size(), 2u);
}

// A render folder too long for its field shows its end behind a leading "…" and
// the whole path as a tooltip; while the field is edited the "…" steps aside.
TEST_F(Settings, ALongRenderFolderShowsItsEndAndTheWholePathAsTooltip) {
  start_and_wait();
  vistrel::SettingsDialog& d = open();
  const fs::path lang = scratch("render") / "Footage of the second unit shot in the north" /
                        "Interviews and cutaways for the long edit" / "Vistrel-Render";
  SettingsDialogTestView::set_entry(d, SettingsDialogTestView::folder(d), lang.string());
  SettingsDialogTestView::save(d);
  ASSERT_TRUE(pump_until([&] { return viewable(SettingsDialogTestView::folder(d).path); }));
  // Finishes the pending layout, since the visible part of an entry depends on its final width.
  ip().call("update", "idletasks");
  const auto view = ip().call_list(SettingsDialogTestView::folder(d).path, "xview");
  ASSERT_EQ(view.size(), 2u);
  // xview answers the visible part as two fractions of the text: a start above 0 means the left
  // side is scrolled out, an end of 1 means the last character shows.
  EXPECT_GT(std::stod(view[0]), 0.0) << "the path's start is cut";
  EXPECT_EQ(std::stod(view[1]), 1.0) << "the path's end is in sight";
  EXPECT_EQ(SettingsDialogTestView::entry(d, SettingsDialogTestView::folder(d)), lang.string())
      << "the entry holds the whole path";
  EXPECT_TRUE(pump_until([&] { return viewable(SettingsDialogTestView::folder_cut(d).path); })) << "no sign of the cut";
  EXPECT_EQ(SettingsDialogTestView::folder_cut(d).cget("-text"), "\u2026");

  // A generated <Enter> stands in for the mouse pointer; the tooltip may come up later, hence the
  // wait.
  ip().call("event", "generate", SettingsDialogTestView::folder(d).path, "<Enter>", "-x", 4, "-y", 4);
  ASSERT_TRUE(pump_until([&] { return ip().exists(".tooltip.text"); }, 5s));
  EXPECT_EQ(ip().call(".tooltip.text", "cget", "-text"), lang.string());
  ip().call("event", "generate", SettingsDialogTestView::folder(d).path, "<Leave>");

  ip().call("focus", "-force", SettingsDialogTestView::folder(d).path);
  EXPECT_TRUE(pump_until([&] { return !viewable(SettingsDialogTestView::folder_cut(d).path); }))
      << "the \u2026 covers the text being edited";
}

TEST_F(Settings, SoundSettingsTryPavucontrolThenGnome) {
  start_and_wait();
  const fs::path recording = scratch("rec") / "sound.txt";
  const fs::path bin = scratch("bin");
  // Only GNOME's panel is there: it is asked for its sound page.
  standin(bin, "gnome-control-center", recording);
  // With `bin` alone on PATH, a pavucontrol installed on the machine cannot be found and change
  // the result.
  path_front(bin, true);
  EXPECT_TRUE(dialogs().open_sound_settings());
  EXPECT_EQ(recorded(recording, 2), (std::vector<std::string>{"gnome-control-center", "sound"}));
  EXPECT_EQ(status(), "Sound settings \u2014 move Balance fully left or right to hear one channel.");
  // pavucontrol wins when it is there; Ctrl+B opens it like the menu.
  standin(bin, "pavucontrol", recording);
  fs::remove(recording);
  app().context().say("");
  ip().call("focus", "-force", ".");
  pump(20ms);
  ip().call("event", "generate", ".", "<Control-b>", "-when", "now");
  // One line is the name alone: pavucontrol is started without arguments.
  EXPECT_EQ(recorded(recording, 1), (std::vector<std::string>{"pavucontrol"}));
  EXPECT_EQ(status(), "Sound settings \u2014 move Balance fully left or right to hear one channel.");
  // Neither: the warning.
  fs::remove(bin / "pavucontrol");
  fs::remove(bin / "gnome-control-center");
  // PATH still holds nothing but the emptied `bin`, so both lookups fail and the call answers
  // false.
  EXPECT_FALSE(dialogs().open_sound_settings());
  EXPECT_EQ(status(), "Could not open Sound settings.");
  EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
}

}  // namespace
}  // namespace dialogs_test
