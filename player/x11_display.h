// The X11 ground floor of the picture window: an owned X connection, the error
// trap, atoms, window titles, the search of a host window by title (the rule shared with the web view helper),
// monitors, the usable area and the window manager's conventions (EWMH, Motif hints).
//
// All functions take the connection of the caller and must be called while the
// caller holds its own lock on that connection. Those that read other clients'
// windows trap their own errors (a window may vanish at any moment).
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/picture_window.h"

namespace tavlo_player::x11 {

// Owns one X connection. Move-only.
class XDisplay {
 public:
  XDisplay() = default;
  // Opens the display named by DISPLAY; empty when that fails (`error` says why).
  static XDisplay open(std::string* error);
  ~XDisplay();
  XDisplay(XDisplay&& other) noexcept;
  XDisplay& operator=(XDisplay&& other) noexcept;
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  Display* get() const { return display_; }
  explicit operator bool() const { return display_ != nullptr; }

 private:
  explicit XDisplay(Display* d) : display_(d) {}
  Display* display_ = nullptr;
};

// Catches the X errors of one connection for as long as it lives; errors of
// other connections (Tk's) go on to the handler that was installed before.
// The handler is process-wide by nature, so traps of all connections are
// serialised by one process-wide lock (x11_display.cpp); a trap inside a trap
// on the same connection shares the handler and keeps its errors to itself.
// Restores the previous handler when the outermost trap ends.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server to process everything sent so far; true when none of
  // it failed since this trap began.
  bool ok();
  // The text of the first error caught since this trap began ("BadWindow ...").
  std::string message() const;

 private:
  Display* display_;
  unsigned long errors_at_start_;  // errors counted at the last ok()
  unsigned long errors_at_entry_;  // errors counted when this trap began
};

// Atoms used by the window layer, interned once per connection.
struct Atoms {
  Atom net_wm_name, utf8_string, net_wm_pid, net_wm_state, net_wm_state_above, net_wm_state_fullscreen,
      net_supporting_wm_check, net_workarea, net_current_desktop, net_active_window, motif_wm_hints, wm_transient_for,
      wm_state;
  static Atoms intern(Display* display);
};

// The title of a window: _NET_WM_NAME, else WM_NAME; empty when it has none.
std::string window_title(Display* display, const Atoms& atoms, Window window);
void set_window_title(Display* display, const Atoms& atoms, Window window, const std::string& title);

// Finds a top-level window by its title: exact match first, else the first whose
// title contains `wanted` or is contained in it. Never answers `self`, nor a
// window whose _NET_WM_PID names another process. Windows that vanish during the
// walk are passed over. 0 when nothing matches or `wanted` is blank.
Window find_window(Display* display, const Atoms& atoms, std::string_view wanted, Window self);

// Whether an EWMH window manager runs on the display now.
bool window_manager_running(Display* display, const Atoms& atoms);

// The monitors of the screen (XRandR), the primary one first; the whole screen
// when XRandR knows none.
std::vector<Rect> monitors(Display* display);
// The monitor holding the centre of `r`, else the one it overlaps most, else the
// first (primary).
Rect monitor_for(const std::vector<Rect>& all, const std::optional<Rect>& r);
// The usable area of `monitor`: _NET_WORKAREA of the current desktop cut to the
// monitor when a window manager runs, else the whole monitor.
UsableArea usable_area(Display* display, const Atoms& atoms, const Rect& monitor);

// A window's place on the screen (its inner area), or nothing when it is gone.
std::optional<Rect> root_rect(Display* display, Window window);

// EWMH state change of a mapped window (`add` true adds, false removes).
void send_wm_state(Display* display, const Atoms& atoms, Window window, bool add, Atom state);
// Writes _NET_WM_STATE directly (for a window that is not mapped).
void write_wm_state(Display* display, const Atoms& atoms, Window window, const std::vector<Atom>& states);
// Motif decoration hint: with or without the window manager's frame.
void set_decorated(Display* display, const Atoms& atoms, Window window, bool decorated);
// Asks the window manager to activate a window (keyboard focus, raise).
void request_activation(Display* display, const Atoms& atoms, Window window);

}  // namespace tavlo_player::x11
