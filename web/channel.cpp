/*
 * Launches the web view helper as a child process and talks to it in lines of JSON over pipes. A
 * reader thread sorts the helper's output into replies by id and a queue of events, both under one
 * mutex. The calling thread writes requests and picks those results up; its own bookkeeping of
 * awaited ids, kept replies and the fault text takes no lock. Nothing watches deadlines in the
 * background: overdue replies are noticed when the next call runs check_deadlines. Once a fault is
 * set, no further request is sent.
 */
#include "web/channel.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "core/process.h"

namespace vistrelweb {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void diag(const std::string& text) { std::fprintf(stderr, "  [vistrelweb] %s\n", text.c_str()); }

// Lines of the helper's standard error worth passing on: its own, and GLib's
// critical messages. The media stack's chatter about missing sound cards is not.
bool pass_on(const std::string& line) {
  return line.find("[vistrel-webview]") != std::string::npos || line.find("CRITICAL") != std::string::npos ||
         line.find("ERROR **") != std::string::npos;
}

}  // namespace

// dladdr looks up which loaded module contains this very function, so the path follows the library
// or program this code is linked into, not the working directory. Empty when the lookup fails or
// the file is not executable.
std::string helper_path() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&helper_path), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  auto p = std::filesystem::absolute(info.dli_fname, ec).parent_path() / "vistrel-webview";
  return ::access(p.c_str(), X_OK) == 0 ? p.string() : std::string();
}

// State shared by the calling thread and the reader. Call stop_reader before destroying it: the
// reader sleeps in poll without a time-out, so the stop request made by the jthread destructor
// would not wake it and the join would hang.
struct Channel::Inside {
  tavlo_core::Child child;
  milliseconds deadline{5000};
  int wake[2] = {-1, -1};
  std::jthread reader;

  // Shared with the reader thread; guarded by `mutex`.
  std::mutex mutex;
  std::condition_variable cv;
  // Replies by request id, parked here by the reader until request or check_deadlines takes them
  // out.
  std::map<long, Json> answers;
  std::deque<Event> entrance;
  bool output_to = false;  // the helper closed its channel (ended or crashed)
  bool ready = false;
  unsigned long xid = 0;

  // Main thread only.
  long next_id = 1;
  std::map<long, Clock::time_point> open;  // replies awaited for `send`
  std::map<long, bool> keep;               // ids of `open` whose reply is kept
  std::map<long, Json> done;               // kept replies not yet taken
  // Empty while the channel works; break_off sets it once and the first reason stays.
  std::string fault;
  bool reported = false;
  bool ended = false;

  explicit Inside(tavlo_core::Child c) : child(std::move(c)) {}

  // Body of the reader thread. It runs until a byte arrives on the wake pipe, poll fails, or both
  // output streams have ended.
  void read(std::stop_token stop) {
    std::string out_buf, err_buf;
    const int out = child.stdout_fd(), err = child.stderr_fd();
    bool out_open = true, err_open = err >= 0;
    char buf[16384];
    while (!stop.stop_requested() && (out_open || err_open)) {
      // poll skips entries with a negative descriptor, so a stream that has ended no longer wakes
      // the loop while the other is still drained.
      pollfd fds[3] = {{wake[0], POLLIN, 0}, {out_open ? out : -1, POLLIN, 0}, {err_open ? err : -1, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents) break;
      if (fds[1].revents) {
        ssize_t n = ::read(out, buf, sizeof buf);
        if (n > 0) {
          out_buf.append(buf, static_cast<std::size_t>(n));
          rows(out_buf);
        } else if (n == 0 || errno != EINTR) {
          out_open = false;
          // Set under the mutex and announced, so a caller waiting in start or request returns at
          // once instead of sitting out its time-out.
          std::lock_guard lock(mutex);
          output_to = true;
          cv.notify_all();
        }
      }
      if (fds[2].revents) {
        ssize_t n = ::read(err, buf, sizeof buf);
        if (n > 0) {
          err_buf.append(buf, static_cast<std::size_t>(n));
          std::size_t nl;
          while ((nl = err_buf.find('\n')) != std::string::npos) {
            std::string line = err_buf.substr(0, nl);
            err_buf.erase(0, nl + 1);
            if (pass_on(line)) std::fprintf(stderr, "%s\n", line.c_str());
          }
          // Bounds the memory taken by error output without line breaks: once more than 65536
          // bytes are left without a newline they are dropped.
          if (err_buf.size() > 65536) err_buf.clear();
        } else if (n == 0 || errno != EINTR) {
          err_open = false;
        }
      }
    }
  }

  // Consumes whole lines and leaves a partial one in the buffer for the next read. Given
  // {"id":7,"ok":true}, a newline and {"ev":"ti, it stores answers[7] and keeps {"ev":"ti. Lines
  // that are not a JSON object are skipped, since parsing here yields a discarded value instead of
  // throwing.
  void rows(std::string& buf) {
    std::size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      Json j = Json::parse(buf.substr(0, nl), nullptr, false);
      buf.erase(0, nl + 1);
      if (!j.is_object()) continue;
      std::lock_guard lock(mutex);
      if (j.contains("id")) {
        const long id = j.value("id", 0L);
        answers[id] = std::move(j);
      } else {
        std::string art = j.value("ev", "");
        if (art == "ready") {
          // "ready" only completes the handshake in start; it is not queued, so events does not
          // return it.
          ready = true;
          xid = j.value("xid", 0UL);
        } else {
          entrance.push_back({art, std::move(j)});
        }
      }
      cv.notify_all();
    }
  }

  // The byte wakes poll, and the pipe is closed only after the join because the reader still polls
  // it until then. A second call finds nothing to join and both descriptors at -1.
  void stop_reader() {
    if (reader.joinable()) {
      reader.request_stop();
      if (wake[1] >= 0) (void)!::write(wake[1], "x", 1);
      reader.join();
    }
    for (int& fd : wake) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
};

Channel::Channel(std::unique_ptr<Inside> inside) : in_(std::move(inside)) {}

Channel::~Channel() { end(); }

std::unique_ptr<Channel> Channel::start(const Options& o, std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return std::unique_ptr<Channel>();
  };
  const std::string helper = o.helper.empty() ? helper_path() : o.helper;
  if (helper.empty()) return fail("vistrel-webview not found beside the web module");
  std::vector<std::string> argv = {helper, "--parent=" + std::to_string(::getpid()),
                                   o.art == Art::Remote ? "--mode=remote" : "--mode=player"};
  if (!o.home.empty()) argv.push_back("--home=" + o.home);
  tavlo_core::Child::Options co;
  co.out = tavlo_core::Child::Output::Pipe;
  co.err = tavlo_core::Child::Output::Pipe;
  co.pipe_stdin = true;
  co.search_path = false;
  std::string err;
  auto child = tavlo_core::Child::start(argv, co, &err);
  if (!child) return fail(err.empty() ? "cannot start " + helper : err);
  // A helper that stops reading must not block the host's writes.
  ::fcntl(child->stdin_fd(), F_SETFL, ::fcntl(child->stdin_fd(), F_GETFL) | O_NONBLOCK);

  auto inside = std::make_unique<Inside>(std::move(*child));
  inside->deadline = o.deadline;
  if (::pipe2(inside->wake, O_CLOEXEC) != 0) return fail("cannot make a pipe");
  // The thread keeps this plain pointer. It stays valid when the unique_ptr moves into the
  // Channel, because the object itself does not move.
  Inside* raw = inside.get();
  inside->reader = std::jthread([raw](std::stop_token st) { raw->read(st); });

  std::unique_lock lock(raw->mutex);
  // False means the time-out passed; true means the helper is ready or its output ended, which the
  // copied ready flag tells apart.
  const bool ok = raw->cv.wait_for(lock, o.start_deadline, [&] { return raw->ready || raw->output_to; });
  const bool ready = raw->ready;
  const unsigned long xid = raw->xid;
  lock.unlock();
  if (!ready) {
    // Collect what the helper said about its failure before ending it.
    std::string reason = ok ? "the helper ended at start" : "the helper did not answer at start";
    {
      std::lock_guard l2(raw->mutex);
      // A helper without a display sends an "error" field before it exits, giving "the helper
      // ended at start: cannot open the X display".
      for (const auto& e : raw->entrance)
        if (e.data.contains("error")) reason += ": " + e.data.value("error", "");
    }
    raw->stop_reader();
    raw->child.terminate(milliseconds(200));
    return fail(reason);
  }
  std::unique_ptr<Channel> k(new Channel(std::move(inside)));
  k->xid_ = xid;
  return k;
}

// Keeps the first reason only. The fault is set before the helper is terminated, so the closed
// pipe that follows cannot replace it with a less useful one.
void Channel::break_off(const std::string& reason) {
  if (!in_->fault.empty()) return;
  in_->fault = reason;
  diag("web view helper: " + reason);
  // SIGKILL reaches a stopped helper too; its web processes go with its group.
  in_->child.terminate(milliseconds(300));
}

// Collects arrived replies first and judges time afterwards. With a 5000 ms deadline, a request
// still unanswered at a call 5200 ms after sending breaks the channel, but a reply that came in at
// 5100 ms is accepted by that same call.
void Channel::check_deadlines() {
  if (!in_->fault.empty() || in_->ended) return;
  bool zu;
  {
    std::lock_guard lock(in_->mutex);
    for (auto it = in_->open.begin(); it != in_->open.end();) {
      auto a = in_->answers.find(it->first);
      if (a == in_->answers.end()) {
        ++it;
        continue;
      }
      // A request sent without waiting that the helper refused (a script that raised).
      if (!a->second.value("ok", false)) diag("request failed: " + a->second.value("error", std::string("?")));
      if (in_->keep.erase(it->first)) in_->done[it->first] = std::move(a->second);
      in_->answers.erase(a);
      it = in_->open.erase(it);
    }
    zu = in_->output_to;
  }
  // The mutex is already released here, so the reader can go on draining output while the helper
  // is being terminated.
  if (zu) return break_off("the helper ended unexpectedly");
  const auto now = Clock::now();
  for (const auto& [id, since] : in_->open)
    if (now - since > in_->deadline) return break_off("the helper stopped answering");
}

long Channel::send(Json request, bool keep) {
  check_deadlines();
  if (!in_->fault.empty() || in_->ended) return 0;
  // Ids start at 1, which leaves 0 free to mean "not sent".
  const long id = in_->next_id++;
  request["id"] = id;
  // dump escapes newlines inside strings, so a request stays on one line; invalid UTF-8 is
  // replaced instead of raising an exception.
  std::string line = request.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (!in_->child.write_stdin(line)) {
    break_off("the helper does not take requests");
    return 0;
  }
  in_->open[id] = Clock::now();
  if (keep) in_->keep[id] = true;
  return id;
}

// Also gives nothing for an id that was not kept or was already taken. A kept reply collected
// before the channel broke can still be fetched.
std::optional<Json> Channel::answer(long id) {
  check_deadlines();
  auto it = in_->done.find(id);
  if (it == in_->done.end()) return std::nullopt;
  Json a = std::move(it->second);
  in_->done.erase(it);
  return a;
}

std::optional<Json> Channel::request(Json request, std::optional<milliseconds> deadline) {
  const long id = send(std::move(request));
  if (!id) return std::nullopt;
  // This call waits for the reply itself with its own time-out, so the id must leave the list that
  // check_deadlines works through.
  in_->open.erase(id);
  std::unique_lock lock(in_->mutex);
  const bool da = in_->cv.wait_for(lock, deadline.value_or(in_->deadline),
                                   [&] { return in_->answers.count(id) || in_->output_to; });
  // The reply is looked for before the closed output is considered, so one that arrived just
  // before the helper ended still counts. It may carry "ok": false; judging that is up to the
  // caller.
  if (da && in_->answers.count(id)) {
    Json a = std::move(in_->answers[id]);
    in_->answers.erase(id);
    return a;
  }
  const bool zu = in_->output_to;
  lock.unlock();
  break_off(zu ? "the helper ended unexpectedly" : "the helper stopped answering");
  return std::nullopt;
}

std::vector<Channel::Event> Channel::events() {
  check_deadlines();
  std::vector<Event> out;
  {
    std::lock_guard lock(in_->mutex);
    out.assign(std::make_move_iterator(in_->entrance.begin()), std::make_move_iterator(in_->entrance.end()));
    in_->entrance.clear();
  }
  // The fault comes after the events that arrived before it, and is not reported once end has
  // finished with the channel.
  if (!in_->fault.empty() && !in_->reported && !in_->ended) {
    in_->reported = true;
    out.push_back({"stoerung", Json{{"error", in_->fault}}});
  }
  return out;
}

bool Channel::alive() const { return in_->fault.empty() && !in_->ended; }

std::string Channel::fault() const { return in_->fault; }

pid_t Channel::pid() const { return in_->child.pid(); }

void Channel::end() {
  if (!in_ || in_->ended) return;
  if (in_->fault.empty()) {
    // A polite end first: the helper closes its window and leaves its loop.
    request(Json{{"op", "close"}}, milliseconds(1000));
  }
  // Must follow the close request, because send refuses to work once this is set.
  in_->ended = true;
  // End of input also makes the helper leave its main loop, should the close request not have
  // reached it.
  in_->child.close_stdin();
  in_->stop_reader();
  if (!in_->child.wait(milliseconds(1000))) in_->child.terminate(milliseconds(300));
}

}  // namespace vistrelweb
