// Full-screen mode and the floating set: the engine's picture covers the monitor
// it is on, and the timecode and the transport float above it in two small
// windows of their own ("Vistrel tc", "Vistrel controls") that the user can drag
// by their grip, that fade after `fs_hide_after` seconds without activity and
// come back on pointer motion over the picture or a key. Their places are kept
// per mode in the preferences. The same builder fills the fixed strips of the
// monitor window (ScreenMode::Free).
//
// The two modes exclude each other: entering full screen closes the monitor
// window first, opening the monitor window leaves full screen first. So the main
// window is withdrawn only while the monitor window is open, and closing that
// window always brings it back.
//
// On X11 the opacity setting shows only under a compositing manager, and a window
// at opacity 0 would still take clicks there; fading therefore withdraws the
// faded windows and waking maps them again, with or without a compositor. Before
// the controls fade, the keyboard goes to the main window (mapped under the
// picture), so a key still reaches the application and wakes the set.
//
// Threads: main thread only. Errors: nothing here throws into Tk; Tk failures
// leave a window where it is, engine failures of entering and leaving are
// reported in the status line or through `log_exception` ("full screen", "layout").
#pragma once

#include <array>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/base/context.h"
#include "vistrel/base/geometry.h"
#include "vistrel/screen_modes/screen_mode.h"

namespace vistrel {

class FullScreenTestView;  // tests read and drive the window through this; defined under tests/
class MonitorWindow;
class PlayerForScreenModes;

// Width reserved for a floating window's grip.
inline constexpr int HANDLE_B = 30;

// What full screen takes from the settings: the floating timecode (shown, size in
// points, colour name) and how the floating set fades (delay in seconds, 0 = never;
// the timecode with it; see-through 0.35 … 1.0).
struct FsSettings {
  bool show_tc = true;
  int tc_size = 26;
  std::string tc_color = "amber";
  double hide_after = 3.0;
  bool hide_tc = false;
  double alpha = 0.86;
  bool operator==(const FsSettings&) const = default;
};
// The full-screen settings of the preferences.
inline FsSettings fs_settings(const PrefValues& p) {
  return {p.fs_show_tc, p.fs_tc_size, p.fs_tc_color, p.fs_hide_after, p.fs_hide_tc, p.fs_alpha};
}

// A window's place and size on the screen; nothing when it is gone.
std::optional<Box> screen_box(const tk::Widget& w);

class FullScreen {
 public:
  explicit FullScreen(Context& cx);
  ~FullScreen();
  FullScreen(const FullScreen&) = delete;
  FullScreen& operator=(const FullScreen&) = delete;

  // The transport and the engine it asks, and the monitor window it shares the
  // strips with. (App, once, after the player view is made)
  void connect(PlayerForScreenModes& player_view, MonitorWindow& monitor_window);

  // ---- the mode
  // Enters or leaves full screen. (MenuKeys: F, Ctrl+Shift+F, menu "Full screen"; the
  // player view's pill)
  void toggle_fullscreen();
  // Leaves full screen. (toggle_fullscreen, go_back, the set's "✕", the monitor window
  // when it opens)
  void leave_fullscreen();
  // Leaves the present mode. (MenuKeys: Escape)
  void go_back();

  // ---- the floating set
  // Builds the set for `mode`. (entering full screen; the monitor window when it opens: Free)
  void build_floats(ScreenMode mode = ScreenMode::Full);
  // The set back to its standard places. (MenuKeys: Ctrl+R, menu "Reset floating
  // controls"; the monitor window after a resize)
  void align_floats();
  void follow_floats();    // App's tick step 4: the set follows the monitor window
  void fs_tick();          // App's tick step 7 (the set is open and a clip is loaded)
  void remember_places();  // leaving a mode: places into the preferences (also the monitor window)
  // Leaving a mode: closes the set. The full-screen windows are withdrawn and kept
  // for the next entering (building them costs the main thread tens of ms, in
  // the middle of the engine's first rendering at the new size); the strips of
  // the monitor window go. A kept set is not open. (leaving full screen, the
  // monitor window when it closes)
  void put_away_floats();
  void clear_floats();   // App's shutdown: closes the set and destroys every floating window, kept ones too
  void restore_frame();  // player view's load: the picture outside the main window fits the new clip
  void floats_to_top();  // player view's load, waking: the set above the picture
  // The faded set comes back. (MenuKeys' keys, pointer and clicks over the set, the
  // monitor window when it opens)
  void fs_wake();
  // The keyboard to the controls (or the monitor window). (the monitor window, waking)
  void fs_focus();

  // The settings, applied at once, also while full screen is on: the set's
  // see-through, the timecode window added or removed, the set woken. (settings
  // dialog, after each save)
  void apply_fs_settings(const FsSettings& e);
  // Makes the floating set again in the present mode (its timecode's size or colour
  // changed; a kept set is built anew at the next entering when it no longer fits
  // the settings). (settings dialog, after a clip load in the monitor window)
  void rebuild_floats();

  // Whether the floating set is open. (App's tick, player view's load, MenuKeys'
  // keys, the monitor window)
  bool floats_open() const { return !_floats.empty(); }
  // The user did something (a key): the set's fading counts from now. (MenuKeys)
  void activity();
  // The set's timecode and speed texts and its transport buttons. (player view's
  // tick and transport display; nothing while the set is closed)
  void show_tc(const std::string& tc);
  void show_tempo(const std::string& text);
  void set_button(const std::string& key, std::initializer_list<std::pair<std::string_view, std::string>> options);

  // The floating windows by name ("tc", "controls"). (MenuKeys: whether a key came
  // from one of the application's windows)
  const std::map<std::string, tk::Widget>& floats() const { return _floats; }

 private:
  friend class FullScreenTestView;

  struct Area {
    int x = 0, top = 0, width = 0, bottom = 0;
  };
  void _enter_fullscreen();
  bool _in_full_screen() const;  // the engine covers a monitor
  Area _usable_area() const;    // usable area of the picture's monitor
  Box _reference_rect() const;  // the rectangle the set sits in
  // What a floating set was built for: a set built for other settings or another
  // monitor is built anew.
  struct Kind {
    bool show_tc = true;
    int tc_size = 0;
    std::string tc_color;
    std::array<double, 4> reference{};  // the reference rectangle
    bool operator==(const Kind&) const = default;
  };
  // A closed full-screen set: its windows withdrawn, its widgets and bindings kept.
  struct Set {
    std::map<std::string, tk::Widget> floats, grips;
    std::map<std::string, tk::Pill> btns;
    std::map<std::string, std::array<int, 2>> sizes;
    tk::Widget tc, speed;
    Kind kind;
  };

  Kind _kind(const Box& ref) const;
  void _rebuild(const Box& ref, bool strips);  // build_floats: makes the windows or strips
  bool _show_kept(const Box& ref);             // build_floats: the kept set, if it fits, shown again
  void _discard_kept();                        // destroys the kept set
  void _destroy_window();                      // destroys the floating windows and forgets their widgets
  void _forget();                              // forgets the open set's widgets (which live on destroyed or kept)
  tk::Widget _make_float(const std::string& name, int width, int height, std::array<int, 2> standard);
  std::array<int, 2> _default_place(const std::string& name, int width, int height, const Box& ref) const;
  void _place(const std::string& name, const tk::Widget& w, int width, int height, std::array<int, 2> standard);
  void _look_up(const std::string& name, int x, int y, int rest);
  void _build_transport(const tk::Widget& holder, ScreenMode mode);
  void _bind_wake(const tk::Widget& w);
  std::array<int, 2> _on_usable_area(double x, double y, double b, double h) const;
  void _drag_start(const std::string& name, const tk::Event& e);
  void _drag_move(const std::string& name, const tk::Event& e);
  void _drag_end(const std::string& name);
  bool _pointer_counts(int x, int y) const;
  void _alpha(const tk::Widget& w, double a);

  Context& _cx;
  PlayerForScreenModes* _player_view = nullptr;
  MonitorWindow* _monitor_window = nullptr;

  std::map<std::string, tk::Widget> _floats;         // the floating windows by name ("tc", "controls")
  std::map<std::string, tk::Widget> _grips;          // their grips
  std::map<std::string, std::array<int, 2>> _sizes;  // their sizes as built
  std::optional<Set> _keep;                          // the closed full-screen set, kept
  Kind _built_for;                                   // what the open set was built for
  std::map<std::string, tk::Pill> _fs_btns;          // the set's transport buttons
  tk::Widget _fs_tc, _fs_speed;                      // the set's timecode and speed labels
  ScreenMode _mode = ScreenMode::Off;
  bool _fs_visible = false;
  double _fs_last_move = 0.0;                                 // wall-clock second of the last activity
  std::optional<std::pair<int, int>> _fs_pointer;             // pointer at the last tick
  std::optional<std::tuple<std::string, int, int>> _fs_drag;  // (name, dx, dy) while dragging
  std::optional<Box> _reference;                              // the reference rectangle last used
  std::set<std::string> _round_reported;                      // names whose corner style was reported
  int _build_count = 0;                                               // counts builds; late timers of an old set do nothing
  int _moves = 0;                                             // counts deliberate moves; the place check then stops
  FsSettings _settings;                                       // as last applied
  int _rebuilds = 0;                                          // rebuilds asked for
};

}  // namespace vistrel
