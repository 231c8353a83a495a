// The player view: the right column and the wall beside it. It owns the clip record
// and probe result of the clip shown, the one engine (`Player`) and the level
// reader, the monitor area the picture is docked over, the scrub bar, the timecode
// bar, transport, tool and audio rows with their level lamps.
//
// Calls go down to the routes (why a clip will not play, viewing copies, the offer),
// to the screen modes (the floating set, the monitor window) and to the browser (the
// loaded row, the next and previous clip). Those parts see the player view only
// through the narrow interfaces it implements (PlayerForRoutes,
// PlayerForScreenModes, PlayerForBrowser).
//
// Threads: main thread only; the engine and the level reader run their own threads
// behind their interfaces. Errors: a clip that cannot be read or opened is reported
// in the status line and the monitor area; the previous clip stays. Engine errors of
// the transport and sound controls go to `log_exception`. `load` may pass on what a Tk call
// raises.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/recording.h"
#include "core/tavlo_core.h"
#include "player/tavlo_player.h"
#include "services/tavlo_levels.h"
#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/base/context.h"
#include "vistrel/base/mailbox.h"
#include "vistrel/browser/player_for_browser.h"
#include "vistrel/colour/colour.h"
#include "vistrel/routes/player_for_routes.h"
#include "vistrel/screen_modes/player_for_screen_modes.h"

namespace vistrel {

class Browser;
class FullScreen;
class MonitorWindow;
class Routes;
class SpeakerIcon;
class WebRoute;
class PlayerViewTestView;  // tests read and drive the window through this; defined under tests/

class PlayerView : public PlayerForRoutes,
                   public PlayerForScreenModes,
                   public PlayerForBrowser,
                   public PlayerForColour {
  friend class PlayerViewTestView;

 public:
  // Makes the level reader (when the module is there) and, with `with_player`, the
  // engine; an engine that cannot start is reported on standard error and left out.
  // Made by the App.
  PlayerView(Context& cx, Routes& routes, FullScreen& full_screen, MonitorWindow& monitor_window, bool with_player);
  ~PlayerView() override;
  PlayerView(const PlayerView&) = delete;
  PlayerView& operator=(const PlayerView&) = delete;

  // The browser whose loaded row, next and previous clip the panel and a load
  // call; what the gear button opens (the settings); what a finished load calls so
  // that the menus follow the new clip. Called by the App, once, before building.
  void connect(Browser& browser, std::function<void()> open_settings, std::function<void()> clip_loaded);

  // ---- building (the App's layout build)
  void build_wall();    // grid row 0, column 1
  void build_player();  // grid row 0, column 2
  // The speaker symbol follows the volume and mute. (the App at the start, a volume
  // change)
  void sync_speaker();
  void window_configured(tk::Event& e);  // the main window's <Configure>, bound by the App

  // ---- the tick (the App's tick body)
  // Step 1 (and 6): with a clip open, the big timecode, the position label, the
  // docked picture and the level lamps; the floating set's timecode.
  void tick_clip();
  void draw_scrub(bool force = false);  // step 5; the scrub canvas' <Configure>; tests
  // Step 8: the speed label and transport buttons; also MenuKeys after a key and
  // the transport after a shuttle.
  void fs_show_state();
  void collect_level();  // step 9: collects the level reader's results (and a load's facts)

  // ---- loading
  // Starts reading the clip's facts on a worker thread and answers at once; the
  // monitor shows "resolving clip …". The rest of the load (engine, panel, status
  // line) follows on the main thread when the facts arrive; a newer `load` drops
  // the older one's answer. A file that cannot be read leaves the previous clip.
  // Called by the browser (a selected clip), the routes (a viewing copy, the offer's
  // choice) and tests.
  void load(const std::string& path) override;
  // Takes the readers' answers and finishes the newest load. (the load box's waker;
  // `collect_level` in the tick)
  void fetch_load_results();
  // True from `load` until its answer was taken. (the App's start message, tests,
  // benchmarks)
  bool loading() const;
  // The monitor area's hint text ("resolving clip …" while the browser reads a clip).
  // Called by the browser, the routes (web player, offer) and the monitor window.
  void monitor_hint(const std::string& text) override;

  // ---- transport: called by the panel's buttons, MenuKeys (space, k, j, l, arrows),
  // the floating set's buttons and tests
  void toggle_play() override;
  void step(int n) override;
  void shuttle(bool forwards) override;
  void set_speed(double v);  // speed menu; tests
  // The frame shown. (scrub bar, placement, the field view, tests)
  std::int64_t current_frame() override;
  // Lights a transport button briefly and shows `text` in the speed label. (a
  // frame step; the browser: next and previous clip)
  void fs_flash(const std::string& key, const std::string& text = {}) override;

  // ---- sound
  void toggle_track(int i);       // the audio row's track buttons
  void toggle_mute();             // the speaker symbol; tests
  void set_volume(double value);  // the slider, mute, a load, the web player; tests
  void toggle_scrub_audio();      // the check box

  // ---- shutdown (the App's shutdown and destructor, in this order with other parts'
  // steps between)
  void close_engine();    // closes the clip in the engine
  void pause_level();     // stops the level reader
  void release_engine();  // ends the engine
  void release_level();   // ends the level reader

  // ---- screen modes (called by the floating set and the monitor window)
  // Forgets the last placement and places the picture again. (after a mode change)
  void reposition() override;
  // The floating set shows the transport state afresh at the next tick. (a new set)
  void refresh_display() override;
  // The main window's monitor area on the screen (x, y, w, h); nothing when it
  // cannot be read. (monitor window, when it opens)
  std::optional<tavlo_player::Rect> monitor_box() const override;
  // Wall-clock second until which a clip load holds the set's fading. (full screen)
  double loading_until() const override;
  // The pill shows whether the monitor window is open. (monitor window)
  void free_button(bool open) override;
  // The line beside the transport names the colour transform shown. (colour)
  void show_colour_label(const std::string& text) override;

  // ---- reading
  // The engine (nullptr without one). (the App, the routes, the screen modes, tests)
  tavlo_player::Player* player() const override { return _player.get(); }
  // The clip record shown. (MenuKeys, the App's tick, the browser, dialogs, the
  // routes, the monitor window, tests)
  const std::optional<tavlo_core::LogProject>& project() const override { return _project; }
  // The probe result of the clip shown (clip information).
  const std::optional<tavlo_core::ProbeResult>& probe() const { return _probe; }
  // The recording of several files the clip shown plays as one clip, nothing for a
  // clip that stands alone (clip information).
  const std::optional<tavlo_core::Recording>& recording() const { return _recording; }
  // The player column with its transport: the web view docks over it. (routes, tests)
  const tk::Widget& column() const override { return _column; }

 private:
  bool free() const;  // the picture lives in the monitor window
  void _wall_pressed(const tk::Event& e);
  void _wall_zug(const tk::Event& e);
  void _wall_los();
  void _apply_wall();
  void _sync_monitor();
  void _sync_bald();
  void _sync_now();
  void _flash_ende();
  // Keeps the shuttle's speed message in the status line true to the transport.
  void _speed_in_status(double rate, bool playing);
  void _fit_tools();
  void _schedule_time_bar();
  void _time_bar_for_clip(const std::string& codec);
  void _fit_time_bar();
  void _show_position();
  int _text_width(const tk::Widget& label, const std::string& text) const;
  std::int64_t _scrub_picture(int x);
  void _scrub_pressed(int x);
  void _scrub_zug(int x);
  void _scrub_los();
  void _build_audio_row();
  void _sync_audio_row();
  std::vector<bool> _flags(std::size_t n) const;
  void _update_lamps(double seconds);
  void _levels_arrived();                          // the level reader's ring: its results stored, the lamps at once
  double _seconds_of(std::int64_t picture) const;  // the clip's time of a picture (a clip is loaded)
  // The web route while its view is up (the transport then goes to its page, not
  // to the engine), else nullptr.
  WebRoute* _web_front();
  struct LoadAnswer;
  Mailbox<LoadAnswer>& _loads();
  void _finish_load(const std::string& path, tavlo_core::LogProject rec, tavlo_core::ProbeResult probe,
                    std::optional<tavlo_core::Recording> recording);
  // Opens the clip in the engine: a recording of several pieces as one clip at the
  // first frame of the piece asked for (its facts then describe the recording), else
  // the file alone (`recording` is then emptied: the engine plays no recording).
  tavlo_player::ClipInfo _open(const std::string& path, std::optional<tavlo_core::Recording>& recording);
  std::string _recording_note;  // what the status line says of the clip's recording, "" nothing
  std::optional<tavlo_core::Recording> _recording;  // the recording the engine plays as the clip, if any
  void _load_failed(const std::string& reason);

  Context& _cx;
  Routes& _routes;
  FullScreen& _full_screen;
  MonitorWindow& _monitor_window;
  Browser* _browser = nullptr;           // set by `connect`
  std::function<void()> _open_settings;  // set by `connect`
  std::function<void()> _clip_loaded;    // set by `connect`

  // the clip and the engine
  std::optional<tavlo_core::LogProject> _project;
  std::optional<tavlo_core::ProbeResult> _probe;
  std::unique_ptr<tavlo_player::Player> _player;
  std::unique_ptr<tavlo_levels::LevelReader> _levels;
  // rung by the level reader's workers when a result waits; its box is shared with them
  std::unique_ptr<Mailbox<bool>> _levels_ready;
  std::uint64_t _clip_series = 0;  // counts clip records; identity for the scrub bar
  // loading: the readers' answers, the newest load's number (counted on the main
  // thread, shared with the readers so that a superseded one drops its answer) and
  // the last one whose answer was taken
  std::unique_ptr<Mailbox<LoadAnswer>> _load_mailbox;
  std::shared_ptr<std::atomic<std::uint64_t>> _load_newest = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t _load_done = 0;

  // widgets
  tk::Widget _wall, _wall_line, _column, _monitor, _monitor_hint, _scrub_canvas;
  tk::Widget _bar, _tc_big, _pos_lbl, _len_lbl, _speed_lbl, _tools, _audio_row;
  tk::Widget _colour_lbl;  // the colour transform shown, right of the transport
  std::map<std::string, tk::Pill> _buttons;  // "back", "step_back", "play", "step_fwd", "fwd"
  std::shared_ptr<SpeakerIcon> _spk;
  tk::Slider _vol;
  tk::CheckBox _scrub_audio_var;  // the check box keeps its own state
  tk::OptionMenu _speed_menu;
  tk::Pill _fs_btn, _free_btn, _settings_btn, _prev_btn, _next_btn;
  std::vector<tk::Widget> _lamps;
  std::vector<tk::Pill> _audio_btns;

  // sound
  std::vector<bool> _audio_flags;
  double _volume_before_mute = 1.0;  // volume to restore after mute

  // placement, scrub bar, wall
  std::optional<tavlo_player::Rect> _last_rect;
  bool _sync_scheduled = false;
  int _sync_runs = 0;  // placements run by `_sync_now`, for the tests
  // (canvas width, load serial of the clip record, frame) at the last scrub drawing
  std::optional<std::tuple<int, std::uint64_t, std::int64_t>> _scrub_state;
  bool _scrubbing = false;
  bool _scrub_was_playing = false;
  std::optional<int> _wall_x0;
  int _wall_w0 = 0;
  std::optional<int> _wall_target;
  tk::Interp::JobId _wall_job = 0;

  // the display of what the player does
  std::string _tc_text, _pos_text;      // last texts written by the tick
  std::string _pos_value, _pos_length;  // the position label's two halves
  // The timecode bar's fitting: the facts label's forms for the clip shown (longest
  // first), the widest position text of the clip, the room of both outer columns
  // and whether a fitting waits for the next idle moment.
  std::vector<std::string> _facts;
  int _pos_reserve = 0;
  int _pos_space = 0, _facts_space = 0;
  bool _bar_scheduled = false;
  bool _tools_short = false;  // the mode buttons show their symbols only
  std::optional<std::tuple<std::string, bool, bool>> _fs_state;
  // The speed text the transport last put in the status line; "" once another
  // message has taken its place or the transport has stopped.
  std::string _speed_said;
  double _flash_until = 0.0;
  tk::Interp::JobId _flash_job = 0;
};

}  // namespace vistrel
