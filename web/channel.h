// The host's end of one vistrel-webview helper: starts it, sends requests, collects
// replies and events, and notices when the helper crashed or hangs.
//
// Threads: a reader thread owned by the channel drains the helper's output (the
// channel and its standard error) all the time, so the helper never blocks on a
// full pipe; everything else is called from one thread (the main thread). Start
// the channel from a thread that lives as long as the helper should: the helper
// dies with the thread that started it (PR_SET_PDEATHSIG).
//
// Time-outs: every request has one. `request` blocks at most its time-out;
// `send` does not block and its reply is checked later by `events` and by
// every following call. A missing reply, a closed pipe or a full input pipe make
// the channel broken: the helper is terminated and one `Fault` is queued.
//
// Errors: nothing throws; failures are answers and the `fault()` text.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vistrelweb {

using Json = nlohmann::json;

class Channel {
 public:
  enum class Art { Player, Remote };
  struct Options {
    Art art = Art::Player;
    std::string home;                                 // Remote: navigation stays below this address
    std::string helper;                               // helper program; empty: beside this module
    std::chrono::milliseconds start_deadline{15000};  // until the helper says "ready"
    std::chrono::milliseconds deadline{5000};         // for every reply
  };
  struct Event {
    std::string art;  // "title", "uri", "message", "load-finished", "load-failed", "blocked",
                      // "closed", "crashed" (web process), or "fault" (the helper itself)
    Json data;
  };

  // Starts the helper and waits for its "ready". Nothing (and `*error`) when it
  // cannot start or does not answer in time.
  static std::unique_ptr<Channel> start(const Options& o, std::string* error);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Sends a request and waits for its reply (at most `deadline`, else the channel's).
  // Nothing when the channel is or becomes broken.
  std::optional<Json> request(Json request, std::optional<std::chrono::milliseconds> deadline = std::nullopt);
  // Sends a request without waiting; its reply is awaited in the background and,
  // with `keep`, kept for `answer`. Answers the request's id (0: not sent).
  long send(Json request, bool keep = false);
  // The reply to a kept request once it has arrived (taken out), else nothing.
  std::optional<Json> answer(long id);
  // Events that arrived since the last call, in order; a broken channel adds one
  // event "fault" (exactly once per channel).
  std::vector<Event> events();

  bool alive() const;
  // Why the channel broke ("" while it works).
  std::string fault() const;
  pid_t pid() const;
  unsigned long xid() const { return xid_; }

  // Asks the helper to close (short wait), then ends it. Safe to call twice.
  void end();

 private:
  struct Inside;
  explicit Channel(std::unique_ptr<Inside> inside);
  void break_off(const std::string& reason);
  void check_deadlines();
  std::unique_ptr<Inside> in_;
  unsigned long xid_ = 0;
};

// The helper program beside this module's library ("" when it cannot be found).
std::string helper_path();

}  // namespace vistrelweb
