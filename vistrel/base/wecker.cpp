/*
 * Carries a wake-up through a non-blocking pipe to a Tcl file handler, which empties it and then
 * runs the action.
 */
#include "vistrel/base/wecker.h"

#include <fcntl.h>
#include <tcl.h>
#include <unistd.h>

namespace vistrel {

Wecker::Wecker(std::function<void()> aktion) : _aktion(std::move(aktion)) {
  if (::pipe2(_fd, O_CLOEXEC | O_NONBLOCK) != 0) {
    _fd[0] = _fd[1] = -1;
    return;
  }
  Tcl_CreateFileHandler(_fd[0], TCL_READABLE, &Wecker::_lesbar, this);
}

Wecker::~Wecker() {
  if (_fd[0] < 0) return;
  // The handler goes before the descriptors close, so Tcl never watches a closed or reused number
  // or calls into a destroyed object.
  Tcl_DeleteFileHandler(_fd[0]);
  ::close(_fd[0]);
  ::close(_fd[1]);
}

void Wecker::wecken() const noexcept {
  if (_fd[1] < 0) return;
  const char b = 1;
  ssize_t n = ::write(_fd[1], &b, 1);   // a full pipe already wakes the loop
  (void)n;
}

void Wecker::_lesbar(void* self, int) {
  auto* w = static_cast<Wecker*>(self);
  char puffer[64];
  while (::read(w->_fd[0], puffer, sizeof puffer) > 0) {
  }
  if (w->_aktion) w->_aktion();
}

}  // namespace vistrel
