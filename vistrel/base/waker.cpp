/*
 * Turns bytes written to a non-blocking pipe into a call of the action from Tcl's event loop.
 */
#include "vistrel/base/waker.h"

#include <fcntl.h>
#include <tcl.h>
#include <unistd.h>

namespace vistrel {

Waker::Waker(std::function<void()> action) : _action(std::move(action)) {
  if (::pipe2(_fd, O_CLOEXEC | O_NONBLOCK) != 0) {
    _fd[0] = _fd[1] = -1;
    return;
  }
  Tcl_CreateFileHandler(_fd[0], TCL_READABLE, &Waker::_readable, this);
}

Waker::~Waker() {
  if (_fd[0] < 0) return;
  Tcl_DeleteFileHandler(_fd[0]);
  ::close(_fd[0]);
  ::close(_fd[1]);
}

void Waker::wake() const noexcept {
  if (_fd[1] < 0) return;
  const char b = 1;
  ssize_t n = ::write(_fd[1], &b, 1);  // a full pipe already wakes the loop
  (void)n;
}

void Waker::_readable(void* self, int) {
  auto* w = static_cast<Waker*>(self);
  char puffer[64];
  // Drained before the action runs, so a wake arriving during it makes the pipe readable again and
  // is not lost; the empty pipe ends the loop.
  while (::read(w->_fd[0], puffer, sizeof puffer) > 0) {
  }
  if (w->_action) w->_action();
}

}  // namespace vistrel
