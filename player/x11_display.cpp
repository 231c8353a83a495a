/*
 * Wraps the Xlib calls a picture window needs, from opening the connection to talking with the
 * window manager. Properties are read through read_longs(), read_long() and utf8_property(), which
 * answer with nothing when a property is missing or has another type, and leave X errors to a trap
 * held by the caller. Traps share one process-wide TrapState and nest, so a function that traps
 * can call another that does. usable_area() builds on window_manager_running(), because the root
 * window's properties can outlive the manager that wrote them. Property writes and messages to the
 * root window are only queued here; they reach the server at the caller's next flush or sync.
 */
#include "player/x11_display.h"

#include "common/x11_title_search.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace tavlo_player::x11 {

// ---- connection ---------------------------------------------------------------

XDisplay XDisplay::open(std::string* error) {
  Display* d = XOpenDisplay(nullptr);
  if (!d && error) {
    const char* name = XDisplayName(nullptr);
    *error = std::string("opening the X display '") + (name ? name : "") + "': no connection";
  }
  return XDisplay(d);
}

XDisplay::~XDisplay() {
  if (display_) XCloseDisplay(display_);
}

XDisplay::XDisplay(XDisplay&& other) noexcept : display_(std::exchange(other.display_, nullptr)) {}

XDisplay& XDisplay::operator=(XDisplay&& other) noexcept {
  // Without this check a self-move would close the connection and then keep the dead pointer.
  if (this != &other) {
    if (display_) XCloseDisplay(display_);
    display_ = std::exchange(other.display_, nullptr);
  }
  return *this;
}

// ---- error trap -------------------------------------------------------------------

namespace {

// The X error handler is process-wide, so the trap's bookkeeping is too: the one
// place of this module where state outlives an object. `mutex` is held by the
// thread inside a trap for the trap's whole life; the other fields are written
// only by that thread. The handler runs inside Xlib: on the trapping thread for
// the trapped connection, or on any thread for another connection, where it
// reads only `trapped` and `previous`, which stay fixed while a trap is active.
struct TrapState {
  // Recursive because traps nest on one thread: find_window() holds a trap while window_title()
  // opens its own.
  std::recursive_mutex mutex;
  int depth = 0;
  Display* trapped = nullptr;
  XErrorHandler previous = nullptr;
  // A running count rather than a flag: each trap compares it with the values it saved, which is
  // how nested traps tell their errors apart.
  unsigned long errors = 0;
  XErrorEvent last{};
};

TrapState& trap_state() {
  static TrapState state;
  return state;
}

// Xlib calls this while it reads replies and errors, so a failed request shows up here only after
// a sync or another round trip. Returning normally lets the program go on, where Xlib's default
// handler would end it.
int trap_handler(Display* display, XErrorEvent* event) {
  TrapState& s = trap_state();
  if (display == s.trapped) {
    ++s.errors;
    s.last = *event;
    return 0;
  }
  return s.previous ? s.previous(display, event) : 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  TrapState& s = trap_state();
  s.mutex.lock();
  // Only the outermost trap names the connection and installs the handler. An inner trap must
  // therefore be for the same connection, or its errors would be passed on to the previous
  // handler. `trapped` is set first so that the handler already finds it when it takes over.
  if (s.depth++ == 0) {
    s.trapped = display;
    s.previous = XSetErrorHandler(trap_handler);
  }
  errors_at_start_ = s.errors;
  errors_at_entry_ = s.errors;
}

XErrorTrap::~XErrorTrap() {
  TrapState& s = trap_state();
  // Errors arrive late, so the queue is drained while the handler is still installed; otherwise an
  // error of the last calls would reach the previous handler.
  if (display_) XSync(display_, False);
  // What went wrong inside this trap was this trap's to judge; an enclosing
  // trap sees only its own calls.
  s.errors = errors_at_entry_;
  if (--s.depth == 0) {
    XSetErrorHandler(s.previous);
    s.previous = nullptr;
    s.trapped = nullptr;
  }
  s.mutex.unlock();
}

bool XErrorTrap::ok() {
  TrapState& s = trap_state();
  XSync(display_, False);
  const bool clean = s.errors == errors_at_start_;
  // Moving the mark makes each ok() judge only the calls since the one before. After one failed
  // call the first ok() is false, and a second with nothing sent in between is true.
  errors_at_start_ = s.errors;
  return clean;
}

std::string XErrorTrap::message() const {
  const XErrorEvent& e = trap_state().last;
  char text[160] = {};
  XGetErrorText(display_, e.error_code, text, sizeof text);
  return std::string(text) + " (request " + std::to_string(e.request_code) + ")";
}

// ---- atoms and properties --------------------------------------------------------------

Atoms Atoms::intern(Display* display) {
  // The order must match the field order of Atoms, since the result is filled in by position. A
  // new atom goes at the same place in both lists, and the braces below need its index too.
  const char* names[] = {"_NET_WM_NAME",
                         "UTF8_STRING",
                         "_NET_WM_PID",
                         "_NET_WM_STATE",
                         "_NET_WM_STATE_ABOVE",
                         "_NET_WM_STATE_FULLSCREEN",
                         "_NET_SUPPORTING_WM_CHECK",
                         "_NET_WORKAREA",
                         "_NET_CURRENT_DESKTOP",
                         "_NET_ACTIVE_WINDOW",
                         "_MOTIF_WM_HINTS",
                         "WM_TRANSIENT_FOR",
                         "WM_STATE"};
  Atom a[std::size(names)] = {};
  // One request for the whole list saves a round trip per name. False creates atoms that do not
  // exist yet, so they can be compared and written even when no other client has used them.
  XInternAtoms(display, const_cast<char**>(names), static_cast<int>(std::size(names)), False, a);
  return Atoms{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12]};
}

namespace {

// Owns the memory Xlib hands out.
struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};

// Reads a property of 32-bit items (CARDINAL, WINDOW, ATOM) as longs.
std::optional<std::vector<long>> read_longs(Display* display, Window window, Atom property, Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual_type, &format, &count, &after,
                         &raw) != Success)
    return std::nullopt;
  std::unique_ptr<unsigned char, XFreeDeleter> owned(raw);
  if (actual_type != type || format != 32) return std::nullopt;
  const long* values = reinterpret_cast<const long*>(raw);
  return std::vector<long>(values, values + count);
}

std::optional<long> read_long(Display* display, Window window, Atom property, Atom type) {
  auto v = read_longs(display, window, property, type);
  if (!v || v->empty()) return std::nullopt;
  return v->front();
}

// The length limit is again in 32-bit units: 4096 of them are 16384 bytes, and a longer value is
// cut there. The length comes from `count`, so a zero byte inside the value does not end the
// string.
std::string utf8_property(Display* display, Window window, Atom property, Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual_type, &format, &count, &after,
                         &raw) != Success)
    return {};
  std::unique_ptr<unsigned char, XFreeDeleter> owned(raw);
  if (actual_type != type || format != 8 || !raw) return {};
  return std::string(reinterpret_cast<const char*>(raw), count);
}

}  // namespace

std::string window_title(Display* display, const Atoms& atoms, Window window) {
  XErrorTrap trap(display);  // the window may be gone
  std::string title = utf8_property(display, window, atoms.net_wm_name, atoms.utf8_string);
  if (!title.empty()) return title;
  XTextProperty text{};
  if (!XGetWMName(display, window, &text) || !text.value) return {};
  std::unique_ptr<unsigned char, XFreeDeleter> owned(text.value);
  char** list = nullptr;
  int count = 0;
  // A negative result is a failure. A positive one counts characters that could not be converted,
  // but the list is still filled in, so it is accepted and must be freed.
  if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list) {
    if (count > 0 && list[0]) title = list[0];
    XFreeStringList(list);
  }
  return title;
}

// Both forms are written: _NET_WM_NAME, which window_title() reads first, and the older WM_NAME
// and icon name for clients that know only those.
void set_window_title(Display* display, const Atoms& atoms, Window window, const std::string& title) {
  XChangeProperty(display, window, atoms.net_wm_name, atoms.utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  Xutf8SetWMProperties(display, window, title.c_str(), title.c_str(), nullptr, 0, nullptr, nullptr, nullptr);
}

// ---- finding a host window ----------------------------------------------------------------

Window find_window(Display* display, const Atoms& atoms, std::string_view wanted, Window self) {
  XErrorTrap trap(display);  // windows vanish during the walk
  const long own_pid = static_cast<long>(getpid());
  tavlo_x11::TitleSearch search;
  search.title_of = [&](Window w) { return window_title(display, atoms, w); };
  search.skip = [&](Window w) {
    if (w == self) return true;
    const auto pid = read_long(display, w, atoms.net_wm_pid, XA_CARDINAL);
    // A window without a process id is kept as a candidate, since not every client sets one. Only
    // an id that is present and differs from this process rules a window out.
    return pid && *pid != own_pid;
  };
  return tavlo_x11::find_window_by_title(display, wanted, search);
}

bool window_manager_running(Display* display, const Atoms& atoms) {
  XErrorTrap trap(display);  // the check window may be gone
  const Window root = DefaultRootWindow(display);
  const auto check = read_long(display, root, atoms.net_supporting_wm_check, XA_WINDOW);
  if (!check || *check == 0) return false;
  // A window manager that ended may leave the root property behind; its check
  // window is then gone or no longer points to itself.
  const auto self_check = read_long(display, static_cast<Window>(*check), atoms.net_supporting_wm_check, XA_WINDOW);
  return self_check && *self_check == *check;
}

// ---- screens ----------------------------------------------------------------------------------------

std::vector<Rect> monitors(Display* display) {
  std::vector<Rect> out;
  XErrorTrap trap(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // XRRGetMonitors exists from RandR 1.5 on; with an older server the list stays empty and the
  // whole-screen fallback below applies.
  if (XRRQueryExtension(display, &event_base, &error_base) && XRRQueryVersion(display, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    for (int i = 0; info && i < count; ++i) {
      const Rect r{info[i].x, info[i].y, info[i].width, info[i].height};
      if (r.w <= 0 || r.h <= 0) continue;
      if (info[i].primary)
        out.insert(out.begin(), r);
      else
        out.push_back(r);
    }
    if (info) XRRFreeMonitors(info);
  }
  // A monitor that wholly holds other monitors is an output split into parts
  // (xrandr --setmonitor with no output): the parts are the screens.
  const auto holds = [](const Rect& outer, const Rect& inner) {
    return !(outer == inner) && inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
  };
  std::vector<Rect> parts;
  for (const Rect& m : out)
    if (std::none_of(out.begin(), out.end(), [&](const Rect& other) { return holds(m, other); })) parts.push_back(m);
  out = std::move(parts);
  if (out.empty()) {
    const int screen = DefaultScreen(display);
    out.push_back({0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
  }
  return out;
}

namespace {

// Rectangles that merely touch give a width or height of 0, and separate ones a negative value;
// both count as no overlap. Testing each side keeps two negatives from multiplying into a positive
// area.
long overlap(const Rect& a, const Rect& b) {
  const long w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const long h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  return (w > 0 && h > 0) ? w * h : 0;
}

}  // namespace

Rect monitor_for(const std::vector<Rect>& all, const std::optional<Rect>& r) {
  if (all.empty()) return {};
  if (!r) return all.front();
  // The right and bottom edges are exclusive, so a centre on a shared border belongs to one
  // monitor: x 1920 lies on the one starting at 1920, not on the one ending there. On equal
  // overlap the strict comparison below keeps the earlier entry.
  const int cx = r->x + r->w / 2, cy = r->y + r->h / 2;
  for (const Rect& m : all)
    if (cx >= m.x && cx < m.x + m.w && cy >= m.y && cy < m.y + m.h) return m;
  const Rect* best = &all.front();
  long best_area = 0;
  for (const Rect& m : all) {
    const long a = overlap(m, *r);
    if (a > best_area) best = &m, best_area = a;
  }
  return *best;
}

UsableArea usable_area(Display* display, const Atoms& atoms, const Rect& monitor) {
  // The last value of UsableArea is the bottom edge, not a height, here and in the final return.
  const UsableArea whole{monitor.x, monitor.y, monitor.w, monitor.y + monitor.h};
  if (!window_manager_running(display, atoms)) return whole;
  const Window root = DefaultRootWindow(display);
  const auto areas = read_longs(display, root, atoms.net_workarea, XA_CARDINAL);
  if (!areas || areas->size() < 4) return whole;
  std::size_t desktop =
      static_cast<std::size_t>(read_long(display, root, atoms.net_current_desktop, XA_CARDINAL).value_or(0));
  // The work area has four numbers per desktop: x, y, width, height. Desktop 2 uses items 8 to 11
  // and needs 12 in the list; when the list is shorter, the first desktop's area is used.
  if ((desktop + 1) * 4 > areas->size()) desktop = 0;
  const long* a = areas->data() + desktop * 4;
  // The work area spans the whole desktop, so it is cut to this monitor. On a 1920x1080 monitor at
  // 0,0 a work area of 0,30,1920,1050 gives x 0, y 30, width 1920 and bottom 1080. If nothing is
  // left, the whole monitor is used.
  const int x0 = std::max<int>(monitor.x, static_cast<int>(a[0]));
  const int y0 = std::max<int>(monitor.y, static_cast<int>(a[1]));
  const int x1 = std::min<int>(monitor.x + monitor.w, static_cast<int>(a[0] + a[2]));
  const int y1 = std::min<int>(monitor.y + monitor.h, static_cast<int>(a[1] + a[3]));
  if (x1 <= x0 || y1 <= y0) return whole;
  return {x0, y0, x1 - x0, y1};
}

std::optional<Rect> root_rect(Display* display, Window window) {
  XErrorTrap trap(display);  // the window may be gone
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  // The x and y in the attributes are relative to the parent, which is often the window manager's
  // frame, so the window's own origin is translated to root coordinates instead.
  if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) return std::nullopt;
  return Rect{x, y, attributes.width, attributes.height};
}

// ---- window manager conventions ------------------------------------------------------------------------

namespace {

// A client message holds five longs, so `data` must not have more. The two substructure masks are
// what delivers it to the window manager, which selects those events on the root window.
void send_to_root(Display* display, Window window, Atom type, std::initializer_list<long> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  int i = 0;
  for (long v : data) event.xclient.data.l[i++] = v;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

// For a mapped window the state is the window manager's to change, so this only asks, with 1 to
// add or 0 to remove; the property may be unchanged for a while, or for good.
void send_wm_state(Display* display, const Atoms& atoms, Window window, bool add, Atom state) {
  // Source indication 1: a normal application.
  send_to_root(display, window, atoms.net_wm_state, {add ? 1 : 0, static_cast<long>(state), 0, 1, 0});
}

// Replaces the whole list, so states left out of `states` are dropped.
void write_wm_state(Display* display, const Atoms& atoms, Window window, const std::vector<Atom>& states) {
  std::vector<long> values(states.begin(), states.end());
  XChangeProperty(display, window, atoms.net_wm_state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

void set_decorated(Display* display, const Atoms& atoms, Window window, bool decorated) {
  // flags = decorations field valid; decorations 1 = all, 0 = none.
  const long hints[5] = {2, 0, decorated ? 1 : 0, 0, 0};
  XChangeProperty(display, window, atoms.motif_wm_hints, atoms.motif_wm_hints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(hints), 5);
}

void request_activation(Display* display, const Atoms& atoms, Window window) {
  // Source indication 2 (a pager): the window manager obeys without its
  // focus-stealing prevention, which is what an explicit request means.
  send_to_root(display, window, atoms.net_active_window, {2, CurrentTime, 0, 0, 0});
}

}  // namespace tavlo_player::x11
