// The child-process runner: capture, limits, terminate-then-kill, no orphans,
// start failures and arguments passed literally.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "core/process.h"
#include "tests/support/fixtures.h"

using namespace std::chrono_literals;
using tavlo_core::Child;
using tavlo_core::run;
using tavlo_core::RunOptions;

namespace {

RunOptions limited(std::chrono::milliseconds limit) {
  RunOptions o;
  o.limit = limit;
  return o;
}

// True while the process exists and is not a zombie.
bool alive(pid_t pid) {
  // The kernel's line looks like "123 (sleep) S 1 ...", with the state letter two places after the
  // closing parenthesis. The command name may itself contain spaces or parentheses, so the search
  // is for the last one. A missing file means that the process is gone and reaped.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits (generously) for the process to be gone; answers whether it went.
bool gone_eventually(pid_t pid) {
  // At most 500 rounds of 10 ms, about five seconds. Polling is needed because these processes are
  // not children of the test, so it cannot wait for them.
  for (int i = 0; i < 500 && alive(pid); ++i) std::this_thread::sleep_for(10ms);
  return !alive(pid);
}

pid_t read_pid(const std::filesystem::path& file) {
  // The shell creates the file before it writes the number, so an absent or still empty file means
  // "try again". After about five seconds the answer is 0, which callers have to check before
  // using it as a pid.
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

}  // namespace

TEST(Run, CapturesBinaryStdoutAndStderrUnchanged) {
  // The raw string leaves the backslashes for the shell's printf to turn into bytes, among them a
  // NUL and bytes outside ASCII.
  const auto r = run({"sh", "-c", R"(printf 'a\000b\377\n'; printf 'e\001\200' >&2; exit 3)"});
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 3);
  // ok() asks for more than a successful start: exit status 3 makes it false.
  EXPECT_FALSE(r.ok());
  // The explicit length is needed; without it the string would end at the NUL after one byte.
  EXPECT_EQ(r.out, std::string("a\0b\377\n", 5));
  EXPECT_EQ(r.err, std::string("e\001\200", 3));
}

TEST(Run, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Both amounts are far larger than a pipe holds, and stdout is written in full before stderr
  // begins. A runner that emptied one stream before the other could block for good. The limit
  // turns such a deadlock into a failed test.
  const auto r = run({"sh", "-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2"}, limited(60s));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.out.size(), 3000000u);
  EXPECT_EQ(r.err.size(), 2000000u);
}

TEST(Run, TimeLimitEndsChildAndEverythingItStarted) {
  const auto dir = vistrel_test::temp_dir("runner");
  const auto pidfile = dir / "grandchild.pid";
  // The word after the script becomes $0, so the pid file is $1. $! is the pid of the background
  // sleep, and wait keeps the shell alive until the limit strikes.
  const auto r = run({"sh", "-c", "sleep 300 & echo $! > \"$1\"; wait", "sh", pidfile.string()}, limited(300ms));
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("time limit"), std::string::npos) << r.error;
  EXPECT_EQ(tavlo_core::running_children(), 0u);
  const pid_t grandchild = read_pid(pidfile);
  ASSERT_GT(grandchild, 0);
  // Ending the shell alone would leave the sleep running for 300 s, so the run has to reach what
  // the child started as well.
  EXPECT_TRUE(gone_eventually(grandchild)) << "the background sleep outlived the run";
}

TEST(Run, ChildIgnoringTerminateIsKilled) {
  // The shell ignores SIGTERM and its loop starts a new sleep whenever one ends, so nothing short
  // of SIGKILL stops it.
  const auto r = run({"sh", "-c", "trap '' TERM; while :; do sleep 1; done"}, limited(200ms));
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  // A child ended by a signal has no exit status; -1 stands in for it and the signal field says
  // which one it was.
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(tavlo_core::running_children(), 0u);
}

TEST(Run, StartFailureNamesTheProgram) {
  struct Case {
    std::vector<std::string> argv;
    bool search_path;
    std::string error;
  };
  const std::vector<Case> cases{
      {{"vistrel-no-such-tool"}, true, "starting 'vistrel-no-such-tool': No such file or directory"},
      {{"/nonexistent/ffprobe", "-v"}, false, "starting '/nonexistent/ffprobe': No such file or directory"},
      {{}, true, "starting '': no program given"},
  };
  for (const auto& c : cases) {
    RunOptions o;
    o.search_path = c.search_path;
    const auto r = run(c.argv, o);
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, c.error);
    // The same failure through Child::start: no object comes back, and the text must equal the one
    // run() gives.
    std::string error;
    EXPECT_FALSE(Child::start(c.argv, {}, &error).has_value());
    EXPECT_EQ(error, c.error);
  }
}

TEST(Run, OddArgumentsAndProgramNamesPassLiterally) {
  const std::vector<std::string> odd{
      "a b", "$HOME", "; rm -rf /", "[exec x]", "it's \"q\"", "new\nline", std::string("\xff\xfe latin1 \xe9"),
      "*",   "`id`",  "-n"};
  // The final "sh" fills $0, so "$@" starts with the first odd argument. The script prints a bar
  // after each one, which makes a split, joined or expanded argument show up.
  std::vector<std::string> argv{"sh", "-c", R"(for a in "$@"; do printf '%s|' "$a"; done)", "sh"};
  argv.insert(argv.end(), odd.begin(), odd.end());
  const auto r = run(argv);
  ASSERT_TRUE(r.ok()) << r.error;
  std::string expected;
  for (const auto& a : odd) expected += a + "|";
  EXPECT_EQ(r.out, expected);

  // A program whose own file name is odd, started by path.
  const auto dir = vistrel_test::temp_dir("runner odd [$x];");
  const auto script = dir / "tool $(x) ;'\".sh";
  vistrel_test::write_file(script, "#!/bin/sh\necho ran \"$1\"\n");
  ::chmod(script.c_str(), 0755);
  RunOptions o;
  // The script is started by its path, without a search. Its argument is the two characters $1,
  // and they have to come back unexpanded.
  o.search_path = false;
  const auto s = run({script.string(), "$1"}, o);
  ASSERT_TRUE(s.ok()) << s.error;
  EXPECT_EQ(s.out, "ran $1\n");
}

TEST(Child, ReadLineHonoursLimitsAndEndOfOutput) {
  // Gives two complete lines, a line with a NUL in it, and an unfinished "tail". exec lets the
  // sleep hold the output open, so no end of output follows.
  auto child = Child::start({"sh", "-c", "echo one; printf 'two\\n\\0x\\n'; printf tail; exec sleep 300"}, {});
  ASSERT_TRUE(child);
  std::string line;
  // Starts as true, so the check after the first read proves that read_line clears it.
  bool timed_out = true;
  ASSERT_TRUE(child->read_line(line, 10s, &timed_out));
  EXPECT_EQ(line, "one");
  EXPECT_FALSE(timed_out);
  ASSERT_TRUE(child->read_line(line, 10s));
  EXPECT_EQ(line, "two");
  ASSERT_TRUE(child->read_line(line, 10s));
  EXPECT_EQ(line, std::string("\0x", 2));
  // "tail" has no line end and the output stays open: the limit runs out.
  EXPECT_FALSE(child->read_line(line, 200ms, &timed_out));
  EXPECT_TRUE(timed_out);
  EXPECT_FALSE(child->poll().has_value());

  child->terminate(100ms);
  ASSERT_TRUE(child->poll().has_value());
  EXPECT_EQ(*child->poll(), -1);  // ended by a signal
  // The text held back when the limit ran out is not lost: once the output has ended, the
  // unfinished rest comes as a last line.
  ASSERT_TRUE(child->read_line(line, 10s, &timed_out));
  EXPECT_EQ(line, "tail");
  EXPECT_FALSE(child->read_line(line, 10s, &timed_out));
  // False without a timeout means end of output, which is how a caller tells it from a limit that
  // ran out.
  EXPECT_FALSE(timed_out);
}

TEST(Child, PollIsNonBlockingAndWaitAnswersStatus) {
  auto child = Child::start(
      {"sh", "-c", "read x; exit $x"},
      {.out = Child::Output::Discard, .err = Child::Output::Discard, .search_path = true, .pipe_stdin = true});
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->poll().has_value());
  EXPECT_FALSE(child->wait(50ms).has_value());
  ASSERT_TRUE(child->write_stdin("7\n"));
  child->close_stdin();
  const auto status = child->wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 7);
  // The status stays available after wait() has collected it, so asking again is allowed.
  EXPECT_EQ(child->poll(), std::optional<int>(7));
  EXPECT_FALSE(child->write_stdin("more"));  // input closed
}

TEST(Child, StdinPipeRoundTripsBytesAndSurvivesClosedReader) {
  auto cat = Child::start(
      {"cat"}, {.out = Child::Output::Pipe, .err = Child::Output::Discard, .search_path = true, .pipe_stdin = true});
  ASSERT_TRUE(cat);
  const std::string bytes("x\0y\377\n", 5);
  ASSERT_TRUE(cat->write_stdin(bytes));
  // cat ends when its input ends. Without this close, read_all_stdout would wait for an end of
  // output that does not come.
  cat->close_stdin();
  EXPECT_EQ(cat->read_all_stdout(), bytes);
  EXPECT_EQ(cat->wait(30s), std::optional<int>(0));

  // Writing to a child that has stopped reading must fail, not kill us with SIGPIPE.
  auto gone = Child::start(
      {"true"},
      {.out = Child::Output::Discard, .err = Child::Output::Discard, .search_path = true, .pipe_stdin = true});
  ASSERT_TRUE(gone);
  // Waiting for the exit first makes sure that the pipe has no reader left when the write begins.
  ASSERT_TRUE(gone->wait(30s).has_value());
  EXPECT_FALSE(gone->write_stdin(std::string(1 << 20, 'z')));
}

TEST(Child, DestructorAndTerminateAllLeaveNoChildBehind) {
  pid_t from_destructor = 0;
  {
    auto child = Child::start({"sleep", "300"}, {});
    ASSERT_TRUE(child);
    // Kept outside the block, since the object is gone when the pid is checked. That check does
    // not poll, so the destructor has to return with the process already ended.
    from_destructor = child->pid();
    EXPECT_EQ(tavlo_core::running_children(), 1u);
  }
  EXPECT_FALSE(alive(from_destructor));

  std::vector<Child> children;
  for (int i = 0; i < 3; ++i) {
    // The first child ignores SIGTERM, and an ignored signal stays ignored across exec, so this
    // sleep has to be killed the hard way while the others end at once.
    auto c = Child::start({"sh", "-c", i == 0 ? "trap '' TERM; exec sleep 300" : "exec sleep 300"}, {});
    ASSERT_TRUE(c);
    // The object is moved into the vector, and again when the vector grows. The count of 3 below
    // shows that a moved-from Child does not end its process.
    children.push_back(std::move(*c));
  }
  EXPECT_EQ(tavlo_core::running_children(), 3u);
  tavlo_core::terminate_all_children();
  EXPECT_EQ(tavlo_core::running_children(), 0u);
  for (auto& c : children) {
    // The objects stay usable after terminate_all_children: they report an end and still know
    // their pid.
    EXPECT_TRUE(c.poll().has_value());
    EXPECT_FALSE(alive(c.pid()));
  }
}

TEST(Child, ReadAllStderrWhileStdoutIsFull) {
  auto child = Child::start({"sh", "-c", "head -c 1000000 /dev/zero; echo done >&2"},
                            {.out = Child::Output::Pipe, .err = Child::Output::Pipe});
  ASSERT_TRUE(child);
  // The shell cannot reach its echo until someone empties stdout, so reading stderr has to collect
  // stdout on the side. The next line gets all of those bytes.
  EXPECT_EQ(child->read_all_stderr(), "done\n");
  EXPECT_EQ(child->read_all_stdout().size(), 1000000u);
  EXPECT_EQ(child->wait(30s), std::optional<int>(0));
}

TEST(FindOnPath, FindsExecutablesOnly) {
  const auto sh = tavlo_core::find_on_path("sh");
  ASSERT_FALSE(sh.empty());
  EXPECT_EQ(::access(sh.c_str(), X_OK), 0);
  EXPECT_EQ(tavlo_core::find_on_path("vistrel-no-such-tool"), "");
  EXPECT_EQ(tavlo_core::find_on_path(""), "");
  // A name with a slash is taken as a path and comes back unchanged, without a search along PATH.
  EXPECT_EQ(tavlo_core::find_on_path("/bin/sh"), "/bin/sh");
}

TEST(Run, EndedChildWhoseHelperHoldsTheOutputDoesNotHang) {
  const auto dir = vistrel_test::temp_dir("runner-linger");
  const auto pidfile = dir / "helper.pid";
  // The background sleep inherits the output and would hold it open for 300 s. The run therefore
  // has to finish on the child's exit, not on end of output, and still deliver what was written.
  const auto r = run({"sh", "-c", "sleep 300 & echo $! > \"$1\"; echo done", "sh", pidfile.string()});
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.out, "done\n");
  const pid_t helper = read_pid(pidfile);
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(gone_eventually(helper)) << "the left-over helper outlived the run";
}

TEST(Child, ChildrenDieWhenTheProgramIsKilled) {
  const auto dir = vistrel_test::temp_dir("orphans");
  const auto fifo = dir / "stuck.mov";  // ffprobe waits on it for a writer forever
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The helper program is expected in the same folder as the running test binary, whatever the
  // working folder is.
  const auto helper = std::filesystem::canonical("/proc/self/exe").parent_path() / "core_orphan_parent";
  Child::Options o;
  o.out = Child::Output::Pipe;
  auto parent = Child::start({helper.string(), fifo.string()}, o);
  ASSERT_TRUE(parent);
  std::string line;
  // The helper prints its line after both children have started, so once it arrives the pids can
  // be used.
  ASSERT_TRUE(parent->read_line(line, 30s));
  pid_t ffmpeg = 0, ffprobe = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &ffmpeg, &ffprobe), 2) << line;
  ASSERT_TRUE(alive(ffmpeg));
  ASSERT_TRUE(alive(ffprobe));
  ::kill(parent->pid(), SIGKILL);  // no chance to clean up
  // Collects the killed helper; -1 means that a signal ended it. Its two children have to go
  // without any cleanup code having run there.
  EXPECT_EQ(parent->wait(), -1);
  EXPECT_TRUE(gone_eventually(ffmpeg));
  EXPECT_TRUE(gone_eventually(ffprobe));
  std::filesystem::remove_all(dir);
}

TEST(Child, AChildOutlivesTheThreadThatStartedIt) {
  // The kernel's death signal follows the thread that forked; children are
  // forked on a thread that lives as long as the program, so a worker thread
  // that ends takes nothing with it.
  std::optional<Child> child;
  // join() makes sure that the starting thread has ended before the child is examined.
  std::thread([&] { child = Child::start({"sleep", "30"}, {}); }).join();
  ASSERT_TRUE(child);
  // The 300 ms give a wrongly tied death signal time to arrive; an empty answer means that the
  // child is still there.
  EXPECT_FALSE(child->wait(300ms).has_value());  // still running
  child->terminate();
  EXPECT_FALSE(alive(child->pid()));
}
