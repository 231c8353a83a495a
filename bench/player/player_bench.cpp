// The engine against mpv's own output (libmpv with vo=x11 in its own window,
// the same file, the same process, the same run). Prints each figure and the
// ratio engine / mpv. Every picture the engine presents carries its frame index
// in a band of blocks, so the timings are taken only for the right frame.
#include <mpv/client.h>
#include <mpv/render.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "player/tavlo_player.h"
#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"
#include "bench/support/measure.h"

namespace {

using vistrel_bench::ms_since;
using vistrel_bench::median;
using vistrel_bench::cpu_seconds;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Twelve bits number frames 0 to 4095, enough for the 1500 frames of the long clip. band_pattern
// writes the blocks and index_of reads them back, so both must use the same count and order.
constexpr int BITS = 12;
constexpr int BAND = 64;  // height of the index band at the top of the 1080p picture

// Builds a lavfi graph that lays the index band over the top of testsrc2. Block k, counted from
// the left, is white when bit k of frame number N is set, so the lowest bit comes first: frame 5
// (binary 101) has blocks 0 and 2 white. The band is always 1920 pixels wide, 160 per block, so a
// picture of another width would not line up with index_of.
std::string band_pattern(const char* size, const char* rate, int seconds) {
  return std::string("testsrc2=s=") + size + ":r=" + rate + ":d=" + std::to_string(seconds) +
         "[a];color=c=black:s=1920x" + std::to_string(BAND) + ":r=" + rate + ":d=" + std::to_string(seconds) +
         ",geq=lum='255*mod(floor(N/pow(2,floor(X*" + std::to_string(BITS) +
         "/W))),2)':cb=128:cr=128,format=yuv420p[b];[a][b]overlay=0:0";
}

std::filesystem::path hd_clip() {
  // With 25 frames a second and -g 50, keyframes can lie two seconds apart, so an exact seek
  // usually has to decode many frames before its target. That is the cost the seek and backward
  // shuttle figures depend on.
  return vistrel_test::make_fixture(
      "bench_1080p25_60s.mp4", {"-filter_complex", band_pattern("1920x1080", "25", 60), "-c:v", "libx264", "-preset",
                                "veryfast", "-g", "50", "-bf", "2", "-pix_fmt", "yuv420p"});
}

std::filesystem::path small_clip(int n) {
  // The number goes into both the file name and the title tag, which gives bench_memory several
  // distinct files to switch between.
  return vistrel_test::make_fixture(
      "bench_small_" + std::to_string(n) + ".mp4",
      {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=2", "-f", "lavfi", "-i", "sine=d=2", "-c:v", "libx264",
       "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-metadata", "title=n" + std::to_string(n)});
}

// Reads the frame number back from the band by sampling one pixel in the middle of each block. It
// holds for pictures of the banded clip that fill the whole frame; black bars or another clip
// would give a meaningless number. An empty picture gives nullopt, which compares unequal to any
// wanted index and so counts as a wrong frame.
std::optional<int> index_of(const tavlo_player::PresentedFrame& f) {
  if (f.width <= 0 || f.bgra.empty()) return std::nullopt;
  // A stride of zero or less is taken to mean tightly packed rows of four bytes per pixel.
  const int stride = f.stride > 0 ? f.stride : f.width * 4;
  // The 16:9 picture fills the frame; the band is the top BAND/1080 of it.
  const int y = f.height * BAND / 2 / 1080;
  int v = 0;
  for (int bit = 0; bit < BITS; ++bit) {
    // Centre of the block: at width 960 a block is 80 pixels wide, so bits 0, 1 and 2 are read at
    // x = 40, 120 and 200. Staying away from the edges keeps scaling and compression blur out of
    // the sample.
    const int x = (2 * bit + 1) * f.width / (2 * BITS);
    // Offset 1 is green in BGRA. The blocks are grey, so one channel is enough, and the middle
    // threshold tolerates the losses of encoding and scaling.
    if (f.bgra[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4 + 1] > 128) v |= 1 << bit;
  }
  return v;
}

// The key must include its colon, as in "VmRSS:", because the text right after it goes to stol,
// which skips the blanks and stops before a unit such as kB. The result is in the unit the kernel
// prints, or -1 when no line starts with the key.
long status_field(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}

// ---- mpv's own output, driven through its client API --------------------------------

class MpvReference {
 public:
  // The options are set between mpv_create and mpv_initialize so that they already hold when the
  // core starts. Starting paused lets a test choose the moment playback begins, and keep-open
  // leaves the file loaded at its end, so eof-reached can be observed there instead of the file
  // being closed.
  MpvReference() : h_(mpv_create()) {
    for (auto [k, v] : std::vector<std::pair<const char*, const char*>>{{"vo", "x11"},
                                                                        {"ao", "null"},
                                                                        {"config", "no"},
                                                                        {"terminal", "no"},
                                                                        {"osc", "no"},
                                                                        {"input-default-bindings", "no"},
                                                                        {"keep-open", "always"},
                                                                        {"idle", "yes"},
                                                                        {"hr-seek", "yes"},
                                                                        {"hr-seek-framedrop", "no"},
                                                                        {"pause", "yes"},
                                                                        {"hwdec", "no"},
                                                                        {"geometry", "960x540+120+120"},
                                                                        {"force-window", "yes"},
                                                                        {"osd-level", "0"}})
      mpv_set_option_string(h_, k, v);
    mpv_initialize(h_);
    // The numbers 1 and 2 come back as reply_userdata; watch_time and wait_for tell the two
    // properties apart by them, so they must change together.
    mpv_observe_property(h_, 1, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(h_, 2, "eof-reached", MPV_FORMAT_FLAG);
  }
  ~MpvReference() { mpv_terminate_destroy(h_); }

  // mpv_command expects an array closed by a null pointer. The vector holds bare pointers, so the
  // strings behind them must live until the call returns.
  void command(std::vector<const char*> args) {
    args.push_back(nullptr);
    mpv_command(h_, args.data());
  }
  void set(const char* name, const char* value) { mpv_set_property_string(h_, name, value); }
  // A property that cannot be read leaves the initial 0 in place, so a caller cannot tell it from
  // a real zero.
  double get_double(const char* name) {
    double v = 0;
    mpv_get_property(h_, name, MPV_FORMAT_DOUBLE, &v);
    return v;
  }
  // Empties the event queue without blocking. Call it just before starting a timer, or a restart
  // or time change left from an earlier operation would end the next wait_for at once.
  void drain() {
    while (mpv_wait_event(h_, 0)->event_id != MPV_EVENT_NONE) {
    }
  }
  // Calls `on_time` with every new observed time-pos until `until`.
  void watch_time(Clock::time_point until, const std::function<void(double)>& on_time) {
    while (Clock::now() < until) {
      const double left = std::chrono::duration<double>(until - Clock::now()).count();
      // The deadline can pass between the loop test and the subtraction. A negative timeout would
      // make mpv wait without end, hence the clamp to zero.
      const mpv_event* e = mpv_wait_event(h_, std::max(0.0, left));
      if (e->event_id != MPV_EVENT_PROPERTY_CHANGE || e->reply_userdata != 1) continue;
      const auto* p = static_cast<mpv_event_property*>(e->data);
      // mpv reports a property that is currently unavailable with another format and no double
      // behind the pointer, so the format is checked before the data is read.
      if (p->format == MPV_FORMAT_DOUBLE) on_time(*static_cast<double*>(p->data));
    }
  }
  // Waits for an event (or a change of the observed time / eof flag).
  bool wait_for(mpv_event_id id, std::chrono::milliseconds limit, std::uint64_t property = 0) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      // The limit is looked at between waits, and one wait can last up to half a second, so a
      // quiet queue may hold the call somewhat longer than the limit.
      const mpv_event* e = mpv_wait_event(h_, 0.5);
      if (e->event_id == id && (id != MPV_EVENT_PROPERTY_CHANGE || e->reply_userdata == property)) {
        // Observing eof-reached also reports false, for instance when a file starts. Only a true
        // flag ends the wait; for time-pos any reported change does.
        if (property == 2) {
          const auto* p = static_cast<mpv_event_property*>(e->data);
          if (p->format != MPV_FORMAT_FLAG || !*static_cast<int*>(p->data)) continue;
        }
        return true;
      }
    }
    return false;
  }

 private:
  // Owned by this object and destroyed with it, so the object must not be copied.
  mpv_handle* h_;
};

void report(const char* what, double engine, double mpv, const char* goal);

// mpv's frame steps measured up to the rendered picture: the same client API,
// its software renderer at the window's size, no engine around it. This is the
// like-for-like reference for a step that ends when the picture is drawn.
class MpvRenderReference {
 public:
  // With vo=libmpv the core opens no window and hands its pictures to the render context, which
  // therefore has to exist before a file is loaded.
  MpvRenderReference() : h_(mpv_create()) {
    for (auto [k, v] : std::vector<std::pair<const char*, const char*>>{{"vo", "libmpv"},
                                                                        {"ao", "null"},
                                                                        {"config", "no"},
                                                                        {"terminal", "no"},
                                                                        {"keep-open", "always"},
                                                                        {"idle", "yes"},
                                                                        {"hr-seek", "yes"},
                                                                        {"hr-seek-framedrop", "no"},
                                                                        {"pause", "yes"},
                                                                        {"hwdec", "no"}})
      mpv_set_option_string(h_, k, v);
    mpv_initialize(h_);
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_context_create(&rc_, h_, params);
    // mpv calls this from a thread of its own and forbids calls into its API from there, so the
    // callback only raises due_ and wakes render_until. It keeps a pointer to this object, which
    // must stay at its address until the context is freed.
    mpv_render_context_set_update_callback(
        rc_,
        [](void* self) {
          auto* r = static_cast<MpvRenderReference*>(self);
          std::lock_guard lock(r->m_);
          r->due_ = true;
          r->cv_.notify_all();
        },
        this);
    pixels_.resize(static_cast<std::size_t>(W) * H * 4);
  }
  ~MpvRenderReference() {
    // The render context has to go before the core it belongs to; this also ends the callbacks
    // that use this object's mutex.
    mpv_render_context_free(rc_);
    mpv_terminate_destroy(h_);
  }
  void command(std::vector<const char*> args) {
    args.push_back(nullptr);
    mpv_command(h_, args.data());
  }
  // Renders every frame mpv hands over until the picture shows frame `want`
  // (or the limit passes); answers whether it did.
  bool render_until(int want, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      {
        std::unique_lock lock(m_);
        if (!cv_.wait_until(lock, end, [&] { return due_; })) return false;
        // Cleared before mpv is asked for the frame. A callback that arrives during the update or
        // the drawing sets it again and brings another turn; clearing it afterwards could lose
        // that signal.
        due_ = false;
      }
      // The events themselves are not needed here, but an unread queue would fill up over a long
      // run.
      while (mpv_wait_event(h_, 0)->event_id != MPV_EVENT_NONE) {
      }
      // An update signal does not always mean a new picture, so drawing happens only when the
      // frame flag is set.
      if (mpv_render_context_update(rc_) & MPV_RENDER_UPDATE_FRAME) {
        int size[2] = {W, H};
        std::size_t stride = W * 4;
        // The bgr0 layout puts blue, green and red at the same offsets as BGRA, so index_of can
        // read this buffer just like an engine picture. The stride is 960 * 4 = 3840 bytes.
        mpv_render_param p[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("bgr0")},
                                {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                {MPV_RENDER_PARAM_SW_POINTER, pixels_.data()},
                                {MPV_RENDER_PARAM_INVALID, nullptr}};
        mpv_render_context_render(rc_, p);
        tavlo_player::PresentedFrame f;
        f.width = W;
        f.height = H;
        f.stride = W * 4;
        f.bgra = pixels_;
        // Pictures with another index, such as the one still shown before a seek, are drawn and
        // passed over, so the caller's timing ends at the right frame.
        if (index_of(f) == want) return true;
      }
    }
    return false;
  }

 private:
  static constexpr int W = 960, H = 540;
  mpv_handle* h_;
  mpv_render_context* rc_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  // Set by the callback, cleared by render_until. It remembers a signal that arrives while nobody
  // is waiting on cv_.
  bool due_ = false;  // guarded by m_
  std::vector<std::uint8_t> pixels_;
};

struct Figure {
  const char* what;
  double engine, mpv;
  const char* goal;
};

std::vector<Figure> figures;

// The goal is text for the reader; nothing is compared against it. A peer figure of zero or less
// prints a ratio of 0 instead of dividing by it. Flushing shows each result during a long run even
// when the output goes to a pipe.
void report(const char* what, double engine, double mpv, const char* goal) {
  figures.push_back({what, engine, mpv, goal});
  std::printf("  %-44s engine %9.2f   mpv %9.2f   ratio %5.2f   (goal %s)\n", what, engine, mpv,
              mpv > 0 ? engine / mpv : 0.0, goal);
  std::fflush(stdout);
}

void bench_open(const std::string& clip, int rounds) {
  // Engine and mpv (vo=x11) open the file in turns, so load changes hit both.
  std::vector<double> e, m;
  // Both players are created once and kept for all rounds, so their start-up time stays out of the
  // figures and each later round replaces a file that is already loaded.
  auto p = tavlo_player::make_player();
  MpvReference r;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    p->open(clip);
    p->wait_settled(20s);
    e.push_back(ms_since(t0));
    // Checked after the time is taken, so reading the band does not count. A missing picture also
    // differs from 0 and is printed as -1.
    if (const auto f = p->last_presented(); index_of(f) != 0)
      std::printf("  ! engine showed frame %d first (%dx%d)\n", index_of(f).value_or(-1), f.width, f.height);
    r.drain();
    t0 = Clock::now();
    r.command({"loadfile", clip.c_str(), "replace"});
    r.wait_for(MPV_EVENT_PLAYBACK_RESTART, 20s);
    m.push_back(ms_since(t0));
  }
  report("open to first frame, median ms", median(e), median(m), "<= 1.15");
}

void bench_seek_and_step(const std::string& clip, std::int64_t frames) {
  // The fixed seed gives the same 25 targets on each run with the same library, which keeps
  // results comparable.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int64_t> pick(0, frames - 1);
  std::vector<std::int64_t> targets(25);
  for (auto& t : targets) t = pick(rng);
  std::vector<double> es, ef, eb, rs, rf, rb, ms, mf, mb;
  int wrong = 0, missed = 0;
  {
    // The engine and mpv with its software renderer take turns on every
    // operation, so a change of machine load hits both alike.
    auto p = tavlo_player::make_player();
    p->open(clip);
    p->wait_settled(20s);
    MpvRenderReference r;
    r.command({"loadfile", clip.c_str(), "replace"});
    missed += !r.render_until(0, 20s);
    // Times the operation together with the wait for it to settle, then checks the picture outside
    // the timed part. Any index other than the wanted one, or no picture at all, raises wrong.
    auto engine = [&](std::vector<double>& into, const std::function<void()>& op, std::int64_t want) {
      const auto t0 = Clock::now();
      op();
      p->wait_settled(20s);
      into.push_back(ms_since(t0));
      wrong += index_of(p->last_presented()) != want;
    };
    // The clock stops when the wanted frame has been drawn and recognised. A miss still enters its
    // time, about the 10 s limit, so read the medians together with the missed count.
    auto mpv = [&](std::vector<double>& into, std::vector<const char*> cmd, std::int64_t want) {
      const auto t0 = Clock::now();
      r.command(std::move(cmd));
      missed += !r.render_until(static_cast<int>(want), 10s);
      into.push_back(ms_since(t0));
    };
    // Each target runs as a chain: seek to t, step to the next frame, step back. The steps rely on
    // the position the operation before them left, so the order cannot be changed on one side
    // alone.
    for (auto t : targets) {
      const auto next = std::min(t + 1, frames - 1);
      // mpv seeks by time and the clip has 25 frames a second: frame 40 becomes "1.600000". The
      // string must outlive the command that borrows its characters.
      const std::string secs = std::to_string(static_cast<double>(t) / 25.0);
      engine(
          es, [&] { p->seek_frame(t); }, t);
      mpv(rs, {"seek", secs.c_str(), "absolute+exact"}, t);
      engine(
          ef, [&] { p->step(1); }, next);
      mpv(rf, {"frame-step"}, next);
      engine(
          eb, [&] { p->step(-1); }, t);
      mpv(rb, {"frame-back-step"}, t);
    }
  }
  std::printf("  against mpv's own pipeline up to its rendered picture (software renderer, 960x540):\n");
  report("exact seek 1080p long-GOP, median ms", median(es), median(rs), "<= 1.15");
  report("step forward, median ms", median(ef), median(rf), "<= 1.15");
  report("step back, median ms", median(eb), median(rb), "<= 0.8");
  // The engine is checked three times per target, 75 in all; mpv's count can also include the
  // first load.
  std::printf("  wrong frames shown: engine %d of %zu, mpv reference missed %d\n", wrong, targets.size() * 3, missed);
  {
    // This reference runs after the engine, not in turns with it: the engine medians from the
    // block above are reused, so a change in machine load between the two can shift these ratios.
    MpvReference r;
    r.command({"loadfile", clip.c_str(), "replace"});
    r.wait_for(MPV_EVENT_PLAYBACK_RESTART, 20s);
    for (auto t : targets) {
      const std::string secs = std::to_string(static_cast<double>(t) / 25.0);
      r.drain();
      auto t0 = Clock::now();
      r.command({"seek", secs.c_str(), "absolute+exact"});
      r.wait_for(MPV_EVENT_PLAYBACK_RESTART, 20s);
      ms.push_back(ms_since(t0));
      r.drain();
      t0 = Clock::now();
      r.command({"frame-step"});
      // A step is taken as finished at the next change of time-pos, observer number 1. The drain
      // before the timer keeps the change caused by the seek from being mistaken for it.
      r.wait_for(MPV_EVENT_PROPERTY_CHANGE, 20s, 1);
      mf.push_back(ms_since(t0));
      r.drain();
      t0 = Clock::now();
      r.command({"frame-back-step"});
      r.wait_for(MPV_EVENT_PROPERTY_CHANGE, 20s, 1);
      mb.push_back(ms_since(t0));
    }
  }
  std::printf("  against mpv with vo=x11, up to its position change (its picture is drawn after that):\n");
  report("exact seek 1080p long-GOP, median ms", median(es), median(ms), "<= 1.15");
  report("step forward, median ms", median(ef), median(mf), "<= 1.15");
  report("step back, median ms", median(eb), median(mb), "<= 0.8");
}

void bench_playback(const std::string& clip, std::int64_t frames) {
  double e_cpu, m_cpu, e_wall, m_wall;
  std::int64_t presented, last_index;
  {
    auto p = tavlo_player::make_player();
    p->open(clip);
    p->wait_settled(20s);
    // The first picture is already up before playback starts. Counting serials from here leaves
    // only new pictures, at most frames - 1 = 1499 for a complete run, which is the total printed
    // below.
    const auto s0 = p->last_presented().serial;
    const double c0 = cpu_seconds();
    const auto t0 = Clock::now();
    // The 60 s clip ends playback by itself; the 90 s bound stops a stalled run. Polling each 50
    // ms limits how exactly the end, and so the wall time, is caught.
    p->play(1.0);
    while (p->is_playing() && ms_since(t0) < 90000) std::this_thread::sleep_for(50ms);
    e_wall = ms_since(t0) / 1000;
    e_cpu = cpu_seconds() - c0;
    const auto f = p->last_presented();
    presented = static_cast<std::int64_t>(f.serial - s0);
    last_index = index_of(f).value_or(-1);
  }
  double drops = 0, delayed = 0;
  {
    MpvReference r;
    r.command({"loadfile", clip.c_str(), "replace"});
    r.wait_for(MPV_EVENT_PLAYBACK_RESTART, 20s);
    r.drain();
    const double c0 = cpu_seconds();
    const auto t0 = Clock::now();
    r.set("pause", "no");
    // Waits for eof-reached to turn true, which keep-open makes visible at the end of the clip.
    r.wait_for(MPV_EVENT_PROPERTY_CHANGE, 90s, 2);
    m_wall = ms_since(t0) / 1000;
    m_cpu = cpu_seconds() - c0;
    drops = r.get_double("frame-drop-count") + r.get_double("vo-drop-frame-count");
    delayed = r.get_double("mistimed-frame-count");
  }
  std::printf("  1080p25 at 1x: engine presented %lld new frames of %lld (last index %lld) in %.1f s\n",
              static_cast<long long>(presented), static_cast<long long>(frames - 1), static_cast<long long>(last_index),
              e_wall);
  std::printf("  1080p25 at 1x: mpv dropped %.0f frames, %.0f mistimed, in %.1f s\n", drops, delayed, m_wall);
  report("CPU seconds for 60 s of 1080p25 at 1x", e_cpu, m_cpu, "<= 1.15");
}

void bench_memory(int opens) {
  auto p = tavlo_player::make_player();
  std::vector<std::string> clips;
  for (int i = 0; i < 4; ++i) clips.push_back(small_clip(i).string());
  // Warm-up: twenty opens let caches, the allocator and threads created on first use settle, so
  // that the growth measured afterwards comes from repeated opening.
  for (int i = 0; i < 20; ++i) {
    p->open(clips[i % 4]);
    p->wait_settled(10s);
  }
  const long rss0 = status_field("VmRSS:"), threads0 = status_field("Threads:");
  for (int i = 0; i < opens; ++i) {
    p->open(clips[i % 4]);
    // Every second open is left playing, so the following open has to replace a clip in motion as
    // well as one at rest.
    if (i % 2) p->play(1.0);
    p->wait_settled(10s);
  }
  const long rss1 = status_field("VmRSS:"), threads1 = status_field("Threads:");
  std::printf("  %d opens: RSS %ld kB -> %ld kB (%+ld kB), threads %ld -> %ld\n", opens, rss0, rss1, rss1 - rss0,
              threads0, threads1);
  // Destroying the long-lived engine first makes the next thread count a baseline without any
  // engine.
  p.reset();
  const long threads_gone = status_field("Threads:");
  for (int i = 0; i < 30; ++i) {
    auto q = tavlo_player::make_player();
    // No wait for the open: each engine is destroyed right after the request, which also exercises
    // teardown at that early point. Threads left behind would show as a higher count at the end.
    q->open(clips[i % 4]);
  }
  std::printf("  30 engines made and destroyed: threads %ld -> %ld\n", threads_gone, status_field("Threads:"));
}

std::filesystem::path four_track_clip() {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=30"};
  for (int i = 0; i < 4; ++i)
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=" + std::to_string(300 + 100 * i) + ":d=30"});
  // Without explicit maps ffmpeg would keep just one sound stream. Input 0 is the picture; inputs
  // 1 to 4 are sines of 300, 400, 500 and 600 Hz.
  args.insert(args.end(), {"-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:a", "-map", "4:a", "-c:v", "libx264",
                           "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"});
  return vistrel_test::make_fixture("bench_4tracks.mov", args);
}

// Switching single sound tracks while playing: the engine's way (a new `af`
// mix over a fixed merge of all tracks) against replacing mpv's whole
// lavfi-complex graph, both timed, both watched for a restart of the picture.
void bench_switch() {
  const std::string clip = four_track_clip().string();
  // One flag per sound track. Neighbouring sets differ, also from the last back to the first, so
  // each switch after the first changes the mix.
  const std::vector<std::vector<bool>> flag_sets = {
      {true, false, true, true}, {false, false, true, true}, {true, true, true, true}, {false, true, false, true}};
  std::vector<double> e;
  std::int64_t before = 0, after = 0, serial_during = 0;
  {
    auto p = tavlo_player::make_player();
    p->open(clip);
    p->wait_settled(10s);
    p->play(1.0);
    std::this_thread::sleep_for(1s);
    const auto s0 = p->last_presented().serial;
    before = p->current_frame();
    for (int i = 0; i < 20; ++i) {
      const auto t0 = Clock::now();
      p->apply_audio(flag_sets[static_cast<std::size_t>(i) % flag_sets.size()]);
      // Covers the apply_audio call itself, not the moment the new mix can be heard. The pause
      // that follows lets playback run on, so a stalled picture would show in the position and the
      // serial.
      e.push_back(ms_since(t0));
      std::this_thread::sleep_for(100ms);
    }
    after = p->current_frame();
    serial_during = static_cast<std::int64_t>(p->last_presented().serial - s0);
  }
  std::printf(
      "  engine track switch (af mix): median %.2f ms per switch; over 20 switches the picture went "
      "%lld -> %lld with %lld frames presented\n",
      median(e), static_cast<long long>(before), static_cast<long long>(after), static_cast<long long>(serial_during));
  // mpv with the whole graph replaced per switch.
  std::vector<double> m;
  int restarts = 0, jumps_back = 0;
  double t_before = 0, t_after = 0, last_time = 0;
  {
    MpvReference r;
    const std::string g0 = "[aid1][aid2][aid3][aid4]amix=inputs=4[ao]";
    // mpv's %n% quoting gives the length of the value that follows, here 41 characters, so the
    // commas, brackets and equal signs of a graph are not parsed as option syntax.
    const std::string graph = "lavfi-complex=%" + std::to_string(g0.size()) + "%" + g0;
    r.command({"loadfile", clip.c_str(), "replace", graph.c_str()});
    r.wait_for(MPV_EVENT_PLAYBACK_RESTART, 20s);
    r.set("pause", "no");
    std::this_thread::sleep_for(1s);
    t_before = last_time = r.get_double("time-pos");
    for (int i = 0; i < 20; ++i) {
      std::string g;
      const auto& f = flag_sets[static_cast<std::size_t>(i) % flag_sets.size()];
      // A muted track stays in the graph with volume=0, so amix always gets its four inputs. mpv
      // numbers tracks from 1 and the labels here start at 0: the first set begins
      // "[aid1]volume=1[a0];[aid2]volume=0[a1];".
      for (int k = 0; k < 4; ++k)
        g += "[aid" + std::to_string(k + 1) + "]volume=" + (f[static_cast<std::size_t>(k)] ? "1" : "0") + "[a" +
             std::to_string(k) + "];";
      g += "[a0][a1][a2][a3]amix=inputs=4[ao]";
      r.drain();
      const auto t0 = Clock::now();
      r.set("lavfi-complex", g.c_str());
      m.push_back(ms_since(t0));
      // Looked for after the switch time has been stored, so waiting for a restart does not
      // lengthen it.
      restarts += r.wait_for(MPV_EVENT_PLAYBACK_RESTART, 100ms) ? 1 : 0;
      const double now = r.get_double("time-pos");
      if (now < last_time) ++jumps_back;
      last_time = now;
    }
    t_after = r.get_double("time-pos");
  }
  std::printf(
      "  mpv replacing lavfi-complex: median %.2f ms per switch, %d picture restarts and %d jumps "
      "back in 20 switches, time %.2f -> %.2f s\n",
      median(m), restarts, jumps_back, t_before, t_after);
}

// ---- shuttle: position speed, pictures per second, time to the first moved picture --

struct ShuttleRun {
  double positions_per_s = 0;  // frames the position moved per second, in the rate's direction
  double shown_per_s = 0;      // new pictures per second
  // Stays at -1 when no moved picture was seen during the run.
  double first_ms = -1;        // request to the first picture moved in the rate's direction
  // Checked for the engine only; mpv_shuttle leaves it true.
  bool landed = true;          // after stopping, the picture shows current_frame
  double cpu_per_s = 0;        // CPU seconds of the whole process per second of shuttle
};

constexpr auto SHUTTLE_TIME = 5s;
// The same length as SHUTTLE_TIME as a plain number for the divisions; change both together.
constexpr double SHUTTLE_SECONDS = 5.0;

// Leaves room for the fastest stage: at 8x, five seconds cover 8 * 25 * 5 = 1000 frames, from 100
// up to 1100 or from 1400 down to 400, so the 1500-frame clip does not run out at nominal speed.
std::int64_t shuttle_start(double rate, std::int64_t frames) { return rate < 0 ? frames - 100 : 100; }

ShuttleRun engine_shuttle(tavlo_player::Player& p, double rate, std::int64_t start) {
  ShuttleRun run;
  p.seek_frame(start);
  p.wait_settled(20s);
  const auto s0 = p.last_presented().serial;
  const double c0 = cpu_seconds();
  const auto t0 = Clock::now();
  const auto until = t0 + SHUTTLE_TIME;
  p.play(rate);
  while (Clock::now() < until) {
    if (run.first_ms < 0) {
      const auto shown = index_of(p.last_presented());
      // The comparison is strict, so the start picture does not count as movement, nor does a
      // picture on the wrong side of it.
      if (shown && (rate < 0 ? *shown < start : *shown > start)) run.first_ms = ms_since(t0);
    }
    // Polls closely until the first moved picture, whose delay is being measured, then more slowly
    // so the polling adds little CPU time.
    std::this_thread::sleep_for(run.first_ms < 0 ? 3ms : 20ms);
  }
  // Position and serial are read before pause, so nothing that stopping does enters the speeds.
  const std::int64_t pos = p.current_frame();
  const auto serial = p.last_presented().serial;
  p.pause();
  // The sign makes movement in the requested direction positive: at rate -2, going from 1400 to
  // 1150 is -250 / 5 * -1 = 50 positions a second, the nominal value.
  run.positions_per_s = static_cast<double>(pos - start) / SHUTTLE_SECONDS * (rate < 0 ? -1 : 1);
  run.shown_per_s = static_cast<double>(serial - s0) / SHUTTLE_SECONDS;
  run.cpu_per_s = (cpu_seconds() - c0) / SHUTTLE_SECONDS;
  p.wait_settled(20s);
  std::this_thread::sleep_for(50ms);
  run.landed = index_of(p.last_presented()) == p.current_frame();
  if (!run.landed) {
    std::printf("  ! after stopping at %+.0f: picture %d, current_frame %lld", rate,
                index_of(p.last_presented()).value_or(-1), static_cast<long long>(p.current_frame()));
    // The second look tells a picture that was merely late from one that stays different from the
    // position.
    std::this_thread::sleep_for(1s);
    std::printf(", a second later: picture %d, current_frame %lld\n", index_of(p.last_presented()).value_or(-1),
                static_cast<long long>(p.current_frame()));
  }
  return run;
}

ShuttleRun mpv_shuttle(const std::string& clip, double rate, std::int64_t start) {
  ShuttleRun run;
  // A new instance for each run, so direction and speed cannot carry over from the previous rate.
  MpvReference r;
  r.command({"loadfile", clip.c_str(), "replace"});
  r.wait_for(MPV_EVENT_PLAYBACK_RESTART, 20s);
  const std::string secs = std::to_string(static_cast<double>(start) / 25.0);
  r.command({"seek", secs.c_str(), "absolute+exact"});
  r.wait_for(MPV_EVENT_PLAYBACK_RESTART, 20s);
  const double from = r.get_double("time-pos");
  // Direction and speed are set while still paused, and the events they cause are drained, so the
  // timed part starts with the release of pause.
  r.set("play-dir", rate < 0 ? "backward" : "forward");
  r.set("speed", std::to_string(std::fabs(rate)).c_str());
  r.drain();
  int changes = 0;
  double last = from;
  const double c0 = cpu_seconds();
  const auto t0 = Clock::now();
  r.set("pause", "no");
  r.watch_time(t0 + SHUTTLE_TIME, [&](double t) {
    // Repeated reports of one time are dropped; each distinct time then stands for one new
    // picture, since this window's pixels are not read.
    if (t == last) return;
    ++changes;
    last = t;
    // A frame lasts 0.04 s, so half a frame of margin keeps rounding of the start time from
    // passing as movement.
    if (run.first_ms < 0 && (rate < 0 ? t < from - 0.02 : t > from + 0.02)) run.first_ms = ms_since(t0);
  });
  run.positions_per_s = (last - from) * 25.0 / SHUTTLE_SECONDS * (rate < 0 ? -1 : 1);
  run.shown_per_s = changes / SHUTTLE_SECONDS;
  run.cpu_per_s = (cpu_seconds() - c0) / SHUTTLE_SECONDS;
  return run;
}

// `rates`: comma-separated rates to measure, empty for all stages both ways.
void bench_shuttle(const std::string& clip, std::int64_t frames, const std::string& rates) {
  std::vector<double> chosen = {-1.0, -2.0, -4.0, -8.0, 1.0, 2.0, 4.0, 8.0};
  if (!rates.empty()) {
    chosen.clear();
    // stod tells how many characters it used, and one more skips the comma: for "-2,4" the first
    // number uses 2, so the next starts at 3. Text that is not a number makes stod throw.
    for (std::size_t i = 0; i < rates.size();) {
      std::size_t used = 0;
      chosen.push_back(std::stod(rates.substr(i), &used));
      i += used + 1;
    }
  }
  std::printf("  shuttle over %.0f s on 1080p25 GOP 50 (positions/s goal: within 5 %% of 25 x rate):\n",
              SHUTTLE_SECONDS);
  // Other work on the machine takes the decoder's time: the figures mean little
  // without it.
  std::ifstream load("/proc/loadavg");
  std::string one_minute;
  load >> one_minute;
  std::printf("  load average over the last minute: %s\n", one_minute.c_str());
  auto p = tavlo_player::make_player();
  p->open(clip);
  p->wait_settled(20s);
  // The same engine serves all rates, so this figure and the one printed at the end show what
  // repeated shuttling leaves in memory.
  const long rss_before = status_field("VmRSS:");
  for (double rate : chosen) {
    const std::int64_t start = shuttle_start(rate, frames);
    const ShuttleRun e = engine_shuttle(*p, rate, start);
    const ShuttleRun m = mpv_shuttle(clip, rate, start);
    char what[64];
    std::printf("  rate %+.0f (nominal %.0f positions/s)%s\n", rate, 25.0 * std::fabs(rate),
                e.landed ? "" : "   ! engine picture and current_frame differ after stopping");
    std::snprintf(what, sizeof what, "  positions per s at %+.0f", rate);
    report(what, e.positions_per_s, m.positions_per_s, "within 5 % of nominal, >= mpv");
    std::snprintf(what, sizeof what, "  frames shown per s at %+.0f", rate);
    report(what, e.shown_per_s, m.shown_per_s, rate == -1.0 ? ">= 24" : ">= 8");
    std::snprintf(what, sizeof what, "  request to first moved picture ms at %+.0f", rate);
    report(what, e.first_ms, m.first_ms, rate < 0 ? "<= 150" : "as before");
    std::snprintf(what, sizeof what, "  CPU seconds per second at %+.0f", rate);
    report(what, e.cpu_per_s, m.cpu_per_s, "for information");
  }
  std::printf("  engine RSS before the shuttle runs %ld kB, after them (stopped) %ld kB\n", rss_before,
              status_field("VmRSS:"));
}

}  // namespace

int main(int argc, char** argv) {
  // mpv refuses to create a core unless LC_NUMERIC is "C". The decimal points in the seek times
  // and the parsing of comma-separated rates rely on it too.
  std::setlocale(LC_NUMERIC, "C");
  // The first argument picks one section and none runs them all; an unknown name runs nothing. The
  // shuttle section also takes a list of rates as the second argument.
  const std::string only = argc > 1 ? argv[1] : "";
  // Has to come before the first mpv instance, whose x11 output needs a display to open its
  // window.
  vistrel_test::ensure_display();
  setenv("TAVLO_PLAYER_AO", "null", 1);
  std::printf("player engine vs mpv (vo=x11) — same files, same run\n");
  const std::string hd = hd_clip().string();
  // 60 s at 25 frames a second, so it must follow any change to hd_clip; seek targets and shuttle
  // starts are derived from it.
  const std::int64_t frames = 1500;
  if (only.empty() || only == "open") bench_open(hd, 9);
  if (only.empty() || only == "seek") bench_seek_and_step(hd, frames);
  if (only.empty() || only == "memory") bench_memory(200);
  if (only.empty() || only == "switch") bench_switch();
  if (only.empty() || only == "play") bench_playback(hd, frames);
  if (only.empty() || only == "shuttle") bench_shuttle(hd, frames, argc > 2 ? argv[2] : "");
  return 0;
}
