// The offer of another route: which clips get it and when, the question window with
// its buttons, highlights, close box and safety close, the two steps, and the main
// tick running on behind the open question.
#include "tests/app/app_fixture.h"
#include "tests/app/routes_support.h"

#include <fstream>

namespace routes_test {
namespace {

class Offer : public RoutesApp {};

// A clip whose codec gives no reason for trouble but that the engine cannot open:
// ffprobe lists a picture stream, yet it is only a cover picture beside the sound.
// (A truncated H.264 file is no such clip here: this engine plays what is left of it.)
fs::path beschaedigt(const fs::path& ordner, const std::string& name = "damaged.mp4") {
  const fs::path quelle = vistrel_test::make_fixture(
      "routes_cover_only.mp4", {"-f", "lavfi", "-i", "sine=duration=3", "-f", "lavfi", "-i",
                                "color=red:size=160x90:duration=1", "-map", "0", "-map", "1", "-c:a", "aac", "-c:v",
                                "mjpeg", "-frames:v", "1", "-disposition:v:0", "attached_pic"});
  const fs::path ziel = ordner / name;
  fs::copy_file(quelle, ziel, fs::copy_options::overwrite_existing);
  return ziel;
}

TEST_F(Offer, ClipThatFailsToOpenIsOfferedOncePerLoadAndAgainWhenSelectedAgain) {
  const auto dir = vistrel_test::temp_dir("routes-damaged");
  const auto clip = beschaedigt(dir);
  std::vector<std::string> titel_gesehen;
  auto b = beobachten([&] {
    titel_gesehen.push_back(titel());
    EXPECT_TRUE(druecken("Cancel"));
    return true;
  });
  load(clip);
  ASSERT_FALSE(app().player_view().player()->is_open()) << "the damaged clip must fail to open";
  ASSERT_TRUE(pump_until([&] { return b->fenster >= 1; }, 10s)) << "no offer for a clip that fails to open";
  pump(600ms);  // the later calls of the same load
  EXPECT_EQ(b->fenster, 1) << "one offer per load of a path";
  ASSERT_EQ(titel_gesehen.size(), 1u);
  EXPECT_EQ(titel_gesehen[0], "The built-in player cannot show this picture.");
  EXPECT_FALSE(routes().ersatz_laeuft());

  load(clip);  // selected again: a fresh offer
  ASSERT_TRUE(pump_until([&] { return b->fenster >= 2; }, 10s));
  pump(300ms);
  EXPECT_EQ(b->fenster, 2);
  b->aus = true;
  fs::remove_all(dir);
}

TEST_F(Offer, ClipInsideTheRenderFolderNeverGetsTheOffer) {
  fs::create_directories(render());
  const auto clip = beschaedigt(render(), "A001.0123456789ab.view.mov");
  auto b = beobachten([&] {
    druecken("Cancel");
    return true;
  });
  load(clip);
  EXPECT_FALSE(app().player_view().player()->is_open());
  pump(800ms);
  EXPECT_EQ(b->fenster, 0);
  b->aus = true;
}

TEST_F(Offer, ACopyMadeEarlierIsLoadedWithoutAsking) {
  const auto dir = vistrel_test::temp_dir("routes-earlier");
  const auto clip = beschaedigt(dir);
  fs::create_directories(render());
  // A copy of this very clip (its identity) from an earlier run.
  const std::string name = "damaged." + routes()._clip_kennung(clip.string()) + ".view.mov";
  fs::copy_file(clip_mit_ton(), render() / name);
  auto b = beobachten([&] {
    druecken("Cancel");
    return true;
  });
  load(clip);
  ASSERT_TRUE(pump_until([&] { return app().player_view().project() &&
                                      app().player_view().project()->media_path == (render() / name).string(); },
                         10s))
      << status();
  EXPECT_EQ(b->fenster, 0);
  EXPECT_EQ(routes().vorschau_quelle(), clip.string());
  EXPECT_TRUE(app().player_view().player()->is_open());
  EXPECT_EQ(text_of(app().player_view().monitor_hint_lbl()), "viewing copy");
  b->aus = true;
  fs::remove_all(dir);
}

TEST_F(Offer, ChoosingAnEditingCopyStoresTheKindAndStartsTheRender) {
  const auto dir = vistrel_test::temp_dir("routes-choose");
  const auto clip = beschaedigt(dir);
  std::vector<std::string> titel_gesehen;
  auto b = beobachten([&] {
    titel_gesehen.push_back(titel());
    if (titel_gesehen.size() == 1) EXPECT_TRUE(druecken("Render preview\u2026"));
    else EXPECT_TRUE(druecken("For editing"));
    return titel_gesehen.size() < 2;
  });
  load(clip);
  ASSERT_TRUE(pump_until([&] { return b->aus; }, 10s));
  ASSERT_EQ(titel_gesehen.size(), 2u);
  EXPECT_EQ(titel_gesehen[1], "What is this preview for?");
  EXPECT_EQ(app().context().prefs().preview_quality, "edit");
  std::ifstream gespeichert(home() / ".config" / "Vistrel" / "prefs.json");
  std::string json((std::istreambuf_iterator<char>(gespeichert)), std::istreambuf_iterator<char>());
  EXPECT_NE(json.find("\"edit\""), std::string::npos) << "the kind is saved at once";
  // A render of the editing kind ran: its copy, or the log of its failure.
  ASSERT_TRUE(pump_until([&] { return !kopie().laeuft(); }, 60s));
  const std::string ziel = routes()._sichtungskopie_pfad(clip.string());
  EXPECT_TRUE(ziel.ends_with(".edit.mov"));
  EXPECT_TRUE(fs::exists(ziel + ".log") || fs::exists(ziel)) << status();
  fs::remove_all(dir);
}

class OfferAtStart : public app_test::AppFixture {};

TEST_F(OfferAtStart, BeforeTheStartIsThroughTheStatusLineAsksToSelectAgain) {
  start();
  ASSERT_FALSE(app().bereit());
  const auto dir = vistrel_test::temp_dir("routes-start");
  const auto clip = beschaedigt(dir);
  app().routes()._ersatzweg_anbieten(clip.string());
  EXPECT_FALSE(app().routes().offer_dialog().offen());
  EXPECT_EQ(text_of(app().context().status_line()),
            "This clip needs a preview or the web player \u2014 select it again to choose.");
  EXPECT_EQ(app().context().status_line().cget("-foreground"), std::string(vistrel::MARK));
  EXPECT_EQ(text_of(app().player_view().monitor_hint_lbl()), "cannot play this format");
  // Nothing was recorded as asked: once the start is through, the offer comes.
  ASSERT_TRUE(until_revealed());
  bool gesehen = false;
  std::function<void()> schauen = [&] {
    if (app().routes().offer_dialog().offen()) {
      gesehen = true;
      app().routes().offer_dialog().knoepfe().at(0).invoke();
      return;
    }
    ip().after(30, schauen);
  };
  ip().after(30, schauen);
  app().routes()._ersatzweg_anbieten(clip.string());
  EXPECT_TRUE(gesehen);
  fs::remove_all(dir);
}

// ---- the question window

struct KnopfFall {
  const char* druecken;   // text of the button pressed ("" = the close box)
  const char* erwartet;   // the answer
};

TEST_F(Offer, QuestionWindowAnswersTheValueOfThePressedButtonOrEmpty) {
  const std::vector<vistrel::FrageKnopf> knoepfe = {{"Cancel", "", true}, {"One", "eins", true}, {"Two", "zwei", true},
                                                     {"Off", "aus", false}};
  const KnopfFall faelle[] = {{"Cancel", ""}, {"One", "eins"}, {"Two", "zwei"}, {"", ""}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.druecken);
    bool aus_gedrueckt = false;
    auto b = beobachten([&] {
      // The disabled button does nothing.
      for (const auto& k : dialog().knoepfe())
        if (k.text() == "Off") {
          EXPECT_FALSE(k.enabled());
          k.invoke();
          aus_gedrueckt = true;
        }
      EXPECT_TRUE(dialog().offen());
      if (std::string(f.druecken).empty()) {
        const std::string cmd = ip().call("wm", "protocol", dialog().fenster().path, "WM_DELETE_WINDOW");
        ip().call(cmd);
      } else {
        EXPECT_TRUE(druecken(f.druecken));
      }
      return false;
    });
    EXPECT_EQ(dialog()._frage_fenster("Title", "Body", knoepfe), f.erwartet);
    EXPECT_TRUE(aus_gedrueckt);
    EXPECT_FALSE(dialog().offen());
  }
}

// Keys on the open question: Escape answers as Cancel does, Return presses the
// highlighted button while it can be pressed and nothing else.
struct TastenFall {
  const char* name;
  std::vector<const char*> tasten;  // pressed in this order while the question is open
  const char* hervorheben;          // the highlighted value
  bool b_an;                        // whether the button "b" can be pressed
  const char* erwartet;
};

TEST_F(Offer, EscapeAnswersLikeCancelAndReturnPressesTheHighlightedButton) {
  const TastenFall faelle[] = {
      {"Escape", {"Escape"}, "b", true, ""},
      {"Return", {"Return"}, "b", true, "b"},
      {"keypad Enter", {"KP_Enter"}, "a", true, "a"},
      {"Return without a highlight, then Escape", {"Return", "Escape"}, "", true, ""},
      {"Return on a disabled highlight, then Escape", {"Return", "Escape"}, "b", false, ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    std::vector<bool> offen_nach;
    auto b = beobachten([&] {
      const std::string pfad = dialog().fenster().path;
      for (const char* t : f.tasten) {
        if (!dialog().offen()) break;
        ip().call("focus", "-force", pfad);
        ip().call("event", "generate", pfad, "<KeyPress>", "-keysym", t, "-when", "now");
        offen_nach.push_back(dialog().offen());
      }
      if (dialog().offen()) druecken("Cancel");
      return false;
    });
    EXPECT_EQ(dialog()._frage_fenster("T", "B", {{"Cancel", "", true}, {"A", "a", true}, {"B", "b", f.b_an}}, {},
                                      f.hervorheben),
              f.erwartet);
    ASSERT_EQ(offen_nach.size(), f.tasten.size()) << "the question closed before its last key";
    EXPECT_FALSE(offen_nach.back()) << "the last key left the question open";
    for (std::size_t i = 0; i + 1 < offen_nach.size(); ++i) EXPECT_TRUE(offen_nach[i]) << f.tasten[i];
  }
}

TEST_F(Offer, QuestionWindowHighlightsTheRememberedValueAndIsPlacedOverTheMainWindow) {
  std::vector<std::string> fuellungen;
  std::string fuss, transient;
  long long x = -1, y = -1, w = 0, h = 0;
  auto b = beobachten([&] {
    for (const auto& k : dialog().knoepfe()) fuellungen.push_back(k.fill());
    EXPECT_EQ(dialog().texte().size(), 3u);
    if (dialog().texte().size() == 3) fuss = text_of(dialog().texte()[2]);
    transient = ip().call("wm", "transient", dialog().fenster().path);
    ip().call("update", "idletasks");
    x = ip().call_int("winfo", "rootx", dialog().fenster().path);
    y = ip().call_int("winfo", "rooty", dialog().fenster().path);
    w = ip().call_int("winfo", "reqwidth", dialog().fenster().path);
    h = ip().call_int("winfo", "reqheight", dialog().fenster().path);
    druecken("Cancel");
    return false;
  });
  dialog()._frage_fenster("T", "B", {{"Cancel", "", true}, {"A", "a", true}, {"B", "b", true}}, "Note", "b");
  ASSERT_EQ(fuellungen.size(), 3u);
  EXPECT_EQ(fuellungen[2], std::string(vistrel::ACCENT)) << "the remembered value is the primary button";
  EXPECT_NE(fuellungen[1], std::string(vistrel::ACCENT));
  EXPECT_NE(fuellungen[0], std::string(vistrel::ACCENT)) << "an empty value is never highlighted";
  EXPECT_EQ(fuss, "Note");
  EXPECT_EQ(transient, ".");
  const long long mx = ip().call_int("winfo", "rootx", ".");
  const long long mw = ip().call_int("winfo", "width", ".");
  EXPECT_NEAR(static_cast<double>(x), static_cast<double>(std::max(0LL, mx + (mw - w) / 2)), 12.0);
  EXPECT_GE(y, 0);
  (void)h;
}

TEST_F(Offer, QuestionLeftOpenClosesItselfWithAnEmptyAnswer) {
  dialog().frist_setzen(400ms);
  EXPECT_EQ(dialog()._frage_fenster("T", "B", {{"Cancel", "", true}, {"Go", "go", true}}), "");
  EXPECT_FALSE(dialog().offen());
}

TEST_F(Offer, TheTickKeepsRunningBehindTheOpenQuestion) {
  load(clip_mit_ton(4.0));
  ASSERT_TRUE(app().player_view().player()->is_open());
  app().player_view().toggle_play();
  std::string erst, spaeter;
  int gesehen = 0;
  // Read the big timecode twice while the question stays open, then answer.
  std::function<void()> lesen = [&] {
    if (!dialog().offen()) return;
    if (gesehen == 0) erst = text_of(app().player_view().tc_big());
    if (gesehen == 1) spaeter = text_of(app().player_view().tc_big());
    if (++gesehen < 2) {
      ip().after(700, lesen);
      return;
    }
    druecken("Cancel");
  };
  ip().after(300, lesen);
  dialog()._frage_fenster("T", "B", {{"Cancel", "", true}});
  EXPECT_FALSE(erst.empty());
  EXPECT_NE(erst, spaeter) << "the big timecode advances while the question is open";
}

// ---- the two steps

struct StufenFall {
  const char* name;
  bool pvf;
  bool ffmpeg;
  const char* art;                       // the stored kind
  std::vector<std::string> druecke;      // button texts, one per window
  const char* wahl;                      // expected choice
  const char* kind;                      // expected kind
};

TEST_F(Offer, TwoStepsAnswerChoiceAndKind) {
  const StufenFall faelle[] = {
      {"cancel", false, true, "view", {"Cancel"}, "", "view"},
      {"viewing copy", false, true, "edit", {"Render preview\u2026", "For viewing"}, "kopie", "view"},
      {"editing copy", false, true, "view", {"Render preview\u2026", "For editing"}, "kopie", "edit"},
      {"back ends it", false, true, "edit", {"Render preview\u2026", "Back"}, "", "edit"},
      {"reader page", true, true, "view", {"Get it\u2026"}, "pvf", "view"},
      {"default kind", false, true, "", {"Cancel"}, "", "view"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    std::size_t n = 0;
    std::vector<std::string> titel_gesehen;
    auto b = beobachten([&] {
      titel_gesehen.push_back(titel());
      EXPECT_TRUE(druecken(f.druecke.at(n)));
      ++n;
      return n < f.druecke.size();
    });
    vistrel::FrageLage lage;
    lage.name = "clip.mov";
    lage.pvf = f.pvf;
    lage.ffmpeg = f.ffmpeg;
    lage.art = f.art;
    lage.web_grund = "web player module not loaded";
    const auto [wahl, kind] = dialog()._ersatzweg_fragen(lage);
    EXPECT_EQ(wahl, f.wahl);
    EXPECT_EQ(kind, f.kind);
    EXPECT_EQ(n, f.druecke.size()) << "no further question after the last answer";
    b->aus = true;
    pump(100ms);
  }
}

TEST_F(Offer, FirstStepShowsWhyTheWebPlayerIsMissingAndDisablesWhatCannotRun) {
  struct Gesehen {
    std::vector<std::pair<std::string, bool>> knoepfe;
    std::vector<std::string> texte;
    std::vector<std::string> fuellungen;
  };
  std::vector<Gesehen> fenster;
  auto b = beobachten([&] {
    Gesehen g;
    for (const auto& k : dialog().knoepfe()) {
      g.knoepfe.emplace_back(k.text(), k.enabled());
      g.fuellungen.push_back(k.fill());
    }
    for (const auto& t : dialog().texte()) g.texte.push_back(text_of(t));
    fenster.push_back(g);
    if (fenster.size() == 1) druecken("Render preview\u2026");
    else druecken("Back");
    return fenster.size() < 2;
  });
  vistrel::FrageLage lage;
  lage.name = "A001 [x] $y.mov";
  lage.ffmpeg = true;
  lage.web = false;
  lage.web_grund = "web player module not loaded";
  lage.art = "deint";
  dialog()._ersatzweg_fragen(lage);
  ASSERT_EQ(fenster.size(), 2u);
  const auto& eins = fenster[0];
  ASSERT_EQ(eins.knoepfe.size(), 3u);
  EXPECT_EQ(eins.knoepfe[0], std::make_pair(std::string("Cancel"), true));
  EXPECT_EQ(eins.knoepfe[1], std::make_pair(std::string("Render preview\u2026"), true));
  EXPECT_EQ(eins.knoepfe[2], std::make_pair(std::string("Web player"), false));
  ASSERT_EQ(eins.texte.size(), 3u);
  EXPECT_EQ(eins.texte[1].rfind("A001 [x] $y.mov\n\n", 0), 0u) << "the body begins with the clip's name";
  EXPECT_EQ(eins.texte[2], "Web player unavailable: web player module not loaded");
  for (const auto& f : eins.fuellungen) EXPECT_NE(f, std::string(vistrel::ACCENT)) << "nothing highlighted in step 1";
  const auto& zwei = fenster[1];
  ASSERT_EQ(zwei.knoepfe.size(), 3u);
  EXPECT_EQ(zwei.knoepfe[1].first, "For editing");
  EXPECT_EQ(zwei.knoepfe[2].first, "For viewing");
  for (const auto& f : zwei.fuellungen) EXPECT_NE(f, std::string(vistrel::ACCENT)) << "\"deint\" highlights nothing";

  // Without ffmpeg nothing can be rendered.
  fenster.clear();
  auto c = beobachten([&] {
    Gesehen g;
    for (const auto& k : dialog().knoepfe()) g.knoepfe.emplace_back(k.text(), k.enabled());
    fenster.push_back(g);
    druecken("Cancel");
    return false;
  });
  lage.ffmpeg = false;
  lage.art = "edit";
  dialog()._ersatzweg_fragen(lage);
  ASSERT_EQ(fenster.size(), 1u);
  EXPECT_FALSE(fenster[0].knoepfe[1].second);
}

}  // namespace
}  // namespace routes_test
