// The tools page from the question to the close, ticked by the host.
#include <cstdio>
#include <mutex>
#include <thread>

#include "web/vistrelweb.h"

namespace vistrelweb {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Carries the tools page through the stands Idle, Check and Open, answering host calls with steps
// for the host to carry out in list order. A request that passes its refusals starts a
// reachability check on a detached worker; a later tick picks up the answer and either opens the
// page or falls back to Idle. Further ticks poll the open page until it reports an end, stays
// empty or runs out of time. The worker hands its result over through a mutex-guarded answer, so
// the stand and the page are touched only by the thread that calls the flow.
void diag(const std::string& text) { std::fprintf(stderr, "  [vistrelweb] %s\n", text.c_str()); }

// The reachability answer, handed from the worker to the main thread.
struct Answer {
  std::mutex mutex;
  bool da = false;                      // guarded by mutex
  std::pair<bool, std::string> result;  // guarded by mutex
};

constexpr milliseconds FIRST_QUESTION{400}, NEXT_QUESTION{250}, REPORT{2000}, IDLE{6000}, END{60000};

}  // namespace

// Between host calls, `answer` is set only in Check and `promo` only in Open.
struct PromoFlow::Inside {
  enum class Stand { Idle, Check, Open };
  Settings e;
  Stand stand = Stand::Idle;
  bool forced_request = false;
  std::shared_ptr<Answer> answer;
  std::unique_ptr<Promo> promo;
  Clock::time_point shown;
  Clock::time_point next_question;
  bool report_made = false, checked_empty = false, seen = false;

  // The common way out of Open. It destroys `promo`, so a caller must return at once, and it adds
  // Show last, behind any Seen or Shop step already in the list.
  void zu(std::vector<PromoStep>& out, const char* why) {
    diag(std::string("closing the tools page (") + why + ")");
    if (promo) promo->close();
    promo.reset();
    stand = Stand::Idle;
    out.push_back({PromoStep::Art::Show, ""});
  }

  void start(std::vector<PromoStep>& out, const std::pair<bool, std::string>& r) {
    // Read and cleared together, so the flag counts for this one answer. Only a forced request
    // gets warnings; a failed start-up check just reveals the main window.
    const bool forced = std::exchange(forced_request, false);
    if (!r.first) {
      diag("tools page not reachable: " + r.second);
      if (forced)
        out.push_back({PromoStep::Art::Warn,
                       "The tools page is not reachable" + (r.second.empty() ? std::string(".") : ": " + r.second)});
      out.push_back({PromoStep::Art::Show, ""});
      stand = Stand::Idle;
      return;
    }
    promo = std::make_unique<Promo>(e.url, e.deadline);
    if (!promo->show()) {
      if (forced) out.push_back({PromoStep::Art::Warn, "Cannot open the tools page \xE2\x80\x94 see terminal."});
      promo.reset();
      out.push_back({PromoStep::Art::Show, ""});
      stand = Stand::Idle;
      return;
    }
    stand = Stand::Open;
    shown = Clock::now();
    next_question = shown + FIRST_QUESTION;
    report_made = checked_empty = seen = false;
  }

  void tick_open(std::vector<PromoStep>& out) {
    const auto now = Clock::now();
    if (now >= next_question) {
      // One message is fetched per poll and compared below, so both endings are judged on the same
      // answer.
      const std::string m = promo->message();
      // Seen once the page really loaded; a page that never came stores nothing,
      // so the next start tries again.
      if (!seen && promo->loaded()) {
        seen = true;
        // Pushed before the message is acted on: a page that is loaded and already says "laden" at
        // this poll yields Seen, Shop, Show.
        out.push_back({PromoStep::Art::Seen, e.app_version});
      }
      if (m == "laden") {
        out.push_back({PromoStep::Art::Shop, ""});
        return zu(out, "shop");
      }
      if (m == "ende") return zu(out, "done");
      // Counted from this tick, not from the planned time, so late ticks never cause a burst of
      // polls: a poll at 430 ms puts the next one at 680 ms.
      next_question = now + NEXT_QUESTION;
    }
    if (!report_made && now - shown >= REPORT) {
      report_made = true;
      promo->report();
    }
    if (!checked_empty && now - shown >= IDLE) {
      checked_empty = true;
      if (promo->left_empty()) return zu(out, "it stayed empty");
    }
    // The limit runs from `shown` and is not extended by anything the page does.
    if (now - shown >= END) return zu(out, "time is up");
  }
};

PromoFlow::PromoFlow(Settings e) : in_(std::make_unique<Inside>()) { in_->e = std::move(e); }

PromoFlow::~PromoFlow() {
  if (in_->promo) in_->promo->close();
}

// A forced request skips two refusals, the start-up switch and the version already seen. The
// missing module and the empty address stop both kinds.
std::vector<PromoStep> PromoFlow::requests(bool forced_request, const std::string& promo_seen) {
  std::vector<PromoStep> out;
  auto decline = [&](const char* warning) {
    if (forced_request && warning) out.push_back({PromoStep::Art::Warn, warning});
    out.push_back({PromoStep::Art::Show, ""});
    return out;
  };
  if (!forced_request && !in_->e.at_start) {
    diag("tools page at start-up is switched off");
    return decline(nullptr);
  }
  if (!in_->e.module_loaded)
    return decline("Web module not loaded \xE2\x80\x94 see the start-up lines in the terminal.");
  if (in_->e.url.empty()) return decline("No tools page address set.");
  if (!forced_request && promo_seen == in_->e.app_version) {
    diag("tools page already shown for " + in_->e.app_version);
    return decline(nullptr);
  }
  if (in_->stand != Inside::Stand::Idle) {
    if (forced_request) out.push_back({PromoStep::Art::Say, "The tools page is already open."});
    return out;
  }
  diag("tools page: asking " + in_->e.url);
  if (forced_request) out.push_back({PromoStep::Art::Say, "Looking for the tools page \xE2\x80\xA6"});
  in_->forced_request = forced_request;
  in_->stand = Inside::Stand::Check;
  auto answer = std::make_shared<Answer>();
  in_->answer = answer;
  // Detached on purpose: the question ends by its own time-outs, and the host
  // never waits for it (not even at shutdown). It shares only `answer`.
  std::thread([answer, url = in_->e.url, deadline = in_->e.deadline, on_answer = in_->e.on_answer] {
    // The worker uses only its captured copies, never `this`, because the flow may be destroyed
    // while the check still runs.
    std::pair<bool, std::string> r;
    // An exception leaving a thread function would end the whole process, so it becomes an
    // unreachable answer carrying its text.
    try {
      r = Promo(url, deadline).check();
    } catch (const std::exception& ex) {
      r = {false, ex.what()};
    }
    {
      std::lock_guard lock(answer->mutex);
      answer->result = r;
      answer->da = true;
    }
    // Called after the lock is released, so a tick set off by the callback can take the mutex and
    // find `da` already true.
    if (on_answer) {
      try {
        on_answer();
      } catch (...) {
        // Not told: the host finds the answer at its next tick.
      }
    }
  }).detach();
  return out;
}

std::vector<PromoStep> PromoFlow::tick() {
  std::vector<PromoStep> out;
  if (in_->stand == Inside::Stand::Check) {
    std::pair<bool, std::string> r;
    {
      // The inner block releases the lock before `answer.reset()`. The worker may have dropped its
      // share by then, and the reset would destroy a mutex still held.
      std::lock_guard lock(in_->answer->mutex);
      if (!in_->answer->da) return out;
      r = in_->answer->result;
    }
    in_->answer.reset();
    in_->start(out, r);
  } else if (in_->stand == Inside::Stand::Open) {
    in_->tick_open(out);
  }
  return out;
}

std::vector<PromoStep> PromoFlow::end() {
  std::vector<PromoStep> out;
  if (in_->stand == Inside::Stand::Open)
    in_->zu(out, "asked");
  else if (in_->stand == Inside::Stand::Check) {
    // The worker keeps its own share and may still write to it unseen. The next request makes a
    // new Answer, so a late result cannot be mistaken for the new one.
    in_->answer.reset();
    in_->stand = Inside::Stand::Idle;
  }
  return out;
}

bool PromoFlow::open() const { return in_->stand == Inside::Stand::Open; }
bool PromoFlow::running() const { return in_->stand != Inside::Stand::Idle; }
Promo* PromoFlow::promo() { return in_->promo.get(); }

std::unique_ptr<PromoFlow> make_promo_flow(const PromoFlow::Settings& e) { return std::make_unique<PromoFlow>(e); }

}  // namespace vistrelweb
