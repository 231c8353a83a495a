// The tools page: reachability, its window, reading its wishes, the shop.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/addresses.h"
#include "core/process.h"
#include "core/text_util.h"
#include "web/channel.h"
#include "web/vistrelweb.h"

namespace vistrelweb {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

void diag(const std::string& text) { std::fprintf(stderr, "  [vistrelweb] %s\n", text.c_str()); }

// libcurl's global setup has to come before the first request and must not run twice at once;
// call_once makes a second thread wait until it is done.
void curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Throws the body away but reports it all as taken; any smaller number would make libcurl abort
// the transfer with a write error.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// One request; the status, or nothing with `*reason` filled.
std::optional<long> request(const std::string& url, bool head, double deadline, std::string* reason) {
  CURL* c = curl_easy_init();
  if (!c) {
    *reason = "cannot start a request";
    return std::nullopt;
  }
  // libcurl writes into this buffer during the transfer, so it has to outlive the handle. It
  // starts empty, which lets the code below tell whether a detailed text was given.
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOBODY, head ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Vistrel");
  // The deadline is in seconds: 2.5 becomes 2500 ms. It limits the whole transfer, redirects
  // included.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline * 1000));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(deadline * 1000));
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#endif
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  // An HTTP error such as 404 is still a completed transfer, so it is returned as a status; only a
  // failed transfer gives a reason instead.
  if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) {
    *reason = error[0] ? error : curl_easy_strerror(rc);
    return std::nullopt;
  }
  return status;
}

// Cuts an address down to the part that stays the same while query and fragment change:
// "p?x=1#top" becomes "p".
std::string without_request(const std::string& url) {
  std::string h = url;
  if (auto q = h.find('?'); q != std::string::npos) h.erase(q);
  if (auto f = h.find('#'); f != std::string::npos) h.erase(f);
  return h;
}

}  // namespace

std::string promo_url() { return vistrel_addresses::promo_url(); }

// Adds the marker once: "p" becomes "p?app=vistrel" and "p?x=1#top" becomes
// "p?x=1&app=vistrel#top". An address that already carries it, or an empty one, comes back
// unchanged, so a second call does no harm.
std::string with_id(const std::string& url) {
  if (url.empty() || url.find("app=vistrel") != std::string::npos) return url;
  // The marker belongs to the query, before any fragment.
  std::string basis = url, fragment;
  if (auto f = basis.find('#'); f != std::string::npos) {
    fragment = basis.substr(f);
    basis.erase(f);
  }
  return basis + (basis.find('?') != std::string::npos ? "&" : "?") + "app=vistrel" + fragment;
}

// ---- Promo ------------------------------------------------------------------------

struct Promo::Inside {
  // Null as long as no window is open; is_open() tests just this.
  std::unique_ptr<Channel> channel;
  // The caller's callback, run and emptied by close().
  std::function<void()> ende;
  std::string state;  // `_zustand`: the page variable's last answer
  std::string home;   // `_heimat`
  std::optional<Clock::time_point> shown_at;
  std::string last_message;          // `_letzte_meldung`
  bool loud = true;                  // `_laut`
  std::vector<std::string> mailbox;  // wishes from script messages, in order
  std::string title, address;
  bool visible = false;
  bool loaded = false;
  bool failed = false;
  std::string fault;
  bool removal_wanted = false;  // the page tried to leave its home address
  // 0 means that no question is pending.
  long state_question = 0;      // id of the running state question
  bool eval_reported = false;
};

// The home address is kept without its query, so that the page still counts as at home after
// with_id has added the marker.
Promo::Promo(std::string url, double deadline)
    : url_(std::move(url)), deadline_(deadline), in_(std::make_unique<Inside>()) {
  in_->home = without_request(url_);
}

Promo::~Promo() { close(); }

std::string Promo::home() const { return in_->home; }
std::string Promo::fault() const { return in_->fault; }
bool Promo::loaded() const { return in_->loaded; }
bool Promo::is_open() const { return in_->channel != nullptr; }

// Asks for the headers first and for the full page only if that fails, since some servers refuse
// the short form. Blocks the caller for up to two deadlines. The reason returned is that of the
// second try.
std::pair<bool, std::string> Promo::check() const {
  if (url_.empty()) return {false, "no address set"};
  curl_once();
  std::string reason;
  for (bool head : {true, false}) {
    std::string g;
    auto status = request(url_, head, deadline_, &g);
    if (status && *status >= 200 && *status <= 399) return {true, ""};
    reason = status ? "server said " + std::to_string(*status) : g;
  }
  return {false, reason.empty() ? "not reachable" : reason};
}

// Opens the window and returns without waiting for the page, so true means only that the load
// order was sent. The callback is stored after the steps that can fail: a failed show() neither
// keeps nor calls it.
bool Promo::show(std::function<void()> ende) {
  if (url_.empty()) return false;
  Channel::Options o;
  o.art = Channel::Art::Remote;
  o.home = in_->home;
  std::string error;
  in_->channel = Channel::start(o, &error);
  if (!in_->channel) {
    diag("tools page: " + error);
    return false;
  }
  diag("tools page: window.webkit.messageHandlers.vistrel is ready");
  if (!in_->channel->send(Json{{"op", "load"}, {"uri", with_id(url_)}})) {
    diag("tools page: cannot load " + url_);
    in_->channel.reset();
    return false;
  }
  in_->channel->send(Json{{"op", "center"}});
  in_->channel->send(Json{{"op", "present"}});
  in_->ende = std::move(ende);
  in_->shown_at = Clock::now();
  in_->visible = true;
  return true;
}

// Meant to be called again and again while the window is open. It first takes in the events that
// have arrived, then tests the conditions in a fixed order, and the first that fits decides: an
// empty string to carry on, "laden" for the shop, "ende" to finish.
std::string Promo::message() {
  Inside& s = *in_;
  if (!s.channel) return "ende";
  for (auto& e : s.channel->events()) {
    if (e.art == "message") {
      const std::string body = e.data.value("body", std::string());
      std::fprintf(stderr, "  SHOP: native message received (%s)\n", body.empty() ? "?" : body.c_str());
      if (body == "click")
        std::fprintf(stderr, "  SHOP: HTML click received\n");
      else if (body == "shop")
        s.mailbox.push_back("laden");
      else if (body == "ende")
        s.mailbox.push_back("ende");
    } else if (e.art == "title") {
      s.title = e.data.value("text", std::string());
    } else if (e.art == "uri") {
      s.address = e.data.value("text", std::string());
    } else if (e.art == "load-finished") {
      // A finish reported after a failure does not turn the failure into a success.
      if (!s.failed) s.loaded = true;
    } else if (e.art == "load-failed") {
      s.failed = true;
      s.loaded = false;
      s.fault = e.data.value("error", std::string("?"));
      diag("tools page not loaded: " + s.fault);
    } else if (e.art == "blocked") {
      // Leaving the home address is a wish for the shop; a new window is dropped.
      const bool weg = e.data.value("why", std::string()) == "navigation";
      diag(std::string("tools page ") + (weg ? "wanted to leave for " : "opened no window for ") +
           e.data.value("uri", std::string("?")));
      if (weg) s.removal_wanted = true;
    } else if (e.art == "closed") {
      s.visible = false;
    } else if (e.art == "crashed" || e.art == "stoerung") {
      // The two kinds of event carry their text under different keys, so "error" is tried first,
      // then "reason".
      s.fault = e.data.value("error", e.data.value("reason", std::string("?")));
      diag("tools page helper: " + s.fault);
      s.visible = false;
      s.failed = true;
    }
  }
  // 2. Not visible: still coming up within 2 s, else closed by the user.
  if (!s.visible || !s.channel->alive()) {
    // A window reported closed 1.5 s after show() still gives an empty answer, and "ende" once 2 s
    // have passed. A dead helper gives "ende" at once.
    if (s.channel->alive() && s.shown_at && Clock::now() - *s.shown_at < milliseconds(2000)) return "";
    return "ende";
  }
  if (s.failed) return "ende";
  // 3. The page variable, answered on a later poll.
  if (s.state_question) {
    // At most one question is under way, and its answer is fetched without waiting, so a poll does
    // not block on the page. The state used further down may therefore be from an earlier poll.
    if (auto a = s.channel->answer(s.state_question)) {
      s.state_question = 0;
      // A failed question or a result that is not text counts as no state.
      const Json& r = (*a)["result"];
      s.state = r.is_string() ? r.get<std::string>() : std::string();
    }
  }
  if (!s.state_question) {
    s.state_question = s.channel->send(
        Json{{"op", "eval"}, {"want", true}, {"script", "window.__vistrelApp = true; window.__vistrelZustand || ''"}},
        true);
    // A send that fails returns 0 and is tried again at the next poll, but logged only once.
    if (!s.state_question && !s.eval_reported) {
      s.eval_reported = true;
      diag("tools page: cannot ask the page");
    }
  }
  // 4. The mailbox.
  if (!s.mailbox.empty()) {
    std::string list;
    for (const auto& w : s.mailbox) list += (list.empty() ? "" : ", ") + w;
    diag("tools page mailbox: " + list);
    // The shop wish outranks the end: with "ende" and "laden" both waiting, the answer is "laden",
    // whatever their order, and the box is emptied.
    const bool load = std::find(s.mailbox.begin(), s.mailbox.end(), "laden") != s.mailbox.end();
    const bool ende = std::find(s.mailbox.begin(), s.mailbox.end(), "ende") != s.mailbox.end();
    s.mailbox.clear();
    if (load) return "laden";
    if (ende) return "ende";
  }
  // 5. Leaving the home address is the shop wish.
  if (s.removal_wanted) {
    // Cleared so that one attempt to leave gives one wish.
    s.removal_wanted = false;
    return "laden";
  }
  // A prefix test: a query or fragment after the home address still counts as being at home.
  if (!s.address.empty() && s.address.rfind(s.home, 0) != 0) {
    diag("tools page went to " + s.address);
    return "laden";
  }
  // 6./7. State and title.
  const std::string reported = s.state.empty() ? s.title : s.state;
  // Logged only when it changes, since this point is reached at each quiet poll.
  if (s.loud && reported != s.last_message) {
    diag("tools page: " + reported);
    s.last_message = reported;
  }
  // State and title are two independent ways for the page to report, and either is enough. Here
  // the end is tested before the shop, the reverse of the mailbox.
  if (s.state == "ende" || s.title == "VISTREL-PROMO-ENDE") return "ende";
  if (s.state == "laden" || s.title == "VISTREL-PROMO-SHOP") return "laden";
  return "";
}

// Writes a snapshot of the page to the log. Unlike message() it waits for its answer, for up to 1
// s.
void Promo::report() {
  if (!in_->channel) {
    diag("tools page report: no window");
    return;
  }
  auto a = in_->channel->request(
      Json{{"op", "eval"},
           {"want", true},
           {"script",
            "(typeof window.__vistrelZustand) + ' | Blaetter=' + document.querySelectorAll('.blatt').length + "
            "' | Knopf=' + (document.getElementById('laden') ? 'da' : 'FEHLT')"}},
      milliseconds(1000));
  std::string answer =
      a ? (a->value("ok", false) ? a->value("result", std::string()) : a->value("error", std::string()))
        : std::string("no answer");
  diag("tools page report: address " + (in_->address.empty() ? std::string("none") : in_->address) + ", title '" +
       in_->title + "', " + answer);
}

// Calls message() for its side effect, so that address and failure are up to date before they are
// tested. No address reported yet counts as empty.
bool Promo::left_empty() {
  message();
  return in_->address.empty() || in_->failed;
}

// May be called more than once, and the destructor calls it too. The helper is gone before the
// callback runs, so the callback sees is_open() as false.
void Promo::close() {
  if (in_->channel) {
    in_->channel->end();
    in_->channel.reset();
  }
  // The member is emptied before the call, so a callback that itself calls close() is not run
  // twice. Its exceptions are swallowed, because one leaving the destructor would end the program.
  if (auto ende = std::exchange(in_->ende, nullptr)) {
    try {
      ende();
    } catch (...) {
    }
  }
}

// ---- the shop ----------------------------------------------------------------------

std::pair<bool, std::string> open_shop(const std::string& url, const std::string& opener) {
  std::fprintf(stderr, "  SHOP: opening %s\n", url.c_str());
  // Tested before the opener is started, and case-sensitive: only an address beginning with
  // exactly this text is passed on.
  if (url.rfind("https://", 0) != 0) {
    diag("shop address refused: not an https:// address");
    return {false, "Cannot open the shop: not an https:// address"};
  }
  tavlo_core::RunOptions o;
  o.limit = milliseconds(10000);
  auto r = tavlo_core::run({opener, url}, o);
  if (!r.started) {
    diag("shop: " + r.error);
    return {false, "Cannot open the shop: " + r.error};
  }
  if (r.ok()) {
    diag("shop opened");
    return {true, "Opening the shop in your browser \xE2\x80\xA6"};
  }
  // The opener's error text is preferred, its normal output is second choice, and a time-out
  // replaces both. With none of them, the log gets the exit code and the user a general sentence.
  std::string reason(tavlo_core::trim(r.err.empty() ? r.out : r.err));
  if (r.timed_out) reason = "no answer within 10 s";
  diag("shop: " + (reason.empty() ? std::string("exit ") + std::to_string(r.exit_code) : reason));
  return {false, reason.empty() ? "Cannot open the shop." : "Cannot open the shop: " + reason};
}

}  // namespace vistrelweb
