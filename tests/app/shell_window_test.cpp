// The main window built in-process on a private X server: construction, the start
// (splash, reveal, start folder), reporting, the guarded setter, shared widgets and
// the routes to the shutdown.
#include <csignal>
#include <fstream>

#include <regex>

#include "tests/app/app_fixture.h"
#include "tests/app/test_views/splash_test_view.h"
#include "vistrel/app/splash.h"

namespace {

using namespace app_test;
using vistrel::App;

// A name that would run commands if it were ever evaluated as Tcl or shell text.
std::string hostile_name(const fs::path& marker) {
  // The brackets are a Tcl command substitution that would create the marker file, while the
  // dollar sign, semicolon, quotes, braces and newline each mean something to Tcl or a shell. A
  // caller passes the string through the code under test and then checks that the marker does not
  // exist.
  return "Tag 1 [exec touch " + marker.string() + "] {a} $b; \"c\"\nzwei";
}

class Shell : public AppFixture {};

// Nothing pumps events between start() and until_revealed(), so the first checks see the App as
// built: its own hidden flag and Tk's view of the window must agree.
TEST_F(Shell, BuiltHiddenWithSizeTitleAndJobs) {
  start();
  EXPECT_TRUE(vistrel::AppTestView::hidden(app()));
  EXPECT_FALSE(viewable("."));
  EXPECT_EQ(ip().call("wm", "title", "."), vistrel::win_title());
  // Pinned to the literal version and date, so a change to either needs a change here too.
  EXPECT_EQ(vistrel::win_title(), "Vistrel \u00B7 v1.13.16 (2026-10-12a)");
  EXPECT_EQ(ip().call("wm", "minsize", "."), "1140 800");
  EXPECT_EQ(ip().call(".", "cget", "-background"), std::string(vistrel::BG));
  EXPECT_TRUE(ip().pending(vistrel::AppTestView::poll_job(app())));
  EXPECT_TRUE(ip().pending(vistrel::AppTestView::thumb_job(app())));
  EXPECT_TRUE(ip().pending(vistrel::AppTestView::marks_job(app())));
  // Tk's send lets other programs on the same display run scripts in this interpreter. An empty
  // answer to "info commands" shows that the command does not exist here.
  EXPECT_EQ(ip().call_list("info", "commands", "send"), std::vector<std::string>{}) << "send must be gone";

  ASSERT_TRUE(until_revealed());
  ip().update_idletasks();
  // The width of 1280 is above the minimum of 1140 and stands, while the height ends up exactly at
  // the minimum of 800 checked above.
  EXPECT_EQ(ip().call_int("winfo", "width", "."), 1280);
  EXPECT_EQ(ip().call_int("winfo", "height", "."), 800) << "the minimum height wins";
  // The jobs keep rescheduling themselves.
  auto first = vistrel::AppTestView::poll_job(app());
  // The pause has to cover at least one period of the poll job. Each scheduling gives a new id, so
  // a changed id shows that the job ran and put itself back in the queue.
  pump(250ms);
  EXPECT_NE(vistrel::AppTestView::poll_job(app()), first);
  EXPECT_TRUE(ip().pending(vistrel::AppTestView::poll_job(app())));
}

TEST_F(Shell, PreferencesAreMirroredNormalised) {
  // Each value tests another rule: speed 1.25 is read as 1.0, width 100 is raised to 290, and the
  // string "yes" does not count as muted. Volume 0 is valid and stays.
  start({.prefs_json = R"({"speed": 1.25, "volume": 0, "browser_width": 100, "muted": "yes", "extra": [1]})"});
  EXPECT_EQ(app().context().prefs().speed, 1.0);
  EXPECT_EQ(app().context().prefs().volume, 0.0);
  // A stored volume of 0 gives unmuting nothing audible to return to, so 0.7 takes its place.
  EXPECT_EQ(vistrel::PlayerViewTestView::volume_before_mute(app().player_view()), 0.7);
  EXPECT_EQ(app().context().prefs().browser_width, 290);
  EXPECT_FALSE(app().context().prefs().muted);
  // The typed fields hold the normalised values, while the table still carries a key that they do
  // not know.
  EXPECT_EQ(app().context().prefs_table()["extra"], vistrel::Prefs::array({1}));
  EXPECT_TRUE(until_revealed()) << "the window opens with damaged preferences";
}

TEST_F(Shell, StartFolderChoice) {
  // The process id keeps test runs side by side from seeing each other's marker.
  fs::path marker = fs::temp_directory_path() / ("vistrel-marker-" + std::to_string(::getpid()));
  fs::path media = vistrel_test::temp_dir("start-media");
  fs::path hostile = media / hostile_name(marker);
  // The marker's path contains slashes, so the hostile name becomes several nested folders and
  // needs create_directories.
  fs::create_directories(hostile);
  struct Case {
    std::string name;
    std::string last_folder;
    std::string command_line;
    std::string expected;
  };
  // "::volumes::" is a special value, not a path, and is also the fallback when the remembered
  // folder is gone. A command-line folder beats the remembered one, but a file given as the start
  // folder does not.
  const Case cases[] = {
      {"remembered folder", media.string(), "", media.string()},
      {"remembered volumes", "::volumes::", "", "::volumes::"},
      {"remembered folder gone", (media / "gone").string(), "", "::volumes::"},
      {"command line wins", media.string(), hostile.string(), hostile.string()},
      {"command line file ignored", media.string(), (media / "x.mov").string(), media.string()},
  };
  // The file must exist before the loop, or the last case would test a missing path instead of a
  // file.
  vistrel_test::write_file(media / "x.mov", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vistrel::Prefs p = vistrel::default_prefs();
    p["last_folder"] = c.last_folder;
    start({.prefs_json = p.dump(), .start_folder = c.command_line});
    // Read before events are pumped: start_folder holds the pending choice, and it is empty once
    // the folder has been opened.
    EXPECT_EQ(vistrel::AppTestView::start_folder(app()), c.expected);
    ASSERT_TRUE(until_revealed());
    // Opened once, and only after the window was shown.
    ASSERT_TRUE(pump_until(
        [&] { return vistrel::AppTestView::start_folder(app()).empty() && app().browser().folder() == c.expected; }));
    app_.reset();
  }
  EXPECT_FALSE(fs::exists(marker)) << "a folder name was executed";
}

TEST_F(Shell, SplashHoldsTheRevealUntilClicked) {
  start({.with_logo = true});
  ASSERT_TRUE(vistrel::AppTestView::splash_open(app()));
  ASSERT_TRUE(vistrel::AppTestView::splash(app()));
  vistrel::Splash& s = *vistrel::AppTestView::splash(app());
  EXPECT_EQ(vistrel::SplashTestView::divider(s), 2) << "the 512 px logo is shrunk by 2";
  EXPECT_EQ(ip().call_int("image", "width", vistrel::SplashTestView::picture(s)), 256);
  // With overrideredirect set, the window manager neither frames nor places the card, so the
  // splash has to work out its own position.
  EXPECT_EQ(ip().call("wm", "overrideredirect", vistrel::SplashTestView::top(s).path), "1");
  // Square card on X11, at least MIN_WIDE wide, centred, at 42 % of the free height.
  EXPECT_GE(vistrel::SplashTestView::situation(s)[0], vistrel::Splash::MIN_WIDE);
  long long sw = ip().call_int("winfo", "screenwidth", ".");
  // Index 0 is the card's width and index 2 its x position. A 600 px card on a 1920 px screen
  // would start at x = 660.
  EXPECT_EQ(vistrel::SplashTestView::situation(s)[2], (sw - vistrel::SplashTestView::situation(s)[0]) / 2);
  // The build date reads the same in every locale: ISO date, 24-hour time.
  std::vector<std::string> open = {vistrel::SplashTestView::top(s).path};
  std::string built;
  // Walks the splash's widget tree with a stack, looking for the label whose text starts with
  // "built ". If there is none, the string stays empty and the match below fails.
  while (!open.empty()) {
    const std::string w = open.back();
    open.pop_back();
    if (ip().call("winfo", "class", w) == "Label" && ip().call(w, "cget", "-text").rfind("built ", 0) == 0)
      built = ip().call(w, "cget", "-text");
    for (const auto& k : ip().call_list("winfo", "children", w)) open.push_back(k);
  }
  EXPECT_TRUE(std::regex_match(built, std::regex(R"(built \d{4}-\d{2}-\d{2} \d{2}:\d{2})"))) << built;

  // This must stay shorter than the splash's own time limit, or it would close by itself and the
  // window could rightly appear.
  pump(1000ms);
  EXPECT_FALSE(app().ready()) << "the start waits for the open splash";
  EXPECT_FALSE(viewable("."));
  // By default "event generate" handles the event before it returns, so the flag can be checked on
  // the next line without pumping.
  ip().call("event", "generate", vistrel::SplashTestView::top(s).path, "<Button-1>", "-x", 5, "-y", 5);
  EXPECT_FALSE(vistrel::AppTestView::splash_open(app()));
  EXPECT_FALSE(vistrel::SplashTestView::top(s).exists());
  EXPECT_TRUE(until_revealed(5s));
  // s is only a reference, so this relies on the App keeping the Splash object after its window is
  // gone.
  s.close();  // a second close is harmless
}

TEST_F(Shell, SplashClosesOnAKeyAndByItself) {
  start({.with_logo = true});
  ASSERT_TRUE(vistrel::AppTestView::splash_open(app()));
  std::string top = vistrel::SplashTestView::top(*vistrel::AppTestView::splash(app())).path;
  ip().update_idletasks();
  ip().call("event", "generate", top, "<KeyPress>", "-keysym", "a");
  EXPECT_FALSE(vistrel::AppTestView::splash_open(app()));
  // The second half needs a new App with a new splash. It sends no input, so only the time limit
  // can close that one.
  app_.reset();

  start({.with_logo = true});
  EXPECT_TRUE(pump_until([&] { return !vistrel::AppTestView::splash_open(app()); }, 15s))
      << "closes itself after MAX_WARTEN";
  EXPECT_TRUE(until_revealed(5s));
}

TEST_F(Shell, UnreadableLogoWaitsOutTheBound) {
  // The logo is found relative to the program's folder: with the program in "bin", it lies in
  // "Resources" beside it.
  fs::path exe = vistrel_test::temp_dir("bad-logo") / "bin";
  fs::create_directories(exe);
  vistrel_test::write_file(exe.parent_path() / "Resources" / "vistrel_logo.png", "not a picture");
  // Capturing starts before the App does, because the splash can fail while it is being built.
  testing::internal::CaptureStderr();
  start({.exe_dir = exe});
  EXPECT_TRUE(vistrel::AppTestView::splash_open(app())) << "the flag stays set";
  // EXPECT, not ASSERT: leaving the test early would keep stderr captured and upset the next
  // capture in this process.
  EXPECT_TRUE(until_revealed(20s));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Splash: "), std::string::npos) << err;
  EXPECT_NE(err.find("Startbild haengt \u2014 Hauptfenster kommt trotzdem\n"), std::string::npos) << err;
}

TEST_F(Shell, SafetyRevealOnlyActsOnAHiddenWindow) {
  start();
  ASSERT_TRUE(until_revealed());
  // The window is already visible, so this call must change nothing.
  vistrel::AppTestView::become_clear(app());
  pump(100ms);
  EXPECT_TRUE(viewable("."));
  // Something kept it hidden: the safety reveal shows it again.
  ip().call("wm", "withdraw", ".");
  // The withdraw went past the App, so its flag is set by hand to match the real state of the
  // window.
  vistrel::AppTestView::set_hidden(app(), true);
  vistrel::AppTestView::become_clear(app());
  EXPECT_TRUE(pump_until([&] { return viewable("."); }, 5s));
}

TEST_F(Shell, LogReportsOncePerPlaceAndLastLine) {
  start();
  testing::internal::CaptureStderr();
  // log_exception is given only the place, so it has to be called inside the catch block, where
  // the current exception can still be read.
  auto fail = [&](const std::string& wo, const std::string& what) {
    try {
      throw std::runtime_error(what);
    } catch (...) {
      app().context().log_exception(wo);
    }
  };
  // Place and message together decide what counts as a repeat. Of these four calls only the second
  // is dropped, leaving two reports for "tick" and one for "thumbnails", and two of the three say
  // "boom".
  fail("tick", "boom");
  fail("tick", "boom");
  fail("tick", "other");
  fail("thumbnails", "boom");
  std::string err = testing::internal::GetCapturedStderr();
  auto count = [&](const std::string& part) {
    std::size_t n = 0;
    for (auto at = err.find(part); at != std::string::npos; at = err.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("--- Error in tick ---\n"), 2u) << err;
  EXPECT_EQ(count("--- Error in thumbnails ---\n"), 1u) << err;
  EXPECT_EQ(count("std::runtime_error: boom\n-------------------\n"), 2u) << err;
  EXPECT_EQ(app().context().status_line().cget("-text"), "Error in thumbnails \u2014 see terminal");
  EXPECT_EQ(app().context().status_line().cget("-foreground"), std::string(vistrel::MARK));
}

TEST_F(Shell, SayAndGuardedSetter) {
  start();
  fs::path marker = home() / "said";
  const std::string text = hostile_name(marker);
  app().context().say(text);
  EXPECT_EQ(app().context().status_line().cget("-text"), text);
  EXPECT_EQ(app().context().status_line().cget("-foreground"), std::string(vistrel::DIM));
  app().context().say("careful", true);
  EXPECT_EQ(app().context().status_line().cget("-foreground"), std::string(vistrel::MARK));

  tk::Widget l = tk::label(app().root(), {.text = "a"});
  // The unknown option comes first, so "b" can only arrive if the setter carries on after a
  // failure.
  app().context().configure(l, {{"-nosuchoption", "1"}, {"-text", "b"}});
  EXPECT_EQ(l.cget("-text"), "b") << "a missing option does not stop the others";
  l.destroy();
  app().context().configure(l, {{"-text", "c"}});  // destroyed: nothing happens
  app().context().configure(tk::Widget{}, {{"-text", "c"}});
  tk::Pill p = app().context().pill(app().root(), "x", {});
  app().context().configure(p, {{"-text", text}, {"-fill", std::string(vistrel::ACCENT)}, {"-bogus", "1"}});
  EXPECT_EQ(p.text(), text);
  EXPECT_EQ(p.fill(), std::string(vistrel::ACCENT));
  // Asks the canvas item itself, since the pill's own copy of the text could be right while the
  // drawn label is not.
  EXPECT_EQ(ip().call(p.path, "itemcget", "label", "-text"), text);
  // Gives any script queued by mistake a chance to run before the marker is looked for.
  pump(50ms);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Shell, PillKinds) {
  start();
  struct Case {
    const char* kind;
    std::string fill, hover, fg, outline;
  };
  // "ghost" has an empty fill until the pointer is over it, and the unknown kind "other" falls
  // back to the colours of "dark".
  const Case cases[] = {
      {"primary", std::string(vistrel::ACCENT), std::string(vistrel::ACCENT_H), "#FFFFFF", ""},
      {"dark", std::string(vistrel::CARD), std::string(vistrel::CARD_HOV), std::string(vistrel::TXT),
       std::string(vistrel::BORDER)},
      {"ghost", "", std::string(vistrel::CARD), std::string(vistrel::TXT), std::string(vistrel::BORDER)},
      {"other", std::string(vistrel::CARD), std::string(vistrel::CARD_HOV), std::string(vistrel::TXT),
       std::string(vistrel::BORDER)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    int clicks = 0;
    tk::Pill p = app().context().pill(
        app().root(), "Go", [&] { ++clicks; }, c.kind, 90, 32);
    const tk::PillOptions o = p.options();
    EXPECT_EQ(o.fill, c.fill);
    EXPECT_EQ(o.hover, c.hover);
    EXPECT_EQ(o.fg, c.fg);
    EXPECT_EQ(o.outline, c.outline);
    EXPECT_EQ(o.radius, 10);
    EXPECT_EQ(p.cget("-width"), "90");
    // One call before and one after disabling leave the count at 1, so a disabled pill ignores
    // invoke() too.
    p.invoke();
    app().context().configure(p, {{"-state", "disabled"}});
    p.invoke();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(ip().call(p.path, "itemcget", "label", "-fill"), std::string(vistrel::PLACE));
  }
  // Width 0 leaves the layer's own width, which follows the text.
  tk::Pill narrow = app().context().pill(app().root(), "A", {}, "dark", 0);
  tk::Pill wide = app().context().pill(app().root(), "A much longer label", {}, "dark", 0);
  // Tk answers with strings, and as text "90" would sort after "120", so the widths are compared
  // as numbers.
  EXPECT_LT(std::stoi(narrow.cget("-width")), std::stoi(wide.cget("-width")));
}

TEST_F(Shell, BindDeepAddsToEveryDescendant) {
  start();
  tk::Widget outer = tk::plain_frame(app().root());
  tk::Widget inner = tk::plain_frame(outer);
  tk::Widget leaf = tk::label(inner, {.text = "x"});
  int earlier = 0, deep = 0;
  leaf.bind("<Button-1>", [&](tk::Event&) { ++earlier; });
  app().context().bind_deep(outer, "<Button-1>", [&](tk::Event&) { ++deep; });
  tk::Widget later = tk::label(inner, {.text = "y"});  // made afterwards: not bound
  ASSERT_TRUE(until_revealed());
  outer.grid("-row", 2, "-column", 0);
  inner.pack();
  leaf.pack();
  later.pack();
  ip().update_idletasks();
  // Tk does not pass a click on a child up to its parent frame, so each event reaches only its own
  // widget's binding: outer, inner and leaf make 3, and later adds none.
  for (const auto& w : {outer, inner, leaf, later}) ip().call("event", "generate", w.path, "<Button-1>");
  EXPECT_EQ(deep, 3);
  EXPECT_EQ(earlier, 1) << "the existing binding stays";
}

TEST_F(Shell, EveryQuitRouteEndsThroughTheOneShutdown) {
  // The first two are Tcl commands called by name, the third is the script registered for closing
  // the window, and the last is a real signal.
  const char* routes[] = {"exit", "::tk::mac::Quit", "WM_DELETE_WINDOW", "signal"};
  for (const char* route : routes) {
    SCOPED_TRACE(route);
    start({.prefs_json = R"({"volume": 0.5})"});
    ASSERT_TRUE(until_revealed());
    app().context().prefs().volume = 0.25;
    app().context().remember_pref("volume", 0.25);
    std::string r = route;
    if (r == "WM_DELETE_WINDOW")
      ip().call(ip().call("wm", "protocol", ".", "WM_DELETE_WINDOW"));
    else if (r == "signal") {
      testing::internal::CaptureStderr();
      // raise() returns after the handler has run, but the shutdown itself comes from the event
      // loop, so events must be pumped.
      std::raise(SIGTERM);
      EXPECT_TRUE(pump_until([&] { return app().shutting_down(); }, 5s)) << "within one tick";
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_NE(err.find("\nSignal 15 \u2014 Vistrel is shutting down.\n"), std::string::npos) << err;
      // The value belongs to the class, not to one App, so it would carry over to the next App in
      // this process.
      App::_quit_signal = 0;
    } else
      ip().call(r);
    EXPECT_TRUE(app().shutting_down());
    EXPECT_EQ(app().run(), 0) << "the loop is over";
    EXPECT_FALSE(ip().exists("."));
    EXPECT_FALSE(ip().pending(vistrel::AppTestView::poll_job(app())));
    // An id of 0 means that no poll is scheduled.
    EXPECT_EQ(vistrel::AppTestView::poll_job(app()), 0u);
    // The starting file said 0.5, so 0.25 shows that the changed value reached the disk.
    EXPECT_EQ(vistrel::load_prefs(config_dir() / "prefs.json")["volume"], 0.25) << "saved on the way out";
    app().shutdown();  // runs once
    app_.reset();
  }
  // Signal handlers belong to the whole process and outlast the App, so the defaults are restored
  // for the tests that follow.
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
}

TEST_F(Shell, ShutdownEndsBackgroundRuns) {
  start();
  std::string error;
  auto child = tavlo_core::Child::start({"sleep", "60"}, {.out = tavlo_core::Child::Output::Discard}, &error);
  ASSERT_TRUE(child) << error;
  // The pid is noted now because the child is moved into the browser's table below.
  pid_t pid = child->pid();
  fs::path part = home() / "thumb.part.png";
  vistrel_test::write_file(part, "half");
  vistrel::BrowserTestView::ffthumb_running(app().browser())["/media/clip.mov"] =
      vistrel::BackgroundRun{std::move(child), part.string(), ""};
  app().shutdown();
  EXPECT_TRUE(vistrel::BrowserTestView::ffthumb_running(app().browser()).empty());
  // Signal 0 only asks whether the process exists. A zombie still counts as existing, so shutdown
  // must have reaped the child as well as ended it.
  EXPECT_NE(::kill(pid, 0), 0) << "the child is gone";
  EXPECT_FALSE(fs::exists(part)) << "no half-written file stays";
}

}  // namespace
