// Update notices: the automatic update check after start-up, the Help menu's
// "Check for Updates…", and the small windows that show their outcome (the update
// window, the maker's one-time message, the two answers of the check by hand).
//
// The work without windows (the 20-hour rule, fetching on a worker, the update
// file, the state file, every text) is the module norrick_updates, reached only
// through its API table. This class runs the checks from Tk timers, takes the
// worker's outcome on the main thread as soon as the worker rings its Mailbox (and
// looks every POLL_MS while a check or an opener runs),
// and opens links only when they begin with "https://", with the opener command
// (xdg-open) as a child process of the core runner, the link as its one argument.
//
// The automatic check stays invisible except for a newer version (update window)
// or a due message; failures go to standard error as "  [updates] …" lines. The
// check by hand always answers with a window.
//
// Threads: main thread only; the Interp must outlive this object (or `shutdown`
// must have run). Nothing here throws into Tk or to the caller: a failure inside a
// check is reported on standard error and the program goes on.
// Ownership: owns its running checks (each with its worker), its windows and the
// link openers still running; `shutdown` (also the destructor) ends them all at
// once: a running fetch is abandoned, never waited for.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/process.h"
#include "tk/themed.h"
#include "updates/norrick_updates.h"
#include "vistrel/base/mailbox.h"

namespace vistrel {

class UpdateNotices {
 public:
  struct Settings {
    std::string app_name = "Vistrel";
    std::string version;                             // the program's version, "1.13.16"
    std::string url;                                 // the update file (common/addresses.h: update_url())
    std::string shop_url;                            // common/addresses.h: shop_url()
    std::string state_dir;                           // the preferences folder: update_state.json lives there
    std::string main_window = ".";                   // windows are placed over it and kept above it
    std::vector<std::string> opener = {"xdg-open"};  // a link is added as the last argument
    std::string ca_file;                             // empty: the system's CA store (tests give their own CA)
    int fetch_limit_ms = norrick_updates::FETCH_LIMIT_MS;
  };
  // The status line: a text and whether it is a warning.
  using Say = std::function<void(const std::string& text, bool warning)>;

  // `api` may be null (the module did not load): then the automatic check does
  // nothing and the check by hand says so in the status line.
  UpdateNotices(tk::Interp& ip, Say say, const norrick_updates::Api* api, Settings settings);
  ~UpdateNotices();
  UpdateNotices(const UpdateNotices&) = delete;
  UpdateNotices& operator=(const UpdateNotices&) = delete;

  // Start-up: unless switched off or checked within the last 20 hours, fetches
  // after `delay_ms` on a worker and shows the update window and/or a due message.
  // Returns at once. Called once by the shell after the main window exists.
  void start_auto_check(int delay_ms = 10000);

  // Help menu "Check for Updates…": fetches now, whatever the 20-hour rule and the
  // environment say, and answers with a window in every case.
  void check_now();

  // Hands finished checks to their completion and reaps link openers. Runs on its
  // own POLL_MS timer while there is something to look at; calling it more often is harmless.
  void poll();

  // Ends everything at once: timers, running checks (their workers joined without
  // waiting for the network), open windows, link openers still running. Safe twice.
  void shutdown();

  // True while an automatic check waits for its delay or a check is running.
  bool busy() const;

  // Test-only view of the open windows, oldest first. `buttons` are as given,
  // the first standing rightmost (it answers Return, the last answers Escape).
  struct WindowView {
    std::string path, title, heading, body;
    std::vector<tk::Pill> buttons;
  };
  std::vector<WindowView> windows_for_test() const;
  tk::Interp::JobId poll_job_for_test() const { return poll_job_; }  // the next look, 0 when none

 private:
  enum class Mode { Auto, ByHand };
  struct Run {
    Mode mode;
    std::unique_ptr<norrick_updates::Check> check;
  };
  struct Button {
    std::string text;
    std::function<void()> action;
  };

  void start(Mode mode);
  void keep_polling();
  // A check's worker has its outcome waiting: the news that rings the loop.
  struct CheckReady {};
  Mailbox<CheckReady>& ready_news();
  void finished(Mode mode, const norrick_updates::Fetched& f);
  void auto_answer(const norrick_updates::Answer& a);
  void by_hand_answer(const std::optional<norrick_updates::Answer>& a);
  void offer_update(const norrick_updates::Answer& a, const norrick_updates::Version& v, std::function<void()> then);
  void show_due_message(const norrick_updates::Answer& a);
  void show(const norrick_updates::Texts& t, std::vector<Button> buttons);
  void place(const tk::Widget& top);
  void open_link(const std::string& url);
  void report(const std::string& error) const;

  tk::Interp& ip_;
  Say say_;
  const norrick_updates::Api* api_;  // may be null
  Settings settings_;
  tk::Interp::JobId auto_job_ = 0;
  tk::Interp::JobId poll_job_ = 0;
  std::vector<Run> runs_;
  std::vector<WindowView> windows_;
  std::vector<tavlo_core::Child> openers_;
  // Made with the first check; its box is shared with the checks' workers.
  std::unique_ptr<Mailbox<CheckReady>> ready_box_;
};

}  // namespace vistrel
