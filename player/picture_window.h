// The picture window of the player on X11: an X window of its own on an X
// connection of its own, into which the engine presents rendered video frames,
// plus everything the host does with windows around it (docking the picture
// into a Tk top-level, full screen, the free window, levels, overlays, focus).
//
// Threads: every method runs on the main thread, except `present`,
// `target_size`, `last_presented` and `capture`, which may be called from any
// thread (the engine's render thread presents). One mutex inside guards the X
// connection and all window state; it lives in x11_picture_window.cpp. Only the
// inner size is also kept outside it, so that `target_size` never waits for a
// thread busy with the window.
//
// X errors: the process-wide X error handler belongs to Tk. Each X call of this
// layer is trapped (sync, a trapping handler that passes errors of other
// connections on to the previous handler, restore at once), so a window that
// vanished under us gives `false`, never the end of the process.
// XInitThreads() must have been called before any Xlib use in the process.
//
// Coordinates: X11 screen coordinates, origin at the top-left of the whole
// screen, y downwards — the same as Tk's, so no conversion happens.
//
// Windows of the host are found by title: `_NET_WM_NAME` (UTF-8), else
// `WM_NAME`; an exact match wins, otherwise the first window whose title
// contains the wanted one or is contained in it. The picture window itself and
// windows of other processes (by `_NET_WM_PID`) never match.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "player/tavlo_player.h"

namespace tavlo_core::colour {
struct ColourTable;
}

namespace tavlo_player {

// Rectangles (Rect), the usable area (UsableArea) and pictures read back
// (PresentedFrame) are the engine's public types from tavlo_player.h.

// No X display can be opened (DISPLAY unset, server gone). The engine turns it
// into its PlayerError; only `ensure_window` and `dock_to` throw it.
class WindowUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PictureWindow {
 public:
  // Cheap: opens no X connection and makes no window yet. `title` becomes the
  // picture window's title.
  explicit PictureWindow(std::string title = "Tavlo Player");
  ~PictureWindow();
  PictureWindow(const PictureWindow&) = delete;
  PictureWindow& operator=(const PictureWindow&) = delete;

  // ---- window and frames --------------------------------------------------
  // Opens the X connection and makes the window on first need: (120, 120),
  // 960 x 540, black, shown. Later calls do nothing. Throws WindowUnavailable
  // when no display can be opened.
  void ensure_window();
  // Unmaps and destroys the window, drops the still image and the last frame,
  // forgets the parent (docked false). The overlay and child maps stay.
  void close();
  bool has_window() const;

  // Thread-safe. Copies one rendered frame (BGRA, `stride` bytes per row) and
  // shows it in the window, scaled to fit with the aspect kept and black bars.
  // Without a window it only keeps the frame for the next window.
  void present(const std::uint8_t* bgra, int w, int h, int stride);
  // Thread-safe. Every picture presented from now on passes through `table`
  // (none: as given); the picture shown now is shown through it at once, as a
  // new presented frame.
  void set_colour(std::shared_ptr<const tavlo_core::colour::ColourTable> table);
  // Thread-safe and never blocks. The window's present inner size; the engine
  // renders at this size so that `present` only copies. (960, 540) before the
  // window exists.
  std::pair<int, int> target_size() const;

  // Thread-safe. `hook` runs whenever the window's inner size changes (on the
  // window's event thread when a window manager or the user resized it, else on
  // the caller's), with this window's lock held: it must not call back into this
  // window. The engine asks for a fresh rendering there. With a hook, the old
  // frame is shown scaled to the new size only when no frame of the new size
  // came within a short while (0.12 s); without one, at once. Empty: none.
  void set_resize_hook(std::function<void()> hook);

  // ---- test hooks (thread-safe) -------------------------------------------
  // The last frame handed to `present`, as shown (through the colour table when
  // there is one; unscaled, tight rows; `serial` counts presented frames). Empty
  // before the first one.
  PresentedFrame last_presented() const;
  // The same frame before the colour table (as `last_presented` without one).
  PresentedFrame last_given() const;
  // What the window shows right now, read back from the X server (tight rows).
  std::optional<PresentedFrame> capture() const;
  // The X window id of the picture window, when it exists.
  std::optional<unsigned long> x_window() const;

  // ---- still image over the video -----------------------------------------
  // Lays the PNG over the video (aspect kept, no fade); false for empty bytes,
  // bytes that are not a PNG image, or no window.
  bool show_still(std::string_view png);
  // Removes the still image and frees it; the video shows again at once.
  void still_off();

  // ---- showing --------------------------------------------------------------
  void show();
  void hide();
  // Makes the picture visible or invisible without leaving its parent.
  void visible(bool an);
  bool is_visible() const;

  // ---- placement ------------------------------------------------------------
  // Places the docked picture at a screen rectangle; nothing without a window or
  // for w or h <= 1; moves only when the place in the parent changed.
  void set_dock_rect(int x, int y, int w, int h);
  // The picture's content at a screen rectangle; false on failure ("Rahmen: ").
  bool set_frame_rect(int x, int y, int w, int h);
  // The window's place in screen coordinates, or nothing without a window.
  std::optional<Rect> frame_rect() const;
  // The whole monitor the window is on (else the primary, else the first).
  std::optional<Rect> screen_rect() const;
  // The usable part of that monitor: `_NET_WORKAREA` within the monitor, the
  // whole monitor without a window manager.
  std::optional<UsableArea> screen_usable() const;

  // ---- docking --------------------------------------------------------------
  // Makes the picture a child of the host's top-level with this title; clicks
  // pass through to the host. False when no window matches. Throws
  // WindowUnavailable when no display can be opened.
  bool dock_to(std::string_view tk_title);
  // Back to a top-level at its present place, taking mouse events again.
  void undock();
  bool is_docked() const;
  // Whether mouse events pass through the picture to the window beneath.
  bool pass_through_mouse(bool an);

  // The engine never takes keys: writes a line and answers false.
  bool set_key_handler(std::function<void()> fn);
  void clear_key_handler();

  // ---- window modes ----------------------------------------------------------
  // Covers the monitor the picture is on; `tk_title` is where to dock back to.
  bool set_fullscreen(bool on, std::string_view tk_title = {});
  bool is_fullscreen() const;
  // A borderless free window above others, moved by dragging the picture.
  bool set_free(bool on, std::string_view tk_title = {}, std::optional<Rect> rect = {});
  bool is_free() const;
  // A border drawn on the picture's edge (takes no room from it); `colour` is
  // red, green, blue, alpha in 0..1.
  bool set_border(bool on, double width = 2.0, std::array<double, 4> colour = DEFAULT_BORDER_COLOUR);
  // Resizes the free window keeping its top-left corner.
  bool set_free_size(int w, int h);

  // ---- the host's other windows (found by title) -----------------------------
  // Level 0 normal, 1..24 above other windows, 25 and more above the full-screen
  // picture.
  bool set_window_level(std::string_view tk_title, int level);
  // Hides the window manager's decoration of that window (its size stays).
  bool chrome_off(std::string_view tk_title, bool ziehbar = true);
  // Keeps the child window above its parent window.
  bool attach_child(std::string_view parent_title, std::string_view child_title);
  // Releases the named child, or all children.
  void detach_child(std::optional<std::string> child_title = std::nullopt);
  // Keeps the window above the picture window (also in full screen).
  bool attach_overlay(std::string_view tk_title);
  void detach_overlay(std::optional<std::string> tk_title = std::nullopt);
  // Gives the keyboard focus to that window.
  bool make_key(std::string_view tk_title);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;  // immutable pointer after construction
};

}  // namespace tavlo_player
