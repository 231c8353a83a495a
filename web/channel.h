// The host's end of one vistrel-webview helper: starts it, sends requests, collects
// replies and events, and notices when the helper crashed or hangs.
//
// Threads: a reader thread owned by the channel drains the helper's output (the
// channel and its standard error) all the time, so the helper never blocks on a
// full pipe; everything else is called from one thread (the main thread). Start
// the channel from a thread that lives as long as the helper should: the helper
// dies with the thread that started it (PR_SET_PDEATHSIG).
//
// Time-outs: every request has one. `anfrage` blocks at most its time-out;
// `senden` does not block and its reply is checked later by `ereignisse` and by
// every following call. A missing reply, a closed pipe or a full input pipe make
// the channel broken: the helper is terminated and one `Stoerung` is queued.
//
// Errors: nothing throws; failures are answers and the `stoerung()` text.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vistrelweb {

using Json = nlohmann::json;

class Kanal {
 public:
  enum class Art { Player, Remote };
  struct Optionen {
    Art art = Art::Player;
    std::string heimat;                                 // Remote: navigation stays below this address
    std::string helfer;                                 // helper program; empty: beside this module
    std::chrono::milliseconds start_frist{15000};       // until the helper says "ready"
    std::chrono::milliseconds frist{5000};              // for every reply
  };
  struct Ereignis {
    std::string art;   // "title", "uri", "message", "load-finished", "load-failed", "blocked",
                       // "closed", "crashed" (web process), or "stoerung" (the helper itself)
    Json daten;
  };

  // Starts the helper and waits for its "ready". Nothing (and `*fehler`) when it
  // cannot start or does not answer in time.
  static std::unique_ptr<Kanal> starten(const Optionen& o, std::string* fehler);
  ~Kanal();
  Kanal(const Kanal&) = delete;
  Kanal& operator=(const Kanal&) = delete;

  // Sends a request and waits for its reply (at most `frist`, else the channel's).
  // Nothing when the channel is or becomes broken.
  std::optional<Json> anfrage(Json request, std::optional<std::chrono::milliseconds> frist = std::nullopt);
  // Sends a request without waiting; its reply is awaited in the background and,
  // with `behalten`, kept for `antwort`. Answers the request's id (0: not sent).
  long senden(Json request, bool behalten = false);
  // The reply to a kept request once it has arrived (taken out), else nothing.
  std::optional<Json> antwort(long id);
  // Events that arrived since the last call, in order; a broken channel adds one
  // event "stoerung" (exactly once per channel).
  std::vector<Ereignis> ereignisse();

  bool lebt() const;
  // Why the channel broke ("" while it works).
  std::string stoerung() const;
  pid_t pid() const;
  unsigned long xid() const { return xid_; }

  // Asks the helper to close (short wait), then ends it. Safe to call twice.
  void beenden();

 private:
  struct Innen;
  explicit Kanal(std::unique_ptr<Innen> innen);
  void brechen(const std::string& grund);
  void fristen_pruefen();
  std::unique_ptr<Innen> in_;
  unsigned long xid_ = 0;
};

// The helper program beside this module's library ("" when it cannot be found).
std::string helfer_pfad();

}  // namespace vistrelweb
