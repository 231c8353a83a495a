// App: the one main window and the owner of everything the browser, the player
// view, the routes for unplayable media and the dialogs share.
//
// One class, many files: vistrel/shell_*.cpp (window, preferences, tick, start-up,
// shutdown), vistrel/browser_*.cpp, vistrel/player_view_*.cpp and
// vistrel/menu_keys.cpp. Each subsystem declares its methods in its own marked
// section below (edit only inside your section, with small exact edits). The state
// fields at the end belong to the whole window; a subsystem may refine the type of
// a field it owns with a small edit.
//
// How the modules are reached:
// - tavlo_core and tavlo_player are linked directly (core/tavlo_core.h,
//   player/tavlo_player.h): call them as usual. `player` is the one engine.
// - tavlo_thumbs, tavlo_levels and vistrelweb are optional and NEVER linked: the
//   launcher hands their descriptors in (AppModules), and the App reaches them only
//   through the descriptors' API tables: `_thumbs_api`, `_levels_api`, `_web_api`
//   (nullptr when the module is missing). Objects come from the table's factories
//   (`_thumb_maker`, `_levels` are made by the constructor); free functions and
//   constants are read from the table, e.g. `_levels_api->db_to_shade(db, on)`.
//   Only the headers of these modules are included (abstract classes, Api structs).
//
// Threads: every member is main thread only. Workers of the services hand results
// over through their own queues, which the periodic jobs poll.
#pragma once

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/tavlo_module.h"
#include "core/process.h"
#include "core/tavlo_core.h"
#include "player/tavlo_player.h"
#include "services/tavlo_levels.h"
#include "services/tavlo_thumbs.h"
#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/geometry.h"
#include "vistrel/lookup.h"
#include "vistrel/palette.h"
#include "vistrel/prefs.h"
#include "vistrel/version.h"
#include "web/vistrelweb.h"

namespace vistrel {

// "Vistrel · v<APP_VERSION>": the main window's title, also the name the player docks to.
std::string win_title();
// The first word of APP_VERSION ("1.13.16"), passed to the update check.
std::string app_version_short();

// The optional modules as the launcher found them (nullptr: missing or broken).
struct AppModules {
  const tavlo::ModuleDescriptor* thumbs = nullptr;
  const tavlo::ModuleDescriptor* levels = nullptr;
  const tavlo::ModuleDescriptor* web = nullptr;
};

struct AppOptions {
  AppModules modules;
  std::string start_folder;         // the command-line folder ("" = the remembered one)
  std::filesystem::path exe_dir;    // for the tool and shipped-file lookups
  // false (tests): `_shutdown` leaves the process alive, ends only the App's own
  // children (not every child of the process) and only ends the loop.
  bool exit_on_shutdown = true;
  // false (tests, benchmarks): no player engine is created.
  bool with_player = true;
};

class App;
class Splash;
class ClipRow;  // one row of the list (browser)

// A child process started without waiting (ffmpeg thumbnail, ffprobe codec query),
// polled by the periodic jobs and ended by the shutdown.
struct HintergrundLauf {
  std::optional<tavlo_core::Child> child;
  std::string teil;   // work file (".part" name), if any
  std::string ziel;   // final file, if any
};

class App {
 public:
  explicit App(AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop until the shutdown; answers 0.
  int run();

  // ---- shell (shell_*.cpp) -------------------------------------------------------
  tk::Interp& tk() { return *_tk; }
  tk::Widget root() { return tk::Widget{_tk.get(), "."}; }

  void save_prefs();                       // writes `prefs`; never throws
  void _tick();
  void _tick_body();
  void _thumb_tick();                      // runs `_thumb_body` every 400 ms
  void _marken_tick();                     // runs `_marken_pruefen` every 3000 ms
  // Shows `text` in the status line: MARK when `warn`, else DIM.
  void say(const std::string& text, bool warn = false);
  // Reports the exception being handled (call inside a catch block), once per place
  // and last line of its text.
  void _log(const std::string& wo);
  void _log(const std::string& wo, std::exception_ptr e);
  // Sets options on a widget; nothing for an empty or destroyed widget or an
  // option the widget lacks. Themed widgets take their own option names
  // (tk/themed.h), plain Tk widgets Tk's.
  void _set(const tk::Widget& w, std::initializer_list<std::pair<std::string_view, std::string>> options);
  void _install_signal_guards();
  void _shutdown();
  bool shutting_down() const { return _shutting_down; }

  // A rounded button: kind "primary", "dark" (default) or "ghost"; width 0 = the
  // layer's own width; font "" = the layer's font.
  tk::Pill pill(const tk::Widget& parent, const std::string& text, tk::Action command,
                std::string_view kind = "dark", int width = 90, int height = 32, const std::string& font = {});
  // Adds (never replaces) the binding on the widget and all its current descendants.
  void bind_deep(const tk::Widget& w, const std::string& sequence, tk::EventFn handler);

  void _build_ui();
  void _splash();
  void _start_fertig(int versuche = 0);
  void _klar_werden();
  void _deckkraft_voll();
  void _start_ordner_oeffnen();
  void _fenster_bericht();
  // The tool lookup (ffmpeg, ffprobe) and the shipped-file lookup of this program.
  std::string werkzeug_pfad(const std::string& name) const;
  std::string beilage_suchen(const std::vector<std::string>& names) const;
  const std::string& logo() const { return _logo; }

  // ---- browser (browser_*.cpp) ---------------------------------------------------
  // Called by the shell; until the browser lands, shell_hooks_pending.cpp stubs them.
  void _build_browser();                   // the browser column in grid row 0, column 0
  // Tick step 2: arranges only the rows near the visible part (all when forced).
  void _sicht_nachfuehren(bool zwingend = false);
  void _thumb_body();                      // one thumbnail pass (every 400 ms)
  void _marken_pruefen();                  // one marks pass (every 3000 ms)
  void enter_folder(const std::string& pfad);
  void _p2_namen_uebernehmen(bool an);     // the P2-name switch from "p2_clip_names"
  // navigation (browser_nav.cpp)
  void _volumes_zeigen();
  std::vector<std::string> _clips_mit_web(const std::string& ordner, std::vector<std::string> clips);
  void show_volumes();
  void go_up();
  void go_down();
  void pick_folder();
  std::string anzeigename(const std::string& pfad) const;
  // sorting (browser_sort.cpp)
  std::pair<std::string, bool> _sortierung() const;
  void _sortknoepfe_setzen();
  tk::Widget _sortpaar(const tk::Widget& eltern);
  void _sortmenue_zeigen(std::optional<tk::Pill> knopf = std::nullopt);
  double _hinzugefuegt(const std::string& pfad) const;
  void _listen_sortieren();
  void _neu_sortieren();
  void _ersten_clip_zeigen();
  void sortieren_nach(const std::string& art);
  void sortrichtung_umschalten();
  // the list (browser_list.cpp, browser_column.cpp)
  void _fill_list();
  int _zeilenhoehe_messen();
  void _zeile_zeigen(int nummer);
  bool _liste_nach_oben();
  void _kopf_anpassen();
  void _zeile_geklickt(const std::string& widget);
  const tk::Widget& _zeile_bauen(std::size_t i);   // the row's widgets, made on first use
  void select_clip(int i);
  void next_clip();
  void prev_clip();
  // thumbnails and marks (browser_thumbs.cpp, browser_marks.cpp)
  std::string _ffthumb_pfad(const std::string& pfad) const;
  void _ffthumb_holen(const std::string& pfad);
  void _ffthumb_einsammeln();
  std::string _bild_aus_png(const std::string& key, const std::string* base64, const std::string* datei);
  // background codec query and the needs-help test (triage_*.cpp)
  std::string _codec_gemerkt(const std::string& pfad);
  void _codec_einsammeln();
  bool _braucht_hilfe(const std::string& pfad, const std::string& codec) const;
  // viewing copies as far as the list needs them (preview_*.cpp)
  std::string vorschau_ordner();
  std::string _clip_kennung(const std::string& pfad) const;
  std::string _vorschau_suchen(const std::string& pfad);
  // browser widgets and bookkeeping (main thread only)
  tk::Widget _browser, _kopf, _titel, _pfadzeile, _sortbox;
  tk::Pill _hoch_btn, _volumes_btn, _ordner_btn;
  tk::ScrollableFrame _liste;
  std::vector<tk::Pill> _sort_btns, _sort_dir_btns;
  std::string _kopf_layout;                // "voll" or "ohne_titel" once fitted
  std::map<std::string, std::size_t> _zeile_nach_pfad;  // row frame path -> position in rows
  bool _rad_gebunden = false;              // wheel follow-up bound (once per run)
  bool _sicht_geplant = false;             // an idle follow-up of the list is pending
  std::optional<std::string> _videos_ordner;  // XDG videos folder, asked once
  std::map<std::string, std::chrono::steady_clock::time_point> _codec_seit;  // query start

  // ---- player view (player_view_*.cpp, menu_keys.cpp) -----------------------------
  // Called by the shell; until the player view lands, shell_hooks_pending.cpp stubs them.
  void _build_menubar();
  void _build_wall();                      // grid row 0, column 1
  void _build_player();                    // grid row 0, column 2
  void _sync_speaker();
  void _bind_keys();
  void _fenster_konfiguriert(tk::Event& e);
  // Tick step 1 (and step 6): with a clip open, the big timecode, the position
  // label, the docked picture (`_sync_monitor`) and the level lamps; the full-screen
  // timecode label when it exists.
  void _tick_clip();
  void _floats_nachfuehren();              // tick step 4
  void _draw_scrub(bool force = false);    // tick step 5
  void _fs_tick();                         // tick step 7 (floats exist and a clip is loaded)
  void _fs_show_state();                   // tick step 8
  void _floats_abraeumen();                // shutdown: destroys every floating window
  // loading a clip (player_view_load.cpp)
  void load(const std::string& pfad);
  std::string _nicht_abspielbar(const std::string& pfad);  // why it will not play natively, or ""
  bool frei() const;                       // the picture lives in the monitor window
  // Operations of features still to come that the load path and the keys already call; until
  // those land they do nothing (player_view_seams.cpp).
  void _ersatzweg_anbieten(const std::string& pfad);
  void _rahmen_wiederherstellen();
  void _floats_nach_oben();
  void _fs_wake();
  // panel, wall and placement (player_view_panel.cpp, player_view_sync.cpp)
  void _wall_druck(const tk::Event& e);
  void _wall_zug(const tk::Event& e);
  void _wall_los();
  void _wall_anwenden();
  void _sync_monitor();
  void _sync_bald();
  void _sync_jetzt();
  // transport and scrub bar (player_view_transport.cpp, player_view_scrub.cpp)
  void toggle_play();
  void step(int n);
  void shuttle(bool vor);
  void set_speed(double v);
  std::int64_t current_frame();
  void _fs_flash(const std::string& key, const std::string& text = {});
  void _flash_ende();
  std::int64_t _scrub_bild(int x);
  void _scrub_druck(int x);
  void _scrub_zug(int x);
  void _scrub_los();
  // sound (player_view_audio.cpp)
  void _build_audio_row();
  void _sync_audio_row();
  std::vector<bool> _flags(std::size_t n) const;
  void toggle_track(int i);
  void toggle_mute();
  void set_volume(double wert);
  void toggle_scrub_audio();
  void _update_lamps(double sekunden);
  // menus and keys (menu_keys.cpp)
  void _taste(const std::function<void()>& aktion, tk::Event& e);
  // player view widgets and bookkeeping (main thread only)
  tk::Widget _wall, _wall_linie, _spalte, _monitor, _monitor_hint, _scrub_canvas;
  tk::Widget _tc_big, _pos_lbl, _len_lbl, _speed_lbl, _werkzeuge, _audio_row;
  std::map<std::string, tk::Pill> _buttons;  // "back", "step_back", "play", "step_fwd", "fwd"
  std::shared_ptr<class SpeakerIcon> _spk;
  tk::Slider _vol;
  tk::CheckBox _scrub_audio_var;            // the check box keeps its own state
  tk::OptionMenu _speed_menu;
  tk::Pill _fs_btn, _free_btn, _settings_btn, _prev_btn, _next_btn;
  std::uint64_t _clip_serie = 0;           // counts clip records; identity for the scrub bar
  std::optional<std::string> _ersatz_gefragt;  // the path a route was offered for (routes for unplayable media)
  tk::Interp::JobId _flash_job = 0;
  std::string _tc_text, _pos_text;         // last texts written by the tick
  int _sync_laeufe = 0;                    // placements run by `_sync_jetzt`, for the tests

  // ---- routes, dialogs and notices (later issues) ---------------------------------
  // Called by the shell; stubbed in shell_hooks_pending.cpp until implemented.
  void _feld_nachfuehren();                // tick step 3
  void _web_schliessen();                  // shutdown: closes the web player if open
  void _promo_zeigen();                    // 600 ms after the reveal
  void _promo_schluss();                   // shutdown: closes the tools page
  void _render_abbrechen();                // shutdown: cancels a running render

  // =================================================================================
  // State (the whole window; main thread only)
  // =================================================================================

  // Window and shell
  std::unique_ptr<tk::Interp> _tk;         // first member: everything below uses it
  AppOptions _options;
  Fundorte _fundorte;
  std::string _logo;
  tk::Widget _status, _info;               // footer: status line and info label
  bool _versteckt = false;                 // hidden until the reveal (true when hiding worked)
  // Set from the signal handler: the signal number. Only this field is touched there.
  static volatile std::sig_atomic_t _quit_signal;
  std::optional<int> _quit_requested;      // the tick copies `_quit_signal` here
  bool _shutting_down = false;
  bool _loop_ended = false;
  std::set<std::pair<std::string, std::string>> _gemeldet;  // (place, last line) reported
  tk::Interp::JobId _poll_job = 0, _thumb_job = 0, _marken_job = 0;
  std::vector<std::string> _bound;         // key sequences bound
  bool _sync_geplant = false;
  tk::Widget _menubar;

  // Preferences and their mirrored values
  Prefs prefs;
  int browser_width = 300;
  bool audio_scrub = false;
  bool fs_show_tc = true;
  double fs_hide_after = 3.0;
  double fs_alpha = 0.86;
  bool fs_hide_tc = false;
  double volume = 1.0;
  bool muted = false;
  double speed = 1.0;
  int fs_tc_size = 26;
  std::string fs_tc_color = "amber";
  bool show_thumbs = true;
  double vor_stumm = 1.0;                  // volume to restore after mute

  // Browser (the clip browser)
  std::string folder;
  std::vector<std::string> subfolders;
  std::vector<std::string> clips;
  std::vector<std::shared_ptr<ClipRow>> rows;
  std::optional<int> index;                // selected clip
  int _zeilenhoehe = 0;
  std::pair<int, int> _sicht{0, 0};
  tk::Widget _platz_oben, _platz_unten;    // the two spacers (empty: none)
  std::map<std::string, std::string> _thumbs;          // path -> Tk image name
  std::map<std::string, int> _thumb_versuche;
  std::map<std::string, std::string> _vorschauen;
  std::map<std::string, HintergrundLauf> _ffthumb_laeuft;
  std::set<std::string> _ffthumb_leer;
  bool _ffthumb_moeglich = true;
  std::map<std::string, std::string> _codec_cache;
  std::map<std::string, std::string> _codec_marke;
  std::map<std::string, HintergrundLauf> _codec_laeuft;
  bool _codec_moeglich = true;

  // Player view
  std::optional<tavlo_core::LogProject> project;
  std::optional<tavlo_core::ProbeResult> _probe;
  std::unique_ptr<tavlo_player::Player> player;
  std::vector<bool> audio_flags;
  std::vector<tk::Widget> _lamps;
  std::vector<tk::Pill> _audio_btns;
  std::optional<tavlo_player::Rect> _last_rect;
  // (canvas width, load serial of the clip record, frame) at the last scrub drawing
  std::optional<std::tuple<int, std::uint64_t, std::int64_t>> _scrub_state;
  bool _scrubbing = false;
  bool _scrub_was_playing = false;
  std::optional<int> _wall_x0;
  int _wall_w0 = 0;
  std::optional<int> _wall_ziel;
  tk::Interp::JobId _wall_job = 0;
  double _laedt_bis = 0.0;
  // full-screen and free mode
  std::optional<std::array<int, 4>> _fs_drag;
  tk::Widget _fs_speed;
  std::optional<std::tuple<std::string, bool, bool>> _fs_state;
  std::optional<tavlo_player::Rect> _bezug;
  tk::Widget _monitorfenster;
  std::optional<std::pair<int, int>> _letzte_monitorgroesse;
  tk::Pill _groessen_btn;
  tk::Widget _fs_tc;
  std::optional<std::pair<int, int>> _fs_zeiger;
  std::map<std::string, tk::Widget> _floats;
  std::map<std::string, tk::Pill> _fs_btns;
  std::map<std::string, std::pair<int, int>> _float_versatz;
  std::vector<tk::Pill> _size_btns;
  std::string _modus;
  double _free_stufe = 0.75;
  double _flash_bis = 0.0;
  std::set<std::string> _rund_gemeldet;
  double _fs_last_move = 0.0;
  bool _fs_visible = false;

  // Routes for unplayable media
  std::string _codec_hinweis;
  std::unique_ptr<vistrelweb::WebPlayer> _webplayer;
  bool _web_aktiv = false;
  std::optional<bool> _av1_cache;
  bool _ist_vorschau = false;
  std::string _vorschau_quelle;
  std::string _feldmodus = "full";
  std::map<std::string, std::optional<tavlo_core::FieldMeasurement>> _feld_messungen;
  bool _feld_laeuft = false;
  std::optional<std::tuple<std::string, std::int64_t, std::string>> _feld_gezeigt;
  std::shared_ptr<void> _feld_q;           // hand-over of the still being made
  tk::Widget _render_box;
  tk::ProgressBar _render_bar;
  std::optional<tavlo_core::Child> _render_lauf;
  bool _render_pendelt = false;

  // Start-up and notices
  bool _splash_offen = false;
  std::unique_ptr<Splash> _splash_fenster;
  bool _promo_wartet = false;
  std::shared_ptr<void> _promo;            // the open tools page (later issue)
  std::string _start_ordner;
  bool _bereit = false;

  // Services (through the descriptors' API tables; nullptr when missing)
  const tavlo_thumbs::Api* _thumbs_api = nullptr;
  const tavlo_levels::Api* _levels_api = nullptr;
  const vistrelweb::Api* _web_api = nullptr;
  std::unique_ptr<tavlo_thumbs::ThumbMaker> _thumb_maker;
  std::unique_ptr<tavlo_levels::LevelReader> _levels;

 private:
  void _prefs_uebernehmen();
  void _periodic_start();
  void _quit_routes();
};

}  // namespace vistrel
