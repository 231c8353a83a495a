// The offer of another route: which clips get it and when, the question window with
// its buttons, highlights, close box and safety close, the two steps, and the main
// tick running on behind the open question.
#include "tests/app/app_fixture.h"
#include "tests/app/routes_support.h"
#include "tests/app/test_views/routes_test_view.h"
#include "tests/app/test_views/offer_dialog_test_view.h"

#include <fstream>

using vistrel::OfferDialogTestView;
using vistrel::RoutesTestView;

namespace routes_test {
namespace {

// Drives the real question window from inside its own blocking call. A test arms a callback
// through watch, then loads a clip or asks a question; the callback runs while the window is open,
// reads it and presses a button, and only then does the blocked call return its answer. The
// callback returns true to go on to a further window and false when it is done. The load tests
// count windows to show when an offer appears, and the direct ones compare the returned answer, so
// a callback that presses nothing leaves its test waiting on the window.
class Offer : public RoutesApp {};

// A clip whose codec gives no reason for trouble but that the engine cannot open:
// ffprobe lists a picture stream, yet it is only a cover picture beside the sound.
// (A truncated H.264 file is no such clip here: this engine plays what is left of it.)
fs::path damaged(const fs::path& folder, const std::string& name = "damaged.mp4") {
  const fs::path source = vistrel_test::cover_only();
  const fs::path target = folder / name;
  // Overwriting lets the same name be made again in a folder that outlives one call, such as the
  // render folder.
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  return target;
}

TEST_F(Offer, ClipThatFailsToOpenIsOfferedOncePerLoadAndAgainWhenSelectedAgain) {
  const auto dir = vistrel_test::temp_dir("routes-damaged");
  const auto clip = damaged(dir);
  std::vector<std::string> title_seen;
  auto b = watch([&] {
    title_seen.push_back(title());
    EXPECT_TRUE(press("Cancel"));
    return true;
  });
  load(clip);
  // A precondition for the rest: if the engine opened this clip, the missing offer below would say
  // nothing about the offer logic.
  ASSERT_FALSE(app().player_view().player()->is_open()) << "the damaged clip must fail to open";
  ASSERT_TRUE(pump_until([&] { return b->window >= 1; }, 10s)) << "no offer for a clip that fails to open";
  pump(600ms);  // the later calls of the same load
  EXPECT_EQ(b->window, 1) << "one offer per load of a path";
  ASSERT_EQ(title_seen.size(), 1u);
  EXPECT_EQ(title_seen[0], "The built-in player cannot show this picture.");
  EXPECT_FALSE(RoutesTestView::fallback_running(routes()));

  // The path is the same as before, so a count of 2 shows that the once-only rule belongs to the
  // load and not to the path for good.
  load(clip);  // selected again: a fresh offer
  ASSERT_TRUE(pump_until([&] { return b->window >= 2; }, 10s));
  pump(300ms);
  EXPECT_EQ(b->window, 2);
  b->off = true;
  fs::remove_all(dir);
}

TEST_F(Offer, ClipInsideTheRenderFolderNeverGetsTheOffer) {
  fs::create_directories(render());
  // The file is as unplayable as in the other tests and differs only in its folder and its
  // copy-like name, so the missing offer comes from there and not from a clip that plays.
  const auto clip = damaged(render(), "A001.0123456789ab.view.mov");
  auto b = watch([&] {
    press("Cancel");
    return true;
  });
  load(clip);
  EXPECT_FALSE(app().player_view().player()->is_open());
  // That something does not happen can only be shown by waiting; the tests that expect an offer
  // get theirs through the same load call.
  pump(800ms);
  EXPECT_EQ(b->window, 0);
  b->off = true;
}

TEST_F(Offer, ACopyMadeEarlierIsLoadedWithoutAsking) {
  const auto dir = vistrel_test::temp_dir("routes-earlier");
  const auto clip = damaged(dir);
  // The name is built from the clip's stem, its identity and the kind: damaged.mp4 becomes
  // "damaged.<id>.view.mov". The identity has to come from the file as it is now, so the clip must
  // exist before this line.
  fs::create_directories(render());
  // A copy of this very clip (its identity) from an earlier run.
  const std::string name = "damaged." + routes().clip_id_of(clip.string()) + ".view.mov";
  // Without an overwrite option copy_file throws if the target exists, so the render folder must
  // not hold a copy of this clip yet. The content is a playable clip, which lets the open check
  // below tell the copy from its damaged source.
  fs::copy_file(clip_with_sound(), render() / name);
  auto b = watch([&] {
    press("Cancel");
    return true;
  });
  load(clip);
  ASSERT_TRUE(pump_until(
      [&] {
        // The project is tested before its path is read because there may be none while the load
        // is still under way.
        return app().player_view().project() && app().player_view().project()->media_path == (render() / name).string();
      },
      10s))
      << status();
  EXPECT_EQ(b->window, 0);
  EXPECT_EQ(routes().preview_source(), clip.string());
  EXPECT_TRUE(app().player_view().player()->is_open());
  EXPECT_EQ(text_of(vistrel::PlayerViewTestView::monitor_hint_lbl(app().player_view())), "viewing copy");
  b->off = true;
  fs::remove_all(dir);
}

TEST_F(Offer, ChoosingAnEditingCopyStoresTheKindAndStartsTheRender) {
  const auto dir = vistrel_test::temp_dir("routes-choose");
  const auto clip = damaged(dir);
  std::vector<std::string> title_seen;
  auto b = watch([&] {
    title_seen.push_back(title());
    // The size was raised just above, so 1 means the first window, where a copy is chosen, and 2
    // the window that asks for its kind.
    if (title_seen.size() == 1)
      EXPECT_TRUE(press("Render preview\u2026"));
    else
      EXPECT_TRUE(press("For editing"));
    return title_seen.size() < 2;
  });
  load(clip);
  ASSERT_TRUE(pump_until([&] { return b->off; }, 10s));
  ASSERT_EQ(title_seen.size(), 2u);
  EXPECT_EQ(title_seen[1], "What is this preview for?");
  EXPECT_EQ(app().context().prefs().preview_quality, "edit");
  // Reads the file on disk and not the settings in memory, which the line above has already
  // checked. The app is still running here, so a value written only on exit would not be found.
  std::ifstream saved(home() / ".config" / "Vistrel" / "prefs.json");
  std::string json((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  // The quotes are part of the search, so a longer word that merely contains edit does not match.
  EXPECT_NE(json.find("\"edit\""), std::string::npos) << "the kind is saved at once";
  // A render of the editing kind ran: its copy, or the log of its failure.
  ASSERT_TRUE(pump_until([&] { return !copy().running(); }, 60s));
  const std::string target = routes().viewing_copy_path(clip.string());
  EXPECT_TRUE(target.ends_with(".edit.mov"));
  // The source holds only a cover picture beside its sound, so the render may well fail; either
  // result shows that it ran for the path with the editing suffix.
  EXPECT_TRUE(fs::exists(target + ".log") || fs::exists(target)) << status();
  fs::remove_all(dir);
}

class OfferAtStart : public app_test::AppFixture {};

TEST_F(OfferAtStart, BeforeTheStartIsThroughTheStatusLineAsksToSelectAgain) {
  start();
  // The test depends on calling the offer before the start is through; if the app were ready here,
  // the call below would open the question instead of writing to the status line.
  ASSERT_FALSE(app().ready());
  const auto dir = vistrel_test::temp_dir("routes-start");
  const auto clip = damaged(dir);
  app().routes().offer_fallback(clip.string());
  EXPECT_FALSE(OfferDialogTestView::open(RoutesTestView::offer_dialog(app().routes())));
  EXPECT_EQ(text_of(app().context().status_line()),
            "This clip needs a preview or the web player \u2014 select it again to choose.");
  EXPECT_EQ(app().context().status_line().cget("-foreground"), std::string(vistrel::MARK));
  EXPECT_EQ(text_of(vistrel::PlayerViewTestView::monitor_hint_lbl(app().player_view())), "cannot play this format");
  // Nothing was recorded as asked: once the start is through, the offer comes.
  ASSERT_TRUE(until_revealed());
  bool seen = false;
  // Looks every 30 ms until the window is open, then presses its first button and does not arm
  // itself again. It refers to local variables, so no call of it may be left pending when the test
  // ends.
  std::function<void()> look = [&] {
    if (OfferDialogTestView::open(RoutesTestView::offer_dialog(app().routes()))) {
      seen = true;
      OfferDialogTestView::buttons(RoutesTestView::offer_dialog(app().routes())).at(0).invoke();
      return;
    }
    ip().after(30, look);
  };
  ip().after(30, look);
  // Blocks until the callback above has answered, which is why the flag can be checked directly
  // afterwards without pumping.
  app().routes().offer_fallback(clip.string());
  EXPECT_TRUE(seen);
  fs::remove_all(dir);
}

// ---- the question window

struct ButtonCase {
  const char* press;     // text of the button pressed ("" = the close box)
  const char* expected;  // the answer
};

TEST_F(Offer, QuestionWindowAnswersTheValueOfThePressedButtonOrEmpty) {
  // Each entry is the text, the answer value and whether the button can be pressed. Cancel carries
  // the empty value, so its answer equals that of the close box.
  const std::vector<vistrel::QuestionButton> buttons = {
      {"Cancel", "", true}, {"One", "eins", true}, {"Two", "zwei", true}, {"Off", "aus", false}};
  const ButtonCase cases[] = {{"Cancel", ""}, {"One", "eins"}, {"Two", "zwei"}, {"", ""}};
  for (const auto& f : cases) {
    SCOPED_TRACE(f.press);
    bool off_pressed = false;
    auto b = watch([&] {
      // The disabled button does nothing.
      for (const auto& k : OfferDialogTestView::buttons(dialog()))
        if (k.text() == "Off") {
          EXPECT_FALSE(k.enabled());
          // Invoked in code although it is disabled; had that counted as a press, the window would
          // be closed at the check below and the answer would be "aus".
          k.invoke();
          off_pressed = true;
        }
      EXPECT_TRUE(OfferDialogTestView::open(dialog()));
      if (std::string(f.press).empty()) {
        // With only the window path and the protocol name, Tk returns the command bound to the
        // close box. Running that command does what a click on the box would do, without needing a
        // window manager.
        const std::string cmd =
            ip().call("wm", "protocol", OfferDialogTestView::window(dialog()).path, "WM_DELETE_WINDOW");
        ip().call(cmd);
      } else {
        EXPECT_TRUE(press(f.press));
      }
      return false;
    });
    EXPECT_EQ(OfferDialogTestView::question_window(dialog(), "Title", "Body", buttons), f.expected);
    // Shows that the callback really ran and found the disabled button, so the checks inside it
    // were not skipped.
    EXPECT_TRUE(off_pressed);
    EXPECT_FALSE(OfferDialogTestView::open(dialog()));
  }
}

// Keys on the open question: Escape answers as Cancel does, Return presses the
// highlighted button while it can be pressed and nothing else.
struct KeysCase {
  const char* name;
  // All keys but the last must leave the question open, and the last must close it.
  std::vector<const char*> keys;  // pressed in this order while the question is open
  const char* highlight;          // the highlighted value
  bool b_an;                      // whether the button "b" can be pressed
  const char* expected;
};

// Records after each key whether the window is still open. For Return and then Escape without a
// highlight the record must be true, false: Return did nothing and Escape closed the question with
// an empty answer.
TEST_F(Offer, EscapeAnswersLikeCancelAndReturnPressesTheHighlightedButton) {
  const KeysCase cases[] = {
      {"Escape", {"Escape"}, "b", true, ""},
      {"Return", {"Return"}, "b", true, "b"},
      {"keypad Enter", {"KP_Enter"}, "a", true, "a"},
      {"Return without a highlight, then Escape", {"Return", "Escape"}, "", true, ""},
      {"Return on a disabled highlight, then Escape", {"Return", "Escape"}, "b", false, ""},
  };
  for (const auto& f : cases) {
    SCOPED_TRACE(f.name);
    std::vector<bool> open_toward;
    auto b = watch([&] {
      const std::string path = OfferDialogTestView::window(dialog()).path;
      for (const char* t : f.keys) {
        if (!OfferDialogTestView::open(dialog())) break;
        // Tk sends key events to the window that has the focus, so it is forced here before each
        // key. With "-when now" the event is handled before the call returns, and the next line
        // already sees its effect.
        ip().call("focus", "-force", path);
        ip().call("event", "generate", path, "<KeyPress>", "-keysym", t, "-when", "now");
        open_toward.push_back(OfferDialogTestView::open(dialog()));
      }
      // If no key closed the window, Cancel does, so that the blocked question returns and the
      // test fails on its checks instead of hanging.
      if (OfferDialogTestView::open(dialog())) press("Cancel");
      return false;
    });
    EXPECT_EQ(OfferDialogTestView::question_window(
                  dialog(), "T", "B", {{"Cancel", "", true}, {"A", "a", true}, {"B", "b", f.b_an}}, {}, f.highlight),
              f.expected);
    // Must come before the use of back(), which is undefined on an empty vector; every case has at
    // least one key, so equal sizes mean there is a last entry.
    ASSERT_EQ(open_toward.size(), f.keys.size()) << "the question closed before its last key";
    EXPECT_FALSE(open_toward.back()) << "the last key left the question open";
    for (std::size_t i = 0; i + 1 < open_toward.size(); ++i) EXPECT_TRUE(open_toward[i]) << f.keys[i];
  }
}

TEST_F(Offer, QuestionWindowHighlightsTheRememberedValueAndIsPlacedOverTheMainWindow) {
  std::vector<std::string> fills;
  std::string fuss, transient;
  long long x = -1, y = -1, w = 0, h = 0;
  auto b = watch([&] {
    for (const auto& k : OfferDialogTestView::buttons(dialog())) fills.push_back(k.fill());
    EXPECT_EQ(OfferDialogTestView::texts(dialog()).size(), 3u);
    // The third text is the note; the size is tested again because a failed EXPECT does not stop
    // the callback and index 2 would be out of range.
    if (OfferDialogTestView::texts(dialog()).size() == 3) fuss = text_of(OfferDialogTestView::texts(dialog())[2]);
    transient = ip().call("wm", "transient", OfferDialogTestView::window(dialog()).path);
    // Lets Tk finish its pending layout first, since positions and requested sizes read earlier
    // may be those of an unplaced window.
    ip().call("update", "idletasks");
    x = ip().call_int("winfo", "rootx", OfferDialogTestView::window(dialog()).path);
    y = ip().call_int("winfo", "rooty", OfferDialogTestView::window(dialog()).path);
    w = ip().call_int("winfo", "reqwidth", OfferDialogTestView::window(dialog()).path);
    h = ip().call_int("winfo", "reqheight", OfferDialogTestView::window(dialog()).path);
    press("Cancel");
    return false;
  });
  OfferDialogTestView::question_window(dialog(), "T", "B", {{"Cancel", "", true}, {"A", "a", true}, {"B", "b", true}},
                                       "Note", "b");
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills[2], std::string(vistrel::ACCENT)) << "the remembered value is the primary button";
  EXPECT_NE(fills[1], std::string(vistrel::ACCENT));
  EXPECT_NE(fills[0], std::string(vistrel::ACCENT)) << "an empty value is never highlighted";
  EXPECT_EQ(fuss, "Note");
  EXPECT_EQ(transient, ".");
  const long long mx = ip().call_int("winfo", "rootx", ".");
  const long long mw = ip().call_int("winfo", "width", ".");
  // Centred over the main window but never left of the screen edge: with the main window at 100,
  // 1280 wide, and a question 400 wide, x should be about 100 + 440 = 540. A negative result
  // counts as 0, and 12 pixels of deviation are allowed.
  EXPECT_NEAR(static_cast<double>(x), static_cast<double>(std::max(0LL, mx + (mw - w) / 2)), 12.0);
  EXPECT_GE(y, 0);
  (void)h;
}

TEST_F(Offer, QuestionLeftOpenClosesItselfWithAnEmptyAnswer) {
  OfferDialogTestView::set_deadline(dialog(), 400ms);
  // No callback is armed here, so nothing presses a button and only the 400 ms deadline can end
  // the call. The empty answer is the same as for Cancel.
  EXPECT_EQ(OfferDialogTestView::question_window(dialog(), "T", "B", {{"Cancel", "", true}, {"Go", "go", true}}), "");
  EXPECT_FALSE(OfferDialogTestView::open(dialog()));
}

TEST_F(Offer, TheTickKeepsRunningBehindTheOpenQuestion) {
  load(clip_with_sound(4.0));
  ASSERT_TRUE(app().player_view().player()->is_open());
  app().player_view().toggle_play();
  std::string first, later;
  int seen = 0;
  // Read the big timecode twice while the question stays open, then answer.
  std::function<void()> read = [&] {
    // Once the window is closed the chain stops without arming another call.
    if (!OfferDialogTestView::open(dialog())) return;
    if (seen == 0) first = text_of(vistrel::PlayerViewTestView::tc_big(app().player_view()));
    if (seen == 1) later = text_of(vistrel::PlayerViewTestView::tc_big(app().player_view()));
    if (++seen < 2) {
      ip().after(700, read);
      return;
    }
    press("Cancel");
  };
  // The readings come about 300 ms and 1000 ms after this point, well inside the four-second clip,
  // so playback has not reached its end between them.
  ip().after(300, read);
  OfferDialogTestView::question_window(dialog(), "T", "B", {{"Cancel", "", true}});
  EXPECT_FALSE(first.empty());
  EXPECT_NE(first, later) << "the big timecode advances while the question is open";
}

// ---- the two steps

struct StepsCase {
  const char* name;
  bool pvf;
  bool ffmpeg;
  const char* art;                 // the stored kind
  std::vector<std::string> press;  // button texts, one per window
  const char* choice;              // expected choice
  const char* kind;                // expected kind
};

// The kind is returned even when nothing is chosen: ending with Back keeps the stored "edit", and
// an empty stored kind comes back as "view". Only a finished second step changes it, as where
// "edit" is stored and "For viewing" is pressed.
TEST_F(Offer, TwoStepsAnswerChoiceAndKind) {
  const StepsCase cases[] = {
      {"cancel", false, true, "view", {"Cancel"}, "", "view"},
      {"viewing copy", false, true, "edit", {"Render preview\u2026", "For viewing"}, "kopie", "view"},
      {"editing copy", false, true, "view", {"Render preview\u2026", "For editing"}, "kopie", "edit"},
      {"back ends it", false, true, "edit", {"Render preview\u2026", "Back"}, "", "edit"},
      {"reader page", true, true, "view", {"Get it\u2026"}, "pvf", "view"},
      {"default kind", false, true, "", {"Cancel"}, "", "view"},
  };
  for (const auto& f : cases) {
    SCOPED_TRACE(f.name);
    std::size_t n = 0;
    std::vector<std::string> title_seen;
    auto b = watch([&] {
      title_seen.push_back(title());
      // at() throws if more windows open than the case lists, so an unexpected extra question
      // cannot read past the end.
      EXPECT_TRUE(press(f.press.at(n)));
      ++n;
      return n < f.press.size();
    });
    vistrel::QuestionSituation situation;
    situation.name = "clip.mov";
    situation.pvf = f.pvf;
    situation.ffmpeg = f.ffmpeg;
    situation.art = f.art;
    situation.web_reason = "web player module not loaded";
    const auto [choice, kind] = dialog().ask_fallback(situation);
    EXPECT_EQ(choice, f.choice);
    EXPECT_EQ(kind, f.kind);
    // Catches the opposite error too: a step that never opened leaves n smaller than the list.
    EXPECT_EQ(n, f.press.size()) << "no further question after the last answer";
    b->off = true;
    pump(100ms);
  }
}

TEST_F(Offer, FirstStepShowsWhyTheWebPlayerIsMissingAndDisablesWhatCannotRun) {
  struct Seen {
    std::vector<std::pair<std::string, bool>> buttons;
    std::vector<std::string> texts;
    std::vector<std::string> fills;
  };
  std::vector<Seen> window;
  auto b = watch([&] {
    Seen g;
    for (const auto& k : OfferDialogTestView::buttons(dialog())) {
      g.buttons.emplace_back(k.text(), k.enabled());
      g.fills.push_back(k.fill());
    }
    for (const auto& t : OfferDialogTestView::texts(dialog())) g.texts.push_back(text_of(t));
    window.push_back(g);
    if (window.size() == 1)
      press("Render preview\u2026");
    else
      press("Back");
    return window.size() < 2;
  });
  vistrel::QuestionSituation situation;
  // Brackets and a dollar sign are special to Tcl; the name must reach the window as plain text
  // and not be run as a command or replaced by a variable.
  situation.name = "A001 [x] $y.mov";
  situation.ffmpeg = true;
  situation.web = false;
  situation.web_reason = "web player module not loaded";
  // A kind that can be stored but is not among the answers of the second step, so no button there
  // may be highlighted.
  situation.art = "deint";
  dialog().ask_fallback(situation);
  ASSERT_EQ(window.size(), 2u);
  const auto& one = window[0];
  ASSERT_EQ(one.buttons.size(), 3u);
  EXPECT_EQ(one.buttons[0], std::make_pair(std::string("Cancel"), true));
  EXPECT_EQ(one.buttons[1], std::make_pair(std::string("Render preview\u2026"), true));
  EXPECT_EQ(one.buttons[2], std::make_pair(std::string("Web player"), false));
  ASSERT_EQ(one.texts.size(), 3u);
  // Searching backwards from position 0 can only match at the very start, so this is a test for a
  // prefix.
  EXPECT_EQ(one.texts[1].rfind("A001 [x] $y.mov\n\n", 0), 0u) << "the body begins with the clip's name";
  EXPECT_EQ(one.texts[2], "Web player unavailable: web player module not loaded");
  for (const auto& f : one.fills) EXPECT_NE(f, std::string(vistrel::ACCENT)) << "nothing highlighted in step 1";
  const auto& two = window[1];
  ASSERT_EQ(two.buttons.size(), 3u);
  EXPECT_EQ(two.buttons[1].first, "For editing");
  EXPECT_EQ(two.buttons[2].first, "For viewing");
  for (const auto& f : two.fills) EXPECT_NE(f, std::string(vistrel::ACCENT)) << "\"deint\" highlights nothing";

  // Without ffmpeg nothing can be rendered.
  window.clear();
  auto c = watch([&] {
    Seen g;
    for (const auto& k : OfferDialogTestView::buttons(dialog())) g.buttons.emplace_back(k.text(), k.enabled());
    window.push_back(g);
    press("Cancel");
    return false;
  });
  // The same situation is used again with only these two values changed, so the render button,
  // enabled in the first run, is now disabled because ffmpeg is missing. The list was emptied
  // before, which makes index 0 the window of this run.
  situation.ffmpeg = false;
  situation.art = "edit";
  dialog().ask_fallback(situation);
  ASSERT_EQ(window.size(), 1u);
  EXPECT_FALSE(window[0].buttons[1].second);
}

}  // namespace
}  // namespace routes_test
