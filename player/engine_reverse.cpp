#include "player/engine_reverse.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "player/engine_frames.h"
#include "player/picture_window.h"

namespace tavlo_player::engine {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Frames waiting to be shown are held to this many bytes (two runs' worth at
// the usual window size; a full-screen window keeps every other frame).
constexpr std::size_t BUDGET = 384u << 20;
// Frames decoded per run at least (intra-frame clips would otherwise seek for
// every single frame).
constexpr std::int64_t LEAST_RUN = 12;
// A run length to budget for before the first one has been measured.
constexpr std::int64_t FIRST_RUN_GUESS = 60;
// Up to 2x every frame is shown; above, frames about this many times a second
// of the clock apart (the decoder decides how many of them it can deliver).
constexpr double PICTURES_PER_SECOND = 50.0;
// The presenting thread looks again at least this often.
constexpr auto LONGEST_NAP = std::chrono::milliseconds(40);

// The position of a run: frame `origin` at `start`, moving `speed` frames a
// second backwards, held at 0.
struct RunClock {
  double origin = 0.0;
  double speed = 25.0;
  Clock::time_point start{};

  double at(Clock::time_point t) const {
    return std::max(0.0, origin - speed * Seconds(t - start).count());
  }
};

}  // namespace

struct ReverseShuttle::State {
  State(PictureWindow& w, std::string p, Rational fd) : window(w), path(std::move(p)), frame_duration(fd) {}

  PictureWindow& window;        // outlives this object
  const std::string path;
  const Rational frame_duration;
  std::unique_ptr<FrameReader> reader;  // the decoding thread's only, kept between runs
  bool reader_failed = false;           // decoding thread's (joined between runs)

  mutable std::mutex mutex;
  std::condition_variable changed;  // any change of the fields below
  // ---- guarded by mutex
  RunClock clock;
  std::map<std::int64_t, Picture> frames;  // decoded, not yet shown, by frame number
  std::size_t bytes = 0;                   // pixel bytes held in `frames`
  std::int64_t shown = 0;                  // the frame on screen
  bool any_shown = false;                  // this run has presented a picture
  bool decoder_done = false;               // the decoding thread has nothing more to do
  bool finished = false;                   // frame 0 (or the earliest there is) is on screen
  bool stopping = false;
  // ---- end of guarded fields

  std::thread decoder;    // joined by stop()
  std::thread presenter;  // joined by stop()

  double frames_per_second() const {
    return static_cast<double>(frame_duration.den) / static_cast<double>(frame_duration.num);
  }

  void decode();
  void present();
  bool open_reader();
  void drop_from_locked(std::map<std::int64_t, Picture>::iterator from) {
    for (auto it = from; it != frames.end(); ++it) bytes -= it->second.bgra.size();
    frames.erase(from, frames.end());
  }
};

ReverseShuttle::ReverseShuttle(PictureWindow& window, std::string path, Rational frame_duration)
    : s_(std::make_unique<State>(window, std::move(path), frame_duration)) {}

ReverseShuttle::~ReverseShuttle() { stop(); }

void ReverseShuttle::start(std::int64_t origin, double rate) {
  stop();
  State& s = *s_;
  {
    std::lock_guard lock(s.mutex);
    s.clock = RunClock{static_cast<double>(origin), std::fabs(rate) * s.frames_per_second(), Clock::now()};
    s.frames.clear();
    s.bytes = 0;
    s.shown = origin;
    s.any_shown = false;
    s.decoder_done = false;
    s.finished = false;
    s.stopping = false;
  }
  s.decoder = std::thread([&s] { s.decode(); });
  s.presenter = std::thread([&s] { s.present(); });
}

void ReverseShuttle::change_rate(double rate) {
  State& s = *s_;
  std::lock_guard lock(s.mutex);
  const auto now = Clock::now();
  s.clock = RunClock{s.clock.at(now), std::fabs(rate) * s.frames_per_second(), now};
  s.changed.notify_all();
}

std::int64_t ReverseShuttle::stop() {
  State& s = *s_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    s.changed.notify_all();
  }
  if (s.decoder.joinable()) s.decoder.join();
  if (s.presenter.joinable()) s.presenter.join();
  std::lock_guard lock(s.mutex);
  s.frames.clear();
  s.bytes = 0;
  return s.any_shown ? s.shown : std::llround(s.clock.at(Clock::now()));
}

bool ReverseShuttle::running() const { return s_->presenter.joinable(); }

bool ReverseShuttle::finished() const {
  std::lock_guard lock(s_->mutex);
  return s_->finished;
}

std::int64_t ReverseShuttle::position() const {
  std::lock_guard lock(s_->mutex);
  if (s_->finished) return s_->shown;
  return std::llround(s_->clock.at(Clock::now()));
}

bool ReverseShuttle::State::open_reader() {
  if (reader) return true;
  if (reader_failed) return false;
  std::string error;
  reader = FrameReader::open(path, frame_duration, &error);
  if (!reader) {
    reader_failed = true;
    std::fprintf(stderr, "  [tavlo_player] playing backwards without pictures: %s\n", error.c_str());
  }
  return reader != nullptr;
}

// One run after another, each ending just before the previous one began.
void ReverseShuttle::State::decode() {
  std::int64_t next_end;
  {
    std::lock_guard lock(mutex);
    next_end = shown - 1;
  }
  double run_seconds = 0.0;        // how long the last run took
  std::int64_t run_frames = FIRST_RUN_GUESS;
  bool first_run = true;
  while (open_reader()) {
    const auto [box_w, box_h] = window.target_size();
    const std::size_t picture = reader->picture_bytes(box_w, box_h);
    std::int64_t end, stride;
    bool coarse;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return stopping || bytes <= BUDGET / 2; });
      if (stopping || next_end < 0) break;
      // Behind the clock, aim where it will be once this run is decoded.
      const double speed = clock.speed;
      const auto ahead = static_cast<std::int64_t>(std::floor(clock.at(Clock::now()) - speed * run_seconds));
      end = std::min(next_end, std::max<std::int64_t>(0, ahead));
      coarse = speed > 2.0 * frames_per_second();
      const double wanted = coarse ? std::ceil(speed / PICTURES_PER_SECOND) : 1.0;
      const double fits = std::ceil(static_cast<double>(run_frames) * static_cast<double>(picture) / (BUDGET / 2.0));
      stride = static_cast<std::int64_t>(std::max({1.0, wanted, fits}));
    }
    // The first run ends at the frame before the one on screen and starts at
    // its keyframe: the least decoding before the first picture moves.
    const std::int64_t from = first_run ? end : std::max<std::int64_t>(0, end - LEAST_RUN + 1);
    reader->set_coarse(coarse);
    const auto began = Clock::now();
    std::optional<std::int64_t> last_kept;
    auto choose = [&](std::int64_t index) {
      std::lock_guard lock(mutex);
      const double due = clock.at(Clock::now());
      FrameChoice c;
      // Frames from the due one on are either on screen now or past: the run
      // ends there.
      c.stop = stopping || index >= end || static_cast<double>(index) >= due - 0.5;
      // Evenly spaced within the run: the keyframe, then every `stride`-th
      // frame that was decoded, and the frame due now.
      const bool spaced = !last_kept || index - *last_kept >= stride || c.stop;
      c.keep = !stopping && index >= 0 && index <= end && index < shown && spaced && bytes + picture <= BUDGET;
      if (c.keep) last_kept = index;
      return c;
    };
    auto take = [&](Picture&& p) {
      std::lock_guard lock(mutex);
      if (p.index >= shown || frames.count(p.index)) return;
      bytes += p.bgra.size();
      frames.emplace(p.index, std::move(p));
      changed.notify_all();
    };
    const auto first = reader->run(from, box_w, box_h, choose, take);
    if (!first) {
      std::fprintf(stderr, "  [tavlo_player] playing backwards: frames before %lld cannot be decoded\n",
                   static_cast<long long>(end + 1));
      break;
    }
    run_seconds = Seconds(Clock::now() - began).count();
    run_frames = std::max<std::int64_t>(LEAST_RUN, end - *first + 1);
    first_run = false;
    next_end = std::min(*first, end) - 1;
  }
  std::lock_guard lock(mutex);
  decoder_done = true;
  changed.notify_all();
}

// Shows each decoded frame when the clock reaches it, latest first.
void ReverseShuttle::State::present() {
  std::unique_lock lock(mutex);
  while (!stopping) {
    const double due = clock.at(Clock::now());
    // The earliest frame whose time has come (the clock is at most half a frame
    // before it); everything after it is past.
    auto it = frames.lower_bound(static_cast<std::int64_t>(std::ceil(due - 0.5)));
    if (it != frames.end() && it->first < shown) {
      Picture p = std::move(it->second);
      drop_from_locked(it);
      shown = p.index;
      any_shown = true;
      changed.notify_all();  // room for the decoder
      lock.unlock();
      window.present(p.bgra.data(), p.width, p.height, p.width * 4);
      lock.lock();
      if (shown == 0) break;
      continue;
    }
    // At the start of the clip with nothing earlier to come: stay on this picture.
    const bool nothing_earlier = frames.empty() || frames.begin()->first >= shown;
    if (due <= 0.0 && decoder_done && nothing_earlier) break;
    auto nap = std::chrono::duration_cast<Clock::duration>(LONGEST_NAP);
    if (!frames.empty() && frames.rbegin()->first < shown && clock.speed > 0) {
      const double wait = (due - 0.5 - static_cast<double>(frames.rbegin()->first)) / clock.speed;
      nap = std::min(nap, std::chrono::duration_cast<Clock::duration>(Seconds(std::max(wait, 0.001))));
    }
    changed.wait_for(lock, nap);
  }
  if (!stopping) {
    finished = true;
    changed.notify_all();
  }
}

}  // namespace tavlo_player::engine
