// How the clip browser scales, measured on the real App under a private Xvfb with
// folders of hard-linked short H.264 clips (made at run time, cheap). A stall is the
// longest stretch of the main thread's own working time between two ticks of a 10 ms
// timer (goal: under 50 ms everywhere); the wall-clock gap, which a loaded machine
// lengthens, is shown beside it.
//  1. for 100, 1,000 and 10,000 clips: entering the folder up to the first
//     arrangement with named rows (goal: at most 1 s at 10,000; growth from 1,000
//     to 10,000 at most 12x) and its stall, the stall while the pictures and labels
//     of the rows on screen are made, and the idle CPU once they are in (goal:
//     under 1 % of a core);
//  2. after that run: the stalls of Page Down x 40 then End, and of scrolling
//     through every row a page at a time;
//  3. the same stalls (entering too) in a fresh process each for 10,000 and 300
//     clips, and the memory (resident set) after scrolling through every row,
//     against the same with 300 clips (goal: at most 1.5x plus the bounded caches).
// Usage: browser_scale_bench            (all of it)
//        browser_scale_bench memory N   (one memory run; prints "rss_kb <n>")
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>

#include "bench/support/measure.h"
#include "services/tavlo_thumbs.h"
#include "tests/app/test_views/browser_test_view.h"
#include "tests/app/test_views/clip_row_test_view.h"
#include "tests/app/test_views/routes_test_view.h"
#include "tests/support/fixtures.h"
#include "tests/support/tick_gaps.h"
#include "tests/support/xvfb.h"
#include "vistrel/app/app.h"
#include "vistrel/browser/browser.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/browser/clip_row.h"
#include "vistrel/routes/routes.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vistrel::BrowserTestView;
using vistrel::ClipRowTestView;
using vistrel_bench::cpu_seconds;
using vistrel_bench::ms_since;

namespace {

// Page Down presses in the paging figure (then End).
constexpr int PAGES = 40;

long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

fs::path clip() {
  return vistrel_test::make_fixture("browser_scale_clip.mp4",
                                    {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=1", "-c:v", "libx264",
                                     "-pix_fmt", "yuv420p", "-preset", "ultrafast"});
}

fs::path linked_folder(int n) {
  const fs::path dir = vistrel_test::temp_dir("browser-scale-" + std::to_string(n));
  const fs::path c = clip();
  char name[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "c%05d.mp4", i);
    fs::create_hard_link(c, dir / name);
  }
  return dir;
}

using vistrel_test::TickGaps;

struct Bench {
  vistrel::App& app;

  bool arranged_named() {
    const auto [first, last] = BrowserTestView::view(app.browser());
    if (last <= first) return false;
    for (int i = first; i < last; ++i)
      if (!app.browser().rows()[i]->built()) return false;
    return true;
  }

  bool visible_done() {
    const auto [first, last] = BrowserTestView::view(app.browser());
    const int from = first == 0 ? 0 : first + vistrel::VIEW_MARGIN;
    const int to = std::max(from + 1, last - vistrel::VIEW_MARGIN);
    for (int i = from; i < to && i < static_cast<int>(app.browser().rows().size()); ++i) {
      const auto& r = *app.browser().rows()[i];
      const auto m = ClipRowTestView::mark_state(r);
      if (ClipRowTestView::img(r).empty() || !m || m->first.empty()) return false;
    }
    return true;
  }

  // Nothing left to make: every picture ordered has arrived and no codec is read.
  // (The maker's worker thread stays alive while idle; it waits without a timer.)
  bool idle() {
    return visible_done() && BrowserTestView::orders(app.browser()).empty() &&
           vistrel::RoutesTestView::codec_pending(app.routes()) == 0;
  }

  // Pages down `pages` times from the first clip as Page Down does, then goes to the
  // end as End does, the loop turning between the steps.
  void page_through(int pages) {
    app.browser().select_clip(0);
    app.tk().pump(100ms);
    for (int k = 0; k < pages; ++k) {
      app.browser().page_down();
      app.tk().pump(40ms);
    }
    app.browser().last_clip();
    app.tk().pump_until([&] { return visible_done(); }, 120s);
  }

  // Scrolls through every row, a page at a time, then waits for the last rows.
  void scroll_through() {
    const auto& canvas = BrowserTestView::list(app.browser()).canvas;
    const int n = static_cast<int>(app.browser().rows().size());
    const int h = std::max(1, BrowserTestView::row_height(app.browser()));
    const int page = std::max(1, static_cast<int>(canvas.winfo_int("height")) / h);
    for (int top = 0; top < n; top += page) {
      canvas.call("yview", "moveto", static_cast<double>(top) / n);
      app.tk().pump(15ms);
    }
    canvas.call("yview", "moveto", 1.0);
    app.tk().pump_until([&] { return visible_done(); }, 120s);
  }
};

vistrel::AppOptions options() {
  vistrel::AppOptions o;
  o.modules.thumbs = vistrel_module_tavlo_thumbs();
  o.exit_on_shutdown = false;
  o.with_player = false;
  if (const char* bin = std::getenv("VISTREL_BIN_DIR")) o.exe_dir = bin;
  return o;
}

int memory_run(int n) {
  const fs::path home = vistrel_test::private_home("browser-scale-mem");
  const fs::path dir = linked_folder(n);
  vistrel::App app(options());
  app.tk().pump_until([&] { return app.ready() && app.browser().folder() == vistrel::VOLUMES_ROOT; }, 30s);
  Bench b{app};
  {
    TickGaps gaps(app.tk());
    app.tk().pump(300ms);
    gaps.restart();
    app.browser().enter_folder(dir.string());
    app.tk().pump_until([&] { return b.arranged_named(); }, 60s);
    std::printf("enter_cpu_ms %.1f\nenter_ms %.1f\n", gaps.longest_ms(), gaps.longest_wall_ms());
    app.tk().pump_until([&] { return b.visible_done(); }, 120s);
    gaps.restart();
    b.page_through(PAGES);
    std::printf("page_cpu_ms %.1f\npage_ms %.1f\n", gaps.longest_ms(), gaps.longest_wall_ms());
    gaps.restart();
    b.scroll_through();
    std::printf("stall_cpu_ms %.1f\nstall_ms %.1f\n", gaps.longest_ms(), gaps.longest_wall_ms());
  }
  app.tk().pump(1s);
  // Freed memory the allocator still holds is not the program's: handed back first.
  ::malloc_trim(0);
  std::printf("rss_kb %ld\n", rss_kb());
  tavlo_core::forget_clip_facts();
  ::malloc_trim(0);
  std::printf("rss_kb_without_facts %ld\n", rss_kb());
  app.shutdown();
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::remove_all(home, ec);
  return 0;
}

struct Memory {
  long kb = 0;
  long without_facts_kb = 0;
  // The longest stalls (main-thread CPU, wall clock) entering, paging, scrolling through.
  double enter_cpu_ms = 0.0, enter_ms = 0.0;
  double page_cpu_ms = 0.0, page_ms = 0.0;
  double stall_cpu_ms = 0.0, stall_ms = 0.0;
};

Memory memory_of(int n) {
  const std::string cmd = "'" + fs::read_symlink("/proc/self/exe").string() + "' memory " + std::to_string(n);
  FILE* p = ::popen(cmd.c_str(), "r");
  Memory m;
  if (!p) return m;
  char line[256];
  while (std::fgets(line, sizeof line, p)) {
    std::sscanf(line, "rss_kb %ld", &m.kb);
    std::sscanf(line, "rss_kb_without_facts %ld", &m.without_facts_kb);
    std::sscanf(line, "enter_cpu_ms %lf", &m.enter_cpu_ms);
    std::sscanf(line, "enter_ms %lf", &m.enter_ms);
    std::sscanf(line, "page_cpu_ms %lf", &m.page_cpu_ms);
    std::sscanf(line, "page_ms %lf", &m.page_ms);
    std::sscanf(line, "stall_cpu_ms %lf", &m.stall_cpu_ms);
    std::sscanf(line, "stall_ms %lf", &m.stall_ms);
  }
  ::pclose(p);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  vistrel_test::ensure_display();
  if (argc > 2 && std::string(argv[1]) == "memory") return memory_run(std::atoi(argv[2]));

  const fs::path home = vistrel_test::private_home("browser-scale-bench");
  const int sizes[] = {100, 1000, 10000};
  std::vector<fs::path> dirs;
  for (int n : sizes) dirs.push_back(linked_folder(n));

  vistrel::App app(options());
  app.tk().pump_until([&] { return app.ready() && app.browser().folder() == vistrel::VOLUMES_ROOT; }, 30s);
  app.tk().pump(300ms);
  Bench b{app};
  TickGaps gaps(app.tk());

  std::printf("stalls: the main thread's own working time between two ticks of a 10 ms timer (wall clock in "
              "brackets)\n");
  std::printf("%-8s %12s %18s %18s %14s %12s\n", "clips", "entering ms", "entering stall ms", "pictures stall ms",
              "pictures in ms", "idle CPU %");
  double entering_1000 = 0.0, entering_10000 = 0.0, worst_stall = 0.0, worst_idle = 0.0, worst_enter = 0.0;
  for (std::size_t k = 0; k < dirs.size(); ++k) {
    tavlo_core::forget_clip_facts();
    gaps.restart();
    const auto t0 = Clock::now();
    app.browser().enter_folder(dirs[k].string());
    app.tk().pump_until([&] { return b.arranged_named(); }, 60s);
    const double entering = ms_since(t0);
    const double enter_stall = gaps.longest_ms(), enter_wall = gaps.longest_wall_ms();
    gaps.restart();
    const auto t1 = Clock::now();
    app.tk().pump_until([&] { return b.visible_done(); }, 120s);
    const double pictures = ms_since(t1);
    const double stall = gaps.longest_ms(), stall_wall = gaps.longest_wall_ms();
    app.tk().pump_until([&] { return b.idle(); }, 120s);
    gaps.pause();
    app.tk().pump(1s);
    const double c0 = cpu_seconds();
    const auto w0 = Clock::now();
    app.tk().pump(3s);
    const double idle = 100.0 * (cpu_seconds() - c0) / (ms_since(w0) / 1000.0);
    std::printf("%-8d %12.1f %8.1f (%7.1f) %8.1f (%7.1f) %14.1f %12.2f\n", sizes[k], entering, enter_stall,
                enter_wall, stall, stall_wall, pictures, idle);
    worst_enter = std::max(worst_enter, enter_stall);
    gaps.resume();
    if (sizes[k] == 1000) entering_1000 = entering;
    if (sizes[k] == 10000) entering_10000 = entering;
    worst_stall = std::max(worst_stall, stall);
    worst_idle = std::max(worst_idle, idle);
  }
  std::printf("growth of entering, 1,000 -> 10,000 clips: %.1fx (goal <= 12x); 10,000: %.0f ms (goal <= 1000 ms)\n",
              entering_10000 / std::max(0.001, entering_1000), entering_10000);
  std::printf("longest stall while entering: %.1f ms (goal < 50 ms)\n", worst_enter);
  std::printf("longest stall while pictures and labels are made: %.1f ms (goal < 50 ms)\n", worst_stall);
  std::printf("idle CPU once the rows on screen have pictures: %.2f %% (goal < 1 %%)\n", worst_idle);

  // Building rows as they come into view (widgets of rows far away were given up).
  {
    const int from = static_cast<int>(app.browser().rows().size()) / 2;
    const auto t = Clock::now();
    for (int i = from; i < from + 50; ++i) BrowserTestView::build_row(app.browser(), static_cast<std::size_t>(i));
    app.tk().update_idletasks();
    std::printf("building a row as it comes into view: %.2f ms\n", ms_since(t) / 50.0);
  }
  // Paging and scrolling through all 10,000 rows after the run above: the stalls,
  // then the same and the memory in fresh processes. What Tk holds before and after
  // shows whether a long run piles anything up.
  const auto tk_state = [&] {
    const std::string inner = BrowserTestView::list(app.browser()).inner.path;
    return std::to_string(app.tk().call_list("info", "commands").size()) + " Tcl commands, " +
           std::to_string(app.tk().call_list("image", "names").size()) + " images, " +
           std::to_string(app.tk().call_list("winfo", "children", inner).size()) + " windows in the list";
  };
  const std::string state_before = tk_state();
  gaps.restart();
  b.page_through(PAGES);
  const double long_page = gaps.longest_ms(), long_page_wall = gaps.longest_wall_ms();
  gaps.restart();
  b.scroll_through();
  const double long_scroll = gaps.longest_ms(), long_scroll_wall = gaps.longest_wall_ms();
  std::printf("Tk before paging and scrolling through: %s\n", state_before.c_str());
  std::printf("Tk after                              : %s\n", tk_state().c_str());
  app.shutdown();
  std::error_code ec;
  for (const auto& d : dirs) fs::remove_all(d, ec);

  const Memory small = memory_of(300);
  const Memory large = memory_of(10000);
  const long pictures_kb = static_cast<long>(vistrel::PICTURE_CAP * 76 * 43 * 4 / 1024);
  const long facts_kb = large.kb - large.without_facts_kb;
  const long goal_kb = small.kb * 3 / 2 + facts_kb + pictures_kb;
  std::printf("longest stalls, 10,000 clips (goal < 50 ms):\n");
  std::printf("  entering, fresh process                        %8.1f ms (%7.1f)\n", large.enter_cpu_ms,
              large.enter_ms);
  std::printf("  Page Down x %d and End, fresh process          %8.1f ms (%7.1f)\n", PAGES, large.page_cpu_ms,
              large.page_ms);
  std::printf("  Page Down x %d and End, after the run above    %8.1f ms (%7.1f)\n", PAGES, long_page,
              long_page_wall);
  std::printf("  scrolling a page at a time, fresh process      %8.1f ms (%7.1f)   300 clips: %.1f ms (%.1f)\n",
              large.stall_cpu_ms, large.stall_ms, small.stall_cpu_ms, small.stall_ms);
  std::printf("  scrolling a page at a time, after the run above %7.1f ms (%7.1f)\n", long_scroll,
              long_scroll_wall);
  std::printf("resident memory after scrolling through every row: 300 clips %ld KB, 10,000 clips %ld KB (%.2fx)\n",
              small.kb, large.kb, static_cast<double>(large.kb) / std::max(1L, small.kb));
  std::printf("  of it the clip-facts cache (at most 4096 clips): %ld KB and %ld KB; without it %.2fx\n",
              small.kb - small.without_facts_kb, facts_kb,
              static_cast<double>(large.without_facts_kb) / std::max(1L, small.without_facts_kb));
  std::printf("  goal: at most 1.5 x 300 clips + the bounded caches (facts %ld KB, at most %zu pictures %ld KB) = %ld "
              "KB: %s\n",
              facts_kb, vistrel::PICTURE_CAP, pictures_kb, goal_kb, large.kb <= goal_kb ? "met" : "NOT met");
  fs::remove_all(home, ec);
  return 0;
}
