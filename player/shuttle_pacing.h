// Which of the frames waiting in a shuttle run goes up next, and when: the
// presenting thread's rule, kept apart from the threads so it can be checked
// without a clock.
//
// Keys grow in the order of showing (a frame's number times the run's
// direction); `due` is the clock's key now. A frame's time has come when the
// clock is at most half a frame before it.
//
// Up to 2x every frame is shown. A frame that comes late — the run before it
// took longer to decode than the clock allowed, as at the start of every
// backward run whose frame on screen is just after a keyframe — is still
// shown, pictures at most CATCH_UP times the rate apart, until the picture has
// caught up with the clock; only frames further behind than `most_behind` keys
// are left out. Above 2x (`most_behind` 0) the latest frame whose time has come
// is shown and the ones before it are left out.
//
// Pure functions; no threads, no errors.
#pragma once

#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>

namespace tavlo_player::engine {

// How much faster than the run's rate a late picture may follow the one before it.
inline constexpr double CATCH_UP = 2.0;

struct PacingNow {
  double due = 0.0;          // the clock's key now
  double speed = 25.0;       // keys per second (> 0)
  double most_behind = 0.0;  // keys a late frame may trail the clock and still be shown
  double since_last = 1e9;   // seconds since the last picture went up
};

struct NextPicture {
  std::optional<std::int64_t> show;  // show this key now; every key before it is past
  double wait = 0.0;                 // otherwise: the time until the next one, in seconds
};

// `frames`: an ordered map from key to frame (only the keys are read).
template <class Map>
NextPicture next_picture(const Map& frames, const PacingNow& n) {
  NextPicture next;
  const auto late_end = frames.upper_bound(static_cast<std::int64_t>(std::floor(n.due + 0.5)));
  if (late_end == frames.begin()) {
    if (!frames.empty()) next.wait = (static_cast<double>(frames.begin()->first) - 0.5 - n.due) / n.speed;
    return next;
  }
  // The earliest frame whose time has come that is still worth showing.
  auto first = n.most_behind > 0.0 ? frames.lower_bound(static_cast<std::int64_t>(std::ceil(n.due - n.most_behind)))
                                   : std::prev(late_end);
  // All of them too far behind: the latest is the nearest the picture can get.
  if (first == late_end) first = std::prev(late_end);
  const double gap = 1.0 / (CATCH_UP * n.speed);
  if (n.most_behind > 0.0 && n.since_last < gap) {
    next.wait = gap - n.since_last;
    return next;
  }
  next.show = first->first;
  return next;
}

}  // namespace tavlo_player::engine
