// Update notices: timers, completions and the small windows.
#include "vistrel/notices/update_notices.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

#include "vistrel/base/palette.h"

namespace vistrel {

namespace nu = norrick_updates;

namespace {

constexpr int MARGIN_X = 22;  // inner margins of the small window, px
constexpr int MARGIN_Y = 18;
constexpr int WRAP = 440;       // heading and body wrap here, px
constexpr int BELOW_MAIN = 90;  // the window's top, px below the main window's top
constexpr int FALLBACK_XY = 200;

// Wall-clock time rather than a steady clock, because the number is stored by `record_check` and
// handed to `decide_auto` again in a later run of the program, where a steady clock's zero point
// could be another one.
double now_s() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// The local calendar day, against which `message_due` judges a message. The C library counts years
// from 1900 and months from 0, so a `tm_year` of 125 with a `tm_mon` of 0 becomes January 2025.
std::chrono::year_month_day today() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

}  // namespace

UpdateNotices::UpdateNotices(tk::Interp& ip, Say say, const nu::Api* api, Settings settings)
    : ip_(ip), say_(std::move(say)), api_(api), settings_(std::move(settings)) {}

UpdateNotices::~UpdateNotices() { shutdown(); }

// An empty string means "no error" throughout this class, so results can be passed in without a
// test before the call.
void UpdateNotices::report(const std::string& error) const {
  if (!error.empty()) std::fprintf(stderr, "  [updates] %s\n", error.c_str());
}

// ------------------------------------------------------------------ checks

void UpdateNotices::start_auto_check(int delay_ms) {
  try {
    // A nonzero `auto_job_` means the delay is already running; a second call then must not queue
    // a second check.
    if (api_ == nullptr || auto_job_ != 0) return;
    const auto decision = api_->decide_auto(settings_.url, settings_.state_dir, now_s());
    if (decision != nu::AutoDecision::Run) return;
    auto_job_ = ip_.after(std::max(0, delay_ms), [this] {
      // Cleared before the check starts, since the timer has fired: `shutdown` has nothing left to
      // cancel, and `busy` depends on `runs_` from here on.
      auto_job_ = 0;
      start(Mode::Auto);
    });
  } catch (const std::exception& e) {
    report(std::string("automatic check not started: ") + e.what());
  }
}

void UpdateNotices::check_now() {
  if (api_ == nullptr) {
    if (say_) say_("Update check not available: norrick_updates is not loaded", true);
    return;
  }
  if (say_) say_("Checking for updates…", false);
  // Neither `decide_auto` nor `runs_` is looked at, so a check by hand can run beside an automatic
  // one; each has its own entry and is answered according to its own mode.
  start(Mode::ByHand);
}

void UpdateNotices::start(Mode mode) {
  try {
    nu::FetchRequest r;
    r.url = settings_.url;
    r.app_name = settings_.app_name;
    r.version = settings_.version;
    r.limit_ms = settings_.fetch_limit_ms;
    r.ca_file = settings_.ca_file;
    // Called on the worker, so it captures only the shared box and never `this`. The worker can
    // then ring without touching members that belong to the main thread.
    r.on_ready = [box = ready_news().box()] { box->post(CheckReady{}); };
    runs_.push_back(Run{mode, api_->start_check(r)});
    // The timer runs beside the mailbox, so an outcome is still found within about POLL_MS if no
    // news comes through.
    keep_polling();
  } catch (const std::exception& e) {
    report(std::string("check not started: ") + e.what());
    // The user is waiting for a window, so a check that could not start is answered like one that
    // did not reach the server.
    if (mode == Mode::ByHand) by_hand_answer(std::nullopt);
  }
}

// The news carries no data; it only causes a `poll`, which fetches the outcome from the Check
// itself. News that arrives after the timer has already collected the outcome therefore does no
// harm.
Mailbox<UpdateNotices::CheckReady>& UpdateNotices::ready_news() {
  if (!ready_box_)
    ready_box_ = std::make_unique<Mailbox<CheckReady>>([this] {
      ready_box_->empty();
      poll();
    });
  return *ready_box_;
}

void UpdateNotices::keep_polling() {
  // Keeps at most one timer pending. `poll` calls this again at its end, so the timer renews
  // itself while a check or an opener runs and stops once both lists are empty.
  if (poll_job_ != 0 || (runs_.empty() && openers_.empty())) return;
  poll_job_ = ip_.after(nu::POLL_MS, [this] {
    poll_job_ = 0;
    poll();
  });
}

void UpdateNotices::poll() {
  // Finished checks are moved out of `runs_` before any of them is handled. Handling opens windows
  // and runs Tk code, and no iterator into `runs_` may be held while that happens.
  std::vector<std::pair<Mode, nu::Fetched>> done;
  for (auto it = runs_.begin(); it != runs_.end();) {
    if (auto f = it->check->take()) {
      done.emplace_back(it->mode, std::move(*f));
      it = runs_.erase(it);  // the worker has finished: joining is immediate
    } else {
      ++it;
    }
  }
  // Drops the openers that have exited; one still running gives no value and stays for the next
  // look.
  std::erase_if(openers_, [](tavlo_core::Child& c) { return c.poll().has_value(); });
  for (const auto& [mode, f] : done) {
    // A completion that fails must not stop the next one, nor reach Tk.
    try {
      finished(mode, f);
    } catch (const std::exception& e) {
      report(std::string("handling the answer: ") + e.what());
    }
  }
  keep_polling();
}

void UpdateNotices::shutdown() {
  ip_.after_cancel(auto_job_);
  ip_.after_cancel(poll_job_);
  auto_job_ = poll_job_ = 0;
  runs_.clear();  // each Check wakes its transfer and joins its worker
  // A copy, because destroying a window runs the `on_destroy` handler set in `show`, which erases
  // from `windows_` and would invalidate a loop over the member itself.
  const auto open = windows_;
  for (const auto& w : open)
    if (ip_.exists(w.path)) ip_.call("destroy", w.path);
  windows_.clear();
  openers_.clear();  // an opener still running is ended with its process group
}

// Openers do not count: a browser being started is not a check.
bool UpdateNotices::busy() const { return auto_job_ != 0 || !runs_.empty(); }

void UpdateNotices::finished(Mode mode, const nu::Fetched& f) {
  report(f.error);
  if (mode == Mode::ByHand) {
    by_hand_answer(f.answer);
  } else if (f.answer) {
    auto_answer(*f.answer);
  }
  // No answer to the automatic check: nothing shown, "last_check" not written, so
  // the next start tries again.
}

void UpdateNotices::auto_answer(const nu::Answer& a) {
  const auto state = api_->read_state(settings_.state_dir);  // before the write replaces a damaged file
  report(state.error);
  report(api_->record_check(settings_.state_dir, now_s()));
  const auto offered = api_->offered_version(a, api_->version_tuple(settings_.version), state.skip_version, true);
  // A due message waits until the update window is answered; all three buttons run the
  // continuation, and so do Escape and the title bar's close button. The answer is captured by
  // value because the one `poll` holds is gone by then.
  if (offered) {
    offer_update(a, *offered, [this, a] { show_due_message(a); });
  } else {
    show_due_message(a);
  }
}

// The status line said "Checking for updates…" when the check began; each outcome
// replaces it with its result, so it never stays behind.
void UpdateNotices::by_hand_answer(const std::optional<nu::Answer>& a) {
  // An answer without a version counts as no answer. It returns before `record_check`, so a failed
  // check by hand does not put off the next automatic one.
  if (!a || !a->version) {
    if (say_) say_("Could not reach the update server.", true);
    show(api_->unreachable_texts(settings_.version, settings_.shop_url), {{"OK", [] {}}});
    return;
  }
  report(api_->record_check(settings_.state_dir, now_s()));
  // A version skipped earlier is offered all the same: the user asked.
  if (const auto v = api_->offered_version(*a, api_->version_tuple(settings_.version), std::nullopt, false)) {
    if (say_) say_(settings_.app_name + " " + api_->version_text(*v) + " is available.", false);
    // Nothing follows the window here. A message in the same answer is neither shown nor marked as
    // seen, so it stays due for an automatic check.
    offer_update(*a, *v, [] {});
  } else {
    if (say_) say_("You are up to date.", false);
    show(api_->up_to_date_texts(settings_.app_name, settings_.version), {{"OK", [] {}}});
  }
}

// `then` runs after whichever button is pressed, once the window is gone. It does not run when
// `shutdown` destroys the window.
void UpdateNotices::offer_update(const nu::Answer& a, const nu::Version& v, std::function<void()> then) {
  const std::string target = api_->download_target(a, settings_.shop_url);
  show(api_->update_texts(settings_.app_name, settings_.version, v, a),
       {
           {"Download…",
            [this, target, then] {
              // Without a target the button just closes the window and goes on to `then`.
              if (!target.empty()) open_link(target);
              then();
            }},
           {"Skip This Version",
            [this, v, then] {
              // Only `auto_answer` passes the skipped version on to `offered_version`; a check by
              // hand still offers it.
              const std::string error = api_->record_skip(settings_.state_dir, v);
              report(error);
              if (!error.empty() && say_) say_("Could not remember to skip " + api_->version_text(v), true);
              then();
            }},
           {"Later", then},
       });
}

void UpdateNotices::show_due_message(const nu::Answer& a) {
  if (!a.message) return;
  // Read afresh instead of taken over from `auto_answer`: the update window may have been open in
  // between, and its skip button writes to the same state folder.
  const auto state = api_->read_state(settings_.state_dir);
  if (!api_->message_due(*a.message, state.seen_messages, api_->version_tuple(settings_.version), today())) return;
  // Marked as seen before it is shown, so it never comes twice; when that cannot be
  // saved it is not shown at all, or it would come at every start.
  const std::string error = api_->record_seen(settings_.state_dir, a.message->id);
  if (!error.empty()) {
    report(error + "; message '" + a.message->id + "' not shown");
    return;
  }
  const nu::Message m = *a.message;
  std::vector<Button> buttons;
  // With a link, its button comes first and so answers Return, while "Close" comes last and
  // answers Escape. Without one, "OK" answers both.
  if (!m.url.empty()) {
    buttons.push_back({m.url_label, [this, url = m.url] { open_link(url); }});
    buttons.push_back({"Close", [] {}});
  } else {
    buttons.push_back({"OK", [] {}});
  }
  show(api_->message_texts(settings_.app_name, m), std::move(buttons));
}

// ------------------------------------------------------------------ links

void UpdateNotices::open_link(const std::string& url) {
  // Links arrive from the network: anything but https could start a local file or program.
  if (api_ == nullptr || !api_->is_https(url) || settings_.opener.empty()) return;
  std::vector<std::string> argv = settings_.opener;
  argv.push_back(url);
  tavlo_core::Child::Options o;
  o.out = tavlo_core::Child::Output::Discard;
  o.err = tavlo_core::Child::Output::Discard;
  std::string error;
  if (auto child = tavlo_core::Child::start(argv, o, &error)) {
    openers_.push_back(std::move(*child));
    // The link is usually pressed long after the checks have ended, when no timer is pending;
    // without this call the opener would not be reaped.
    keep_polling();
  } else {
    report(error);
  }
}

// ------------------------------------------------------------------ the small window

void UpdateNotices::show(const nu::Texts& t, std::vector<Button> buttons) {
  // The key bindings below take `press.front()` and `press.back()`, which need at least one
  // button.
  if (buttons.empty()) return;
  tk::Widget top{&ip_, ip_.child_path(".", "notice")};
  ip_.call("toplevel", top.path, "-background", std::string(BG), "-padx", MARGIN_X, "-pady", MARGIN_Y, "-borderwidth",
           0, "-highlightthickness", 0);
  // Hidden while it is filled; `place` shows it once size and position are known, so it does not
  // appear first in one spot and then jump.
  ip_.call("wm", "withdraw", top.path);
  ip_.call("wm", "title", top.path, t.title);
  ip_.call("wm", "resizable", top.path, 0, 0);

  WindowView view;
  view.path = top.path;
  view.title = t.title;
  view.heading = tk::label(top, {.text = t.heading,
                                 .fg = std::string(TXT),
                                 .font = helvetica(15, true),
                                 .anchor = "w",
                                 .justify = "left",
                                 .wraplength = WRAP})
                     .path;
  ip_.call("pack", view.heading, "-side", "top", "-anchor", "w", "-pady", "0 8");
  view.body = tk::label(top, {.text = t.body,
                              .fg = std::string(TXT),
                              .font = helvetica(12),
                              .anchor = "w",
                              .justify = "left",
                              .wraplength = WRAP})
                  .path;
  ip_.call("pack", view.body, "-side", "top", "-anchor", "w", "-pady", "0 14");
  tk::Widget row = tk::plain_frame(top);
  row.pack("-side", "top", "-fill", "x");

  // Only the first press counts; the window closes before the action runs.
  auto pressed = std::make_shared<bool>(false);
  std::vector<std::function<void()>> press;
  for (auto& b : buttons) {
    // One flag is shared by all buttons, keys and the close button, so a double press runs one
    // action. The action is moved out of `buttons` here; the loop below may use only the texts.
    press.push_back([this, pressed, path = top.path, action = std::move(b.action)] {
      if (*pressed) return;
      *pressed = true;
      if (ip_.exists(path)) ip_.call("destroy", path);
      if (action) action();
    });
  }
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const bool first = i == 0;
    tk::Pill p = tk::pill_button(row, {.text = buttons[i].text,
                                       .command = press[i],
                                       .fill = std::string(first ? ACCENT : CARD),
                                       .hover = std::string(first ? ACCENT_H : CARD_HOV),
                                       .fg = std::string(TXT),
                                       .height = 30,
                                       .font = helvetica(12)});
    // Packing from the right puts "Download…" rightmost, "Skip This Version" to its left and
    // "Later" leftmost. Each button after the first brings the 8 px gap on its right side.
    p.pack("-side", "right", "-padx", first ? "0" : "0 8");  // the first given stands rightmost
    view.buttons.push_back(p);
  }
  ip_.bind(top.path, "<Return>", [f = press.front()](tk::Event&) { f(); });
  ip_.bind(top.path, "<KP_Enter>", [f = press.front()](tk::Event&) { f(); });
  ip_.bind(top.path, "<Escape>", [f = press.back()](tk::Event&) { f(); });
  // Closing from the title bar counts as the last button. Tk's default would only destroy the
  // window, and a message waiting in `then` would not come up.
  ip_.call("wm", "protocol", top.path, "WM_DELETE_WINDOW",
           ip_.command([f = press.back()](const std::vector<std::string>&) { f(); }, top.path));

  windows_.push_back(view);
  // Keeps `windows_` true however the window ends. The entry is found by path, since positions
  // shift when older windows close.
  ip_.on_destroy(top.path, [this, path = top.path] {
    std::erase_if(windows_, [&](const WindowView& w) { return w.path == path; });
  });
  place(top);
}

void UpdateNotices::place(const tk::Widget& top) {
  const std::string& main = settings_.main_window;
  const bool main_shown = ip_.exists(main) && ip_.call_int("winfo", "ismapped", main) != 0;
  // Kept above the main window; a withdrawn main window would take a transient along.
  if (main_shown) ip_.call("wm", "transient", top.path, main);
  // Lets Tk work out the layout first; the requested width read below is not settled before that.
  ip_.update_idletasks();
  long long x = FALLBACK_XY, y = FALLBACK_XY;
  if (main_shown) {
    // The requested width, because a window not yet mapped has no real width to ask for.
    const long long w = ip_.call_int("winfo", "reqwidth", top.path);
    // Centred over the main window: with its left edge at 100, a width of 1200 and a notice 480
    // wide, x is 100 + (1200 - 480) / 2 = 460.
    x = ip_.call_int("winfo", "rootx", main) + (ip_.call_int("winfo", "width", main) - w) / 2;
    y = ip_.call_int("winfo", "rooty", main) + BELOW_MAIN;
  }
  // Held at 0 or more, so a main window pushed partly off the left or top edge does not take the
  // notice with it.
  ip_.call("wm", "geometry", top.path, "+" + std::to_string(std::max(0LL, x)) + "+" + std::to_string(std::max(0LL, y)));
  ip_.call("wm", "deiconify", top.path);
  ip_.call("raise", top.path);
  ip_.call("focus", "-force", top.path);
}

std::vector<UpdateNotices::WindowView> UpdateNotices::windows_for_test() const { return windows_; }

}  // namespace vistrel
