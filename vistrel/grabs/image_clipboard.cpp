#include "vistrel/grabs/image_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "player/x11_display.h"

namespace vistrel {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::shared_ptr<const std::string>;
using tavlo_player::x11::XErrorTrap;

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

struct Atoms {
  Atom clipboard, targets, multiple, timestamp, atom_pair, incr, png, manager, save_targets, own;
  static Atoms intern(Display* d) {
    const char* names[] = {"CLIPBOARD", "TARGETS",   "MULTIPLE",          "TIMESTAMP",    "ATOM_PAIR",
                           "INCR",      "image/png", "CLIPBOARD_MANAGER", "SAVE_TARGETS", "_VISTREL_SELECTION"};
    Atom a[std::size(names)] = {};
    XInternAtoms(d, const_cast<char**>(names), static_cast<int>(std::size(names)), False, a);
    return {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]};
  }
};

// One picture on its way to one requestor's property in pieces.
struct Transfer {
  Window requestor = 0;
  Atom property = 0;
  Bytes data;
  std::size_t sent = 0;  // bytes handed over so far
  Clock::time_point deadline;
};

// X server times wrap around; `a` is at or after `b` within half the range.
bool not_before(Time a, Time b) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(a - b)) >= 0; }

void put_property(Display* d, Window w, Atom property, Atom type, int format, const void* data, std::size_t count) {
  XChangeProperty(d, w, property, type, format, PropModeReplace, static_cast<const unsigned char*>(data),
                  static_cast<int>(count));
}

}  // namespace

struct ImageClipboard::Server {
  // The main thread's requests to the serving thread.
  enum class Phase { serving, hand_over_asked, handing_over, handed_over, quitting };

  std::unique_ptr<Display, DisplayCloser> display;  // the serving thread's after start
  Window window = 0;                                // immutable after start
  Atoms atoms{};                                    // immutable after start
  std::size_t chunk = 0;                            // immutable after start: bytes of one piece
  std::size_t large = 0;                            // immutable after start: larger goes in pieces
  std::chrono::milliseconds stall{};                // immutable after start
  Pipe wake;
  std::mutex mutex;
  std::condition_variable settled;              // the hand-over has an outcome
  std::optional<std::string> offered;           // guarded by mutex: bytes waiting to be taken on
  Phase phase = Phase::serving;                 // guarded by mutex
  std::chrono::milliseconds hand_over_limit{};  // guarded by mutex
  HandOver outcome = HandOver::nothing_held;    // guarded by mutex: valid once handed_over
  std::atomic<int> under_way{0};                // written by the serving thread: transfers in pieces now

  // serving thread only
  Bytes served;  // what it owns the clipboard with; null when not the owner
  Time owned_since = CurrentTime;
  std::vector<Transfer> transfers;
  std::optional<Clock::time_point> saving_until;  // a hand-over waits for the manager
  std::thread thread;                             // last: started when everything above is set

  Display* d() const { return display.get(); }

  void run() {
    for (;;) {
      if (!take_requests()) return;
      expire(Clock::now());
      while (XPending(d()) > 0) {
        XEvent e;
        XNextEvent(d(), &e);
        handle(e);
      }
      pollfd fds[2] = {{ConnectionNumber(d()), POLLIN, 0}, {wake.fd[0], POLLIN, 0}};
      ::poll(fds, 2, poll_timeout());
      if (fds[1].revents & POLLIN) wake.drain();
    }
  }

  // Takes on what the main thread asked for; false when the thread is to end.
  bool take_requests() {
    std::optional<std::string> fresh;
    std::optional<std::chrono::milliseconds> hand_over;
    {
      std::lock_guard lock(mutex);
      if (phase == Phase::quitting) return false;
      fresh = std::exchange(offered, std::nullopt);
      if (phase == Phase::hand_over_asked) {
        phase = Phase::handing_over;
        hand_over = hand_over_limit;
      }
    }
    if (fresh) take_clipboard(std::move(*fresh));
    if (hand_over) begin_hand_over(*hand_over);
    return true;
  }

  void handle(const XEvent& e) {
    switch (e.type) {
      case SelectionRequest:
        answer(e.xselectionrequest);
        break;
      case SelectionClear:
        // Another program has it now; a loss from before the clipboard was taken again is old news.
        if (e.xselectionclear.selection == atoms.clipboard && not_before(e.xselectionclear.time, owned_since))
          served.reset();
        break;
      case PropertyNotify:
        if (e.xproperty.state == PropertyDelete) next_piece(e.xproperty.window, e.xproperty.atom);
        break;
      case DestroyNotify:
        forget(e.xdestroywindow.window);  // a requestor went mid-transfer
        break;
      case SelectionNotify:
        if (saving_until && e.xselection.selection == atoms.manager && e.xselection.target == atoms.save_targets)
          settle(e.xselection.property != None ? HandOver::saved : HandOver::refused);
        break;
      default:
        break;
    }
  }

  // ------------------------------------------------------------ owning

  // The server's time now, from a property change on the own window (ICCCM:
  // ownership is taken with a real time, never CurrentTime).
  Time server_time() {
    XChangeProperty(d(), window, atoms.own, XA_STRING, 8, PropModeAppend, nullptr, 0);
    struct Match {
      Window window;
      Atom atom;
    } match{window, atoms.own};
    XEvent e;
    XIfEvent(
        d(), &e,
        [](Display*, XEvent* ev, XPointer arg) -> Bool {
          const auto* m = reinterpret_cast<const Match*>(arg);
          return ev->type == PropertyNotify && ev->xproperty.window == m->window && ev->xproperty.atom == m->atom;
        },
        reinterpret_cast<XPointer>(&match));
    return e.xproperty.time;
  }

  void take_clipboard(std::string png) {
    owned_since = server_time();
    XSetSelectionOwner(d(), atoms.clipboard, window, owned_since);
    if (XGetSelectionOwner(d(), atoms.clipboard) == window)
      served = std::make_shared<const std::string>(std::move(png));
    else
      served.reset();
  }

  // ------------------------------------------------------------ answering

  void answer(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d();
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = None;
    // An old client names no property: the target's name is the property then.
    const Atom property = r.property != None ? r.property : r.target;
    // A request from before the clipboard became ours is not ours to answer.
    const bool ours = r.selection == atoms.clipboard && served && r.owner == window &&
                      (r.time == CurrentTime || not_before(r.time, owned_since));
    XErrorTrap trap(d());  // the requestor may be gone already
    if (ours) {
      const bool done = r.target == atoms.multiple ? r.property != None && convert_multiple(r.requestor, r.property)
                                                   : convert(r.requestor, r.target, property);
      if (done) reply.property = property;
    }
    XSendEvent(d(), r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    if (!trap.ok()) forget(r.requestor);
  }

  // Puts `target` into the requestor's property; false when it is not offered.
  bool convert(Window requestor, Atom target, Atom property) {
    if (target == atoms.targets) {
      const Atom list[] = {atoms.targets, atoms.multiple, atoms.timestamp, atoms.png};
      put_property(d(), requestor, property, XA_ATOM, 32, list, std::size(list));
    } else if (target == atoms.timestamp) {
      const long time = static_cast<long>(owned_since);
      put_property(d(), requestor, property, XA_INTEGER, 32, &time, 1);
    } else if (target == atoms.png) {
      if (served->size() > large)
        begin_transfer(requestor, property);
      else
        put_property(d(), requestor, property, atoms.png, 8, served->data(), served->size());
    } else {
      return false;
    }
    return true;
  }

  // MULTIPLE: the property holds (target, property) pairs; each is converted,
  // and a pair that cannot be has its property replaced by None.
  bool convert_multiple(Window requestor, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(d(), requestor, property, 0, 1 << 16, False, AnyPropertyType, &type, &format, &count, &after,
                           &raw) != Success)
      return false;
    std::vector<Atom> pairs;
    if (raw && format == 32) {
      const auto* longs = reinterpret_cast<const unsigned long*>(raw);
      pairs.assign(longs, longs + count);
    }
    if (raw) XFree(raw);
    if (pairs.empty() || pairs.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
      if (pairs[i + 1] == None || !convert(requestor, pairs[i], pairs[i + 1])) pairs[i + 1] = None;
    }
    put_property(d(), requestor, property, atoms.atom_pair, 32, pairs.data(), pairs.size());
    return true;
  }

  // ------------------------------------------------------------ pieces

  void begin_transfer(Window requestor, Atom property) {
    drop(requestor, property);  // a new request replaces one still under way there
    // Watched before the property is written, so no deletion goes unseen.
    XSelectInput(d(), requestor, PropertyChangeMask | StructureNotifyMask);
    // The size is a lower bound; the protocol has 32 bits for it.
    const long size =
        static_cast<long>(std::min<std::size_t>(served->size(), std::numeric_limits<std::uint32_t>::max()));
    put_property(d(), requestor, property, atoms.incr, 32, &size, 1);
    transfers.push_back({requestor, property, served, 0, Clock::now() + stall});
    under_way = static_cast<int>(transfers.size());
  }

  // The requestor took the last piece (deleted the property): the next one,
  // and after the last an empty one that ends the transfer.
  void next_piece(Window requestor, Atom property) {
    const auto t = std::find_if(transfers.begin(), transfers.end(),
                                [&](const Transfer& x) { return x.requestor == requestor && x.property == property; });
    if (t == transfers.end()) return;
    const std::size_t n = std::min(chunk, t->data->size() - t->sent);
    XErrorTrap trap(d());
    put_property(d(), requestor, property, atoms.png, 8, t->data->data() + t->sent, n);
    t->sent += n;
    t->deadline = Clock::now() + stall;
    const bool ended = n == 0;
    if (!trap.ok()) {
      forget(requestor);
    } else if (ended) {
      drop(requestor, property);
    }
  }

  // Ends the transfer to one property; stops watching the window when it was the last there.
  void drop(Window requestor, Atom property) {
    const auto before = transfers.size();
    std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    if (transfers.size() == before) return;
    under_way = static_cast<int>(transfers.size());
    const bool more =
        std::any_of(transfers.begin(), transfers.end(), [&](const Transfer& t) { return t.requestor == requestor; });
    if (!more) {
      XErrorTrap trap(d());  // the window may be gone
      XSelectInput(d(), requestor, NoEventMask);
    }
  }

  // A window that is gone or failed: every transfer to it ends.
  void forget(Window requestor) {
    std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == requestor; });
    under_way = static_cast<int>(transfers.size());
  }

  void expire(Clock::time_point now) {
    std::vector<std::pair<Window, Atom>> stalled;
    for (const Transfer& t : transfers)
      if (t.deadline <= now) stalled.emplace_back(t.requestor, t.property);
    for (const auto& [w, p] : stalled) drop(w, p);
    if (saving_until && *saving_until <= now) settle(HandOver::timed_out);
  }

  int poll_timeout() const {
    std::optional<Clock::time_point> next = saving_until;
    for (const Transfer& t : transfers)
      if (!next || t.deadline < *next) next = t.deadline;
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  }

  // ------------------------------------------------------------ hand-over

  void begin_hand_over(std::chrono::milliseconds limit) {
    if (!served || XGetSelectionOwner(d(), atoms.clipboard) != window) return settle(HandOver::nothing_held);
    if (XGetSelectionOwner(d(), atoms.manager) == None) return settle(HandOver::no_manager);
    // The targets to keep; the manager asks for each in turn.
    const Atom keep[] = {atoms.png};
    put_property(d(), window, atoms.own, XA_ATOM, 32, keep, std::size(keep));
    XConvertSelection(d(), atoms.manager, atoms.save_targets, atoms.own, window, owned_since);
    XFlush(d());
    saving_until = Clock::now() + limit;
  }

  void settle(HandOver result) {
    saving_until.reset();
    std::lock_guard lock(mutex);
    if (phase != Phase::handing_over) return;
    phase = Phase::handed_over;
    outcome = result;
    settled.notify_all();
  }
};

ImageClipboard::ImageClipboard() : ImageClipboard(Settings{}) {}

ImageClipboard::ImageClipboard(Settings settings) : _settings(settings) {}

ImageClipboard::~ImageClipboard() {
  if (!_server) return;
  {
    std::lock_guard lock(_server->mutex);
    _server->phase = Server::Phase::quitting;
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
    XSelectInput(d, s->window, PropertyChangeMask);
    s->atoms = Atoms::intern(d);
    // One piece must fit in one request (the server counts in 4-byte units).
    long limit = XExtendedMaxRequestSize(d);
    if (limit == 0) limit = XMaxRequestSize(d);
    const std::size_t max_bytes = static_cast<std::size_t>(std::max(limit - 64, 1L)) * 4;
    s->chunk = std::clamp<std::size_t>(_settings.chunk_bytes, 1, max_bytes);
    s->large = std::min(_settings.large_bytes, max_bytes);
    s->stall = _settings.stall;
    XFlush(d);
    _server = std::move(s);
    _server->thread = std::thread([server = _server.get()] { server->run(); });
  }
  if (png.empty()) return false;
  {
    std::lock_guard lock(_server->mutex);
    _server->offered = std::move(png);
  }
  _server->wake.ring();
  return true;
}

int ImageClipboard::transfers_under_way() const { return _server ? _server->under_way.load() : 0; }

ImageClipboard::HandOver ImageClipboard::hand_over(std::chrono::milliseconds limit) {
  if (!_server) return HandOver::nothing_held;
  Server& s = *_server;
  {
    std::lock_guard lock(s.mutex);
    if (s.phase == Server::Phase::serving) {
      s.phase = Server::Phase::hand_over_asked;
      s.hand_over_limit = limit;
    }
  }
  s.wake.ring();
  std::unique_lock lock(s.mutex);
  // The serving thread keeps the limit itself; the margin only guards against a thread that hangs.
  if (!s.settled.wait_for(lock, limit + std::chrono::seconds(1), [&] { return s.phase == Server::Phase::handed_over; }))
    return HandOver::timed_out;
  return s.outcome;
}

}  // namespace vistrel
