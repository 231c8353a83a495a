// vistrelweb: the web-format player and the tools page (host side).
//
// Both show a WebKitGTK web view held by the helper program `vistrel-webview`
// (beside this library), one helper process per view, driven over a pipe
// (web/channel.h). The App never links this module: it reaches it through its
// descriptor (`vistrel_module_vistrelweb`) and the `Api` table below.
//
// Threads: `WebPlayer`, `Promo`, `PromoAblauf`, `av1_hardware` and `shop_oeffnen`
// belong to the main thread (a helper dies with the thread that started it).
// `kann_spielen`, `umpacken`, `web_fps`, `clip_kennung`, the page functions and
// `Promo::pruefen` keep no state and may run on any thread.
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
inline constexpr const char* FEHLTEXT = "WebKit cannot decode this file either. Try the viewing copy instead.";

// Colour name ("BG", "PANEL", "CARD", "CARD_HOV", "BORDER", "TROUGH", "ACCENT",
// "TXT", "DIM", "MARK") to "#RRGGBB"; missing or malformed names take the defaults.
using Farben = std::map<std::string, std::string>;

// Something the host must answer, collected by `WebPlayer::poll` / `Promo::poll`.
struct WebEreignis {
  enum class Art {
    Geschlossen,  // the user closed the window with its close button
    Stoerung,     // the helper crashed, hung or lost its web process; reported once
  };
  Art art;
  std::string text;  // for Stoerung: what happened, meant for the status line
};

// ---- the web-format player --------------------------------------------------------

// One window showing one file in the page `seite.html`. The window stands from
// `open` to `close`; the helper process from the first open (or `vorbereiten`) to
// `beenden` or the object's end; the object lives for the whole run.
// Script calls do not wait for a result; they answer false when there is no open
// page or the helper is broken.
class WebPlayer {
 public:
  virtual ~WebPlayer() = default;

  // Repacks when asked (see `umpacken`), writes the page, starts the helper on
  // first use and loads the page; `title` names the window. Docked: a normal
  // window placed by the host; free: kept above and centred. False (with a
  // diagnostic line) when the page cannot be written or the helper not started.
  virtual bool open(const std::string& path, std::optional<double> fps = std::nullopt,
                    const std::string& title = "Vistrel Web", bool repack = true, bool docked = false) = 0;
  // Starts the helper (hidden) ahead of the first open, e.g. when the offer
  // dialog shows its web button; false when it cannot start. `open` does it too.
  virtual bool vorbereiten() = 0;
  virtual bool toggle_play() = 0;             // "spielen();"
  virtual bool step(int n = 1) = 0;           // "schritt(n);"
  virtual bool shuttle(bool forward = true) = 0;  // "schnell(true|false);"
  virtual bool set_volume(double value) = 0;  // clamped 0..1; false for NaN
  virtual bool play() = 0;
  virtual bool pause() = 0;
  virtual bool set_rate(double value) = 0;    // clamped 0.25..4
  virtual bool bedienung_zeigen(bool on = true) = 0;  // the control rail "schiene"
  // Docking: the window becomes transient for the host's top-level window (found by
  // its title, or given as an X window id): it stays above it and goes with it.
  virtual bool an_wirt_haengen(const std::string& host_title) = 0;
  virtual bool an_fenster_haengen(unsigned long host_xid) = 0;
  virtual void vom_wirt_loesen() = 0;
  virtual void nach_vorn() = 0;
  // Screen coordinates as Tk gives them (X11 and Tk share the origin). Placed once
  // per open: false when already placed or closed.
  virtual bool platz_nehmen(int x, int y, int width, int height) = 0;
  virtual bool set_frame_rect(int x, int y, int width, int height) = 0;  // at least 120 x 80
  // True while the window stands: open, not closed by the user, helper working.
  virtual bool is_open() = 0;
  // Stops and releases the media and hides the window; the helper stays for the
  // next open (its start is paid once per run). Safe to call at any time.
  virtual void close() = 0;
  // Ends the helper too (shutdown; the destructor does it as well).
  virtual void beenden() = 0;
  // What happened since the last call (host: on every main tick while active).
  virtual std::vector<WebEreignis> poll() = 0;

  // Evaluates a script and waits for its result as text (JSON for objects); nothing
  // on an error or after the time-out. Used by the AV1 question, tests and bench.
  virtual std::optional<std::string> auswerten(const std::string& script,
                                               std::chrono::milliseconds frist = std::chrono::milliseconds(3000)) = 0;
  virtual unsigned long fenster_xid() const = 0;  // the helper's X window (0 when closed)
  virtual std::string seite() const = 0;          // the page file last written ("" when closed)
  virtual std::string quelle() const = 0;         // the file the page plays (after repacking)
};

// `ablage`: folder for the page and the repacked files ("" = `ablage_standard()`).
std::unique_ptr<WebPlayer> make_web_player(const Farben& farben = {}, double fps = 25.0, const std::string& ablage = "");

// $XDG_CACHE_HOME/Vistrel/web (else ~/.cache/Vistrel/web).
std::string ablage_standard();

// ---- files, tools and answers --------------------------------------------------------

// The tool's full path: the folders "bin" beside this module and in "Resources"
// beside that first, then PATH; "" when none.
std::string werkzeug_pfad(const std::string& name);

// Twelve hexadecimal digits of the SHA-1 of "%s|%d|%d" (absolute path, modification
// time in whole seconds, size), or of the absolute path alone when it cannot be examined.
std::string clip_kennung(const std::string& path);

// The file to play for `path`: unchanged, or its copy repacked into WebM/MP4 in
// `ablage` (made once per identity; ffmpeg writes to a ".part" name first). Blocks
// up to 15 s for the probe and 600 s per repack attempt.
std::string umpacken(const std::string& path, const std::string& ablage);

// Frame rate for stepping: ffprobe's r_frame_rate when strictly between 1 and 240, else 25.
double web_fps(const std::string& path);

// The page: the source address ("file://" + path with "%", "#", "?" and control
// characters encoded), the filled template, and writing "seite.html" into `ablage`
// (answers the page path, or "" and `*fehler`).
std::string quelle_url(const std::string& abs_path);
std::string seite_html(const Farben& farben, const std::string& abs_path, double fps);
std::string seite_schreiben(const std::string& ablage, const Farben& farben, const std::string& abs_path, double fps,
                            std::string* fehler = nullptr);

// Can the web player show it: (true, "") or (false, reason). Blocks up to 15 s
// (ffprobe), and the first time an AV1 stream is asked about, for the web view's
// own answer (`av1_hardware`).
std::pair<bool, std::string> kann_spielen(const std::string& path, const std::string& codec = "");

// Whether the web view decodes AV1: its own canPlayType, asked once per run in a
// hidden helper and cached (main thread; blocks a few seconds the first time).
bool av1_hardware();

// ---- the tools page -----------------------------------------------------------------------

// The page's address: VISTREL_PROMO_URL when set and not empty, else the built-in address (common/addresses.h).
std::string promo_url();
// The marker "app=vistrel" added after "?" or "&" (unchanged when empty or present).
std::string mit_kennung(const std::string& url);

// The page in its own window. Main thread only, except `pruefen`.
class Promo {
 public:
  static constexpr double FRIST = 3.0;
  explicit Promo(std::string url = "", double frist = FRIST);
  ~Promo();
  Promo(const Promo&) = delete;
  Promo& operator=(const Promo&) = delete;

  // Reachability: HEAD, then GET, of the address as set (no marker), User-Agent
  // "Vistrel", `frist` seconds each; status 200..399 is reachable. Any thread.
  std::pair<bool, std::string> pruefen() const;
  bool erreichbar() const { return pruefen().first; }
  // Starts the helper and loads the address with the marker; false when it cannot.
  bool zeigen(std::function<void()> ende = {});
  // "" (nothing yet), "laden" (open the shop) or "ende" (done).
  std::string meldung();
  bool fertig() { return meldung() == "ende"; }
  void bericht();            // diagnostic report about the loaded page
  bool leer_geblieben();     // nothing arrived (the view has no address)
  bool geladen() const;      // the page finished loading without an error
  void schliessen();         // closes the window, runs the end callback once
  bool ist_offen() const;
  const std::string& url() const { return url_; }
  std::string heimat() const;
  std::string stoerung() const;  // why the page could not stay ("" when fine)

 private:
  struct Innen;
  std::string url_;
  double frist_;
  std::unique_ptr<Innen> in_;
};

// What the host does after a tick of `PromoAblauf`.
struct PromoSchritt {
  enum class Art {
    Zeigen,      // reveal the main window (every refusal and every end does)
    Warnen,      // status line warning `text` (only for a showing asked from the menu)
    Sagen,       // status line message `text`
    Gesehen,     // store `text` (the version) as promo_seen and save the preferences
    Shop,        // open the shop: call `shop_oeffnen` with the program's own shop address
  };
  Art art;
  std::string text;
};

// The tools page from the question to the close, as a state machine the host ticks
// (its main tick, every 90 ms, is fine-grained enough): the reachability question
// on a worker thread, the first poll after 400 ms and then every 250 ms, the
// report after 2 s, the empty check after 6 s and the close after 60 s.
// Main thread only.
class PromoAblauf {
 public:
  struct Einstellungen {
    std::string url;                // promo_url()
    std::string app_version;        // APP_VERSION
    bool beim_start = true;         // PROMO_BEIM_START
    bool modul_geladen = true;      // the host passes false when the module is missing
    double frist = Promo::FRIST;
    // Called on the question's worker once its answer waits for `tick`: the host
    // ticks at once instead of at its next tick. Any thread; the worker is not
    // waited for, so it may run after this object is gone (the host hands it to
    // its hand-over box). Empty: the answer waits for the host's next tick.
    std::function<void()> on_answer;
  };
  explicit PromoAblauf(Einstellungen e);
  // Virtual, as every operation the host calls: the App reaches this class through
  // the Api table only and never links the module.
  virtual ~PromoAblauf();

  // `_promo_zeigen`: start-up (forced false; 600 ms after start-up completes) or
  // the menu "About these tools…" (forced true). `promo_seen` from the preferences.
  virtual std::vector<PromoSchritt> anfragen(bool erzwungen, const std::string& promo_seen);
  // Timers and polling; call often (every main tick).
  virtual std::vector<PromoSchritt> tick();
  // `_promo_schluss`: the menu "Close tools page" and shutdown.
  virtual std::vector<PromoSchritt> schluss();
  virtual bool offen() const;        // a page window stands
  virtual bool laeuft() const;       // checking or open
  virtual Promo* promo();            // the open page (tests), or nullptr

 private:
  struct Innen;
  std::unique_ptr<Innen> in_;
};

// A new flow with the settings `e`; the App makes its one flow through the table.
std::unique_ptr<PromoAblauf> make_promo_ablauf(const PromoAblauf::Einstellungen& e);

// Opens the shop in the default browser: `opener` (default "xdg-open") with the
// address as its one argument, through the core runner, 10 s. Only "https://"
// addresses are opened. Answers (true, "Opening the shop in your browser …") or
// (false, the warning for the status line).
std::pair<bool, std::string> shop_oeffnen(const std::string& url, const std::string& opener = "xdg-open");

// ---- the seam ---------------------------------------------------------------------------

// The one list behind both the API table and the descriptor's names (see
// common/module_descriptor.h): the classes, the table's entries, then the methods.
// WEB_CODECS in the table points at WEB_CODECS_COUNT names.
#define VISTRELWEB_LIST(ENTRY, FIELD, CLASS, METHOD)                                              \
  CLASS(WebPlayer) CLASS(Promo) CLASS(PromoAblauf)                                                \
  ENTRY(WEB_VERSION, vistrelweb::WEB_VERSION)                                                     \
  ENTRY(WEB_CODECS, vistrelweb::WEB_CODECS.data())                                                \
  ENTRY(WEB_CODECS_COUNT, vistrelweb::WEB_CODECS.size())                                          \
  ENTRY(make_web_player, &vistrelweb::make_web_player)                                            \
  ENTRY(ablage_standard, &vistrelweb::ablage_standard)                                            \
  ENTRY(kann_spielen, &vistrelweb::kann_spielen)                                                  \
  ENTRY(av1_hardware, &vistrelweb::av1_hardware)                                                  \
  ENTRY(web_fps, &vistrelweb::web_fps)                                                            \
  ENTRY(werkzeug_pfad, &vistrelweb::werkzeug_pfad)                                                \
  ENTRY(promo_url, &vistrelweb::promo_url)                                                        \
  ENTRY(make_promo_ablauf, &vistrelweb::make_promo_ablauf)                                        \
  ENTRY(shop_oeffnen, &vistrelweb::shop_oeffnen)                                                  \
  METHOD(WebPlayer, open) METHOD(WebPlayer, toggle_play) METHOD(WebPlayer, step)                  \
  METHOD(WebPlayer, shuttle) METHOD(WebPlayer, set_volume) METHOD(WebPlayer, play)                \
  METHOD(WebPlayer, pause) METHOD(WebPlayer, set_rate) METHOD(WebPlayer, bedienung_zeigen)        \
  METHOD(WebPlayer, an_wirt_haengen) METHOD(WebPlayer, an_fenster_haengen)                        \
  METHOD(WebPlayer, vom_wirt_loesen) METHOD(WebPlayer, nach_vorn) METHOD(WebPlayer, platz_nehmen) \
  METHOD(WebPlayer, set_frame_rect) METHOD(WebPlayer, is_open) METHOD(WebPlayer, close)           \
  METHOD(WebPlayer, beenden) METHOD(WebPlayer, vorbereiten) METHOD(WebPlayer, poll)               \
  METHOD(WebPlayer, auswerten) METHOD(WebPlayer, fenster_xid) METHOD(WebPlayer, seite)            \
  METHOD(WebPlayer, quelle)                                                                       \
  METHOD(Promo, pruefen) METHOD(Promo, erreichbar) METHOD(Promo, zeigen) METHOD(Promo, meldung)   \
  METHOD(Promo, fertig) METHOD(Promo, bericht) METHOD(Promo, leer_geblieben)                      \
  METHOD(Promo, schliessen)                                                                       \
  METHOD(PromoAblauf, anfragen) METHOD(PromoAblauf, tick) METHOD(PromoAblauf, schluss)            \
  METHOD(PromoAblauf, offen) METHOD(PromoAblauf, laeuft)

// The table the App calls through.
struct Api {
  TAVLO_MODULE_API_FIELDS(VISTRELWEB_LIST)
};

}  // namespace vistrelweb

extern "C" const tavlo::ModuleDescriptor* vistrel_module_vistrelweb();
