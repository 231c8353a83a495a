#include "player/engine_shuttle.h"

#include <malloc.h>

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
#include "player/shuttle_pacing.h"

namespace tavlo_player::engine {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Frames waiting to be shown are held to this many bytes (two runs' worth at
// the usual window size; a full-screen window keeps every other frame).
constexpr std::size_t BUDGET = 384u << 20;
// Frames decoded per backward run at least (intra-frame clips would otherwise
// seek for every single frame).
constexpr std::int64_t LEAST_RUN = 12;
// A run length to budget for before the first one has been measured.
constexpr std::int64_t FIRST_RUN_GUESS = 60;
// Up to 2x every frame is shown; above, frames about this many times a second
// of the clock apart (4x every frame decoded, 8x every other one). Backwards a
// run is cut where the clock meets it, often half way up its GOP, so about
// half of them reach the screen; fewer kept frames would leave the screen
// idle, more would take the decoder's time for conversions.
constexpr double PICTURES_PER_SECOND = 100.0;
// Up to 2x a late frame is still shown (sooner after the one before it) while
// it trails the clock by at most this many seconds: the start of a backward
// run waits for a whole GOP to be decoded, and would otherwise leave out the
// frames the clock passed meanwhile.
constexpr double MOST_BEHIND_SECONDS = 0.75;
// The presenting thread looks again at least this often.
constexpr auto LONGEST_NAP = std::chrono::milliseconds(40);
// Decoding forwards, a run this far behind the clock (in seconds of travel) is
// given up for one aimed ahead of it.
constexpr double JUMP_SECONDS = 0.3;
// A run aimed ahead goes this much further than the last catch-up took.
constexpr double AIM_MARGIN = 1.25;

// The position of a run in the order of showing: a frame's key is its number
// times the direction, so that keys grow as the run goes on either way. Key
// `origin` at `start`, growing `speed` keys a second, held at key `end`.
struct RunClock {
  double origin = 0.0;
  double speed = 25.0;
  double end = 0.0;
  Clock::time_point start{};

  double at(Clock::time_point t) const { return std::min(end, origin + speed * Seconds(t - start).count()); }
};

}  // namespace

struct ClockShuttle::State {
  State(PictureWindow& w, std::vector<PieceSpan> p, Rational fd, FinishedSignal f)
      : window(w),
        frame_duration(fd),
        last(p.empty() ? 0 : std::max<std::int64_t>(0, p.back().first + p.back().frames - 1)),
        on_finished(std::move(f)),
        pieces(std::move(p), fd) {}

  PictureWindow& window;  // outlives this object
  const Rational frame_duration;
  const std::int64_t last;           // the last frame of the clip
  const FinishedSignal on_finished;  // immutable after construction
  // The clip's pieces (one for a clip that stands alone); the decoding thread's
  // only, kept between runs.
  PiecedReader pieces;
  bool reader_open = false;             // decoding thread's (joined between runs)
  bool reader_failed = false;           // decoding thread's (joined between runs)

  mutable std::mutex mutex;
  std::condition_variable changed;  // any change of the fields below
  // ---- guarded by mutex
  int dir = -1;  // +1 forwards, -1 backwards
  RunClock clock;
  std::map<std::int64_t, Picture> frames;  // decoded, not yet shown, by key (frame number x dir)
  std::size_t bytes = 0;                   // pixel bytes held in `frames`
  std::int64_t shown = 0;                  // key of the frame on screen
  bool any_shown = false;                  // this run has presented a picture
  bool decoder_done = false;               // the decoding thread has nothing more to do
  bool finished = false;                   // the end the run goes to (or the nearest frame) is on screen
  bool stopping = false;
  // ---- end of guarded fields

  std::thread decoder;    // joined by stop()
  std::thread presenter;  // joined by stop()

  double frames_per_second() const {
    return static_cast<double>(frame_duration.den) / static_cast<double>(frame_duration.num);
  }
  // The clock as a (fractional) frame number.
  double due_frame_locked() const { return dir * clock.at(Clock::now()); }
  // True for a frame still to come in this run.
  bool to_come_locked(std::int64_t index) const { return dir * index > shown; }
  bool coarse_locked() const { return clock.speed > 2.0 * frames_per_second(); }
  // Keys a late frame may trail the clock and still be shown.
  double most_behind_locked() const { return coarse_locked() ? 0.0 : MOST_BEHIND_SECONDS * clock.speed; }
  // Every frame up to 2x; above, one in `stride`; fewer when the budget would
  // not hold a run of `run_frames` pictures of `picture` bytes.
  std::int64_t stride_locked(std::size_t picture, std::int64_t run_frames) const {
    const double wanted = coarse_locked() ? std::ceil(clock.speed / PICTURES_PER_SECOND) : 1.0;
    const double fits = std::ceil(static_cast<double>(run_frames) * static_cast<double>(picture) / (BUDGET / 2.0));
    return static_cast<std::int64_t>(std::max({1.0, wanted, fits}));
  }

  bool open_reader();
  void decode_backwards();
  void decode_forwards();
  void done_decoding();
  void present();

  void take_locked(Picture&& p) {
    const std::int64_t key = dir * p.index;
    if (key <= shown || frames.count(key)) return;
    bytes += p.bgra.size();
    frames.emplace(key, std::move(p));
  }
  void take(Picture&& p) {
    std::lock_guard lock(mutex);
    take_locked(std::move(p));
    changed.notify_all();
  }
  void take_all(std::vector<Picture>&& run) {
    std::lock_guard lock(mutex);
    for (Picture& p : run) take_locked(std::move(p));
    changed.notify_all();
  }
  // Takes the frame at `to` out to be shown and drops every frame before it
  // (past). Its bytes are counted off before its pixels move: otherwise each
  // shown picture would stay in `bytes` and the budget would stop decoding.
  Picture pop_through_locked(std::map<std::int64_t, Picture>::iterator to) {
    const auto end = std::next(to);
    for (auto it = frames.begin(); it != end; ++it) bytes -= it->second.bgra.size();
    Picture p = std::move(to->second);
    frames.erase(frames.begin(), end);
    return p;
  }
};

ClockShuttle::ClockShuttle(PictureWindow& window, std::vector<PieceSpan> pieces, Rational frame_duration,
                           FinishedSignal on_finished)
    : s_(std::make_unique<State>(window, std::move(pieces), frame_duration, std::move(on_finished))) {}

ClockShuttle::ClockShuttle(PictureWindow& window, std::string path, Rational frame_duration, std::int64_t total_frames,
                           FinishedSignal on_finished)
    : ClockShuttle(window, std::vector<PieceSpan>{{std::move(path), 0, total_frames}}, frame_duration,
                   std::move(on_finished)) {}

ClockShuttle::~ClockShuttle() { stop(); }

void ClockShuttle::start(std::int64_t origin, double rate) {
  stop();
  State& s = *s_;
  {
    std::lock_guard lock(s.mutex);
    s.dir = rate < 0 ? -1 : 1;
    const double end = s.dir > 0 ? static_cast<double>(s.last) : 0.0;
    s.clock = RunClock{static_cast<double>(s.dir * origin), std::fabs(rate) * s.frames_per_second(), end, Clock::now()};
    s.frames.clear();
    s.bytes = 0;
    s.shown = s.dir * origin;
    s.any_shown = false;
    s.decoder_done = false;
    s.finished = false;
    s.stopping = false;
  }
  if (s.dir < 0)
    s.decoder = std::thread([&s] { s.decode_backwards(); });
  else
    s.decoder = std::thread([&s] { s.decode_forwards(); });
  s.presenter = std::thread([&s] { s.present(); });
}

void ClockShuttle::change_rate(double rate) {
  State& s = *s_;
  std::lock_guard lock(s.mutex);
  const auto now = Clock::now();
  s.clock = RunClock{s.clock.at(now), std::fabs(rate) * s.frames_per_second(), s.clock.end, now};
  s.changed.notify_all();
}

std::int64_t ClockShuttle::stop() {
  State& s = *s_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    s.changed.notify_all();
  }
  if (s.decoder.joinable()) s.decoder.join();
  if (s.presenter.joinable()) s.presenter.join();
  std::int64_t at;
  {
    std::lock_guard lock(s.mutex);
    s.frames.clear();
    s.bytes = 0;
    at = s.dir * (s.any_shown ? s.shown : std::llround(s.clock.at(Clock::now())));
  }
  // A run holds up to a few hundred MB of pictures in blocks the allocator
  // would otherwise keep for the process.
  malloc_trim(0);
  return at;
}

bool ClockShuttle::running() const { return s_->presenter.joinable(); }

bool ClockShuttle::finished() const {
  std::lock_guard lock(s_->mutex);
  return s_->finished;
}

std::int64_t ClockShuttle::position() const {
  std::lock_guard lock(s_->mutex);
  if (s_->finished) return s_->dir * s_->shown;
  return s_->dir * std::llround(s_->clock.at(Clock::now()));
}

int ClockShuttle::direction() const {
  std::lock_guard lock(s_->mutex);
  return s_->dir;
}

bool ClockShuttle::State::open_reader() {
  if (reader_open) return true;
  if (reader_failed) return false;
  std::string error;
  reader_open = pieces.open(&error);
  if (!reader_open) {
    reader_failed = true;
    std::fprintf(stderr, "  [tavlo_player] shuttle without pictures: %s\n", error.c_str());
  }
  return reader_open;
}

void ClockShuttle::State::done_decoding() {
  std::lock_guard lock(mutex);
  decoder_done = true;
  changed.notify_all();
}

// One run after another, each ending just before the previous one began.
void ClockShuttle::State::decode_backwards() {
  std::int64_t next_end;
  {
    std::lock_guard lock(mutex);
    next_end = -shown - 1;
  }
  double run_seconds = 0.0;  // how long the last run took
  std::int64_t run_frames = FIRST_RUN_GUESS;
  bool first_run = true;
  while (open_reader()) {
    const auto [box_w, box_h] = window.target_size();
    const std::size_t picture = pieces.picture_bytes(box_w, box_h);
    std::int64_t end, stride;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return stopping || bytes <= BUDGET / 2; });
      if (stopping || next_end < 0) break;
      // Behind the clock, aim where it will be once this run is decoded (less
      // what a late picture may trail it).
      const auto ahead =
          static_cast<std::int64_t>(std::floor(due_frame_locked() + most_behind_locked() - clock.speed * run_seconds));
      end = std::min(next_end, std::max<std::int64_t>(0, ahead));
      stride = stride_locked(picture, run_frames);
      pieces.set_coarse(coarse_locked());
    }
    // The first run ends at the frame before the one on screen and starts at
    // its keyframe: the least decoding before the first picture moves.
    const std::int64_t from = first_run ? end : std::max<std::int64_t>(0, end - LEAST_RUN + 1);
    const auto began = Clock::now();
    std::optional<std::int64_t> last_kept;
    std::size_t kept_bytes = 0;  // guarded by mutex
    auto choose = [&](std::int64_t index) {
      std::lock_guard lock(mutex);
      FrameChoice c;
      // Frames from the due one on (from the last one still shown late) are
      // either on screen now or past: the run ends there.
      c.stop =
          stopping || index >= end || static_cast<double>(index) >= due_frame_locked() + most_behind_locked() - 0.5;
      // Evenly spaced within the run: the keyframe, then every `stride`-th
      // frame that was decoded, and the frame due now.
      const bool spaced = !last_kept || index - *last_kept >= stride || c.stop;
      c.keep = !stopping && index >= 0 && index <= end && to_come_locked(index) && spaced &&
               bytes + kept_bytes + picture <= BUDGET;
      if (c.keep) {
        last_kept = index;
        kept_bytes += picture;
      }
      return c;
    };
    // A run's pictures are handed over when it ends: its last frame is the
    // first to be shown, and a frame handed over sooner would be taken for the
    // next one due while the later ones are still being decoded.
    std::vector<Picture> made;  // the converting thread's until `run` returns
    const auto first = pieces.run(from, box_w, box_h, choose, [&made](Picture&& p) { made.push_back(std::move(p)); });
    take_all(std::move(made));
    if (!first) {
      std::fprintf(stderr, "  [tavlo_player] shuttle: frames before %lld cannot be decoded\n",
                   static_cast<long long>(end + 1));
      break;
    }
    run_seconds = Seconds(Clock::now() - began).count();
    run_frames = std::max<std::int64_t>(LEAST_RUN, end - *first + 1);
    first_run = false;
    next_end = std::min(*first, end) - 1;
  }
  done_decoding();
}

// Decodes ahead of the clock; a run that falls behind is given up for one
// that starts where the clock will be once its keyframe has been decoded up to
// there.
void ClockShuttle::State::decode_forwards() {
  std::int64_t next_from;
  {
    std::lock_guard lock(mutex);
    next_from = shown + 1;
  }
  double catch_up = 0.0;  // seconds from a run's start to its first wanted frame
  while (next_from <= last && open_reader()) {
    const auto [box_w, box_h] = window.target_size();
    const std::size_t picture = pieces.picture_bytes(box_w, box_h);
    std::int64_t target, stride;
    double jump;
    {
      std::lock_guard lock(mutex);
      if (stopping) break;
      const auto ahead = static_cast<std::int64_t>(std::ceil(due_frame_locked() + AIM_MARGIN * clock.speed * catch_up));
      target = std::min(last, std::max(next_from, ahead));
      stride = stride_locked(picture, FIRST_RUN_GUESS);
      jump = std::max(2.0 * static_cast<double>(stride), clock.speed * JUMP_SECONDS);
      pieces.set_coarse(coarse_locked());
    }
    const auto began = Clock::now();
    bool reached = false, gave_up = false;
    std::int64_t decoded = next_from - 1;
    std::optional<std::int64_t> last_kept;
    auto choose = [&](std::int64_t index) {
      std::unique_lock lock(mutex);
      FrameChoice c;
      if (index < target) return c;  // on the way up from the keyframe
      if (!reached) {
        reached = true;
        catch_up = Seconds(Clock::now() - began).count();
      }
      // Ahead of the clock the budget decides how far.
      changed.wait(lock, [&] { return stopping || bytes + picture <= BUDGET; });
      decoded = index;
      const double due = due_frame_locked();
      gave_up = static_cast<double>(index) < due - 0.5 - jump;
      c.stop = stopping || gave_up || index >= last;
      // A frame a little behind the clock is still the latest picture there is.
      const bool spaced = !last_kept || index - *last_kept >= stride;
      c.keep = !stopping && !gave_up && to_come_locked(index) && spaced;
      if (c.keep) last_kept = index;
      return c;
    };
    const auto first = pieces.run(target, box_w, box_h, choose, [this](Picture&& p) { take(std::move(p)); });
    // The end of the clip, or frames that cannot be decoded: nothing more to come.
    if (!first || !gave_up) break;
    next_from = decoded + 1;
  }
  done_decoding();
}

// Shows each decoded frame when the clock reaches it, in the order of the run
// (see next_picture for late frames).
void ClockShuttle::State::present() {
  std::unique_lock lock(mutex);
  std::optional<Clock::time_point> last_up;
  while (!stopping) {
    const auto now = Clock::now();
    const double due = clock.at(now);
    const PacingNow pacing{due, std::max(clock.speed, 1e-3), most_behind_locked(),
                           last_up ? Seconds(now - *last_up).count() : 1e9};
    const NextPicture next = next_picture(frames, pacing);
    if (next.show) {
      const std::int64_t key = *next.show;
      Picture p = pop_through_locked(frames.find(key));
      shown = key;
      any_shown = true;
      last_up = now;
      changed.notify_all();  // room for the decoder
      lock.unlock();
      window.present(p.bgra.data(), p.width, p.height, p.width * 4);
      lock.lock();
      if (static_cast<double>(key) >= clock.end) break;
      continue;
    }
    // At the end with nothing more to come: stay on this picture.
    if (due >= clock.end && decoder_done && frames.empty()) break;
    auto nap = std::chrono::duration_cast<Clock::duration>(LONGEST_NAP);
    if (!frames.empty())
      nap = std::min(nap, std::chrono::duration_cast<Clock::duration>(Seconds(std::max(next.wait, 0.001))));
    changed.wait_for(lock, nap);
  }
  if (stopping) return;
  finished = true;
  changed.notify_all();
  lock.unlock();
  if (on_finished) on_finished();
}

}  // namespace tavlo_player::engine
