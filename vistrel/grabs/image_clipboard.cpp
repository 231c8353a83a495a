#include "vistrel/grabs/image_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace vistrel {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const noexcept { XCloseDisplay(d); }
};

// A pipe whose ends close with it.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC | O_NONBLOCK) != 0) fd[0] = fd[1] = -1;
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void ring() const {
    const char b = 1;
    [[maybe_unused]] const auto n = ::write(fd[1], &b, 1);
  }
  void drain() const {
    char b[64];
    while (::read(fd[0], b, sizeof b) > 0) {
    }
  }
};

}  // namespace

struct ImageClipboard::Server {
  std::unique_ptr<Display, DisplayCloser> display;  // the serving thread's after start
  Window window = 0;                                // immutable after start
  Atom clipboard = 0, targets = 0, png = 0;         // immutable after start
  long max_bytes = 0;  // immutable after start: what one request can carry
  Pipe wake;
  std::mutex mutex;
  std::string offered;        // guarded by mutex: the bytes to put on the clipboard
  bool fresh = false;         // guarded by mutex: `offered` waits to be taken on
  bool quit = false;          // guarded by mutex
  std::string served;         // serving thread only: the bytes it owns the clipboard with
  std::thread thread;         // last: started when everything above is set

  void run() {
    Display* d = display.get();
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (quit) return;
        if (fresh) {
          served = std::move(offered);
          fresh = false;
          XSetSelectionOwner(d, clipboard, window, CurrentTime);
          XFlush(d);
        }
      }
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionRequest) answer(e.xselectionrequest);
        if (e.type == SelectionClear) served.clear();  // another program has the clipboard now
      }
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake.fd[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) wake.drain();
    }
  }

  void answer(const XSelectionRequestEvent& r) {
    Display* d = display.get();
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    // An old client names no property: the target's name is the property then.
    const Atom property = r.property != None ? r.property : r.target;
    reply.property = None;
    if (r.selection == clipboard && !served.empty()) {
      if (r.target == targets) {
        const Atom list[] = {targets, png};
        XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list), 2);
        reply.property = property;
      } else if (r.target == png) {
        XChangeProperty(d, r.requestor, property, png, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(served.data()), static_cast<int>(served.size()));
        reply.property = property;
      }
    }
    XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
  }
};

ImageClipboard::ImageClipboard() = default;

ImageClipboard::~ImageClipboard() {
  if (!_server) return;
  {
    std::lock_guard lock(_server->mutex);
    _server->quit = true;
  }
  _server->wake.ring();
  if (_server->thread.joinable()) _server->thread.join();
}

bool ImageClipboard::offer(std::string png) {
  if (!_server) {
    auto s = std::make_unique<Server>();
    s->display.reset(XOpenDisplay(nullptr));
    if (!s->display || s->wake.fd[0] < 0) return false;
    Display* d = s->display.get();
    s->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    s->clipboard = XInternAtom(d, "CLIPBOARD", False);
    s->targets = XInternAtom(d, "TARGETS", False);
    s->png = XInternAtom(d, "image/png", False);
    // One request carries it, or it does not go (the server counts in 4-byte units).
    long limit = XExtendedMaxRequestSize(d);
    if (limit == 0) limit = XMaxRequestSize(d);
    s->max_bytes = (limit - 64) * 4;
    XFlush(d);
    _server = std::move(s);
    _server->thread = std::thread([server = _server.get()] { server->run(); });
  }
  if (png.empty() || static_cast<long>(png.size()) > _server->max_bytes) return false;
  {
    std::lock_guard lock(_server->mutex);
    _server->offered = std::move(png);
    _server->fresh = true;
  }
  _server->wake.ring();
  return true;
}

}  // namespace vistrel
