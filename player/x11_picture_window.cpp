#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "player/picture_window.h"
#include "core/colour_table.h"
#include "player/x11_backbuffer.h"
#include "player/x11_display.h"
#include "player/x11_image.h"

namespace tavlo_player {

using tavlo_core::colour::apply_table;
using tavlo_core::colour::Pixels;

namespace {

constexpr Rect kFirstPlace{120, 120, 960, 540};
constexpr int kAboveFullScreen = 25;  // levels from here on lie above the full-screen picture
// How long after a resize the engine has to present a frame at the new size
// before the old frame is painted scaled instead. A few renderings at 1080p on a
// busy machine: painted sooner, the stopgap would hold up the very frame it
// stands in for.
constexpr std::chrono::milliseconds kStopgapDelay{120};

constexpr std::uint64_t pack_size(int w, int h) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(w)) << 32) | static_cast<std::uint32_t>(h);
}

void note(const std::string& prefix, const std::string& text) {
  std::fprintf(stderr, "%s%s\n", prefix.c_str(), text.c_str());
}

}  // namespace

struct PictureWindow::Impl {
  explicit Impl(std::string t) : title(std::move(t)) {}
  ~Impl();

  class Section;

  const std::string title;  // immutable after construction

  // Guards every field below and every call on `display`: the main thread and
  // the engine's render thread (present) and the event thread share them.
  mutable std::mutex mutex;
  x11::XDisplay display;
  x11::Atoms atoms{};
  int wake_fd = -1;     // eventfd: wakes the event thread (stop, queued events)
  std::jthread events;  // handles Expose, ConfigureNotify, drags, destruction

  std::function<void()> resize_hook;  // told of every change of the inner size

  Window win = 0;
  GC gc = nullptr;
  int win_w = kFirstPlace.w;
  int win_h = kFirstPlace.h;
  // The inner size once more, readable without the lock: the render thread asks
  // for it as soon as the resize hook wakes it, while the thread that resized
  // still holds the lock for the rest of its work (the scaled stopgap paint, the
  // window manager requests). Width in the high half, height in the low.
  std::atomic<std::uint64_t> size_now{pack_size(kFirstPlace.w, kFirstPlace.h)};
  Window parent = 0;  // the host window while docked
  bool docked = false;
  bool fullscreen = false;
  bool free = false;
  std::string before_full_screen;                        // where to dock back after full screen / free
  std::optional<Rect> placed;                      // last place set while docked, in the parent
  std::optional<std::pair<int, int>> drag_offset;  // pointer minus window corner

  bool back_current = false;  // `back` holds what the window shows, at its size
  // After a resize, the old frame scaled to the new size is painted as a stopgap
  // at this time, unless a frame rendered at the new size came first.
  std::optional<std::chrono::steady_clock::time_point> stopgap_at;

  x11::BgraImage frame;                                  // the last presented video frame, as shown
  std::shared_ptr<const tavlo_core::colour::ColourTable> colour;     // what presented frames pass through, none: as given
  x11::BgraImage as_given;                               // the last frame before the colour table (with one)
  std::uint64_t serial = 0;                              // frames presented so far
  std::chrono::steady_clock::time_point presented_at{};  // when the last one was painted
  std::chrono::steady_clock::time_point size_since{};    // when the first one of its size was painted
  std::optional<x11::BgraImage> still;
  x11::Border border;
  // Two back buffers, each of the size it was last made for: toggling between
  // two sizes (docked and full screen) finds the image of the other size ready
  // instead of a fresh shared segment whose pages are all touched anew.
  std::array<x11::BackBuffer, 2> backs;
  std::array<std::pair<int, int>, 2> back_sizes{};
  int back_in_use = 0;

  std::map<std::string, Window> overlays;                   // title -> window above the picture
  std::map<std::string, std::pair<Window, Window>> kinder;  // child title -> (parent, child)
  std::set<Window> above;                                   // windows given a level above normal
  std::map<Window, Window> transient_before;                // window -> its WM_TRANSIENT_FOR before ours (0: none)
  std::set<std::string> without_bar;                        // titles whose decoration we removed

  // ---- under the lock ----
  Display* d() const { return display.get(); }
  bool open_display(std::string* error);
  void make_window();
  void forget_window();
  void paint();
  void paint(const x11::BgraView& video);
  void handle(const XEvent& e);
  void event_loop(std::stop_token stop);
  void wake();
  bool wm() const { return x11::window_manager_running(d(), atoms); }
  Window find(std::string_view t) const { return x11::find_window(d(), atoms, t, win); }
  void set_input_passthrough(bool on);
  void release_from_wm();
  void place(const Rect& r);
  void resized(int w, int h);
  bool dock(Window target);
  void to_toplevel(const Rect& r, bool full, bool keep_above);
  void raise_picture();
  void claim_transient(Window w, Window for_window);
  void release_transient(Window w);
  bool still_claimed(Window w) const;
  std::optional<Rect> current_rect() const { return win ? x11::root_rect(d(), win) : std::nullopt; }
  Rect current_monitor() const { return x11::monitor_for(x11::monitors(d()), visible_rect()); }
  std::optional<Rect> visible_rect() const;
};

// One locked stretch of X work: the lock, the open connection and an error trap.
// When it ends, events that a sync pulled into Xlib's queue are handed to the
// event thread, which otherwise waits only on the socket.
class PictureWindow::Impl::Section {
 public:
  explicit Section(const Impl& impl) : impl_(const_cast<Impl&>(impl)), lock_(impl_.mutex) {}
  ~Section() {
    trap_.reset();
    if (impl_.display && XQLength(impl_.d()) > 0) impl_.wake();
  }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  // Opens the connection if needed; false (with `error`) when it cannot.
  bool open(std::string* error = nullptr) {
    if (!impl_.display && !impl_.open_display(error)) return false;
    if (!trap_) trap_.emplace(impl_.d());
    return true;
  }
  // Like open, but throws WindowUnavailable.
  void open_or_throw() {
    std::string error;
    if (!open(&error)) throw WindowUnavailable(error);
  }
  x11::XErrorTrap& trap() { return *trap_; }

 private:
  Impl& impl_;
  std::unique_lock<std::mutex> lock_;
  std::optional<x11::XErrorTrap> trap_;
};

// ---- connection and event thread -----------------------------------------------------------

bool PictureWindow::Impl::open_display(std::string* error) {
  std::string why;
  x11::XDisplay opened = x11::XDisplay::open(&why);
  if (!opened) {
    if (error) *error = why;
    return false;
  }
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    if (error) *error = std::string("making the event wake-up: ") + std::strerror(errno);
    return false;
  }
  display = std::move(opened);
  atoms = x11::Atoms::intern(d());
  wake_fd = fd;
  events = std::jthread([this](std::stop_token stop) { event_loop(stop); });
  return true;
}

void PictureWindow::Impl::wake() {
  const std::uint64_t one = 1;
  if (wake_fd >= 0 && ::write(wake_fd, &one, sizeof one) < 0) {
    // The counter is full only when the thread is already due to wake.
  }
}

void PictureWindow::Impl::event_loop(std::stop_token stop) {
  const int x_fd = ConnectionNumber(d());
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int timeout = -1;
    {
      std::lock_guard lock(mutex);
      if (stopgap_at) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*stopgap_at - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
      }
    }
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      if (::read(wake_fd, &count, sizeof count) < 0) {
        // Non-blocking: nothing to read means another wake consumed it.
      }
    }
    if (stop.stop_requested()) return;
    std::lock_guard lock(mutex);
    x11::XErrorTrap trap(d());
    while (XPending(d()) > 0) {
      XEvent e;
      XNextEvent(d(), &e);
      handle(e);
    }
    if (stopgap_at && std::chrono::steady_clock::now() >= *stopgap_at) paint();
  }
}

PictureWindow::Impl::~Impl() {
  if (events.joinable()) {
    events.request_stop();
    wake();
    events.join();
  }
  if (display) {
    x11::XErrorTrap trap(d());
    // Host windows we made transient get their own setting back.
    for (const auto& [w, before] : transient_before) {
      if (before)
        XSetTransientForHint(d(), w, before);
      else
        XDeleteProperty(d(), w, atoms.wm_transient_for);
    }
    for (auto& b : backs) b.release();
    if (win) XDestroyWindow(d(), win);
    if (gc) XFreeGC(d(), gc);
    trap.ok();
  }
  if (wake_fd >= 0) ::close(wake_fd);
}

// ---- the window ---------------------------------------------------------------------------------

void PictureWindow::Impl::make_window() {
  Display* dp = d();
  const int screen = DefaultScreen(dp);
  XSetWindowAttributes a{};
  a.background_pixel = BlackPixel(dp, screen);
  a.border_pixel = 0;
  a.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask;
  win = XCreateWindow(dp, RootWindow(dp, screen), kFirstPlace.x, kFirstPlace.y, kFirstPlace.w, kFirstPlace.h, 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &a);
  win_w = kFirstPlace.w;
  win_h = kFirstPlace.h;
  size_now = pack_size(win_w, win_h);
  x11::set_window_title(dp, atoms, win, title);
  const long pid = static_cast<long>(getpid());
  XChangeProperty(dp, win, atoms.net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  // The picture never takes the keyboard: all keys belong to the host's Tk windows.
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = False;
  XSetWMHints(dp, win, &hints);
  XSizeHints size{};
  size.flags = USPosition | USSize;
  size.x = kFirstPlace.x, size.y = kFirstPlace.y, size.width = kFirstPlace.w, size.height = kFirstPlace.h;
  XSetWMNormalHints(dp, win, &size);
  // Declaring WM_DELETE_WINDOW keeps a window manager from killing our whole
  // connection when someone closes the picture; the request is ignored.
  Atom delete_window = XInternAtom(dp, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(dp, win, &delete_window, 1);
  XClassHint cls{const_cast<char*>("tavlo-player"), const_cast<char*>("TavloPlayer")};
  XSetClassHint(dp, win, &cls);
  x11::set_decorated(dp, atoms, win, false);
  gc = XCreateGC(dp, win, 0, nullptr);
  XMapRaised(dp, win);
}

void PictureWindow::Impl::forget_window() {
  for (auto& b : backs) b.release();
  back_sizes = {};
  back_current = false;
  stopgap_at.reset();
  if (gc) XFreeGC(d(), gc), gc = nullptr;
  win = 0;
  parent = 0;
  docked = false;
  placed.reset();
  drag_offset.reset();
}

void PictureWindow::Impl::paint() { paint(x11::view_of(frame)); }

// Composes the window from `video`, the still image and the border, and sends it.
void PictureWindow::Impl::paint(const x11::BgraView& video) {
  stopgap_at.reset();
  back_current = false;
  if (!win || !gc) return;
  const std::pair<int, int> size{win_w, win_h};
  if (back_sizes[back_in_use] != size) {
    back_in_use = 1 - back_in_use;  // the other one, or else the one not shown last gets remade
    back_sizes[back_in_use] = size;
  }
  x11::BackBuffer& back = backs[back_in_use];
  if (!back.ensure(d(), win_w, win_h)) return;
  const x11::BgraView still_view = still ? x11::view_of(*still) : x11::BgraView{};
  x11::compose(back.data(), win_w, win_h, back.stride(), &video, &still_view, border);
  back.put(d(), win, gc);
  back_current = true;
}

void PictureWindow::Impl::resized(int w, int h) {
  if (w == win_w && h == win_h) return;
  win_w = w;
  win_h = h;
  size_now = pack_size(w, h);
  back_current = false;
  // The engine renders anew at the new size, also when a window manager resized
  // the window by hand. Scaling the old frame costs about as much as that
  // rendering and would hold the lock the fresh frame needs, so the scaled old
  // frame is only a stopgap for an engine that is slow to answer (or has nothing
  // to render): the event thread paints it a little later if no frame came.
  if (resize_hook) {
    resize_hook();
    stopgap_at = std::chrono::steady_clock::now() + kStopgapDelay;
    wake();
  } else {
    paint();
  }
}

void PictureWindow::Impl::handle(const XEvent& e) {
  if (!win || e.xany.window != win) return;
  switch (e.type) {
    case Expose:
      // What the back buffer holds needs only sending again; after a resize the
      // fresh frame or the stopgap paints the whole window anyway.
      if (e.xexpose.count == 0 && !stopgap_at) {
        if (back_current)
          backs[back_in_use].put(d(), win, gc);
        else
          paint();
      }
      break;
    case ConfigureNotify:
      resized(e.xconfigure.width, e.xconfigure.height);
      break;
    case DestroyNotify:
      // The host destroyed the parent with the picture in it.
      forget_window();
      break;
    case ButtonPress:
      if (free && e.xbutton.button == Button1)
        if (auto r = current_rect()) drag_offset = {e.xbutton.x_root - r->x, e.xbutton.y_root - r->y};
      break;
    case MotionNotify:
      if (free && drag_offset)
        XMoveWindow(d(), win, e.xmotion.x_root - drag_offset->first, e.xmotion.y_root - drag_offset->second);
      break;
    case ButtonRelease:
      if (e.xbutton.button == Button1) drag_offset.reset();
      break;
    default:
      break;
  }
}

// ---- placement helpers ---------------------------------------------------------------------------

void PictureWindow::Impl::set_input_passthrough(bool on) {
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(d(), &event_base, &error_base)) return;
  if (on)
    XShapeCombineRectangles(d(), win, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  else
    XShapeCombineMask(d(), win, ShapeInput, 0, 0, None, ShapeSet);
}

// Places the window at a screen rectangle, whatever its parent.
void PictureWindow::Impl::place(const Rect& r) {
  int x = r.x, y = r.y;
  if (docked && parent) {
    Window child = 0;
    XTranslateCoordinates(d(), DefaultRootWindow(d()), parent, r.x, r.y, &x, &y, &child);
  }
  XMoveResizeWindow(d(), win, x, y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
  placed.reset();
  resized(r.w, r.h);
}

// A window manager that manages the picture must let go of it before it goes
// into the host's window; reparenting it out of the manager's frame under its
// hands can end with the manager putting it back on the root window. ICCCM's
// way: withdraw, then wait until the manager has given the window back.
void PictureWindow::Impl::release_from_wm() {
  if (docked) return;
  Window root = 0, up = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d(), win, &root, &up, &children, &count)) return;
  if (children) XFree(children);
  if (up == root) return;  // not framed by anyone
  XWithdrawWindow(d(), win, DefaultScreen(d()));
  XFlush(d());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    XEvent e;
    while (XCheckTypedWindowEvent(d(), win, ReparentNotify, &e))
      if (e.xreparent.parent == root) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;  // a manager that never answers: go on regardless
    pollfd p{ConnectionNumber(d()), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

bool PictureWindow::Impl::dock(Window target) {
  release_from_wm();
  const std::optional<Rect> now = current_rect();
  int x = 0, y = 0;
  Window child = 0;
  if (now) XTranslateCoordinates(d(), DefaultRootWindow(d()), target, now->x, now->y, &x, &y, &child);
  // Override-redirect keeps a window manager's hands off the docked picture:
  // one that still had our first map request pending would otherwise take the
  // window back into a frame of its own.
  XSetWindowAttributes a{};
  a.override_redirect = True;
  XChangeWindowAttributes(d(), win, CWOverrideRedirect, &a);
  XReparentWindow(d(), win, target, x, y);
  XMapRaised(d(), win);
  set_input_passthrough(true);
  parent = target;
  docked = true;
  placed.reset();
  return true;
}

// Makes the picture a top-level window at `r`: managed by the window manager
// when one runs (full screen through _NET_WM_STATE_FULLSCREEN, free through
// _NET_WM_STATE_ABOVE), else override-redirect for full screen and raised.
void PictureWindow::Impl::to_toplevel(const Rect& r, bool full, bool keep_above) {
  const bool managed = wm();
  std::vector<Atom> states;
  if (managed && full) states.push_back(atoms.net_wm_state_fullscreen);
  if (managed && keep_above) states.push_back(atoms.net_wm_state_above);
  const auto w = static_cast<unsigned>(r.w), h = static_cast<unsigned>(r.h);
  XSetWindowAttributes a{};
  a.override_redirect = (!managed && full) ? True : False;
  if (docked || !managed) {
    // A fresh map lets a window manager take the window with its states at once.
    XUnmapWindow(d(), win);
    XChangeWindowAttributes(d(), win, CWOverrideRedirect, &a);
    XReparentWindow(d(), win, DefaultRootWindow(d()), r.x, r.y);
    XMoveResizeWindow(d(), win, r.x, r.y, w, h);
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = r.x, size.y = r.y, size.width = r.w, size.height = r.h;
    XSetWMNormalHints(d(), win, &size);
    x11::write_wm_state(d(), atoms, win, states);
    XMapRaised(d(), win);
  } else {
    // Already a managed top-level: move it, then ask for the state changes.
    XMoveResizeWindow(d(), win, r.x, r.y, w, h);
    x11::send_wm_state(d(), atoms, win, full, atoms.net_wm_state_fullscreen);
    x11::send_wm_state(d(), atoms, win, keep_above, atoms.net_wm_state_above);
    XRaiseWindow(d(), win);
  }
  set_input_passthrough(false);
  parent = 0;
  docked = false;
  placed.reset();
  resized(r.w, r.h);
}

// Raises the picture, then everything that must lie above it. Without a window
// manager stacking is ours alone; with one, the transient-for hints do the same
// and the raise requests only help.
void PictureWindow::Impl::raise_picture() {
  if (!win || docked) return;
  x11::XErrorTrap trap(d());  // host windows may have gone
  XRaiseWindow(d(), win);
  for (const auto& [t, w] : overlays) XRaiseWindow(d(), w), (void)t;
  for (Window w : above) XRaiseWindow(d(), w);
  for (const auto& [t, pc] : kinder) XRaiseWindow(d(), pc.second), (void)t;
  trap.ok();
}

bool PictureWindow::Impl::still_claimed(Window w) const {
  for (const auto& [t, o] : overlays)
    if (o == w) return true;
  for (const auto& [t, pc] : kinder)
    if (pc.second == w) return true;
  return above.count(w) > 0;
}

// Marks `w` as transient for `for_window`, remembering what it had before.
void PictureWindow::Impl::claim_transient(Window w, Window for_window) {
  if (!transient_before.count(w)) {
    Window before = 0;
    XGetTransientForHint(d(), w, &before);
    transient_before[w] = before;
  }
  XSetTransientForHint(d(), w, for_window);
}

// Gives `w` back its own transient-for once nothing of ours holds it any more.
void PictureWindow::Impl::release_transient(Window w) {
  if (still_claimed(w)) return;
  auto it = transient_before.find(w);
  if (it == transient_before.end()) return;
  x11::XErrorTrap trap(d());  // the window may be gone
  if (it->second)
    XSetTransientForHint(d(), w, it->second);
  else
    XDeleteProperty(d(), w, atoms.wm_transient_for);
  transient_before.erase(it);
  trap.ok();
}

// Where the picture can be seen: a docked picture lies within its parent (what
// sticks out is cut off), so the part inside counts, else the parent itself.
std::optional<Rect> PictureWindow::Impl::visible_rect() const {
  const std::optional<Rect> own = current_rect();
  if (!docked || !parent || !own) return own;
  const std::optional<Rect> host = x11::root_rect(d(), parent);
  if (!host) return own;
  const int x0 = std::max(own->x, host->x), y0 = std::max(own->y, host->y);
  const int x1 = std::min(own->x + own->w, host->x + host->w), y1 = std::min(own->y + own->h, host->y + host->h);
  if (x1 <= x0 || y1 <= y0) return host;
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

// ---- PictureWindow --------------------------------------------------------------------------------

PictureWindow::PictureWindow(std::string title) : impl_(std::make_unique<Impl>(std::move(title))) {}
PictureWindow::~PictureWindow() = default;

void PictureWindow::ensure_window() {
  Impl::Section s(*impl_);
  s.open_or_throw();
  if (impl_->win) return;
  impl_->make_window();
  impl_->paint();
}

void PictureWindow::close() {
  Impl::Section s(*impl_);
  if (!s.open() || !impl_->win) return;
  XUnmapWindow(impl_->d(), impl_->win);
  XDestroyWindow(impl_->d(), impl_->win);
  impl_->forget_window();
  impl_->still.reset();
  impl_->frame = {};
  impl_->fullscreen = false;
  impl_->free = false;
  s.trap().ok();
}

bool PictureWindow::has_window() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->win != 0;
}

namespace {

// `to` becomes a tight copy of the picture at `from`.
void keep_copy(x11::BgraImage& to, const std::uint8_t* from, int w, int h, std::size_t stride) {
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  to.width = w;
  to.height = h;
  // Appended row by row into the kept capacity: growing by resize would first
  // clear the whole picture only to overwrite it.
  to.pixels.clear();
  to.pixels.reserve(row * h);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* line = from + static_cast<std::size_t>(y) * stride;
    to.pixels.insert(to.pixels.end(), line, line + row);
  }
}

}  // namespace

void PictureWindow::present(const std::uint8_t* bgra, int w, int h, int stride) {
  if (!bgra || w <= 0 || h <= 0 || stride < w * 4) return;
  Impl::Section s(*impl_);
  ++impl_->serial;
  const auto now = std::chrono::steady_clock::now();
  x11::BgraImage& f = impl_->frame;
  if (f.width != w || f.height != h) impl_->size_since = now;
  if (impl_->colour) {
    // The picture as given is kept, so that another table can be shown on it.
    keep_copy(impl_->as_given, bgra, w, h, static_cast<std::size_t>(stride));
    f.width = w;
    f.height = h;
    f.pixels.resize(static_cast<std::size_t>(w) * h * 4);
    apply_table(*impl_->colour, Pixels::bgra, bgra, stride, f.pixels.data(), w * 4, w, h);
    if (impl_->display && impl_->win && s.open()) impl_->paint();
  } else {
    // Shown straight from the engine's pixels, kept afterwards: the copy kept for
    // repaints does not stand between the frame and the screen.
    if (impl_->display && impl_->win && s.open()) impl_->paint({bgra, w, h, static_cast<std::size_t>(stride)});
    keep_copy(f, bgra, w, h, static_cast<std::size_t>(stride));
  }
  impl_->presented_at = now;
}

void PictureWindow::set_colour(std::shared_ptr<const tavlo_core::colour::ColourTable> table) {
  Impl::Section s(*impl_);
  if (table == impl_->colour) return;
  if (!impl_->colour) impl_->as_given = impl_->frame;  // the frame shown is the one as given
  impl_->colour = std::move(table);
  x11::BgraImage& f = impl_->frame;
  f = impl_->as_given;
  if (impl_->colour) {
    if (!f.pixels.empty())
      apply_table(*impl_->colour, Pixels::bgra, f.pixels.data(), f.width * 4, f.pixels.data(), f.width * 4, f.width,
                  f.height);
  } else {
    impl_->as_given = x11::BgraImage{};
  }
  if (f.pixels.empty()) return;
  ++impl_->serial;
  impl_->presented_at = std::chrono::steady_clock::now();
  if (impl_->display && impl_->win && s.open()) impl_->paint();
}

void PictureWindow::set_resize_hook(std::function<void()> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->resize_hook = std::move(hook);
}

std::pair<int, int> PictureWindow::target_size() const {
  const std::uint64_t packed = impl_->size_now.load();
  return {static_cast<int>(packed >> 32), static_cast<int>(packed & 0xffffffffu)};
}

PresentedFrame PictureWindow::last_presented() const {
  std::lock_guard lock(impl_->mutex);
  const x11::BgraImage& f = impl_->frame;
  return PresentedFrame{f.width,          f.height, f.width * 4, f.pixels, impl_->serial, impl_->presented_at,
                        impl_->size_since};
}

PresentedFrame PictureWindow::last_given() const {
  std::lock_guard lock(impl_->mutex);
  const x11::BgraImage& f = impl_->colour ? impl_->as_given : impl_->frame;
  return PresentedFrame{f.width,          f.height, f.width * 4, f.pixels, impl_->serial, impl_->presented_at,
                        impl_->size_since};
}

std::optional<PresentedFrame> PictureWindow::capture() const {
  Impl::Section s(*impl_);
  if (!impl_->display || !impl_->win || !s.open()) return std::nullopt;
  const int w = impl_->win_w, h = impl_->win_h;
  XImage* image =
      XGetImage(impl_->d(), impl_->win, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!s.trap().ok() || !image) {
    if (image) XDestroyImage(image);
    return std::nullopt;
  }
  PresentedFrame out{w, h, w * 4, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4), impl_->serial};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      std::uint8_t* o = out.bgra.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      o[0] = static_cast<std::uint8_t>(p & 0xff);
      o[1] = static_cast<std::uint8_t>((p >> 8) & 0xff);
      o[2] = static_cast<std::uint8_t>((p >> 16) & 0xff);
      o[3] = 0xff;
    }
  XDestroyImage(image);
  return out;
}

std::optional<unsigned long> PictureWindow::x_window() const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->win) return std::nullopt;
  return impl_->win;
}

// ---- still image ------------------------------------------------------------------------------------

bool PictureWindow::show_still(std::string_view png) {
  if (png.empty()) return false;
  auto image = x11::decode_png({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
  if (!image) return false;
  Impl::Section s(*impl_);
  if (!s.open() || !impl_->win) return false;
  impl_->still = std::move(image);
  impl_->paint();
  return s.trap().ok();
}

void PictureWindow::still_off() {
  Impl::Section s(*impl_);
  if (!impl_->still) return;
  impl_->still.reset();  // frees the pixels, not only hides them
  if (s.open()) impl_->paint();
}

// ---- showing ----------------------------------------------------------------------------------------

void PictureWindow::show() {
  Impl::Section s(*impl_);
  if (!s.open() || !impl_->win) return;
  XMapRaised(impl_->d(), impl_->win);
  impl_->raise_picture();
}

void PictureWindow::hide() {
  Impl::Section s(*impl_);
  if (!s.open() || !impl_->win) return;
  XUnmapWindow(impl_->d(), impl_->win);
}

void PictureWindow::visible(bool an) {
  Impl::Section s(*impl_);
  if (!s.open() || !impl_->win) return;
  // An empty bounding shape makes the window invisible while it stays mapped in
  // its parent and follows it; the video goes on behind.
  int event_base = 0, error_base = 0;
  if (XShapeQueryExtension(impl_->d(), &event_base, &error_base)) {
    if (an)
      XShapeCombineMask(impl_->d(), impl_->win, ShapeBounding, 0, 0, None, ShapeSet);
    else
      XShapeCombineRectangles(impl_->d(), impl_->win, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    if (s.trap().ok()) return;
  }
  if (an) XMapRaised(impl_->d(), impl_->win);
}

bool PictureWindow::is_visible() const {
  Impl::Section s(*impl_);
  if (!impl_->display || !impl_->win || !s.open()) return false;
  XWindowAttributes a{};
  return XGetWindowAttributes(impl_->d(), impl_->win, &a) && a.map_state == IsViewable;
}

// ---- placement --------------------------------------------------------------------------------------

void PictureWindow::set_dock_rect(int x, int y, int w, int h) {
  if (w <= 1 || h <= 1) return;
  Impl::Section s(*impl_);
  if (!s.open() || !impl_->win) return;
  Impl& m = *impl_;
  if (!m.docked || !m.parent) {
    m.place({x, y, w, h});
    return;
  }
  int px = 0, py = 0;
  Window child = 0;
  if (!XTranslateCoordinates(m.d(), DefaultRootWindow(m.d()), m.parent, x, y, &px, &py, &child)) return;
  const Rect inside{px, py, w, h};
  if (m.placed == inside) return;  // the host calls this every tick
  XMoveResizeWindow(m.d(), m.win, px, py, static_cast<unsigned>(w), static_cast<unsigned>(h));
  m.resized(w, h);
  if (s.trap().ok()) m.placed = inside;
}

bool PictureWindow::set_frame_rect(int x, int y, int w, int h) {
  Impl::Section s(*impl_);
  std::string error;
  if (!s.open(&error)) return note("Rahmen: ", error), false;
  if (!impl_->win) return false;
  if (w <= 0 || h <= 0) return note("Rahmen: ", "size " + std::to_string(w) + "x" + std::to_string(h)), false;
  impl_->place({x, y, w, h});
  if (!s.trap().ok()) return note("Rahmen: ", s.trap().message()), false;
  return true;
}

std::optional<Rect> PictureWindow::frame_rect() const {
  Impl::Section s(*impl_);
  if (!impl_->display || !impl_->win || !s.open()) return std::nullopt;
  return impl_->current_rect();
}

std::optional<Rect> PictureWindow::screen_rect() const {
  Impl::Section s(*impl_);
  if (!s.open()) return std::nullopt;
  return impl_->current_monitor();
}

std::optional<UsableArea> PictureWindow::screen_usable() const {
  Impl::Section s(*impl_);
  if (!s.open()) return std::nullopt;
  return x11::usable_area(impl_->d(), impl_->atoms, impl_->current_monitor());
}

// ---- docking ----------------------------------------------------------------------------------------

bool PictureWindow::dock_to(std::string_view tk_title) {
  Impl::Section s(*impl_);
  s.open_or_throw();
  Impl& m = *impl_;
  if (!m.win) m.make_window();
  const Window target = m.find(tk_title);
  if (!target || target == m.win) return false;
  if (m.docked && m.parent == target) return true;
  m.dock(target);
  if (!s.trap().ok()) {
    note("Andocken: ", s.trap().message());
    return false;
  }
  return true;
}

void PictureWindow::undock() {
  Impl::Section s(*impl_);
  if (!s.open() || !impl_->win) return;
  Impl& m = *impl_;
  if (m.docked) {
    const Rect r = m.current_rect().value_or(kFirstPlace);
    m.to_toplevel(r, m.fullscreen, m.free);
  }
  m.set_input_passthrough(false);
  XMapRaised(m.d(), m.win);
  m.raise_picture();
}

bool PictureWindow::is_docked() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->docked;
}

bool PictureWindow::pass_through_mouse(bool an) {
  Impl::Section s(*impl_);
  if (!s.open() || !impl_->win) return false;
  impl_->set_input_passthrough(an);
  return s.trap().ok();
}

bool PictureWindow::set_key_handler(std::function<void()>) {
  std::fputs("set_key_handler entfaellt seit 0.15.0\n", stderr);
  return false;
}

void PictureWindow::clear_key_handler() {}

// ---- full screen and the free window ------------------------------------------------------------------

bool PictureWindow::set_fullscreen(bool on, std::string_view tk_title) {
  Impl::Section s(*impl_);
  Impl& m = *impl_;
  std::string error;
  if (!s.open(&error)) return note("Vollbild: ", error), false;
  if (!m.win) m.make_window();
  if (on) {
    if (!tk_title.empty()) m.before_full_screen = std::string(tk_title);
    // The monitor the picture is on now, before it leaves its parent.
    const Rect screen = m.current_monitor();
    // Kept above as well: a window manager lifts a full-screen window over the
    // others only while it or a window of its own has the focus, and the
    // keyboard goes to the host's main window when the floating set fades.
    m.to_toplevel(screen, true, true);
    m.raise_picture();
    if (!s.trap().ok()) return note("Vollbild: ", s.trap().message()), false;
    m.fullscreen = true;
    return true;
  }
  if (!m.docked) {
    if (m.wm()) {
      x11::send_wm_state(m.d(), m.atoms, m.win, false, m.atoms.net_wm_state_fullscreen);
      x11::send_wm_state(m.d(), m.atoms, m.win, false, m.atoms.net_wm_state_above);
    }
    XSetWindowAttributes a{};
    a.override_redirect = False;
    XChangeWindowAttributes(m.d(), m.win, CWOverrideRedirect, &a);
  }
  s.trap().ok();  // leaving full screen does not fail on the way
  m.fullscreen = false;
  if (!m.before_full_screen.empty()) {
    const Window target = m.find(m.before_full_screen);
    if (target && target != m.win) m.dock(target);
    s.trap().ok();
  }
  return true;
}

bool PictureWindow::is_fullscreen() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->fullscreen;
}

bool PictureWindow::set_free(bool on, std::string_view tk_title, std::optional<Rect> rect) {
  Impl::Section s(*impl_);
  Impl& m = *impl_;
  std::string error;
  if (!s.open(&error)) return note("Freies Fenster: ", error), false;
  if (!m.win) m.make_window();
  if (on) {
    if (!tk_title.empty()) m.before_full_screen = std::string(tk_title);
    Rect r = m.current_rect().value_or(kFirstPlace);
    if (rect && rect->w > 0 && rect->h > 0) r = *rect;
    m.to_toplevel(r, false, true);
    XSizeHints size{};
    size.flags = USPosition | USSize | PMinSize;
    size.x = r.x, size.y = r.y, size.width = r.w, size.height = r.h;
    size.min_width = 360, size.min_height = 120;  // small enough to move aside, big enough to grab
    XSetWMNormalHints(m.d(), m.win, &size);
    m.border = {2, 0x26, 0x63, 0xeb};  // the default border of the free window
    m.paint();
    m.raise_picture();
    if (!s.trap().ok()) return note("Freies Fenster: ", s.trap().message()), false;
    std::fprintf(stderr, "Freies Fenster: Ebene=%d, randlos=%s\n", 3, "True");
    m.free = true;
    return true;
  }
  m.border = {};
  m.paint();
  if (!m.docked && m.wm()) x11::send_wm_state(m.d(), m.atoms, m.win, false, m.atoms.net_wm_state_above);
  m.drag_offset.reset();
  s.trap().ok();
  m.free = false;
  if (!m.before_full_screen.empty()) {
    const Window target = m.find(m.before_full_screen);
    if (target && target != m.win) m.dock(target);
    s.trap().ok();
  }
  return true;
}

bool PictureWindow::is_free() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->free;
}

bool PictureWindow::set_border(bool on, double width, std::array<double, 4> colour) {
  Impl::Section s(*impl_);
  if (!s.open() || !impl_->win) return false;
  if (on && !(std::isfinite(width) && width >= 0))
    return note("Rahmen zeichnen: ", "width " + std::to_string(width)), false;
  const auto channel = [](double v) {
    if (!std::isfinite(v)) v = 0;
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
  };
  impl_->border =
      on ? x11::Border{static_cast<int>(std::ceil(width)), channel(colour[2]), channel(colour[1]), channel(colour[0])}
         : x11::Border{};
  impl_->paint();
  if (!s.trap().ok()) return note("Rahmen zeichnen: ", s.trap().message()), false;
  return true;
}

bool PictureWindow::set_free_size(int w, int h) {
  Impl::Section s(*impl_);
  if (!s.open() || !impl_->win || !impl_->free) return false;
  if (w <= 0 || h <= 0) return note("Groesse: ", "size " + std::to_string(w) + "x" + std::to_string(h)), false;
  // A resize alone keeps the top-left corner where it is.
  XResizeWindow(impl_->d(), impl_->win, static_cast<unsigned>(w), static_cast<unsigned>(h));
  impl_->resized(w, h);
  if (!s.trap().ok()) return note("Groesse: ", s.trap().message()), false;
  return true;
}

// ---- the host's other windows ---------------------------------------------------------------------

bool PictureWindow::set_window_level(std::string_view tk_title, int level) {
  Impl::Section s(*impl_);
  std::string error;
  if (!s.open(&error)) return note("Ebene: ", error), false;
  Impl& m = *impl_;
  const Window w = m.find(tk_title);
  if (!w) return false;
  const bool managed = m.wm();
  if (level <= 0) {
    m.above.erase(w);
    if (managed) x11::send_wm_state(m.d(), m.atoms, w, false, m.atoms.net_wm_state_above);
    m.release_transient(w);
  } else {
    m.above.insert(w);
    if (managed) x11::send_wm_state(m.d(), m.atoms, w, true, m.atoms.net_wm_state_above);
    // Above the full-screen or free picture: a window manager keeps a transient
    // window above the window it belongs to, in the same layer.
    if (level >= kAboveFullScreen && m.win && !m.docked) m.claim_transient(w, m.win);
    XRaiseWindow(m.d(), w);
  }
  if (!s.trap().ok()) return note("Ebene: ", s.trap().message()), false;
  return true;
}

bool PictureWindow::chrome_off(std::string_view tk_title, bool /*ziehbar*/) {
  // Moving by the background is the host's own binding on X11; only the
  // decoration is ours to take away. The client area keeps its size.
  Impl::Section s(*impl_);
  std::string error;
  if (!s.open(&error)) return note("Rahmen verstecken: ", error), false;
  Impl& m = *impl_;
  const Window w = m.find(tk_title);
  if (!w) return false;
  x11::set_decorated(m.d(), m.atoms, w, false);
  m.without_bar.insert(std::string(tk_title));
  if (!s.trap().ok()) return note("Rahmen verstecken: ", s.trap().message()), false;
  return true;
}

bool PictureWindow::attach_child(std::string_view parent_title, std::string_view child_title) {
  Impl::Section s(*impl_);
  const std::string prefix = "Kindfenster " + std::string(child_title) + ": ";
  std::string error;
  if (!s.open(&error)) return note(prefix, error), false;
  Impl& m = *impl_;
  const Window parent = m.find(parent_title);
  const Window child = m.find(child_title);
  if (!parent || !child || parent == child) return false;
  const std::string key(child_title);
  if (auto it = m.kinder.find(key); it != m.kinder.end()) {
    const Window old = it->second.second;
    m.kinder.erase(it);
    m.release_transient(old);
  }
  m.kinder[key] = {parent, child};
  m.claim_transient(child, parent);
  XRaiseWindow(m.d(), child);
  if (!s.trap().ok()) {
    m.kinder.erase(key);
    m.release_transient(child);
    return note(prefix, s.trap().message()), false;
  }
  return true;
}

void PictureWindow::detach_child(std::optional<std::string> child_title) {
  Impl::Section s(*impl_);
  if (!s.open()) return;
  Impl& m = *impl_;
  std::vector<Window> released;
  for (auto it = m.kinder.begin(); it != m.kinder.end();) {
    if (!child_title || it->first == *child_title) {
      released.push_back(it->second.second);
      it = m.kinder.erase(it);
    } else {
      ++it;
    }
  }
  for (Window w : released) m.release_transient(w);
  s.trap().ok();
}

bool PictureWindow::attach_overlay(std::string_view tk_title) {
  Impl::Section s(*impl_);
  const std::string prefix = "Overlay " + std::string(tk_title) + ": ";
  std::string error;
  if (!s.open(&error)) return note(prefix, error), false;
  Impl& m = *impl_;
  if (!m.win) return false;
  const Window w = m.find(tk_title);
  if (!w || w == m.win) return false;
  const std::string key(tk_title);
  if (auto it = m.overlays.find(key); it != m.overlays.end() && it->second == w) return true;
  m.overlays[key] = w;
  m.claim_transient(w, m.win);
  XRaiseWindow(m.d(), w);
  if (!s.trap().ok()) {
    m.overlays.erase(key);
    m.release_transient(w);
    return note(prefix, s.trap().message()), false;
  }
  return true;
}

void PictureWindow::detach_overlay(std::optional<std::string> tk_title) {
  Impl::Section s(*impl_);
  if (!s.open() || !impl_->win) return;
  Impl& m = *impl_;
  std::vector<Window> released;
  for (auto it = m.overlays.begin(); it != m.overlays.end();) {
    if (!tk_title || it->first == *tk_title) {
      released.push_back(it->second);
      it = m.overlays.erase(it);
    } else {
      ++it;
    }
  }
  for (Window w : released) m.release_transient(w);
  s.trap().ok();
}

bool PictureWindow::make_key(std::string_view tk_title) {
  Impl::Section s(*impl_);
  std::string error;
  if (!s.open(&error)) return note("make_key: ", error), false;
  Impl& m = *impl_;
  const Window w = m.find(tk_title);
  if (!w) return false;
  if (m.wm()) x11::request_activation(m.d(), m.atoms, w);
  XRaiseWindow(m.d(), w);
  XSetInputFocus(m.d(), w, RevertToParent, CurrentTime);
  if (!s.trap().ok()) return note("make_key: ", s.trap().message()), false;
  return true;
}

}  // namespace tavlo_player
