// A waker for the event loop: a pipe whose read end is a Tcl file handler. Another
// thread (or a signal handler) writes one byte with `wake`; the loop wakes at
// once and runs the given action on the main thread (never inside the signal).
//
// Threads: made, destroyed and its action run on the main thread; `wake` may be
// called from any thread and from a signal handler (one write, async-signal-safe).
// Errors: a pipe that cannot be made leaves the waker inert (`wake` does nothing;
// the periodic jobs still poll).
#pragma once

#include <functional>

namespace vistrel {

class Waker {
 public:
  explicit Waker(std::function<void()> action);
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Wakes the loop (coalesced: several calls before the loop runs give one action).
  void wake() const noexcept;
  // The write end, for a signal handler that keeps it in a static; -1 when inert.
  int write_fd() const noexcept { return _fd[1]; }

 private:
  static void _readable(void* self, int mask);
  int _fd[2] = {-1, -1};
  std::function<void()> _action;
};

}  // namespace vistrel
