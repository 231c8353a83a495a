// vistrelweb: the web-format player and the tools page (host side).
//
// Both show a WebKitGTK web view held by the helper program `vistrel-webview`
// (beside this library), one helper process per view, driven over a pipe
// (web/channel.h). The App never links this module: it reaches it through its
// descriptor (`vistrel_module_vistrelweb`) and the `Api` table below.
//
// Threads: `WebPlayer`, `Promo`, `PromoFlow`, `av1_hardware` and `open_shop`
// belong to the main thread (a helper dies with the thread that started it).
// `can_play`, `repack_file`, `web_fps`, `clip_id`, the page functions and
// `Promo::check` keep no state and may run on any thread.
//
// Blocking: every call into a helper has a time-out (5 s; 15 s for its start);
// ffprobe runs up to 15 s (10 s for the rate), a repack up to 600 s per attempt.
// A helper that crashes or hangs is ended and reported once through `poll`.
//
// Errors: nothing throws across this seam; failures are answers, reasons and
// diagnostic lines on standard error with the prefix "  [vistrelweb] ".
//
// What each view can reach: the player page is a local file; WebKit's sandbox is
// off for it (the sandbox cannot grant read access to the footage), it may read
// files, and it cannot load anything remote (the page's content security policy
// allows media from file: only; navigation to anything but file: is refused).
// The tools page is remote content: WebKit's sandbox on, no file access, an
// ephemeral session (nothing stored), navigation only below its home address,
// new windows refused, and of its script messages only the bodies "shop",
// "ende" and "click" arrive.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/module_descriptor.h"

namespace vistrelweb {

inline constexpr const char* WEB_VERSION = "0.28.0 (2026-10-12a)";

// Codec texts the web player is made for (matched as substrings of a lower-cased codec text).
inline constexpr std::array<std::string_view, 7> WEB_CODECS = {"vp9", "vp8", "av1", "av01", "theora", "opus", "vorbis"};

// The error box's text in the page (also when a stream plays sound only).
inline constexpr const char* ERROR_TEXT = "WebKit cannot decode this file either. Try the viewing copy instead.";

// Colour name ("BG", "PANEL", "CARD", "CARD_HOV", "BORDER", "TROUGH", "ACCENT",
// "TXT", "DIM", "MARK") to "#RRGGBB"; missing or malformed names take the defaults.
using Colours = std::map<std::string, std::string>;

// Something the host must answer, collected by `WebPlayer::poll` / `Promo::poll`.
struct WebEvent {
  enum class Art {
    Closed,  // the user closed the window with its close button
    Fault,   // the helper crashed, hung or lost its web process; reported once
  };
  Art art;
  std::string text;  // for Fault: what happened, meant for the status line
};

// ---- the web-format player --------------------------------------------------------

// One window showing one file in the page `page.html`. The window stands from
// `open` to `close`; the helper process from the first open (or `prepare`) to
// `end` or the object's end; the object lives for the whole run.
// Script calls do not wait for a result; they answer false when there is no open
// page or the helper is broken.
class WebPlayer {
 public:
  virtual ~WebPlayer() = default;

  // Repacks when asked (see `repack_file`), writes the page, starts the helper on
  // first use and loads the page; `title` names the window. Docked: a normal
  // window placed by the host; free: kept above and centred. False (with a
  // diagnostic line) when the page cannot be written or the helper not started.
  virtual bool open(const std::string& path, std::optional<double> fps = std::nullopt,
                    const std::string& title = "Vistrel Web", bool repack = true, bool docked = false) = 0;
  // Starts the helper (hidden) ahead of the first open, e.g. when the offer
  // dialog shows its web button; false when it cannot start. `open` does it too.
  virtual bool prepare() = 0;
  virtual bool toggle_play() = 0;                 // "spielen();"
  virtual bool step(int n = 1) = 0;               // "step(n);"
  virtual bool shuttle(bool forward = true) = 0;  // "fast(true|false);"
  virtual bool set_volume(double value) = 0;      // clamped 0..1; false for NaN
  virtual bool play() = 0;
  virtual bool pause() = 0;
  virtual bool set_rate(double value) = 0;         // clamped 0.25..4
  virtual bool show_controls(bool on = true) = 0;  // the control rail "rail"
  // Docking: the window becomes transient for the host's top-level window (found by
  // its title, or given as an X window id): it stays above it and goes with it.
  virtual bool attach_to_host(const std::string& host_title) = 0;
  virtual bool attach_to_window(unsigned long host_xid) = 0;
  virtual void detach_from_host() = 0;
  virtual void to_front() = 0;
  // Screen coordinates as Tk gives them (X11 and Tk share the origin). Placed once
  // per open: false when already placed or closed.
  virtual bool take_space(int x, int y, int width, int height) = 0;
  virtual bool set_frame_rect(int x, int y, int width, int height) = 0;  // at least 120 x 80
  // True while the window stands: open, not closed by the user, helper working.
  virtual bool is_open() = 0;
  // Stops and releases the media and hides the window; the helper stays for the
  // next open (its start is paid once per run). Safe to call at any time.
  virtual void close() = 0;
  // Ends the helper too (shutdown; the destructor does it as well).
  virtual void end() = 0;
  // What happened since the last call (host: on every main tick while active).
  virtual std::vector<WebEvent> poll() = 0;

  // Evaluates a script and waits for its result as text (JSON for objects); nothing
  // on an error or after the time-out. Used by the AV1 question, tests and bench.
  virtual std::optional<std::string> evaluate(const std::string& script,
                                              std::chrono::milliseconds deadline = std::chrono::milliseconds(3000)) = 0;
  virtual unsigned long window_xid() const = 0;  // the helper's X window (0 when closed)
  virtual std::string page() const = 0;          // the page file last written ("" when closed)
  virtual std::string source() const = 0;        // the file the page plays (after repacking)
};

// `clipboard`: folder for the page and the repacked files ("" = `clipboard_standard()`).
std::unique_ptr<WebPlayer> make_web_player(const Colours& colours = {}, double fps = 25.0,
                                           const std::string& clipboard = "");

// $XDG_CACHE_HOME/Vistrel/web (else ~/.cache/Vistrel/web).
std::string clipboard_standard();

// ---- files, tools and answers --------------------------------------------------------

// The tool's full path: the folders "bin" beside this module and in "Resources"
// beside that first, then PATH; "" when none.
std::string tool_path(const std::string& name);

// Twelve hexadecimal digits of the SHA-1 of "%s|%d|%d" (absolute path, modification
// time in whole seconds, size), or of the absolute path alone when it cannot be examined.
std::string clip_id(const std::string& path);

// The file to play for `path`: unchanged, or its copy repacked into WebM/MP4 in
// `clipboard` (made once per identity; ffmpeg writes to a ".part" name first). Blocks
// up to 15 s for the probe and 600 s per repack attempt.
std::string repack_file(const std::string& path, const std::string& clipboard);

// Frame rate for stepping: ffprobe's r_frame_rate when strictly between 1 and 240, else 25.
double web_fps(const std::string& path);

// The page: the source address ("file://" + path with "%", "#", "?" and control
// characters encoded), the filled template, and writing "page.html" into `clipboard`
// (answers the page path, or "" and `*error`).
std::string source_url(const std::string& abs_path);
std::string page_html(const Colours& colours, const std::string& abs_path, double fps);
std::string write_page(const std::string& clipboard, const Colours& colours, const std::string& abs_path, double fps,
                       std::string* error = nullptr);

// Can the web player show it: (true, "") or (false, reason). Blocks up to 15 s
// (ffprobe), and the first time an AV1 stream is asked about, for the web view's
// own answer (`av1_hardware`).
std::pair<bool, std::string> can_play(const std::string& path, const std::string& codec = "");

// Whether the web view decodes AV1: its own canPlayType, asked once per run in a
// hidden helper and cached (main thread; blocks a few seconds the first time).
bool av1_hardware();

// ---- the tools page -----------------------------------------------------------------------

// The page's address: VISTREL_PROMO_URL when set and not empty, else the built-in address (common/addresses.h).
std::string promo_url();
// The marker "app=vistrel" added after "?" or "&" (unchanged when empty or present).
std::string with_id(const std::string& url);

// The page in its own window. Main thread only, except `check`.
class Promo {
 public:
  static constexpr double DEADLINE = 3.0;
  explicit Promo(std::string url = "", double deadline = DEADLINE);
  ~Promo();
  Promo(const Promo&) = delete;
  Promo& operator=(const Promo&) = delete;

  // Reachability: HEAD, then GET, of the address as set (no marker), User-Agent
  // "Vistrel", `deadline` seconds each; status 200..399 is reachable. Any thread.
  std::pair<bool, std::string> check() const;
  bool reachable() const { return check().first; }
  // Starts the helper and loads the address with the marker; false when it cannot.
  bool show(std::function<void()> ende = {});
  // "" (nothing yet), "laden" (open the shop) or "ende" (done).
  std::string message();
  bool done() { return message() == "ende"; }
  void report();        // diagnostic report about the loaded page
  bool left_empty();    // nothing arrived (the view has no address)
  bool loaded() const;  // the page finished loading without an error
  void close();         // closes the window, runs the end callback once
  bool is_open() const;
  const std::string& url() const { return url_; }
  std::string home() const;
  std::string fault() const;  // why the page could not stay ("" when fine)

 private:
  struct Inside;
  std::string url_;
  double deadline_;
  std::unique_ptr<Inside> in_;
};

// What the host does after a tick of `PromoFlow`.
struct PromoStep {
  enum class Art {
    Show,  // reveal the main window (every refusal and every end does)
    Warn,  // status line warning `text` (only for a showing asked from the menu)
    Say,   // status line message `text`
    Seen,  // store `text` (the version) as promo_seen and save the preferences
    Shop,  // open the shop: call `open_shop` with the program's own shop address
  };
  Art art;
  std::string text;
};

// The tools page from the question to the close, as a state machine the host ticks
// (its main tick, every 90 ms, is fine-grained enough): the reachability question
// on a worker thread, the first poll after 400 ms and then every 250 ms, the
// report after 2 s, the empty check after 6 s and the close after 60 s.
// Main thread only.
class PromoFlow {
 public:
  struct Settings {
    std::string url;            // promo_url()
    std::string app_version;    // APP_VERSION
    bool at_start = true;       // PROMO_AT_START
    bool module_loaded = true;  // the host passes false when the module is missing
    double deadline = Promo::DEADLINE;
    // Called on the question's worker once its answer waits for `tick`: the host
    // ticks at once instead of at its next tick. Any thread; the worker is not
    // waited for, so it may run after this object is gone (the host hands it to
    // its hand-over box). Empty: the answer waits for the host's next tick.
    std::function<void()> on_answer;
  };
  explicit PromoFlow(Settings e);
  // Virtual, as every operation the host calls: the App reaches this class through
  // the Api table only and never links the module.
  virtual ~PromoFlow();

  // `show_promo`: start-up (forced false; 600 ms after start-up completes) or
  // the menu "About these tools…" (forced true). `promo_seen` from the preferences.
  virtual std::vector<PromoStep> requests(bool forced, const std::string& promo_seen);
  // Timers and polling; call often (every main tick).
  virtual std::vector<PromoStep> tick();
  // `end_promo`: the menu "Close tools page" and shutdown.
  virtual std::vector<PromoStep> end();
  virtual bool open() const;     // a page window stands
  virtual bool running() const;  // checking or open
  virtual Promo* promo();        // the open page (tests), or nullptr

 private:
  struct Inside;
  std::unique_ptr<Inside> in_;
};

// A new flow with the settings `e`; the App makes its one flow through the table.
std::unique_ptr<PromoFlow> make_promo_flow(const PromoFlow::Settings& e);

// Opens the shop in the default browser: `opener` (default "xdg-open") with the
// address as its one argument, through the core runner, 10 s. Only "https://"
// addresses are opened. Answers (true, "Opening the shop in your browser …") or
// (false, the warning for the status line).
std::pair<bool, std::string> open_shop(const std::string& url, const std::string& opener = "xdg-open");

// ---- the seam ---------------------------------------------------------------------------

// The one list behind both the API table and the descriptor's names (see
// common/module_descriptor.h): the classes, the table's entries, then the methods.
// WEB_CODECS in the table points at WEB_CODECS_COUNT names.
#define VISTRELWEB_LIST(ENTRY, FIELD, CLASS, METHOD)                                                                   \
  CLASS(WebPlayer)                                                                                                     \
  CLASS(Promo) CLASS(PromoFlow) ENTRY(WEB_VERSION, vistrelweb::WEB_VERSION)                                            \
      ENTRY(WEB_CODECS, vistrelweb::WEB_CODECS.data()) ENTRY(WEB_CODECS_COUNT, vistrelweb::WEB_CODECS.size()) ENTRY(   \
          make_web_player, &vistrelweb::make_web_player) ENTRY(clipboard_standard, &vistrelweb::clipboard_standard)    \
          ENTRY(can_play, &vistrelweb::can_play) ENTRY(av1_hardware, &vistrelweb::av1_hardware)                        \
              ENTRY(web_fps, &vistrelweb::web_fps) ENTRY(tool_path, &vistrelweb::tool_path)                            \
                  ENTRY(promo_url, &vistrelweb::promo_url) ENTRY(make_promo_flow, &vistrelweb::make_promo_flow) ENTRY( \
                      open_shop, &vistrelweb::open_shop) METHOD(WebPlayer, open) METHOD(WebPlayer, toggle_play)        \
                      METHOD(WebPlayer, step) METHOD(WebPlayer, shuttle) METHOD(WebPlayer, set_volume)                 \
                          METHOD(WebPlayer, play) METHOD(WebPlayer, pause) METHOD(WebPlayer, set_rate) METHOD(         \
                              WebPlayer, show_controls) METHOD(WebPlayer, attach_to_host)                              \
                              METHOD(WebPlayer, attach_to_window) METHOD(WebPlayer, detach_from_host) METHOD(          \
                                  WebPlayer, to_front) METHOD(WebPlayer, take_space) METHOD(WebPlayer, set_frame_rect) \
                                  METHOD(WebPlayer, is_open) METHOD(WebPlayer, close) METHOD(WebPlayer, end)           \
                                      METHOD(WebPlayer, prepare) METHOD(WebPlayer, poll) METHOD(WebPlayer, evaluate)   \
                                          METHOD(WebPlayer, window_xid) METHOD(WebPlayer, page)                        \
                                              METHOD(WebPlayer, source) METHOD(Promo, check) METHOD(Promo, reachable)  \
                                                  METHOD(Promo, show) METHOD(Promo, message) METHOD(Promo, done)       \
                                                      METHOD(Promo, report) METHOD(Promo, left_empty)                  \
                                                          METHOD(Promo, close) METHOD(PromoFlow, requests)             \
                                                              METHOD(PromoFlow, tick) METHOD(PromoFlow, end)           \
                                                                  METHOD(PromoFlow, open) METHOD(PromoFlow, running)

// The table the App calls through.
struct Api {
  TAVLO_MODULE_API_FIELDS(VISTRELWEB_LIST)
};

}  // namespace vistrelweb

extern "C" const tavlo::ModuleDescriptor* vistrel_module_vistrelweb();
