// The binding's promises: arguments are words, never scripts; callbacks get their
// arguments and %-fields literally; exceptions stop at the boundary; timers; the
// clean-up of per-widget commands; no `send`.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"
#include "tk/tk.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exercises the layer between C++ and Tcl in both directions with one new interpreter per test.
// Values go in through call, invoke and widget options; they come back as results or through C++
// functions registered with command, bind, after and on_destroy. The tests check that words
// survive unchanged, that exceptions do not cross Tcl, and that registered functions live exactly
// as long as they should. Callbacks capture locals by reference, so those locals must outlast the
// event loop runs that call them.
class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    vistrel_test::ensure_display();
    ip = std::make_unique<tk::Interp>();
  }
  std::unique_ptr<tk::Interp> ip;
};

// Each word would break or run something if Tcl parsed it: brackets run a command, $ reads a
// variable, and lone braces or a trailing structure upset list quoting. The first one would create
// the marker file, so its absence shows that nothing was executed.
std::vector<std::string> hostile(const fs::path& marker) {
  return {"[exec touch " + marker.string() + "]",
          "{a} $b;.mxf",
          "\"quoted\"",
          "line\nbreak",
          "back\\slash",
          "unbalanced {",
          "}",
          "$env(HOME)",
          "",
          "tab\there",
          "\xC3\xA9t\xC3\xA9"};
}

TEST_F(Binding, ArgumentsAreNeverEvaluated) {
  fs::path marker = vistrel_test::temp_dir("tk-words") / "ran";
  for (const auto& s : hostile(marker)) {
    SCOPED_TRACE(s);
    // set returns the stored value, which makes this a full round trip into Tcl and back.
    EXPECT_EQ(ip->call("set", "::x", s), s);
    // Compares bytes, not characters: the last word has 3 characters but 5 bytes in UTF-8, and
    // size() counts 5.
    EXPECT_EQ(ip->call_int("string", "bytelength", s), static_cast<long long>(s.size()));
    tk::Widget l = tk::make(tk::Widget{ip.get(), "."}, "label", "-text", s);
    EXPECT_EQ(l.cget("-text"), s);
    ip->call("wm", "title", ".", s);
    EXPECT_EQ(ip->call("wm", "title", "."), s);
  }
  // A list result is split by Tcl's rules, so the blank, the lone brace and the empty element come
  // back as three words.
  EXPECT_EQ(ip->call_list("list", "a b", "{c", ""), (std::vector<std::string>{"a b", "{c", ""}));
  // Checked after the loop, when each word has passed through a variable, a label and the window
  // title.
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Binding, ResultsAndErrors) {
  EXPECT_EQ(ip->call_int("expr", "6*7"), 42);
  EXPECT_DOUBLE_EQ(ip->call_double("expr", "1.5*2"), 3.0);
  EXPECT_EQ(ip->call("format", "%s-%d", "a", 7), "a-7");
  EXPECT_EQ(ip->call("string", "repeat", "ab", static_cast<long long>(1) << 1), "abab");
  try {
    ip->call("nosuchcommand", "x");
    FAIL() << "no error";
  } catch (const tk::Error& e) {
    EXPECT_NE(std::string(e.what()).find("invalid command name \"nosuchcommand\""), std::string::npos);
  }
  // The Tcl command itself succeeds here; it is the conversion of "abc" to an integer that fails,
  // and it raises the same error type.
  EXPECT_THROW(ip->call_int("set", "::y", "abc"), tk::Error);
  // The interpreter stays usable after an error.
  EXPECT_EQ(ip->call("set", "::y", "ok"), "ok");
}

TEST_F(Binding, SendIsRemoved) {
  // Tk's send lets other programs on the same display run scripts in this interpreter, so the
  // command must not exist.
  EXPECT_TRUE(ip->call_list("info", "commands", "send").empty());
  // Shows that Tk is loaded, so send is not missing merely because no Tk commands are there.
  EXPECT_TRUE(ip->command_exists("winfo"));
}

TEST_F(Binding, CommandsGetArgumentsAndStopExceptions) {
  fs::path marker = vistrel_test::temp_dir("tk-cmd") / "ran";
  std::vector<std::string> got;
  // command() registers the function under a generated name and returns that name. The function
  // receives only the arguments, without the name.
  std::string name = ip->command([&](const std::vector<std::string>& a) { got = a; });
  auto words = hostile(marker);
  // The command name must be the first word, as in any Tcl call.
  std::vector<Tcl_Obj*> objv = {tk::to_obj(name)};
  for (const auto& w : words) objv.push_back(tk::to_obj(w));
  ip->invoke(objv.data(), objv.size());
  EXPECT_EQ(got, words);
  // As a -command of a widget, with the words as list elements.
  std::vector<std::string> script = {name};
  script.insert(script.end(), words.begin(), words.end());
  tk::Widget b = tk::make(tk::Widget{ip.get(), "."}, "button", "-command", script);
  // Emptied first, or the next comparison could pass on what the direct call left behind.
  got.clear();
  ip->call(b.path, "invoke");
  EXPECT_EQ(got, words);
  EXPECT_FALSE(fs::exists(marker));

  std::vector<std::string> reported;
  ip->set_error_handler([&](const std::string& where, std::exception_ptr e) {
    try {
      // An exception_ptr can only be examined by throwing it again.
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      reported.push_back(where + ": " + ex.what());
    }
  });
  std::string thrower = ip->command([](const std::vector<std::string>&) { throw std::runtime_error("inside"); });
  // The exception is caught before it can unwind through Tcl's C frames. The caller sees a normal
  // return, and the handler gets the command's name with the exception.
  EXPECT_NO_THROW(ip->call(thrower));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], thrower + ": inside");

  // define() uses the given name and so replaces Tcl's built-in exit, which would end the whole
  // process.
  ip->define("exit", [&](const std::vector<std::string>&) { got = {"exit called"}; });
  ip->call("exit");
  EXPECT_EQ(got, std::vector<std::string>{"exit called"});
}

TEST_F(Binding, EventFieldsAndBreak) {
  tk::Widget root{ip.get(), "."};
  ip->call("wm", "deiconify", ".");
  tk::Widget f = tk::make(root, "frame", "-width", 100, "-height", 80);
  f.pack();
  // Events reach a mapped window only; a loaded X server can take a while.
  ASSERT_TRUE(ip->pump_until([&] { return ip->call("winfo", "ismapped", f.path) == "1"; }, 20s));
  tk::Event seen;
  // Copies the event, because the handler only gets a reference to it.
  f.bind("<Button-1>", [&](tk::Event& e) { seen = e; });
  ip->call("event", "generate", f.path, "<Button-1>", "-x", 7, "-y", 9);
  EXPECT_EQ(seen.widget, f.path);
  EXPECT_EQ(seen.x, 7);
  EXPECT_EQ(seen.y, 9);
  EXPECT_EQ(seen.button, 1);

  // A key with a hostile character arrives as text, not as script.
  tk::Event key;
  f.bind("<Key>", [&](tk::Event& e) { key = e; });
  // Key events go to the window with the focus, so without this the frame might not get the key.
  ip->call("focus", "-force", f.path);
  ip->call("event", "generate", f.path, "<Key>", "-keysym", "bracketleft");
  EXPECT_EQ(key.keysym, "bracketleft");
  // The bracket is the character that opens a command substitution, so it shows whether %-fields
  // are quoted.
  EXPECT_EQ(key.text, "[");

  // A handler that stops the event keeps the later tags from seeing it.
  int first = 0, second = 0;
  // Replaces the usual tags, leaving exactly two with a known order: tagA is served first, then
  // tagB.
  ip->call("bindtags", f.path, std::vector<std::string>{"tagA", "tagB"});
  ip->bind("tagA", "<Button-3>", [&](tk::Event& e) {
    ++first;
    e.stop = true;
  });
  ip->bind("tagB", "<Button-3>", [&](tk::Event&) { ++second; });
  ip->call("event", "generate", f.path, "<Button-3>");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

TEST_F(Binding, WidgetCommandsDieWithTheWidget) {
  tk::Widget root{ip.get(), "."};
  tk::Widget f = tk::make(root, "frame");
  // The second argument ties the command to the frame's lifetime; free_cmd on the next line has no
  // owner and has to outlive it.
  std::string owned = ip->command([](const std::vector<std::string>&) {}, f.path);
  std::string free_cmd = ip->command([](const std::vector<std::string>&) {});
  bool gone = false;
  ip->on_destroy(f.path, [&] { gone = true; });
  f.bind("<Configure>", [](tk::Event&) {});
  auto count = [&] { return ip->call_list("info", "commands", "::vistrel_*").size(); };
  // Taken after the binding is made, so the count includes the command behind <Configure>.
  std::size_t before = count();
  f.destroy();
  EXPECT_TRUE(gone);
  EXPECT_FALSE(ip->command_exists(owned));
  EXPECT_TRUE(ip->command_exists(free_cmd));
  // The two that go are the owned command and the one of the <Configure> binding.
  EXPECT_EQ(count(), before - 2);
  EXPECT_FALSE(f.exists());
  // Tk removes the widget's own command with the widget, so using the old path is an error and not
  // silently ignored.
  EXPECT_THROW(f.configure("-width", 3), tk::Error);
}

TEST_F(Binding, CallbackMayDestroyItsOwnWidget) {
  tk::Widget root{ip.get(), "."};
  tk::Widget b = tk::make(root, "button");
  int runs = 0;
  std::string cmd = ip->command(
      [&](const std::vector<std::string>&) {
        ++runs;
        b.destroy();  // deletes this very command while it runs
        // Still runs inside the closure whose command was just deleted. The binding must keep the
        // function alive until it returns, or this line would use freed memory; runs == 2 shows
        // that it got here.
        ++runs;
      },
      b.path);
  b.configure("-command", cmd);
  ip->call(b.path, "invoke");
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(ip->command_exists(cmd));
}

TEST_F(Binding, TimersRunInOrderAndCancel) {
  std::vector<std::string> order;
  // Delays far apart, so that a slow machine (a sanitizer build under load) still
  // has the idle job run before the first timer is due.
  auto a = ip->after(600, [&] { order.push_back("600"); });
  ip->after(400, [&] { order.push_back("400"); });
  auto c = ip->after(500, [&] { order.push_back("cancelled"); });
  ip->after_idle([&] { order.push_back("idle"); });
  tk::Interp::JobId self = 0;
  // The job reads self by reference. That works because timers fire only while the event loop
  // runs, long after this assignment.
  self = ip->after(200, [&] {
    order.push_back("200");
    ip->after_cancel(self);  // its own, already finished id: harmless
  });
  ip->after_cancel(c);
  // An id that was never given out is ignored.
  ip->after_cancel(999999);
  EXPECT_TRUE(ip->pending(a));
  // Waits for four entries. The cancelled job was due before the 600 ms one, so it would have
  // shown up in the list had it run.
  ip->pump_until([&] { return order.size() >= 4; }, 20s);
  EXPECT_EQ(order, (std::vector<std::string>{"idle", "200", "400", "600"}));
  EXPECT_FALSE(ip->pending(a));
  // A throwing job is reported, not fatal.
  int reported = 0;
  ip->set_error_handler([&](const std::string&, std::exception_ptr) { ++reported; });
  ip->after(0, [] { throw std::runtime_error("late"); });
  ip->pump(30ms);
  EXPECT_EQ(reported, 1);
}

TEST_F(Binding, InterpretersComeAndGo) {
  // The fixture's interpreter goes first, so each one in the loop is created and destroyed on its
  // own.
  ip.reset();
  for (int i = 0; i < 3; ++i) {
    tk::Interp again;
    bool fired = false;
    // fired is destroyed before again, so the destructor must drop the waiting job and not run it.
    again.after(1000, [&] { fired = true; });  // cancelled by the destructor
    tk::make(tk::Widget{&again, "."}, "label", "-text", "x").pack();
    again.update_idletasks();
  }
  ip = std::make_unique<tk::Interp>();
  EXPECT_EQ(ip->call("set", "::z", "fine"), "fine");
}

}  // namespace
