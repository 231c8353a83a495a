// The monitor window: the picture in a free-size window of its own ("Vistrel
// Monitor") with a header strip for the timecode, a black picture area the engine
// docks over, and a bottom strip for the transport; the main window is withdrawn
// meanwhile. The window keeps the picture's aspect: the user sets the width by its
// edge, the height follows. Its place and width are kept in "free_rect".
//
// Opening it leaves full screen first (the two modes exclude each other); closing
// it always docks the picture back and brings the main window back.
//
// Threads: main thread only. Errors: nothing here throws; Tk failures leave the
// window as it is, docking failures go to `log_exception` ("dock").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "tk/tk.h"
#include "vistrel/base/context.h"
#include "vistrel/base/geometry.h"

namespace vistrel {

class FullScreen;
class MonitorWindowTestView;  // tests read and drive the window through this; defined under tests/
class PlayerForScreenModes;

class MonitorWindow {
 public:
  static constexpr int RAND = 6;    // frame around everything
  static constexpr int BAR_H = 46;  // bottom strip

  explicit MonitorWindow(Context& cx);
  ~MonitorWindow();
  MonitorWindow(const MonitorWindow&) = delete;
  MonitorWindow& operator=(const MonitorWindow&) = delete;

  // The transport and engine, and the builder of the strips. (App, once)
  void connect(PlayerForScreenModes& player_view, FullScreen& full_screen);

  // Whether the picture lives in the monitor window. (player view: load, placement;
  // full screen)
  bool free() const;
  // Opens or closes the window. (the player view's pill "⧉  Float"/"⧉  Dock", MenuKeys:
  // menu "Monitor in its own window"; full screen: Escape, entering, the strip's "⧉";
  // the window's close button)
  void toggle_free();
  // The menu's emergency way back: the main window visible, raised, focused.
  // (MenuKeys: menu "Restore main window")
  void make_main_visible();
  // True while the window is being opened. (full screen's follow_floats)
  bool opening_running() const { return _transition; }

  // The parts full screen and the player view place things in (empty while closed).
  // (full screen; the player view: area; MenuKeys: window, whether a key came from it)
  const tk::Widget& window() const { return _monitor_window; }
  const tk::Widget& head() const { return _head; }
  const tk::Widget& bar() const { return _bar; }
  const tk::Widget& area() const { return _area; }
  // Screen position and size of the picture area; nothing when closed or unreadable.
  // (full screen)
  std::optional<Box> area_box() const;
  // Screen position and size of the whole window; nothing when closed. (full screen)
  std::optional<Box> window_box() const;

 private:
  friend class MonitorWindowTestView;

  // A size change of the window reached the application. (the window's bindings)
  void _monitor_configured(int width, int height);
  // The main window withdrawn (true) or back (false). (toggle_free)
  void _shade_main(bool off);
  void _build(const Box& rect);
  void _destroy();
  void _set_wanted(int b, int h);
  void _anchor(int b, int h);
  void _recheck(int start);
  void _configured(const tk::Event& e);
  bool _window_settled() const;
  void _when_window_settled(std::function<void()> fn, int attempts = 20);
  int _extra_h() const { return 2 * RAND + BAR_H + _head_h; }

  Context& _cx;
  PlayerForScreenModes* _player_view = nullptr;
  FullScreen* _full_screen = nullptr;
  tk::Widget _monitor_window, _head, _bar, _area;
  int _head_h = 49;
  std::optional<std::pair<int, int>> _wanted;  // wanted size not yet arrived
  bool _own_run = false;                     // the window changes its own height
  bool _transition = false;                    // the opening is in progress
  std::optional<std::pair<int, int>> _last_monitor_size;
  int _series = 0;  // counts windows; late timers of an old one do nothing
};

}  // namespace vistrel
