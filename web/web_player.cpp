// The web-format player's host side: page, helper, script calls, docking.
#include <cmath>
#include <cstdio>
#include <thread>

#include "core/fs_util.h"
#include "core/text_util.h"
#include "web/channel.h"
#include "web/vistrelweb.h"

namespace vistrelweb {

using std::chrono::milliseconds;

namespace {

void diag(const std::string& text) { std::fprintf(stderr, "  [vistrelweb] %s\n", text.c_str()); }

// Writes three decimals, so 0.5 becomes "0.500" in the script text. Both callers clamp first,
// which keeps the result well inside the 32 bytes.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Two lifetimes are kept apart here. The helper behind channel_ starts on demand and can outlast
// several films, while open_, page_ and source_ belong to the film being shown. Commands go
// through channel_; its events come back through gather() into pending_, which poll() hands out.
class WebPlayerImpl final : public WebPlayer {
 public:
  // A rate of zero, below zero or NaN fails the test and becomes 25.
  WebPlayerImpl(Colours colours, double fps, std::string clipboard)
      : colours_(std::move(colours)),
        fps_(fps > 0 ? fps : 25.0),
        clipboard_(clipboard.empty() ? clipboard_standard() : clipboard) {}
  ~WebPlayerImpl() override { end(); }

  // Writes a page for the source, makes sure a helper runs, loads the page and waits for it.
  // Opening again while a film is open reuses the same window.
  bool open(const std::string& path, std::optional<double> fps, const std::string& title, bool repack,
            bool docked) override {
    // An accepted rate replaces the stored one, so later calls without a rate use it too.
    if (fps && *fps > 0 && std::isfinite(*fps)) fps_ = *fps;
    const std::string abs = tavlo_core::absolute_path(path);
    std::string source = repack ? repack_file(abs, clipboard_) : abs;
    if (source != abs) diag("Repacked for WebKit: " + tavlo_core::base_name(source));
    std::string error;
    const std::string page = write_page(clipboard_, colours_, source, fps_, &error);
    if (page.empty()) {
      diag(error);
      return false;
    }
    if (!prepare()) return false;
    // The start frame is sent only when no film is open, so changing films does not move or resize
    // the window.
    if (!open_) channel_->send(Json{{"op", "frame"}, {"x", 160}, {"y", 160}, {"w", 900}, {"h", 620}});
    open_ = true;
    // Clearing this lets open() return true again after the user had closed the window.
    by_user_to_ = false;
    placed_ = false;
    page_ = page;
    source_ = source;
    channel_->send(Json{{"op", "title"}, {"text", title}});
    channel_->send(Json{{"op", "above"}, {"on", !docked}});
    const std::string page_url = source_url(page);
    if (!channel_->send(Json{{"op", "load"}, {"uri", page_url}})) return false;
    // Until the new page stands, script calls would still reach the previous one.
    const auto until = std::chrono::steady_clock::now() + milliseconds(5000);
    bool loaded = false;
    while (!loaded && channel_->alive() && std::chrono::steady_clock::now() < until) {
      for (auto& e : channel_->events()) {
        // The address is compared because another page's finish can arrive first, such as the
        // about:blank that close() requests.
        if (e.art == "load-finished" && e.data.value("uri", std::string()) == page_url) loaded = true;
        // Events read while waiting are kept for gather(), otherwise a close or crash during
        // loading would be lost.
        stock_.push_back(std::move(e));
      }
      if (!loaded) std::this_thread::sleep_for(milliseconds(10));
    }
    // A timeout is only logged. The window is still presented, and the result then depends on the
    // state request below.
    if (!loaded) diag("the page did not finish loading within 5 s");
    if (!docked) channel_->send(Json{{"op", "center"}});
    channel_->send(Json{{"op", "present"}});
    auto st = channel_->request(Json{{"op", "state"}});
    if (!st) return false;
    diag("web window: visible=" + std::string(st->value("visible", false) ? "yes" : "no") + " at " +
         std::to_string(st->value("x", 0)) + "," + std::to_string(st->value("y", 0)) + " size " +
         std::to_string(st->value("w", 0)) + "x" + std::to_string(st->value("h", 0)) +
         (docked ? " level normal" : " level above"));
    return true;
  }

  // A live helper is reused. A dead one is dropped before a new one starts, and on failure
  // channel_ stays empty.
  bool prepare() override {
    if (channel_ && channel_->alive()) return true;
    channel_.reset();
    Channel::Options o;
    o.art = Channel::Art::Player;
    std::string error;
    channel_ = Channel::start(o, &error);
    if (!channel_) {
      diag("WebKit not available: " + tavlo_core::py_repr(error));
      return false;
    }
    return true;
  }

  bool toggle_play() override { return js("spielen();"); }
  bool step(int n) override { return js("schritt(" + std::to_string(n) + ");"); }
  bool shuttle(bool forward) override { return js(forward ? "schnell(true);" : "schnell(false);"); }
  bool set_volume(double value) override {
    // std::clamp would pass NaN through, and the script would then contain no valid number. Other
    // values are limited, so 1.7 is sent as 1.000.
    if (std::isnan(value)) return false;
    return js("v.volume = " + number(std::clamp(value, 0.0, 1.0)) + ";");
  }
  bool play() override { return js("v.play();"); }
  bool pause() override { return js("v.pause();"); }
  bool set_rate(double value) override {
    if (std::isnan(value)) return false;
    // Playback runs afterwards even if the film was paused before. A rate of 9 is sent as 4.000.
    return js("v.pause(); v.playbackRate = " + number(std::clamp(value, 0.25, 4.0)) + "; v.play();");
  }
  bool show_controls(bool on) override {
    return js(std::string("document.getElementById('schiene').style.display = '") + (on ? "flex" : "none") + "';");
  }

  bool attach_to_host(const std::string& host_title) override {
    if (!open()) return false;
    auto a = channel_->request(Json{{"op", "dock"}, {"title", host_title}});
    return a && a->value("ok", false);
  }
  bool attach_to_window(unsigned long host_xid) override {
    if (!open()) return false;
    auto a = channel_->request(Json{{"op", "dock"}, {"xid", host_xid}});
    return a && a->value("ok", false);
  }
  void detach_from_host() override {
    if (open()) channel_->send(Json{{"op", "undock"}});
  }
  void to_front() override {
    if (open()) channel_->send(Json{{"op", "present"}});
  }
  // Succeeds once per opened film: after that placed_ blocks it until open or close clears the
  // flag. A failed send leaves the flag unset, so the caller can try again.
  bool take_space(int x, int y, int width, int height) override {
    if (placed_ || !open()) return false;
    placed_ = set_frame_rect(x, y, width, height);
    return placed_;
  }
  bool set_frame_rect(int x, int y, int width, int height) override {
    if (!open()) return false;
    // The size has a floor of 120 by 80, so a width of 50 is sent as 120.
    return channel_->send(Json{
               {"op", "frame"}, {"x", x}, {"y", y}, {"w", std::max(120, width)}, {"h", std::max(80, height)}}) != 0;
  }

  bool is_open() override {
    // Waiting events are handled first, so a window just closed by the user already counts as
    // closed. They stay queued for poll().
    gather();
    return open();
  }

  void close() override {
    // by_user_to_ is not tested, so the clean-up also runs after the user closed the window.
    if (channel_ && channel_->alive() && open_) {
      // The media stops and is released; the window goes; the helper stays for
      // the next open, so its start is paid once per run.
      channel_->send(
          Json{{"op", "eval"}, {"script", "try { v.pause(); v.removeAttribute('src'); v.load(); } catch (e) {}"}});
      channel_->send(Json{{"op", "undock"}});
      channel_->send(Json{{"op", "hide"}});
      channel_->send(Json{{"op", "load"}, {"uri", "about:blank"}});
    }
    open_ = false;
    page_.clear();
    source_.clear();
    placed_ = false;
    by_user_to_ = false;
  }

  void end() override {
    // Must come first, since its commands need a channel that is still alive.
    close();
    if (channel_) channel_->end();
    channel_.reset();
  }

  std::vector<WebEvent> poll() override {
    gather();
    std::vector<WebEvent> out;
    // The swap empties pending_, so each event is delivered once.
    out.swap(pending_);
    return out;
  }

  std::optional<std::string> evaluate(const std::string& script, milliseconds deadline) override {
    if (!open()) return std::nullopt;
    auto a = channel_->request(Json{{"op", "eval"}, {"want", true}, {"script", script}}, deadline);
    if (!a || !a->value("ok", false)) return std::nullopt;
    const Json& r = (*a)["result"];
    // A string result comes back without quotes; anything else as JSON text, for example 3 as "3".
    return r.is_string() ? r.get<std::string>() : r.dump();
  }

  unsigned long window_xid() const override { return channel_ ? channel_->xid() : 0; }
  std::string page() const override { return page_; }
  std::string source() const override { return source_; }

 private:
  // The private test behind the commands, told apart from the public open by its empty parameter
  // list.
  bool open() const { return open_ && channel_ && channel_->alive() && !by_user_to_; }

  // `_js`: evaluates without waiting; a script that raises is reported by the channel.
  bool js(const std::string& script) {
    // True means the script was sent, not that it ran without error.
    if (!open()) return false;
    return channel_->send(Json{{"op", "eval"}, {"script", script}}) != 0;
  }

  void gather() {
    if (!channel_) return;
    std::vector<Channel::Event> fresh;
    fresh.swap(stock_);
    // Stored events go ahead of new ones to keep their order of arrival.
    for (auto& e : channel_->events()) fresh.push_back(std::move(e));
    for (auto& e : fresh) {
      if (e.art == "closed") {
        // Repeated close events are reported once until the next open.
        if (!by_user_to_) pending_.push_back({WebEvent::Art::Closed, "web player closed"});
        // A hidden window must not keep playing.
        channel_->send(Json{{"op", "load"}, {"uri", "about:blank"}});
        by_user_to_ = true;
      } else if (e.art == "crashed") {
        pending_.push_back({WebEvent::Art::Fault, "The web player's page crashed and was closed."});
        diag("web process ended: " + e.data.value("reason", std::string("?")));
        // channel_ is ended but not reset here, because later events in this loop may still use
        // it.
        channel_->end();
        open_ = false;
      } else if (e.art == "stoerung") {
        pending_.push_back({WebEvent::Art::Fault, "The web player stopped responding and was closed (" +
                                                      e.data.value("error", std::string("?")) + ")."});
      } else if (e.art == "load-failed") {
        diag("page not loaded: " + e.data.value("error", std::string("?")));
      } else if (e.art == "blocked") {
        diag("blocked: " + e.data.value("uri", std::string("?")));
      }
    }
    // Catches a helper that died without any event as well. The next prepare() then starts a fresh
    // one.
    if (channel_ && !channel_->alive()) {
      channel_->end();
      channel_.reset();
      open_ = false;
      page_.clear();
      placed_ = false;
    }
  }

  Colours colours_;
  double fps_;
  std::string clipboard_;
  std::unique_ptr<Channel> channel_;
  std::string page_, source_;
  bool open_ = false;  // between open and close
  bool placed_ = false;
  bool by_user_to_ = false;
  std::vector<WebEvent> pending_;
  std::vector<Channel::Event> stock_;  // events read by `open`, handled by the next poll
};

}  // namespace

// No helper is started yet; that waits for prepare() or open.
std::unique_ptr<WebPlayer> make_web_player(const Colours& colours, double fps, const std::string& clipboard) {
  return std::make_unique<WebPlayerImpl>(colours, fps, clipboard);
}

}  // namespace vistrelweb
