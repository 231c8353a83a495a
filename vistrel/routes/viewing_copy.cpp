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

#include "core/ffmpeg_report.h"
#include "core/fs_util.h"
#include "vistrel/base/text.h"
#include "vistrel/routes/render_logic.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

constexpr int CHECK_MS = 400;

// The end of a file that ffmpeg keeps appending to: the progress report gains a
// block every half second and the log a line, so a long render must not make each
// check read more. The last block or line lies well inside this.
std::string read_end(const std::string& path) {
  return tavlo_core::read_file_suffix(path, 16 * 1024).value_or(std::string());
}

// UTF-8 as far as it is valid; each bad byte becomes U+FFFD.
std::string utf8_whole(std::string_view s) {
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

void remove(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

ViewingCopy::ViewingCopy(Context& cx) : _cx(cx), _progress(cx) {}

ViewingCopy::~ViewingCopy() {
  if (_run) {
    _run->child.terminate(std::chrono::milliseconds(2000));
    _read_log();
    if (_run->log_fd >= 0) ::close(_run->log_fd);
    _companion_gone(false);
  }
}

const std::set<std::string>& ViewingCopy::_encoders(const std::string& ffmpeg) {
  if (!_encoder) {
    tavlo_core::RunOptions o;
    o.limit = std::chrono::milliseconds(15000);
    o.capture_stderr = false;
    o.search_path = false;
    const auto r = tavlo_core::run({ffmpeg, "-hide_banner", "-nostdin", "-encoders"}, o);
    _encoder = r.ok() ? read_encoder(r.out) : std::set<std::string>{};
    // An ffmpeg that could not answer is asked again next time.
    if (!r.ok()) {
      std::fprintf(stderr, "ffmpeg -encoders: %s\n", r.error.empty() ? "no answer" : r.error.c_str());
      static const std::set<std::string> empty;
      _encoder.reset();
      return empty;
    }
  }
  return *_encoder;
}

void ViewingCopy::make_viewing_copy(const Job& a, const std::string& ffmpeg, Done done) {
  // 1. The folder.
  std::error_code ec;
  fs::create_directories(fs::path(a.copy).parent_path(), ec);
  if (ec) {
    _cx.say(textf("Cannot create the preview folder: %s", ec.message().c_str()), true);
    return;
  }
  // 3. The command.
  const std::string part = a.copy + ".part.mov";
  const std::string log = a.copy + ".log";
  const std::string progress = a.copy + ".progress";
  std::unique_ptr<tavlo_core::PieceLinks> links;
  std::vector<std::string> input{"-i", a.clip};
  if (a.recording && a.recording->spanned()) {
    std::string why;
    links = tavlo_core::PieceLinks::make("vistrel-copy-", &why);
    const auto pieces =
        links ? links->link_recording(*a.recording, tavlo_core::PieceTiming::Frames, &why) : std::nullopt;
    if (!pieces) {
      _cx.say("Cannot start ffmpeg: " + why, true);
      return;
    }
    input = *pieces;
    // The pieces' pictures already lie at their frames' times; ffmpeg's constant
    // rate would repeat the last one at the end of the joined stream.
    input.insert(input.end(), {"-fps_mode", "passthrough"});
  }
  const auto argv = render_argv(ffmpeg, input, a.art, _encoders(ffmpeg), a.parity, progress, part, a.look);
  if (!argv.empty() && a.art == "deint")
    std::fprintf(stderr, "Deinterlace: %s\n", copy_arguments("deint", _encoders(ffmpeg), a.parity).at(1).c_str());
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
  remove(progress);
  tavlo_core::Child::Options o;
  o.out = tavlo_core::Child::Output::Discard;
  o.err = tavlo_core::Child::Output::Pipe;
  o.search_path = false;
  std::string error;
  auto child = tavlo_core::Child::start(argv, o, &error);
  if (!child) {
    ::close(log_fd);
    _cx.say(textf("Cannot start ffmpeg: %s", error.c_str()), true);
    return;
  }
  if (child->stderr_fd() >= 0) ::fcntl(child->stderr_fd(), F_SETFL, ::fcntl(child->stderr_fd(), F_GETFL) | O_NONBLOCK);
  _run.emplace(Run{std::move(*child), a, part, log, progress, log_fd, std::chrono::steady_clock::now(), false,
                   std::move(done), std::move(links)});
  std::fprintf(stderr, "Render: %s -> %s\n", a.clip.c_str(), a.copy.c_str());
  // 5. The window and the first check at once.
  try {
    _show_render(a.name, a.art);
  } catch (...) {
    _cx.log_exception("progress window");
  }
  _check();
}

void ViewingCopy::_read_log() {
  if (!_run) return;
  const int fd = _run->child.stderr_fd();
  if (fd < 0) return;
  char puffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n > 0) {
      if (_run->log_fd >= 0) {
        ssize_t written = 0;
        while (written < n) {
          const ssize_t w = ::write(_run->log_fd, puffer + written, static_cast<std::size_t>(n - written));
          if (w <= 0) break;
          written += w;
        }
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // end of output, or nothing more for now
  }
}

void ViewingCopy::_check() {
  _check_job = 0;
  if (!_run) return;
  _read_log();
  const std::optional<int> status = _run->child.poll();
  if (!status) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - _run->start).count();
    std::optional<double> fraction;
    if (_run->job.duration > 0) fraction = tavlo_core::ffmpeg_progress(read_end(_run->progress), _run->job.duration);
    _render_stand(fraction, seconds);
    _check_job = _cx.tk().after(CHECK_MS, [this] { _check(); });
    return;
  }
  _finish(*status);
}

void ViewingCopy::_finish(int status) {
  _read_log();
  Run run = std::move(*_run);
  _run.reset();
  if (run.log_fd >= 0) ::close(run.log_fd);
  _cx.tk().after_cancel(_kill_job);
  _kill_job = 0;
  const int seconds =
      static_cast<int>(std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count());
  std::error_code ec;
  if (status == 0 && !run.cancelled && fs::exists(run.part, ec)) {
    fs::rename(run.part, run.job.copy, ec);
    if (ec) {
      remove(run.part);
      remove(run.progress);
      _close_render();
      _cx.say(textf("Preview failed: %s", ec.message().c_str()), true);
      return;
    }
    remove(run.progress);
    remove(run.log);
    _close_render();
    _cx.say(textf("Preview ready after %d s.", seconds));
    if (run.done) run.done(run.job.clip, run.job.copy, seconds);
    return;
  }
  const std::string last = tavlo_core::last_line(utf8_whole(read_end(run.log)));
  remove(run.part);
  remove(run.progress);
  _close_render();
  // ffmpeg answers a terminate request by closing its file and exiting with a
  // failure status of its own: after a cancel that is still a cancel.
  if (status < 0 || run.cancelled) {
    _cx.say("Preview cancelled.");
    return;
  }
  _cx.say(last.empty() ? std::string("Preview failed.") : "Preview failed: " + last, true);
}

void ViewingCopy::cancel_render() {
  if (!_run) {
    _cx.say("Nothing to cancel.");
    return;
  }
  if (_run->child.poll()) return;  // already ended: the check reports it
  _run->cancelled = true;
  if (_cx.shutting_down()) {
    // The program ends next: wait for ffmpeg and leave only the log behind.
    _run->child.terminate(_kill_deadline);
    _finish(-1);
    return;
  }
  if (::kill(_run->child.pid(), SIGTERM) != 0) {
    _cx.say(textf("Cannot cancel: %s", std::strerror(errno)), true);
    return;
  }
  std::fprintf(stderr, "Render abgebrochen: %s\n", _run->job.clip.c_str());
  _cx.say("Cancelling \u2026");
  _cx.tk().after_cancel(_kill_job);
  _kill_job = _cx.tk().after(static_cast<int>(_kill_deadline.count()), [this] {
    _kill_job = 0;
    if (_run && !_run->child.poll()) _run->child.terminate(std::chrono::milliseconds(0));
  });
}

void ViewingCopy::_companion_gone(bool also_log) {
  if (!_run) return;
  remove(_run->part);
  remove(_run->progress);
  if (also_log) remove(_run->log);
}

}  // namespace vistrel
