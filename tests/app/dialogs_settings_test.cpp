// The settings window: every control applies at once to the running window and to
// prefs.json (read again after a restart), the size rules with their warning, the
// render folder's entry and "Open", and the system's sound settings.
#include "tests/app/dialogs_support.h"

namespace dialogs_test {
namespace {

class Settings : public DialogApp {
 protected:
  vistrel::SettingsDialog& oeffnen() {
    dialogs().open_settings();
    vistrel::SettingsDialog* d = dialogs().settings();
    EXPECT_TRUE(d);
    pump(50ms);
    return *d;
  }
  // A folder with two clips, one of them on a P2 card named by the camera.
  fs::path p2_karte() {
    const fs::path karte = scratch("p2");
    fs::create_directories(karte / "CONTENTS" / "VIDEO");
    fs::copy_file(plain_clip(), karte / "CONTENTS" / "VIDEO" / "0001AB.MXF");
    vistrel_test::write_file(karte / "CONTENTS" / "CLIP" / "0001AB.XML",
                             "<P2Main><ClipContent><ClipName>0001AB</ClipName><ClipMetadata>"
                             "<UserClipName>PX6027</UserClipName></ClipMetadata></ClipContent></P2Main>");
    return karte / "CONTENTS" / "VIDEO";
  }
};

TEST_F(Settings, EverySettingReachesTheRunningWindowAndSurvivesARestart) {
  starten();
  app().browser().enter_folder(p2_karte().string());
  ASSERT_EQ(app().browser().rows().size(), 1u);
  ASSERT_EQ(app().browser().rows()[0]->name(), "PX6027");
  ASSERT_TRUE(app().browser().rows()[0]->hat_holder());
  const fs::path render = scratch("render") / "kept";

  vistrel::SettingsDialog& d = oeffnen();
  // The dialog starts on the stored values.
  EXPECT_EQ(d.eintrag(d.groesse()), "26");
  EXPECT_EQ(d.farbe().get(), "amber");
  EXPECT_EQ(d.verbergen().get(), "3 s");
  EXPECT_EQ(text_of(d.alpha_wert()), "86 %");
  EXPECT_EQ(d.eintrag(d.ordner()), app().routes().vorschau_ordner());

  struct Fall {
    const char* was;
    std::function<void()> tun;                   // as the user would
    std::function<void()> pruefen;               // the running window follows
  };
  auto& voll = app().full_screen();
  const Fall faelle[] = {
      {"timecode hidden in full screen", [&] { d.show_tc().toggle(); },
       [&] { EXPECT_FALSE(voll.einstellungen().show_tc); }},
      {"timecode size", [&] { d.eintrag_setzen(d.groesse(), "60"); d._save(); },
       [&] {
         EXPECT_EQ(voll.einstellungen().tc_size, 60);
         EXPECT_EQ(text_of(d.hinweis()), "shown smaller here \u2014 60 pt on screen");
         EXPECT_EQ(d.vorschau().call("itemcget", "tc", "-font"), vistrel::menlo(44, true));
       }},
      {"timecode colour", [&] { d.farbe().choose("red"); },
       [&] {
         EXPECT_EQ(voll.einstellungen().tc_color, "red");
         EXPECT_EQ(d.vorschau().call("itemcget", "tc", "-fill"), "#FF8A80");
       }},
      {"hide delay", [&] { d.verbergen().choose("1.5 s"); }, [&] { EXPECT_EQ(voll.einstellungen().hide_after, 1.5); }},
      {"hide the timecode as well", [&] { d.hide_tc().toggle(); }, [&] { EXPECT_TRUE(voll.einstellungen().hide_tc); }},
      {"see-through at its lowest", [&] { d.alpha().set(0.35); d._save(); },
       [&] {
         EXPECT_EQ(voll.einstellungen().alpha, 0.35);
         EXPECT_EQ(text_of(d.alpha_wert()), "35 %");
         EXPECT_EQ(d.vorschau().call("itemcget", "kasten", "-fill"),
                   vistrel::misch(vistrel::PANEL, {16, 16, 18}, 0.35));
       }},
      {"thumbnails off", [&] { d.thumbs().toggle(); },
       [&] { EXPECT_FALSE(app().browser().rows().at(0)->hat_holder()); }},
      {"P2 names off", [&] { d.p2_namen().toggle(); },
       [&] { EXPECT_EQ(app().browser().rows().at(0)->name(), "0001AB.MXF"); }},
      {"render folder", [&] { d.eintrag_setzen(d.ordner(), "  " + render.string() + "  "); d._save(); },
       [&] {
         EXPECT_EQ(app().routes().vorschau_ordner(), render.string());
         EXPECT_EQ(d.eintrag(d.ordner()), render.string());
       }},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    f.tun();
    pump(20ms);
    f.pruefen();
  }
  // Each change was saved at once, in the file's own normalised form.
  const vistrel::Prefs p = gespeichert();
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
  d.fertig_knopf().invoke();
  pump(20ms);
  EXPECT_FALSE(dialogs().settings());
  neu_starten();
  const vistrel::FsEinstellungen erwartet{false, 60, "red", 1.5, true, 0.35};
  EXPECT_EQ(app().full_screen().einstellungen(), erwartet);
  EXPECT_EQ(app().routes().vorschau_ordner(), render.string());
  vistrel::SettingsDialog& d2 = oeffnen();
  EXPECT_FALSE(d2.show_tc().get());
  EXPECT_EQ(d2.eintrag(d2.groesse()), "60");
  EXPECT_EQ(d2.farbe().get(), "red");
  EXPECT_EQ(d2.verbergen().get(), "1.5 s");
  EXPECT_TRUE(d2.hide_tc().get());
  EXPECT_EQ(text_of(d2.alpha_wert()), "35 %");
  EXPECT_FALSE(d2.thumbs().get());
  EXPECT_FALSE(d2.p2_namen().get());
  EXPECT_EQ(d2.eintrag(d2.ordner()), render.string());
}

TEST_F(Settings, SizesOutsideTheRangeAreLimitedWithAWarning) {
  starten();
  vistrel::SettingsDialog& d = oeffnen();
  struct Fall {
    const char* getippt;
    int bisher;
    int wert;
    bool warnung;
  };
  const Fall faelle[] = {
      {"200", 26, 144, true}, {"8", 26, 12, true},    {"abc", 40, 40, false}, {"", 40, 26, false},
      {" 30.9 ", 26, 30, false}, {"1e9", 26, 144, true}, {"-5", 26, 12, true}, {"inf", 50, 50, false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.getippt);
    // The previous size, set as the user would.
    d.eintrag_setzen(d.groesse(), std::to_string(f.bisher));
    d._save();
    app().context().say("");
    d.eintrag_setzen(d.groesse(), f.getippt);
    // Return in the entry applies it.
    ip().call("focus", "-force", d.groesse().path);
    ASSERT_TRUE(pump_until([&] { return ip().call("focus") == d.groesse().path; }, 5s));
    ip().call("event", "generate", d.groesse().path, "<KeyPress-Return>", "-when", "now");
    pump(20ms);
    EXPECT_EQ(d.eintrag(d.groesse()), std::to_string(f.wert));
    EXPECT_EQ(app().context().prefs().fs_tc_size, f.wert);
    EXPECT_EQ(gespeichert()["fs_tc_size"], f.wert);
    if (f.warnung) {
      EXPECT_EQ(status(), "Timecode size must be between 12 and 144 pt \u2014 using " + std::to_string(f.wert) + ".");
      EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
    } else {
      EXPECT_EQ(status(), "");
    }
  }
  // 144 draws at 44 in the preview and says so.
  d.eintrag_setzen(d.groesse(), "200");
  d._save();
  EXPECT_EQ(d.vorschau().call("itemcget", "tc", "-font"), vistrel::menlo(44, true));
  EXPECT_EQ(text_of(d.hinweis()), "shown smaller here \u2014 144 pt on screen");
  d.eintrag_setzen(d.groesse(), "44");
  d._save();
  EXPECT_EQ(text_of(d.hinweis()), "");
  // A size typed without Return is applied when the window closes.
  d.eintrag_setzen(d.groesse(), "33");
  d._close();
  EXPECT_EQ(gespeichert()["fs_tc_size"], 33);
}

TEST_F(Settings, TheListIsRefilledOnlyForThumbnailsAndNamesTheFloatsOnlyForSizeAndColour) {
  starten();
  const fs::path ordner = scratch("zwei");
  fs::copy_file(plain_clip(), ordner / "a.mp4");
  fs::copy_file(plain_clip(), ordner / "b.mp4");
  app().browser().enter_folder(ordner.string());
  vistrel::SettingsDialog& d = oeffnen();
  const auto zeile = app().browser().rows().at(0);
  const int neu = app().full_screen().neuaufbauten();
  d.farbe().choose("green");
  d.verbergen().choose("never");
  EXPECT_EQ(app().browser().rows().at(0), zeile) << "a colour change keeps the rows";
  EXPECT_EQ(app().full_screen().neuaufbauten(), neu + 1) << "the floats are made again for the new colour";
  EXPECT_EQ(gespeichert()["fs_hide_after"], 0.0);
  // The see-through 0.86 lies between the slider's steps: opening and saving keep
  // it; once moved, the slider counts, also back to where it started.
  EXPECT_EQ(gespeichert()["fs_alpha"], 0.86);
  const double anfang = d.alpha().get();
  d.alpha().set(0.9);
  d._save();
  EXPECT_EQ(gespeichert()["fs_alpha"], 0.9);
  d.alpha().set(anfang);
  d._save();
  EXPECT_EQ(gespeichert()["fs_alpha"], vistrel::auf_hundertstel(anfang));
  d.thumbs().toggle();
  EXPECT_NE(app().browser().rows().at(0), zeile) << "the rows are made again without thumbnails";
  EXPECT_FALSE(app().browser().rows().at(0)->hat_holder());
  EXPECT_EQ(app().full_screen().neuaufbauten(), neu + 1);
  d.thumbs().toggle();
  EXPECT_TRUE(app().browser().rows().at(0)->hat_holder()) << "and with them again";
  EXPECT_EQ(gespeichert()["show_thumbs"], true);
  // Typing in an entry is text: a "k" or a "1" is not a key of the player.
  ip().call("focus", "-force", d.ordner().path);
  ASSERT_TRUE(pump_until([&] { return ip().call("focus") == d.ordner().path; }, 5s));
  const double vorher = app().full_screen().last_move();
  ip().call("event", "generate", d.ordner().path, "<KeyPress-k>", "-when", "now");
  pump(20ms);
  EXPECT_EQ(app().full_screen().last_move(), vorher) << "the window's keys did not run";
}

TEST_F(Settings, TheRenderFolderEntryTheDefaultAndOpen) {
  starten();
  const fs::path aufzeichnung = scratch("rec") / "xdg-open.txt";
  const fs::path bin = scratch("bin");
  standin(bin, "xdg-open", aufzeichnung);
  path_vorne(bin);
  vistrel::SettingsDialog& d = oeffnen();
  const std::string standard = app().routes().vorschau_ordner();

  // Clearing the entry stores empty text and shows the default folder; the default
  // stays a default when the window saves again.
  d.eintrag_setzen(d.ordner(), "   ");
  d._save();
  EXPECT_EQ(gespeichert()["preview_dir"], "");
  EXPECT_EQ(d.eintrag(d.ordner()), standard);
  d.show_tc().toggle();
  EXPECT_EQ(gespeichert()["preview_dir"], "") << "the default folder is not pinned by a later save";

  // "Open" makes the folder and hands it to xdg-open as its one argument.
  const fs::path neu = scratch("render") / "new folder $x;[y]";
  d.eintrag_setzen(d.ordner(), neu.string());
  d._ordner_oeffnen();
  EXPECT_TRUE(fs::is_directory(neu));
  EXPECT_EQ(aufgezeichnet(aufzeichnung, 2), (std::vector<std::string>{"xdg-open", neu.string()}));

  // A folder that cannot be made is reported, and nothing is opened.
  const fs::path datei = scratch("file") / "plain";
  vistrel_test::write_file(datei, "x");
  d.eintrag_setzen(d.ordner(), (datei / "sub").string());
  d._ordner_oeffnen();
  EXPECT_EQ(status().rfind("Cannot open the preview folder: '" + (datei / "sub").string() + "': ", 0), 0u) << status();
  EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
  pump(200ms);
  EXPECT_EQ(aufgezeichnet(aufzeichnung, 2).size(), 2u);
}

// A render folder too long for its field shows its end behind a leading "…" and
// the whole path as a tooltip; while the field is edited the "…" steps aside.
TEST_F(Settings, ALongRenderFolderShowsItsEndAndTheWholePathAsTooltip) {
  starten();
  vistrel::SettingsDialog& d = oeffnen();
  const fs::path lang = scratch("render") / "Footage of the second unit shot in the north" /
                        "Interviews and cutaways for the long edit" / "Vistrel-Render";
  d.eintrag_setzen(d.ordner(), lang.string());
  d._save();
  ASSERT_TRUE(pump_until([&] { return viewable(d.ordner().path); }));
  ip().call("update", "idletasks");
  const auto sicht = ip().call_list(d.ordner().path, "xview");
  ASSERT_EQ(sicht.size(), 2u);
  EXPECT_GT(std::stod(sicht[0]), 0.0) << "the path's start is cut";
  EXPECT_EQ(std::stod(sicht[1]), 1.0) << "the path's end is in sight";
  EXPECT_EQ(d.eintrag(d.ordner()), lang.string()) << "the entry holds the whole path";
  EXPECT_TRUE(pump_until([&] { return viewable(d.ordner_cut().path); })) << "no sign of the cut";
  EXPECT_EQ(d.ordner_cut().cget("-text"), "\u2026");

  ip().call("event", "generate", d.ordner().path, "<Enter>", "-x", 4, "-y", 4);
  ASSERT_TRUE(pump_until([&] { return ip().exists(".tooltip.text"); }, 5s));
  EXPECT_EQ(ip().call(".tooltip.text", "cget", "-text"), lang.string());
  ip().call("event", "generate", d.ordner().path, "<Leave>");

  ip().call("focus", "-force", d.ordner().path);
  EXPECT_TRUE(pump_until([&] { return !viewable(d.ordner_cut().path); })) << "the \u2026 covers the text being edited";
}

TEST_F(Settings, SoundSettingsTryPavucontrolThenGnome) {
  starten();
  const fs::path aufzeichnung = scratch("rec") / "sound.txt";
  const fs::path bin = scratch("bin");
  // Only GNOME's panel is there: it is asked for its sound page.
  standin(bin, "gnome-control-center", aufzeichnung);
  path_vorne(bin, true);
  EXPECT_TRUE(dialogs().open_sound_settings());
  EXPECT_EQ(aufgezeichnet(aufzeichnung, 2), (std::vector<std::string>{"gnome-control-center", "sound"}));
  EXPECT_EQ(status(), "Sound settings \u2014 move Balance fully left or right to hear one channel.");
  // pavucontrol wins when it is there; Ctrl+B opens it like the menu.
  standin(bin, "pavucontrol", aufzeichnung);
  fs::remove(aufzeichnung);
  app().context().say("");
  ip().call("focus", "-force", ".");
  pump(20ms);
  ip().call("event", "generate", ".", "<Control-b>", "-when", "now");
  EXPECT_EQ(aufgezeichnet(aufzeichnung, 1), (std::vector<std::string>{"pavucontrol"}));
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
