// The real program under a private X server: interrupt, terminate and hang-up end
// it with status 0, preferences saved, no child left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/process.h"
#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"
#include "vistrel/base/prefs.h"

namespace {

namespace fs = std::filesystem;

// True once a viewable window with this title exists on the display.
bool window_shown(const std::string& title) {
  tavlo_core::RunOptions o;
  o.limit = std::chrono::seconds(10);
  auto r = tavlo_core::run({"xdotool", "search", "--onlyvisible", "--name", title}, o);
  return r.ok() && !r.out.empty();
}

TEST(Program, SignalsEndItOrderly) {
  vistrel_test::ensure_display();
  const char* bin = std::getenv("VISTREL_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    fs::path home = vistrel_test::private_home("signal-home");
    fs::path media = home / "media [x] $y";
    fs::create_directories(media);
    std::string error;
    auto child = tavlo_core::Child::start(
        {(fs::path(bin) / "vistrel").string(), media.string()},
        {.out = tavlo_core::Child::Output::Pipe, .err = tavlo_core::Child::Output::Pipe, .search_path = false}, &error);
    ASSERT_TRUE(child) << error;
    // The window is revealed only after the App has installed its guards.
    bool shown = false;
    for (int i = 0; i < 300 && !shown && !child->poll(); ++i) {
      shown = window_shown("Vistrel \u00B7 v");
      if (!shown) ::usleep(100 * 1000);
    }
    ASSERT_TRUE(shown) << "the window never appeared";
    // The signal is handled at once now: wait until the start has entered the
    // folder (entering saves it), so the save below shows the folder.
    const fs::path file = home / ".config" / "Vistrel" / "prefs.json";
    for (int i = 0; i < 300 && vistrel::load_prefs(file)["last_folder"] != media.string(); ++i) ::usleep(50 * 1000);
    ASSERT_EQ(::kill(child->pid(), sig), 0);
    auto status = child->wait(std::chrono::seconds(20));
    std::string err = child->read_all_stderr();
    ASSERT_TRUE(status) << "still running after the signal\n" << err;
    EXPECT_EQ(*status, 0) << err;
    EXPECT_NE(err.find("\nSignal " + std::to_string(sig) + " \u2014 Vistrel is shutting down.\n"), std::string::npos)
        << err;
    vistrel::Prefs p = vistrel::load_prefs(home / ".config" / "Vistrel" / "prefs.json");
    EXPECT_TRUE(fs::exists(home / ".config" / "Vistrel" / "prefs.json")) << "saved on the way out";
    EXPECT_EQ(p["last_folder"], media.string()) << "the command-line folder was entered";
  }
}

// The processes whose parent is `parent` (from /proc), with their command names.
std::vector<std::pair<pid_t, std::string>> children_of(pid_t parent) {
  std::vector<std::pair<pid_t, std::string>> out;
  for (const auto& e : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string row;
    if (!std::getline(in, row)) continue;
    const auto zu = row.rfind(')');
    const auto on = row.find('(');
    if (zu == std::string::npos || on == std::string::npos) continue;
    std::istringstream rest(row.substr(zu + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != 'Z') out.emplace_back(std::stoi(name), row.substr(on + 1, zu - on - 1));
  }
  return out;
}

// True while the process exists and is not a zombie.
bool is_alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string row;
  if (!std::getline(in, row)) return false;
  const auto zu = row.rfind(')');
  return zu != std::string::npos && zu + 2 < row.size() && row[zu + 2] != 'Z';
}

// Waits (bounded against a hang) until none of `pids` lives; answers those alive.
std::vector<pid_t> survivor(const std::vector<std::pair<pid_t, std::string>>& pids) {
  std::vector<pid_t> alive;
  for (int i = 0; i < 100; ++i) {
    alive.clear();
    for (const auto& [pid, name] : pids)
      if (is_alive(pid)) alive.push_back(pid);
    if (alive.empty()) break;
    ::usleep(50 * 1000);
  }
  for (pid_t pid : alive) ::kill(pid, SIGKILL);  // leave nothing behind either way
  return alive;
}

struct Program {
  fs::path home;
  std::optional<tavlo_core::Child> child;
};

// The real program in a fresh home (list sorted by name), started on `folder`;
// answers once its window is shown.
Program start(const fs::path& folder, const std::string& tag) {
  vistrel_test::ensure_display();
  Program p;
  const char* bin = std::getenv("VISTREL_BIN_DIR");
  EXPECT_NE(bin, nullptr);
  if (!bin) return p;
  p.home = vistrel_test::private_home(tag);
  vistrel_test::write_file(p.home / ".config" / "Vistrel" / "prefs.json",
                           R"({"list_sort": "name", "list_sort_desc": false})");
  std::string error;
  p.child = tavlo_core::Child::start(
      {(fs::path(bin) / "vistrel").string(), folder.string()},
      {.out = tavlo_core::Child::Output::Discard, .err = tavlo_core::Child::Output::Pipe, .search_path = false},
      &error);
  EXPECT_TRUE(p.child) << error;
  if (!p.child) return p;
  bool shown = false;
  for (int i = 0; i < 300 && !shown && !p.child->poll(); ++i) {
    shown = window_shown("Vistrel \u00B7 v");
    if (!shown) ::usleep(100 * 1000);
  }
  EXPECT_TRUE(shown) << "the window never appeared";
  return p;
}

TEST(Program, TerminateEndsItWhileAFifoIsSelected) {
  // The FIFO sorts first and is selected at the start; whatever reads it would
  // block. SIGTERM still ends the program at once, leaving no child.
  const fs::path media = vistrel_test::temp_dir("signal-fifo");
  ASSERT_EQ(::mkfifo((media / "a.mov").c_str(), 0600), 0);
  fs::copy_file(
      vistrel_test::make_fixture("signal_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=2",
                                                     "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}),
      media / "b.mp4");
  Program p = start(media, "signal-fifo-home");
  ASSERT_TRUE(p.child);
  ::usleep(1500 * 1000);  // the start selects the FIFO
  const auto kinder = children_of(p.child->pid());
  ASSERT_EQ(::kill(p.child->pid(), SIGTERM), 0);
  // Bounded only against a hang; a blocked main thread would keep it for minutes.
  auto status = p.child->wait(std::chrono::seconds(10));
  const std::string err = p.child->read_all_stderr();
  ASSERT_TRUE(status) << "still running after SIGTERM\n" << err;
  EXPECT_EQ(*status, 0) << err;
  EXPECT_EQ(survivor(kinder), std::vector<pid_t>{}) << "children left behind";
  fs::remove_all(media);
  fs::remove_all(p.home);
}

TEST(Program, KilledDuringALevelPassLeavesNoChild) {
  // A clip with twenty minutes of sound: its level pass runs for a while.
  const fs::path lang = vistrel_test::make_fixture(
      "pv_long_tone.mp4",
      {"-f", "lavfi", "-i", "color=c=black:s=64x36:r=1:d=1200", "-f", "lavfi", "-i", "sine=f=440:r=8000:d=1200", "-c:v",
       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "24k", "-shortest"});
  const fs::path media = vistrel_test::temp_dir("signal-kill");
  fs::create_hard_link(lang, media / "long.mp4");
  Program p = start(media, "signal-kill-home");
  ASSERT_TRUE(p.child);
  std::vector<std::pair<pid_t, std::string>> kinder;
  for (int i = 0; i < 600; ++i) {
    kinder = children_of(p.child->pid());
    bool ffmpeg = false;
    for (const auto& [pid, name] : kinder) ffmpeg = ffmpeg || name == "ffmpeg";
    if (ffmpeg) break;
    ::usleep(50 * 1000);
  }
  ASSERT_FALSE(kinder.empty()) << "the level pass never started";
  ASSERT_EQ(::kill(p.child->pid(), SIGKILL), 0);
  p.child->wait(std::chrono::seconds(10));
  EXPECT_EQ(survivor(kinder), std::vector<pid_t>{}) << "a child outlived the killed program";
  fs::remove_all(media);
  fs::remove_all(p.home);
}

}  // namespace
