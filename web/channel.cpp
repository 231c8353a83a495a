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
bool weiterreichen(const std::string& line) {
  return line.find("[vistrel-webview]") != std::string::npos || line.find("CRITICAL") != std::string::npos ||
         line.find("ERROR **") != std::string::npos;
}

}  // namespace

std::string helfer_pfad() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&helfer_pfad), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  auto p = std::filesystem::absolute(info.dli_fname, ec).parent_path() / "vistrel-webview";
  return ::access(p.c_str(), X_OK) == 0 ? p.string() : std::string();
}

struct Kanal::Innen {
  tavlo_core::Child child;
  milliseconds frist{5000};
  int wake[2] = {-1, -1};
  std::jthread leser;

  // Shared with the reader thread; guarded by `mutex`.
  std::mutex mutex;
  std::condition_variable cv;
  std::map<long, Json> antworten;
  std::deque<Ereignis> eingang;
  bool ausgabe_zu = false;          // the helper closed its channel (ended or crashed)
  bool bereit = false;
  unsigned long xid = 0;

  // Main thread only.
  long naechste_id = 1;
  std::map<long, Clock::time_point> offen;   // replies awaited for `senden`
  std::map<long, bool> behalten;             // ids of `offen` whose reply is kept
  std::map<long, Json> fertig;               // kept replies not yet taken
  std::string stoerung;
  bool gemeldet = false;
  bool beendet = false;

  explicit Innen(tavlo_core::Child c) : child(std::move(c)) {}

  void lesen(std::stop_token stop) {
    std::string out_buf, err_buf;
    const int out = child.stdout_fd(), err = child.stderr_fd();
    bool out_offen = true, err_offen = err >= 0;
    char buf[16384];
    while (!stop.stop_requested() && (out_offen || err_offen)) {
      pollfd fds[3] = {{wake[0], POLLIN, 0}, {out_offen ? out : -1, POLLIN, 0}, {err_offen ? err : -1, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents) break;
      if (fds[1].revents) {
        ssize_t n = ::read(out, buf, sizeof buf);
        if (n > 0) {
          out_buf.append(buf, static_cast<std::size_t>(n));
          zeilen(out_buf);
        } else if (n == 0 || errno != EINTR) {
          out_offen = false;
          std::lock_guard lock(mutex);
          ausgabe_zu = true;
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
            if (weiterreichen(line)) std::fprintf(stderr, "%s\n", line.c_str());
          }
          if (err_buf.size() > 65536) err_buf.clear();
        } else if (n == 0 || errno != EINTR) {
          err_offen = false;
        }
      }
    }
  }

  void zeilen(std::string& buf) {
    std::size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      Json j = Json::parse(buf.substr(0, nl), nullptr, false);
      buf.erase(0, nl + 1);
      if (!j.is_object()) continue;
      std::lock_guard lock(mutex);
      if (j.contains("id")) {
        const long id = j.value("id", 0L);
        antworten[id] = std::move(j);
      } else {
        std::string art = j.value("ev", "");
        if (art == "ready") {
          bereit = true;
          xid = j.value("xid", 0UL);
        } else {
          eingang.push_back({art, std::move(j)});
        }
      }
      cv.notify_all();
    }
  }

  void leser_stoppen() {
    if (leser.joinable()) {
      leser.request_stop();
      if (wake[1] >= 0) (void)!::write(wake[1], "x", 1);
      leser.join();
    }
    for (int& fd : wake) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
};

Kanal::Kanal(std::unique_ptr<Innen> innen) : in_(std::move(innen)) {}

Kanal::~Kanal() { beenden(); }

std::unique_ptr<Kanal> Kanal::starten(const Optionen& o, std::string* fehler) {
  auto fail = [&](const std::string& text) {
    if (fehler) *fehler = text;
    return std::unique_ptr<Kanal>();
  };
  const std::string helfer = o.helfer.empty() ? helfer_pfad() : o.helfer;
  if (helfer.empty()) return fail("vistrel-webview not found beside the web module");
  std::vector<std::string> argv = {helfer, "--parent=" + std::to_string(::getpid()),
                                   o.art == Art::Remote ? "--mode=remote" : "--mode=player"};
  if (!o.heimat.empty()) argv.push_back("--home=" + o.heimat);
  tavlo_core::Child::Options co;
  co.out = tavlo_core::Child::Output::Pipe;
  co.err = tavlo_core::Child::Output::Pipe;
  co.pipe_stdin = true;
  co.search_path = false;
  std::string err;
  auto child = tavlo_core::Child::start(argv, co, &err);
  if (!child) return fail(err.empty() ? "cannot start " + helfer : err);
  // A helper that stops reading must not block the host's writes.
  ::fcntl(child->stdin_fd(), F_SETFL, ::fcntl(child->stdin_fd(), F_GETFL) | O_NONBLOCK);

  auto innen = std::make_unique<Innen>(std::move(*child));
  innen->frist = o.frist;
  if (::pipe2(innen->wake, O_CLOEXEC) != 0) return fail("cannot make a pipe");
  Innen* raw = innen.get();
  innen->leser = std::jthread([raw](std::stop_token st) { raw->lesen(st); });

  std::unique_lock lock(raw->mutex);
  const bool ok = raw->cv.wait_for(lock, o.start_frist, [&] { return raw->bereit || raw->ausgabe_zu; });
  const bool bereit = raw->bereit;
  const unsigned long xid = raw->xid;
  lock.unlock();
  if (!bereit) {
    // Collect what the helper said about its failure before ending it.
    std::string grund = ok ? "the helper ended at start" : "the helper did not answer at start";
    {
      std::lock_guard l2(raw->mutex);
      for (const auto& e : raw->eingang)
        if (e.daten.contains("error")) grund += ": " + e.daten.value("error", "");
    }
    raw->leser_stoppen();
    raw->child.terminate(milliseconds(200));
    return fail(grund);
  }
  std::unique_ptr<Kanal> k(new Kanal(std::move(innen)));
  k->xid_ = xid;
  return k;
}

void Kanal::brechen(const std::string& grund) {
  if (!in_->stoerung.empty()) return;
  in_->stoerung = grund;
  diag("web view helper: " + grund);
  // SIGKILL reaches a stopped helper too; its web processes go with its group.
  in_->child.terminate(milliseconds(300));
}

void Kanal::fristen_pruefen() {
  if (!in_->stoerung.empty() || in_->beendet) return;
  bool zu;
  {
    std::lock_guard lock(in_->mutex);
    for (auto it = in_->offen.begin(); it != in_->offen.end();) {
      auto a = in_->antworten.find(it->first);
      if (a == in_->antworten.end()) {
        ++it;
        continue;
      }
      // A request sent without waiting that the helper refused (a script that raised).
      if (!a->second.value("ok", false)) diag("request failed: " + a->second.value("error", std::string("?")));
      if (in_->behalten.erase(it->first)) in_->fertig[it->first] = std::move(a->second);
      in_->antworten.erase(a);
      it = in_->offen.erase(it);
    }
    zu = in_->ausgabe_zu;
  }
  if (zu) return brechen("the helper ended unexpectedly");
  const auto jetzt = Clock::now();
  for (const auto& [id, seit] : in_->offen)
    if (jetzt - seit > in_->frist) return brechen("the helper stopped answering");
}

long Kanal::senden(Json request, bool behalten) {
  fristen_pruefen();
  if (!in_->stoerung.empty() || in_->beendet) return 0;
  const long id = in_->naechste_id++;
  request["id"] = id;
  std::string line = request.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (!in_->child.write_stdin(line)) {
    brechen("the helper does not take requests");
    return 0;
  }
  in_->offen[id] = Clock::now();
  if (behalten) in_->behalten[id] = true;
  return id;
}

std::optional<Json> Kanal::antwort(long id) {
  fristen_pruefen();
  auto it = in_->fertig.find(id);
  if (it == in_->fertig.end()) return std::nullopt;
  Json a = std::move(it->second);
  in_->fertig.erase(it);
  return a;
}

std::optional<Json> Kanal::anfrage(Json request, std::optional<milliseconds> frist) {
  const long id = senden(std::move(request));
  if (!id) return std::nullopt;
  in_->offen.erase(id);
  std::unique_lock lock(in_->mutex);
  const bool da = in_->cv.wait_for(lock, frist.value_or(in_->frist),
                                   [&] { return in_->antworten.count(id) || in_->ausgabe_zu; });
  if (da && in_->antworten.count(id)) {
    Json a = std::move(in_->antworten[id]);
    in_->antworten.erase(id);
    return a;
  }
  const bool zu = in_->ausgabe_zu;
  lock.unlock();
  brechen(zu ? "the helper ended unexpectedly" : "the helper stopped answering");
  return std::nullopt;
}

std::vector<Kanal::Ereignis> Kanal::ereignisse() {
  fristen_pruefen();
  std::vector<Ereignis> out;
  {
    std::lock_guard lock(in_->mutex);
    out.assign(std::make_move_iterator(in_->eingang.begin()), std::make_move_iterator(in_->eingang.end()));
    in_->eingang.clear();
  }
  if (!in_->stoerung.empty() && !in_->gemeldet && !in_->beendet) {
    in_->gemeldet = true;
    out.push_back({"stoerung", Json{{"error", in_->stoerung}}});
  }
  return out;
}

bool Kanal::lebt() const { return in_->stoerung.empty() && !in_->beendet; }

std::string Kanal::stoerung() const { return in_->stoerung; }

pid_t Kanal::pid() const { return in_->child.pid(); }

void Kanal::beenden() {
  if (!in_ || in_->beendet) return;
  if (in_->stoerung.empty()) {
    // A polite end first: the helper closes its window and leaves its loop.
    anfrage(Json{{"op", "close"}}, milliseconds(1000));
  }
  in_->beendet = true;
  in_->child.close_stdin();
  in_->leser_stoppen();
  if (!in_->child.wait(milliseconds(1000))) in_->child.terminate(milliseconds(300));
}

}  // namespace vistrelweb
