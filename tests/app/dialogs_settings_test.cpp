// The settings window: every control applies at once to the running window and to
// prefs.json (read again after a restart), the size rules with their warning, the
// render folder's entry and "Open", and the system's sound settings.
#include "tests/app/dialogs_support.h"

namespace dialogs_test {
namespace {

class Settings : public DialogApp {
 protected:
  vistrel::SettingsDialog& open() {
    dialogs().open_settings();
    vistrel::SettingsDialog* d = dialogs().settings();
    EXPECT_TRUE(d);
    pump(50ms);
    return *d;
  }
  // A folder with two clips, one of them on a P2 card named by the camera.
  fs::path p2_card() {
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
  ASSERT_EQ(app().browser().rows().size(), 1u);
  ASSERT_EQ(vistrel::ClipRowTestView::name(*app().browser().rows()[0]), "PX6027");
  ASSERT_TRUE(app().browser().rows()[0]->hat_holder());
  const fs::path render = scratch("render") / "kept";

  vistrel::SettingsDialog& d = open();
  // The dialog starts on the stored values.
  EXPECT_EQ(d.entry(d.size()), "26");
  EXPECT_EQ(d.colour().get(), "amber");
  EXPECT_EQ(d.hide().get(), "3 s");
  EXPECT_EQ(text_of(d.alpha_value()), "86 %");
  EXPECT_EQ(d.entry(d.folder()), app().routes().preview_folder());

  struct Fall {
    const char* was;
    std::function<void()> tun;    // as the user would
    std::function<void()> check;  // the running window follows
  };
  auto& full = app().full_screen();
  const Fall cases[] = {
      {"timecode hidden in full screen", [&] { d.show_tc().toggle(); }, [&] { EXPECT_FALSE(full.settings().show_tc); }},
      {"timecode size",
       [&] {
         d.set_entry(d.size(), "60");
         d._save();
       },
       [&] {
         EXPECT_EQ(full.settings().tc_size, 60);
         EXPECT_EQ(text_of(d.hint()), "shown smaller here \u2014 60 pt on screen");
         EXPECT_EQ(d.preview().call("itemcget", "tc", "-font"), vistrel::menlo(44, true));
       }},
      {"timecode colour", [&] { d.colour().choose("red"); },
       [&] {
         EXPECT_EQ(full.settings().tc_color, "red");
         EXPECT_EQ(d.preview().call("itemcget", "tc", "-fill"), "#FF8A80");
       }},
      {"hide delay", [&] { d.hide().choose("1.5 s"); }, [&] { EXPECT_EQ(full.settings().hide_after, 1.5); }},
      {"hide the timecode as well", [&] { d.hide_tc().toggle(); }, [&] { EXPECT_TRUE(full.settings().hide_tc); }},
      {"see-through at its lowest",
       [&] {
         d.alpha().set(0.35);
         d._save();
       },
       [&] {
         EXPECT_EQ(full.settings().alpha, 0.35);
         EXPECT_EQ(text_of(d.alpha_value()), "35 %");
         EXPECT_EQ(d.preview().call("itemcget", "kasten", "-fill"), vistrel::mix(vistrel::PANEL, {16, 16, 18}, 0.35));
       }},
      {"thumbnails off", [&] { d.thumbs().toggle(); },
       [&] { EXPECT_FALSE(app().browser().rows().at(0)->hat_holder()); }},
      {"P2 names off", [&] { d.p2_names().toggle(); },
       [&] { EXPECT_EQ(vistrel::ClipRowTestView::name(*app().browser().rows().at(0)), "0001AB.MXF"); }},
      {"render folder",
       [&] {
         d.set_entry(d.folder(), "  " + render.string() + "  ");
         d._save();
       },
       [&] {
         EXPECT_EQ(app().routes().preview_folder(), render.string());
         EXPECT_EQ(d.entry(d.folder()), render.string());
       }},
  };
  for (const auto& f : cases) {
    SCOPED_TRACE(f.was);
    f.tun();
    pump(20ms);
    f.check();
  }
  // Each change was saved at once, in the file's own normalised form.
  const vistrel::Prefs p = saved();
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
  d.done_button().invoke();
  pump(20ms);
  EXPECT_FALSE(dialogs().settings());
  restart();
  const vistrel::FsSettings expected{false, 60, "red", 1.5, true, 0.35};
  EXPECT_EQ(app().full_screen().settings(), expected);
  EXPECT_EQ(app().routes().preview_folder(), render.string());
  vistrel::SettingsDialog& d2 = open();
  EXPECT_FALSE(d2.show_tc().get());
  EXPECT_EQ(d2.entry(d2.size()), "60");
  EXPECT_EQ(d2.colour().get(), "red");
  EXPECT_EQ(d2.hide().get(), "1.5 s");
  EXPECT_TRUE(d2.hide_tc().get());
  EXPECT_EQ(text_of(d2.alpha_value()), "35 %");
  EXPECT_FALSE(d2.thumbs().get());
  EXPECT_FALSE(d2.p2_names().get());
  EXPECT_EQ(d2.entry(d2.folder()), render.string());
}

TEST_F(Settings, SizesOutsideTheRangeAreLimitedWithAWarning) {
  start_and_wait();
  vistrel::SettingsDialog& d = open();
  struct Fall {
    const char* typed;
    int so_far;
    int value;
    bool warning;
  };
  const Fall cases[] = {
      {"200", 26, 144, true},    {"8", 26, 12, true},    {"abc", 40, 40, false}, {"", 40, 26, false},
      {" 30.9 ", 26, 30, false}, {"1e9", 26, 144, true}, {"-5", 26, 12, true},   {"inf", 50, 50, false},
  };
  for (const auto& f : cases) {
    SCOPED_TRACE(f.typed);
    // The previous size, set as the user would.
    d.set_entry(d.size(), std::to_string(f.so_far));
    d._save();
    app().context().say("");
    d.set_entry(d.size(), f.typed);
    // Return in the entry applies it.
    ip().call("focus", "-force", d.size().path);
    ASSERT_TRUE(pump_until([&] { return ip().call("focus") == d.size().path; }, 5s));
    ip().call("event", "generate", d.size().path, "<KeyPress-Return>", "-when", "now");
    pump(20ms);
    EXPECT_EQ(d.entry(d.size()), std::to_string(f.value));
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
  d.set_entry(d.size(), "200");
  d._save();
  EXPECT_EQ(d.preview().call("itemcget", "tc", "-font"), vistrel::menlo(44, true));
  EXPECT_EQ(text_of(d.hint()), "shown smaller here \u2014 144 pt on screen");
  d.set_entry(d.size(), "44");
  d._save();
  EXPECT_EQ(text_of(d.hint()), "");
  // A size typed without Return is applied when the window closes.
  d.set_entry(d.size(), "33");
  d._close();
  EXPECT_EQ(saved()["fs_tc_size"], 33);
}

TEST_F(Settings, TheListIsRefilledOnlyForThumbnailsAndNamesTheFloatsOnlyForSizeAndColour) {
  start_and_wait();
  const fs::path folder = scratch("zwei");
  fs::copy_file(plain_clip(), folder / "a.mp4");
  fs::copy_file(plain_clip(), folder / "b.mp4");
  app().browser().enter_folder(folder.string());
  vistrel::SettingsDialog& d = open();
  const auto row = app().browser().rows().at(0);
  const int fresh = app().full_screen().neuaufbauten();
  d.colour().choose("green");
  d.hide().choose("never");
  EXPECT_EQ(app().browser().rows().at(0), row) << "a colour change keeps the rows";
  EXPECT_EQ(app().full_screen().neuaufbauten(), fresh + 1) << "the floats are made again for the new colour";
  EXPECT_EQ(saved()["fs_hide_after"], 0.0);
  // The see-through 0.86 lies between the slider's steps: opening and saving keep
  // it; once moved, the slider counts, also back to where it started.
  EXPECT_EQ(saved()["fs_alpha"], 0.86);
  const double start = d.alpha().get();
  d.alpha().set(0.9);
  d._save();
  EXPECT_EQ(saved()["fs_alpha"], 0.9);
  d.alpha().set(start);
  d._save();
  EXPECT_EQ(saved()["fs_alpha"], vistrel::to_hundredths(start));
  d.thumbs().toggle();
  EXPECT_NE(app().browser().rows().at(0), row) << "the rows are made again without thumbnails";
  EXPECT_FALSE(app().browser().rows().at(0)->hat_holder());
  EXPECT_EQ(app().full_screen().neuaufbauten(), fresh + 1);
  d.thumbs().toggle();
  EXPECT_TRUE(app().browser().rows().at(0)->hat_holder()) << "and with them again";
  EXPECT_EQ(saved()["show_thumbs"], true);
  // Typing in an entry is text: a "k" or a "1" is not a key of the player.
  ip().call("focus", "-force", d.folder().path);
  ASSERT_TRUE(pump_until([&] { return ip().call("focus") == d.folder().path; }, 5s));
  const double before = app().full_screen().last_move();
  ip().call("event", "generate", d.folder().path, "<KeyPress-k>", "-when", "now");
  pump(20ms);
  EXPECT_EQ(app().full_screen().last_move(), before) << "the window's keys did not run";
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
  d.set_entry(d.folder(), "   ");
  d._save();
  EXPECT_EQ(saved()["preview_dir"], "");
  EXPECT_EQ(d.entry(d.folder()), standard);
  d.show_tc().toggle();
  EXPECT_EQ(saved()["preview_dir"], "") << "the default folder is not pinned by a later save";

  // "Open" makes the folder and hands it to xdg-open as its one argument.
  const fs::path fresh = scratch("render") / "new folder $x;[y]";
  d.set_entry(d.folder(), fresh.string());
  d._open_folder();
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_EQ(recorded(recording, 2), (std::vector<std::string>{"xdg-open", fresh.string()}));

  // A folder that cannot be made is reported, and nothing is opened.
  const fs::path file = scratch("file") / "plain";
  vistrel_test::write_file(file, "x");
  d.set_entry(d.folder(), (file / "sub").string());
  d._open_folder();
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
  d.set_entry(d.folder(), lang.string());
  d._save();
  ASSERT_TRUE(pump_until([&] { return viewable(d.folder().path); }));
  ip().call("update", "idletasks");
  const auto view = ip().call_list(d.folder().path, "xview");
  ASSERT_EQ(view.size(), 2u);
  EXPECT_GT(std::stod(view[0]), 0.0) << "the path's start is cut";
  EXPECT_EQ(std::stod(view[1]), 1.0) << "the path's end is in sight";
  EXPECT_EQ(d.entry(d.folder()), lang.string()) << "the entry holds the whole path";
  EXPECT_TRUE(pump_until([&] { return viewable(d.folder_cut().path); })) << "no sign of the cut";
  EXPECT_EQ(d.folder_cut().cget("-text"), "\u2026");

  ip().call("event", "generate", d.folder().path, "<Enter>", "-x", 4, "-y", 4);
  ASSERT_TRUE(pump_until([&] { return ip().exists(".tooltip.text"); }, 5s));
  EXPECT_EQ(ip().call(".tooltip.text", "cget", "-text"), lang.string());
  ip().call("event", "generate", d.folder().path, "<Leave>");

  ip().call("focus", "-force", d.folder().path);
  EXPECT_TRUE(pump_until([&] { return !viewable(d.folder_cut().path); })) << "the \u2026 covers the text being edited";
}

TEST_F(Settings, SoundSettingsTryPavucontrolThenGnome) {
  start_and_wait();
  const fs::path recording = scratch("rec") / "sound.txt";
  const fs::path bin = scratch("bin");
  // Only GNOME's panel is there: it is asked for its sound page.
  standin(bin, "gnome-control-center", recording);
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
  EXPECT_EQ(recorded(recording, 1), (std::vector<std::string>{"pavucontrol"}));
  EXPECT_EQ(status(), "Sound settings \u2014 move Balance fully left or right to hear one channel.");
  // Neither: the warning.
  fs::remove(bin / "pavucontrol");
  fs::remove(bin / "gnome-control-center");
  EXPECT_FALSE(dialogs().open_sound_settings());
  EXPECT_EQ(status(), "Could not open Sound settings.");
  EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
}

}  // namespace
}  // namespace dialogs_test
