// The update check and the maker's one-time messages, without any window.
//
// After start-up the program fetches a small JSON file from the maker's update
// server, at most once every 20 hours. This module decides whether an automatic
// check is due (environment switches, the 72000 s rule), fetches the file with
// libcurl on a worker thread, reads and validates it, and keeps the state file
// "update_state.json" (last check, skipped version, seen message ids). The windows
// that show the outcome belong to the program (vistrel/notices); every text they
// show is made here, so the module's applications share them.
//
// The program reaches this module only through its descriptor
// (`vistrel_module_norrick_updates`) and the `Api` table below; tests link it directly.
//
// Fetching: https:// and file:// addresses only; redirects only to https://. The
// request carries the User-Agent "<app name without blanks>/<version>", has a time
// limit of 8 s and reads at most 64,000 bytes of the body. https uses the system
// CA store (/etc/ssl/certs, or /etc/ssl/cert.pem when that store is empty).
//
// Thread-safety: every function except `Check`'s is free of shared state and may
// be called from any thread; the state-file functions are meant for the main
// thread (two writers at once may lose one write, never corrupt the file). A
// `Check` belongs to the thread that made it; its worker touches nothing else.
// Errors: nothing here throws except on memory exhaustion (std::bad_alloc).
// Failures answer an error text (empty when all went well) for the caller to report.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/module_descriptor.h"

namespace norrick_updates {

inline constexpr const char* UPDATES_VERSION = "1.0.0";

inline constexpr double CHECK_EVERY_S = 72000;  // minimum seconds between automatic checks (20 h)
inline constexpr std::size_t NOTES_MAX = 400;   // release notes are cut to this many characters
inline constexpr std::size_t TEXT_MAX = 600;    // a message's text is cut to this many characters
inline constexpr const char* STATE_NAME = "update_state.json";
inline constexpr int FETCH_LIMIT_MS = 8000;     // time limit of one fetch
inline constexpr std::size_t BODY_MAX = 64000;  // bytes of the body read at most
inline constexpr std::size_t SEEN_KEEP = 50;    // seen message ids kept
inline constexpr int AUTO_DELAY_MS = 6000;      // delay of the automatic check unless the host says
inline constexpr int POLL_MS = 250;             // how often the host looks at a running check

// (major, minor, patch).
using Version = std::array<int, 3>;

// The triple at the start of a version text: optional blanks, 1-3 digits, ".",
// 1-3 digits, ".", 1-4 digits; anything after is ignored ("1.14.0 (2026-08-14)").
// Nothing when the text does not begin so.
std::optional<Version> version_tuple(std::string_view text);
// "1.14.0".
std::string version_text(const Version& v);
// Whether `url` begins with "https://" in any case.
bool is_https(std::string_view url);
// "<app name without blanks>/<version>", e.g. "Vistrel/1.13.16".
std::string user_agent(std::string_view app_name, std::string_view version);

// One notice of the maker, as read from the update file.
struct Message {
  std::string id;          // trimmed; empty: not usable
  std::string title;       // trimmed; empty: not usable
  std::string text;        // trimmed, cut to TEXT_MAX characters
  std::string url;         // the link when it is https, else empty
  std::string url_label;   // trimmed label of the link button, "Open" when empty
  bool has_until = false;  // "until" was given (not empty)
  std::string until;       // its text; empty when it was not text (unreadable)
  std::string below;       // "below" when it is text, else empty
};

// The update file when it was a JSON object. A key of another type than the
// expected one counts as missing.
struct Answer {
  std::optional<Version> version;  // of "version"
  std::string date;                // "date", unchanged
  std::string notes;               // trimmed, cut to NOTES_MAX characters
  std::string url;                 // "url" when it is https, else empty
  std::optional<Message> message;  // when "message" is an object
};

// Reads an update file. Nothing when the bytes are not UTF-8 JSON or not an object.
std::optional<Answer> parse_answer(std::string_view body);

// Whether a message is to be shown now: id and title not empty, id not among
// `seen`, "until" (when given) a readable YYYY-MM-DD date not before `today`, and,
// when "below" and `own` are both known versions, `own` older than "below".
bool message_due(const Message& m, const std::vector<std::string>& seen, std::optional<Version> own,
                 std::chrono::year_month_day today);

// The version the update window offers, or nothing: the answer's version when both
// it and `own` are known and it is newer, and (only with `honour_skip`) it is not
// the skipped version.
std::optional<Version> offered_version(const Answer& a, std::optional<Version> own, std::optional<Version> skipped,
                                       bool honour_skip);

// ---- texts of the windows (all English)
struct Texts {
  std::string title;  // window title
  std::string heading;
  std::string body;
};
// "Update available" / "Vistrel 1.14.0 is available" / "You have 1.13.16. Released
// <date>." and, after a blank line, the notes.
Texts update_texts(std::string_view app_name, std::string_view own_version, const Version& offered, const Answer& a);
// The address "Download…" opens: the answer's https url, else the shop when it is
// https, else empty (the button then only closes the window).
std::string download_target(const Answer& a, std::string_view shop_url);
// Window title: the application name; heading: the title; body: the text.
Texts message_texts(std::string_view app_name, const Message& m);
// The check by hand: "Check for Updates" with "Could not reach the update server."
// (you are running …, where the latest version is listed) or "You are up to date."
// (name and version). The first paragraph is the heading, the rest the body.
Texts unreachable_texts(std::string_view own_version, std::string_view shop_url);
Texts up_to_date_texts(std::string_view app_name, std::string_view own_version);

// ---- the state file <state_dir>/update_state.json
// Written in UTF-8 with an indent of 1, atomically (a fresh "<name>.tmp" created
// exclusively and never through a link, flushed to disk, renamed over the file).
// Other keys survive. A missing, unreadable, damaged or non-object file reads as
// empty; a damaged one is replaced by the next write, an unreadable one is left alone.
struct State {
  double last_check = 0;  // 0 when missing or not a number
  std::optional<Version> skip_version;
  std::vector<std::string> seen_messages;  // text items only, oldest first
  std::string error;                       // why the file could not be read ("" when fine or missing)
};
State read_state(const std::string& state_dir);
// Each answers "" or an error text ("writing '<path>': <reason>"); a failed write
// leaves the file as it was.
std::string record_check(const std::string& state_dir, double now_s);
std::string record_skip(const std::string& state_dir, const Version& v);
// Appends the id (trimmed) to the seen list read fresh from the file; keeps the last SEEN_KEEP.
std::string record_seen(const std::string& state_dir, std::string_view id);

// Why an automatic check runs or not.
enum class AutoDecision { Run, Switched_off, No_url, Too_soon };
// NORRICK_NO_UPDATE_CHECK (set, not empty) or an empty url: no check.
// NORRICK_UPDATE_FORCE (set, not empty): runs whatever the state file says.
// Otherwise runs when at least CHECK_EVERY_S seconds have passed since "last_check"
// (a "last_check" later than now, e.g. after a clock fix, counts as passed).
AutoDecision decide_auto(const std::string& url, const std::string& state_dir, double now_s);

// ---- fetching on a worker
struct FetchRequest {
  std::string url;
  std::string app_name;
  std::string version;
  int limit_ms = FETCH_LIMIT_MS;
  std::string ca_file;  // empty: the system store; a PEM file replaces it (tests' own CA)
  // `start_check` only: called on the worker once the outcome waits for `take`, so
  // the host takes it at once instead of at its next poll. Any thread; the Check's
  // destructor joins the worker, so it need live only as long as the Check.
  std::function<void()> on_ready;
};

// The outcome of one fetch: the answer, or nothing with the reason.
struct Fetched {
  std::optional<Answer> answer;
  std::string error;  // "" with an answer; else e.g. "fetching '<url>': Timeout was reached"
};

// Fetches on the calling thread and waits for the outcome (at most `limit_ms`).
Fetched fetch(const FetchRequest& request);

// One fetch on its own worker thread, handed over through a one-place queue.
class Check {
 public:
  // Ends a running fetch at once (the transfer is woken and abandoned) and joins
  // the worker: destruction never waits for the network.
  virtual ~Check() = default;
  // Main thread, non-blocking: the outcome once the worker is done (exactly once),
  // else nothing.
  virtual std::optional<Fetched> take() = 0;
  // Blocks up to `limit` for the outcome to be ready; answers whether it is.
  virtual bool wait_ready(std::chrono::milliseconds limit) = 0;
};

// Starts the worker. Never fails except on std::bad_alloc or std::system_error
// (no thread could be made).
std::unique_ptr<Check> start_check(const FetchRequest& request);

// The one list behind both the API table and the descriptor's names (see
// common/module_descriptor.h): the class and its methods, then the table's entries.
#define NORRICK_UPDATES_LIST(ENTRY, FIELD, CLASS, METHOD)                                                              \
  CLASS(Check)                                                                                                         \
  METHOD(Check, take)                                                                                                  \
  METHOD(Check, wait_ready) ENTRY(version_tuple, &norrick_updates::version_tuple) ENTRY(                               \
      version_text, &norrick_updates::version_text) ENTRY(is_https, &norrick_updates::is_https)                        \
      ENTRY(user_agent, &norrick_updates::user_agent) ENTRY(parse_answer, &norrick_updates::parse_answer) ENTRY(       \
          message_due, &norrick_updates::message_due) ENTRY(offered_version, &norrick_updates::offered_version)        \
          ENTRY(update_texts, &norrick_updates::update_texts)                                                          \
              ENTRY(download_target, &norrick_updates::download_target) ENTRY(                                         \
                  message_texts, &norrick_updates::message_texts) ENTRY(unreachable_texts,                             \
                                                                        &norrick_updates::unreachable_texts)           \
                  ENTRY(up_to_date_texts, &norrick_updates::up_to_date_texts) ENTRY(                                   \
                      read_state, &norrick_updates::read_state) ENTRY(record_check, &norrick_updates::record_check)    \
                      ENTRY(record_skip, &norrick_updates::record_skip)                                                \
                          ENTRY(record_seen, &norrick_updates::record_seen)                                            \
                              ENTRY(decide_auto, &norrick_updates::decide_auto) ENTRY(fetch, &norrick_updates::fetch)  \
                                  ENTRY(start_check, &norrick_updates::start_check)                                    \
                                      ENTRY(CHECK_EVERY_S, norrick_updates::CHECK_EVERY_S)                             \
                                          ENTRY(NOTES_MAX, norrick_updates::NOTES_MAX)                                 \
                                              ENTRY(TEXT_MAX, norrick_updates::TEXT_MAX)                               \
                                                  ENTRY(STATE_NAME, norrick_updates::STATE_NAME)                       \
                                                      ENTRY(FETCH_LIMIT_MS, norrick_updates::FETCH_LIMIT_MS)           \
                                                          ENTRY(BODY_MAX, norrick_updates::BODY_MAX)                   \
                                                              ENTRY(SEEN_KEEP, norrick_updates::SEEN_KEEP)             \
                                                                  ENTRY(AUTO_DELAY_MS, norrick_updates::AUTO_DELAY_MS) \
                                                                      ENTRY(POLL_MS, norrick_updates::POLL_MS)         \
                                                                          ENTRY(UPDATES_VERSION,                       \
                                                                                norrick_updates::UPDATES_VERSION)

// The table the program calls through (see common/tavlo_module.h).
struct Api {
  TAVLO_MODULE_API_FIELDS(NORRICK_UPDATES_LIST)
};

}  // namespace norrick_updates

extern "C" const tavlo::ModuleDescriptor* vistrel_module_norrick_updates();
