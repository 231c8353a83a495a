// The other side of the picture clipboard, for tests: a reader with its own X
// connection that asks for a target and takes a transfer in pieces one step at
// a time (so tests can interleave readers, stop one halfway or make it vanish),
// and a clipboard manager on a thread of its own that owns CLIPBOARD_MANAGER and
// answers SAVE_TARGETS by reading every target it is asked to keep.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace clipboard_test {

using namespace std::chrono_literals;

// Waits for an event `match` accepts, dropping the others; false after `limit`.
inline bool wait_event(Display* d, XEvent* out, const std::function<bool(const XEvent&)>& match,
                       std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (XPending(d) > 0) {
      XNextEvent(d, out);
      if (match(*out)) return true;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

class Reader {
 public:
  // What came back for a request: refused, the whole data, or the start of pieces.
  struct Reply {
    bool refused = true;
    Atom type = None;
    bool in_pieces = false;
    std::size_t announced = 0;  // in pieces: the size the owner announced
    std::string data;           // whole: the bytes
  };

  Reader() : d_(XOpenDisplay(nullptr)) {
    if (!d_) return;
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d_, window_, PropertyChangeMask);
    property_ = atom("VISTREL_TEST_READ");
  }
  ~Reader() { vanish(); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  explicit operator bool() const { return d_ != nullptr; }
  Display* display() const { return d_; }
  Window window() const { return window_; }
  Atom atom(const char* name) const { return XInternAtom(d_, name, False); }
  std::string name(Atom a) const {
    char* n = XGetAtomName(d_, a);
    std::string s = n ? n : "";
    if (n) XFree(n);
    return s;
  }

  // Closes the connection: the server destroys the window, as when the program is killed.
  void vanish() {
    if (d_) XCloseDisplay(d_);
    d_ = nullptr;
  }

  // Asks the CLIPBOARD for `target` into `property` (the reader's own by default).
  // `time` stamps the request as a program would with the event that caused it.
  std::optional<Reply> ask(const std::string& target, Atom property = None, Time time = CurrentTime) {
    if (property == None) property = property_;
    XConvertSelection(d_, atom("CLIPBOARD"), atom(target.c_str()), property, window_, time);
    XEvent e;
    if (!wait_event(d_, &e,
                    [&](const XEvent& x) { return x.type == SelectionNotify && x.xselection.requestor == window_; }))
      return std::nullopt;
    Reply r;
    if (e.xselection.property == None) return r;
    return take(e.xselection.property);
  }

  // Reads (and deletes) a property the owner wrote: whole data, or an INCR start.
  Reply take(Atom property) {
    Reply r;
    r.refused = false;
    const std::string bytes = read_property(property, &r.type);
    if (r.type == atom("INCR")) {
      r.in_pieces = true;
      if (bytes.size() >= sizeof(long)) r.announced = *reinterpret_cast<const unsigned long*>(bytes.data());
    } else {
      r.data = bytes;
    }
    pieces_property_ = property;
    return r;
  }

  // The next piece of a transfer in pieces (waits for the owner to write it);
  // empty at the end, nothing when the owner stays silent.
  std::optional<std::string> next_piece(std::chrono::milliseconds limit = 10s) {
    XEvent e;
    const Atom p = pieces_property_;
    if (!wait_event(
            d_, &e,
            [&](const XEvent& x) {
              return x.type == PropertyNotify && x.xproperty.window == window_ && x.xproperty.atom == p &&
                     x.xproperty.state == PropertyNewValue;
            },
            limit))
      return std::nullopt;
    Atom type = None;
    return read_property(p, &type);
  }

  // Every piece after an INCR start, joined; nothing when the owner stops early.
  std::optional<std::string> rest_of_pieces() {
    std::string all;
    for (;;) {
      auto piece = next_piece();
      if (!piece) return std::nullopt;
      if (piece->empty()) return all;
      all += *piece;
    }
  }

  // The whole value of `target`, pieces included; nothing when refused or stopped.
  std::optional<std::string> read(const std::string& target) {
    auto r = ask(target);
    if (!r || r->refused) return std::nullopt;
    if (!r->in_pieces) return r->data;
    return rest_of_pieces();
  }

  // Reads a property whole and deletes it.
  std::string read_property(Atom property, Atom* type, Window w = None) {
    if (w == None) w = window_;
    std::string out;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(d_, w, property, 0, 1L << 28, True, AnyPropertyType, type, &format, &count, &after, &raw) ==
            Success &&
        raw) {
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      out.assign(reinterpret_cast<const char*>(raw), count * unit);
      XFree(raw);
    }
    return out;
  }

 private:
  Display* d_ = nullptr;
  Window window_ = 0;
  Atom property_ = 0;
  Atom pieces_property_ = 0;
};

// A clipboard manager: owns CLIPBOARD_MANAGER; asked for SAVE_TARGETS, it reads
// each target listed in the request's property from the CLIPBOARD owner and
// then answers the requestor, as a desktop's manager does.
class Manager {
 public:
  Manager() {
    if (!reader_) return;
    Display* d = reader_.display();
    XSetSelectionOwner(d, reader_.atom("CLIPBOARD_MANAGER"), reader_.window(), CurrentTime);
    owns_ = XGetSelectionOwner(d, reader_.atom("CLIPBOARD_MANAGER")) == reader_.window();
    if (::pipe(stop_) != 0) return;
    thread_ = std::thread([this] { run(); });
  }
  ~Manager() {
    if (thread_.joinable()) {
      [[maybe_unused]] auto n = ::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int f : stop_)
      if (f >= 0) ::close(f);
  }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  bool owns() const { return owns_; }

  // The bytes kept per target name, once the manager has answered a request.
  std::optional<std::map<std::string, std::string>> kept(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    if (!answered_.wait_for(lock, limit, [&] { return done_; })) return std::nullopt;
    return kept_;
  }

 private:
  void run() {
    Display* d = reader_.display();
    for (;;) {
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionRequest) save(e.xselectionrequest);
      }
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop_[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) return;
    }
  }

  void save(const XSelectionRequestEvent& r) {
    Display* d = reader_.display();
    std::map<std::string, std::string> kept;
    bool ok = r.target == reader_.atom("SAVE_TARGETS");
    if (ok && r.property != None) {
      Atom type = None;
      const std::string list = reader_.read_property(r.property, &type, r.requestor);
      for (std::size_t i = 0; i + sizeof(long) <= list.size(); i += sizeof(long)) {
        const Atom target = *reinterpret_cast<const unsigned long*>(list.data() + i);
        const std::string name = reader_.name(target);
        if (auto bytes = reader_.read(name)) kept[name] = *bytes;
      }
    }
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.property = ok ? r.property : None;
    reply.time = r.time;
    XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
    std::lock_guard lock(mutex_);
    kept_ = std::move(kept);
    done_ = true;
    answered_.notify_all();
  }

  Reader reader_;  // the manager thread's once it runs
  bool owns_ = false;
  int stop_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable answered_;
  bool done_ = false;                        // guarded by mutex_
  std::map<std::string, std::string> kept_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace clipboard_test
