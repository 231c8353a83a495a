// Rendering a viewing copy: start, the check every 400 ms, the end, cancelling.
#include "vistrel/routes/viewing_copy.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/fs_util.h"
#include "vistrel/base/text.h"
#include "vistrel/routes/render_logic.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

constexpr int PRUEF_MS = 400;

// The end of a file that ffmpeg keeps appending to: the progress report gains a
// block every half second and the log a line, so a long render must not make each
// check read more. The last block or line lies well inside this.
std::string ende_lesen(const std::string& pfad) {
  return tavlo_core::read_file_suffix(pfad, 16 * 1024).value_or(std::string());
}

// UTF-8 as far as it is valid; each bad byte becomes U+FFFD.
std::string utf8_heil(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool gut = n > 0 && i + n <= s.size();
    for (int k = 1; gut && k < n; ++k) gut = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (gut) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

void entfernen(const std::string& pfad) {
  std::error_code ec;
  fs::remove(pfad, ec);
}

}  // namespace

ViewingCopy::ViewingCopy(Context& cx) : _cx(cx), _fortschritt(cx) {}

ViewingCopy::~ViewingCopy() {
  if (_lauf) {
    _lauf->child.terminate(std::chrono::milliseconds(2000));
    _log_lesen();
    if (_lauf->log_fd >= 0) ::close(_lauf->log_fd);
    _begleiter_weg(false);
  }
}

const std::set<std::string>& ViewingCopy::encoder(const std::string& ffmpeg) {
  if (!_encoder) {
    tavlo_core::RunOptions o;
    o.limit = std::chrono::milliseconds(15000);
    o.capture_stderr = false;
    o.search_path = false;
    const auto r = tavlo_core::run({ffmpeg, "-hide_banner", "-nostdin", "-encoders"}, o);
    _encoder = r.ok() ? encoder_lesen(r.out) : std::set<std::string>{};
    // An ffmpeg that could not answer is asked again next time.
    if (!r.ok()) {
      std::fprintf(stderr, "ffmpeg -encoders: %s\n", r.error.empty() ? "no answer" : r.error.c_str());
      static const std::set<std::string> leer;
      _encoder.reset();
      return leer;
    }
  }
  return *_encoder;
}

void ViewingCopy::_sichtungskopie_ziehen(const Auftrag& a, const std::string& ffmpeg, Fertig fertig) {
  // 1. The folder.
  std::error_code ec;
  fs::create_directories(fs::path(a.kopie).parent_path(), ec);
  if (ec) {
    _cx.say(textf("Cannot create the preview folder: %s", ec.message().c_str()), true);
    return;
  }
  // 3. The command.
  const std::string teil = a.kopie + ".part.mov";
  const std::string log = a.kopie + ".log";
  const std::string fortschritt = a.kopie + ".progress";
  const auto argv = render_argv(ffmpeg, a.clip, a.art, encoder(ffmpeg), a.paritaet, fortschritt, teil);
  if (!argv.empty() && a.art == "deint")
    std::fprintf(stderr, "Deinterlace: %s\n", kopie_argumente("deint", encoder(ffmpeg), a.paritaet).at(1).c_str());
  if (argv.empty()) {
    _cx.say("Cannot start ffmpeg: it offers no encoder for this kind of copy.", true);
    return;
  }
  // 4. The log (truncated) and the child. ffmpeg's messages come through a pipe
  //    that the check drains into the log, so the pipe never fills.
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    _cx.say(textf("Cannot start ffmpeg: %s", std::strerror(errno)), true);
    return;
  }
  entfernen(fortschritt);
  tavlo_core::Child::Options o;
  o.out = tavlo_core::Child::Output::Discard;
  o.err = tavlo_core::Child::Output::Pipe;
  o.search_path = false;
  std::string fehler;
  auto child = tavlo_core::Child::start(argv, o, &fehler);
  if (!child) {
    ::close(log_fd);
    _cx.say(textf("Cannot start ffmpeg: %s", fehler.c_str()), true);
    return;
  }
  if (child->stderr_fd() >= 0) ::fcntl(child->stderr_fd(), F_SETFL, ::fcntl(child->stderr_fd(), F_GETFL) | O_NONBLOCK);
  _lauf.emplace(Lauf{std::move(*child), a, teil, log, fortschritt, log_fd, std::chrono::steady_clock::now(), false,
                     std::move(fertig)});
  std::fprintf(stderr, "Render: %s -> %s\n", a.clip.c_str(), a.kopie.c_str());
  // 5. The window and the first check at once.
  try {
    _render_zeigen(a.name, a.art);
  } catch (...) {
    _cx._log("progress window");
  }
  _pruefen();
}

void ViewingCopy::_log_lesen() {
  if (!_lauf) return;
  const int fd = _lauf->child.stderr_fd();
  if (fd < 0) return;
  char puffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n > 0) {
      if (_lauf->log_fd >= 0) {
        ssize_t geschrieben = 0;
        while (geschrieben < n) {
          const ssize_t w = ::write(_lauf->log_fd, puffer + geschrieben, static_cast<std::size_t>(n - geschrieben));
          if (w <= 0) break;
          geschrieben += w;
        }
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // end of output, or nothing more for now
  }
}

void ViewingCopy::_pruefen() {
  _pruef_job = 0;
  if (!_lauf) return;
  _log_lesen();
  const std::optional<int> status = _lauf->child.poll();
  if (!status) {
    const double sekunden =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - _lauf->start).count();
    std::optional<double> anteil;
    if (_lauf->auftrag.dauer > 0)
      anteil = fortschritt_anteil(ende_lesen(_lauf->fortschritt), _lauf->auftrag.dauer);
    _render_stand(anteil, sekunden);
    _pruef_job = _cx.tk().after(PRUEF_MS, [this] { _pruefen(); });
    return;
  }
  _ende(*status);
}

void ViewingCopy::_ende(int status) {
  _log_lesen();
  Lauf lauf = std::move(*_lauf);
  _lauf.reset();
  if (lauf.log_fd >= 0) ::close(lauf.log_fd);
  _cx.tk().after_cancel(_kill_job);
  _kill_job = 0;
  const int sekunden =
      static_cast<int>(std::chrono::duration<double>(std::chrono::steady_clock::now() - lauf.start).count());
  std::error_code ec;
  if (status == 0 && !lauf.abgebrochen && fs::exists(lauf.teil, ec)) {
    fs::rename(lauf.teil, lauf.auftrag.kopie, ec);
    if (ec) {
      entfernen(lauf.teil);
      entfernen(lauf.fortschritt);
      _render_schliessen();
      _cx.say(textf("Preview failed: %s", ec.message().c_str()), true);
      return;
    }
    entfernen(lauf.fortschritt);
    entfernen(lauf.log);
    _render_schliessen();
    _cx.say(textf("Preview ready after %d s.", sekunden));
    if (lauf.fertig) lauf.fertig(lauf.auftrag.clip, lauf.auftrag.kopie, sekunden);
    return;
  }
  const std::string letzte = letzte_zeile(utf8_heil(ende_lesen(lauf.log)));
  entfernen(lauf.teil);
  entfernen(lauf.fortschritt);
  _render_schliessen();
  // ffmpeg answers a terminate request by closing its file and exiting with a
  // failure status of its own: after a cancel that is still a cancel.
  if (status < 0 || lauf.abgebrochen) {
    _cx.say("Preview cancelled.");
    return;
  }
  _cx.say(letzte.empty() ? std::string("Preview failed.") : "Preview failed: " + letzte, true);
}

void ViewingCopy::_render_abbrechen() {
  if (!_lauf) {
    _cx.say("Nothing to cancel.");
    return;
  }
  if (_lauf->child.poll()) return;  // already ended: the check reports it
  _lauf->abgebrochen = true;
  if (_cx.shutting_down()) {
    // The program ends next: wait for ffmpeg and leave only the log behind.
    _lauf->child.terminate(_kill_frist);
    _ende(-1);
    return;
  }
  if (::kill(_lauf->child.pid(), SIGTERM) != 0) {
    _cx.say(textf("Cannot cancel: %s", std::strerror(errno)), true);
    return;
  }
  std::fprintf(stderr, "Render abgebrochen: %s\n", _lauf->auftrag.clip.c_str());
  _cx.say("Cancelling \u2026");
  _cx.tk().after_cancel(_kill_job);
  _kill_job = _cx.tk().after(static_cast<int>(_kill_frist.count()), [this] {
    _kill_job = 0;
    if (_lauf && !_lauf->child.poll()) _lauf->child.terminate(std::chrono::milliseconds(0));
  });
}

void ViewingCopy::_begleiter_weg(bool log_auch) {
  if (!_lauf) return;
  entfernen(_lauf->teil);
  entfernen(_lauf->fortschritt);
  if (log_auch) entfernen(_lauf->log);
}

}  // namespace vistrel
