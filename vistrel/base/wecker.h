// A waker for the event loop: a pipe whose read end is a Tcl file handler. Another
// thread (or a signal handler) writes one byte with `wecken`; the loop wakes at
// once and runs the given action on the main thread (never inside the signal).
//
// Threads: made, destroyed and its action run on the main thread; `wecken` may be
// called from any thread and from a signal handler (one write, async-signal-safe).
// Errors: a pipe that cannot be made leaves the waker inert (`wecken` does nothing;
// the periodic jobs still poll).
#pragma once

#include <functional>

namespace vistrel {

class Wecker {
 public:
  explicit Wecker(std::function<void()> aktion);
  ~Wecker();
  Wecker(const Wecker&) = delete;
  Wecker& operator=(const Wecker&) = delete;

  // Wakes the loop (coalesced: several calls before the loop runs give one action).
  void wecken() const noexcept;
  // The write end, for a signal handler that keeps it in a static; -1 when inert.
  int schreib_fd() const noexcept { return _fd[1]; }

 private:
  static void _lesbar(void* self, int mask);
  int _fd[2] = {-1, -1};
  std::function<void()> _aktion;
};

}  // namespace vistrel
