// The longest stall of the main loop, measured with a 10 ms timer on the loop
// itself: the main thread's own processor time between two ticks (what the loop
// spent; other programs taking the processors on a loaded machine do not count),
// and beside it the wall-clock gap less the 10 ms (which they do lengthen).
// Used by the browser's scale tests and its bench.
//
// Threads: the loop's thread only.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>

#include "tk/tk.h"

namespace vistrel_test {

class TickGaps {
 public:
  explicit TickGaps(tk::Interp& ip) : _ip(ip) { _arm(); }
  ~TickGaps() {
    _stopped = true;
    _ip.after_cancel(_job);
  }
  TickGaps(const TickGaps&) = delete;
  TickGaps& operator=(const TickGaps&) = delete;

  // Starts a new measurement (the wait before it does not count).
  void restart() {
    _longest = _longest_wall = 0.0;
    _last = std::chrono::steady_clock::now();
    _last_cpu = thread_ms();
  }
  // The timer costs processor time too: off while an idle loop is measured.
  void pause() { _ip.after_cancel(_job); }
  void resume() { _arm(); }
  // The longest so far, the stretch since the last tick included (a call made
  // outside the loop, such as entering a folder, is one stretch until the next tick).
  double longest_ms() const { return std::max(_longest, thread_ms() - _last_cpu); }
  double longest_wall_ms() const {
    return std::max(_longest_wall,
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - _last).count() - 10.0);
  }

 private:
  static double thread_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }
  void _arm() {
    _last = std::chrono::steady_clock::now();
    _last_cpu = thread_ms();
    _job = _ip.after(10, [this] {
      if (_stopped) return;
      const double gap = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - _last).count();
      _longest_wall = std::max(_longest_wall, gap - 10.0);
      _longest = std::max(_longest, thread_ms() - _last_cpu);
      _arm();
    });
  }

  tk::Interp& _ip;
  tk::Interp::JobId _job{};
  std::chrono::steady_clock::time_point _last;
  double _last_cpu = 0.0;
  double _longest = 0.0;
  double _longest_wall = 0.0;
  bool _stopped = false;
};

}  // namespace vistrel_test
