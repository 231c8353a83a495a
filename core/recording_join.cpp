// Joining a recording's pieces into one MOV: the links and list files ffmpeg
// reads, the command, and the worker that follows ffmpeg's progress and finishes
// or removes the work file.
#include "core/recording_join.h"

#include <poll.h>
#include <algorithm>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/ffmpeg_report.h"
#include "core/fs_util.h"
#include "core/process.h"
#include "core/tavlo_core.h"
#include "core/text_util.h"

namespace tavlo_core {

namespace fs = std::filesystem;

namespace {

// What is kept of ffmpeg's messages and progress report: the last line lies well
// inside this.
constexpr std::size_t TAIL_BYTES = 16 * 1024;

void keep_tail(std::string& text) {
  if (text.size() > TAIL_BYTES) text.erase(0, text.size() - TAIL_BYTES);
}

bool is_transport_stream(const std::string& path) {
  const std::string ext = extension_of(base_name(path));
  return ext == ".mts" || ext == ".m2ts";
}

// The name of piece `index`'s link in the work folder: plain, whatever the piece is called.
std::string link_name(const std::string& kind, std::size_t index, const std::string& source) {
  char number[16];
  std::snprintf(number, sizeof number, "%05zu", index);
  std::string ext = lower(extension_of(base_name(source)));
  const bool plain = std::all_of(ext.begin(), ext.end(),
                                 [](char c) { return c == '.' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
  if (!plain) ext.clear();
  return kind + number + ext;
}

std::size_t channels_of(const Recording& r) { return r.pieces.empty() ? 0 : r.pieces.front().audio_files.size(); }

// A folder for the links and lists whose path needs no quoting in a protocol text.
std::optional<std::string> make_work_dir(std::string* error) {
  std::string base = "/tmp";
  std::error_code ec;
  const std::string tmp = fs::temp_directory_path(ec).string();
  if (!ec && !tmp.empty() && std::all_of(tmp.begin(), tmp.end(), [](char c) {
        return c == '/' || c == '.' || c == '_' || c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c >= '0' && c <= '9');
      }))
    base = tmp;
  std::string templ = join(base, "vistrel-join-XXXXXX");
  if (!::mkdtemp(templ.data())) {
    if (error) *error = "Cannot make a working folder: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  return templ;
}

// The links of every piece (and channel file) and the list files in `dir`.
bool fill_work_dir(const Recording& r, const std::string& dir, std::string* error) {
  auto list = [&](const std::string& file, const std::string& kind, auto source_of) {
    std::ofstream out(join(dir, file));
    out << "ffconcat version 1.0\n";
    for (std::size_t i = 0; i < r.pieces.size(); ++i) {
      const std::string source = source_of(r.pieces[i]);
      const std::string name = link_name(kind, i, source);
      std::error_code ec;
      fs::create_symlink(source, join(dir, name), ec);
      if (ec) {
        if (error) *error = "Cannot prepare the pieces: " + ec.message();
        return false;
      }
      out << "file '" << name << "'\n";
    }
    out.close();
    if (!out) {
      if (error) *error = "Cannot prepare the pieces: the list file cannot be written";
      return false;
    }
    return true;
  };
  if (!list("video.txt", "v", [](const RecordingPiece& p) { return p.path; })) return false;
  for (std::size_t k = 0; k < channels_of(r); ++k) {
    const std::string kind = "a" + std::to_string(k) + "-";
    if (!list(kind + "list.txt", kind, [k](const RecordingPiece& p) { return p.audio_files.at(k); })) return false;
  }
  return true;
}

void remove_all(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

std::vector<std::string> RecordingJoin::join_argv(const Recording& r, const std::string& ffmpeg,
                                                  const std::string& work_dir, const std::string& part) {
  std::vector<std::string> argv{ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  if (!r.pieces.empty() && is_transport_stream(r.pieces.front().path)) {
    // A camera cuts a transport stream anywhere, so its pieces are joined byte by
    // byte (every piece is opened at the start: a missing one fails at once; a
    // packet cut at a seam is no reason to fail).
    std::string inputs = "concat:";
    for (std::size_t i = 0; i < r.pieces.size(); ++i)
      inputs += (i ? "|" : "") + join(work_dir, link_name("v", i, r.pieces[i].path));
    argv.insert(argv.end(), {"-i", inputs});
  } else {
    // -xerror: a piece that cannot be opened or read fails the join instead of
    // ending the file early with a clean exit.
    argv.insert(argv.end(), {"-xerror", "-f", "concat", "-safe", "1", "-i", join(work_dir, "video.txt")});
  }
  const std::size_t channels = channels_of(r);
  for (std::size_t k = 0; k < channels; ++k)
    argv.insert(argv.end(),
                {"-f", "concat", "-safe", "1", "-i", join(work_dir, "a" + std::to_string(k) + "-list.txt")});
  argv.insert(argv.end(), {"-map", "0:v:0"});
  if (channels == 0)
    argv.insert(argv.end(), {"-map", "0:a?"});
  else
    for (std::size_t k = 0; k < channels; ++k) argv.insert(argv.end(), {"-map", std::to_string(k + 1) + ":a:0"});
  argv.insert(argv.end(), {"-c", "copy", "-map_metadata", "-1", "-map_chapters", "-1"});
  if (const std::string tc = r.start_tc(); !tc.empty()) argv.insert(argv.end(), {"-timecode", tc});
  argv.insert(argv.end(), {"-progress", "pipe:1", "-nostats", "-f", "mov", "file:" + part});
  return argv;
}

struct RecordingJoin::Impl {
  // Set before the worker starts, read-only afterwards.
  std::string target, part, work_dir;
  double duration = 0.0;
  std::function<void()> changed;
  std::atomic<bool> cancel_asked{false};  // set by any thread, read by the worker
  std::thread worker;                     // started by `start`, joined by the destructor

  mutable std::mutex mutex;
  std::condition_variable ended;
  State state = State::Running;    // guarded by mutex
  std::optional<double> fraction;  // guarded by mutex
  std::string result;              // guarded by mutex

  void tell() {
    if (changed) changed();
  }

  void run(Child child);
  void finish(std::optional<int> status, const std::string& errors);
};

void RecordingJoin::Impl::run(Child child) {
  std::string report, errors;
  bool out_open = child.stdout_fd() >= 0, err_open = child.stderr_fd() >= 0;
  bool stopped = false;
  while (out_open || err_open) {
    if (cancel_asked.load()) {
      child.terminate(std::chrono::milliseconds(1000));
      stopped = true;
      break;
    }
    pollfd fds[2] = {{out_open ? child.stdout_fd() : -1, POLLIN, 0}, {err_open ? child.stderr_fd() : -1, POLLIN, 0}};
    const int n = ::poll(fds, 2, 100);
    if (n < 0 && errno != EINTR) break;
    char buffer[4096];
    for (int k = 0; k < 2; ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        (k == 0 ? out_open : err_open) = false;
        continue;
      }
      std::string& into = k == 0 ? report : errors;
      into.append(buffer, static_cast<std::size_t>(got));
      keep_tail(into);
      if (k == 0)
        if (const auto f = ffmpeg_progress(report, duration)) {
          {
            std::lock_guard lock(mutex);
            fraction = f;
          }
          tell();
        }
    }
  }
  std::optional<int> status;
  while (!stopped && !(status = child.wait(std::chrono::milliseconds(100)))) {
    if (cancel_asked.load()) {
      child.terminate(std::chrono::milliseconds(1000));
      stopped = true;
    }
  }
  // A cancel that came while ffmpeg was ending still leaves nothing behind.
  if (cancel_asked.load()) stopped = true;
  finish(stopped ? std::nullopt : status, errors);
}

void RecordingJoin::Impl::finish(std::optional<int> status, const std::string& errors) {
  State outcome = State::Failed;
  std::string text;
  std::error_code ec;
  if (!status) {
    outcome = State::Cancelled;
    text = "Saving the recording cancelled.";
  } else if (*status == 0 && fs::exists(part, ec)) {
    fs::rename(part, target, ec);
    if (ec) {
      text = "Saving the recording failed: " + ec.message();
    } else {
      outcome = State::Done;
      text = "Recording saved as one file: " + base_name(target);
    }
  } else {
    const std::string why = utf8_replace(last_line(errors));
    text = why.empty() ? "Saving the recording failed." : "Saving the recording failed: " + why;
  }
  if (outcome != State::Done) fs::remove(part, ec);
  remove_all(work_dir);
  {
    std::lock_guard lock(mutex);
    state = outcome;
    result = std::move(text);
    if (outcome == State::Done) fraction = 1.0;
  }
  ended.notify_all();
  tell();
}

RecordingJoin::RecordingJoin(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RecordingJoin::~RecordingJoin() {
  if (!impl_) return;
  impl_->cancel_asked.store(true);
  if (impl_->worker.joinable()) impl_->worker.join();
}

std::unique_ptr<RecordingJoin> RecordingJoin::start(const Recording& recording, const std::string& target,
                                                    std::string* error, const std::string& ffmpeg,
                                                    std::function<void()> changed) {
  auto fail = [&](std::string text) -> std::unique_ptr<RecordingJoin> {
    if (error) *error = std::move(text);
    return nullptr;
  };
  if (recording.pieces.empty() || recording.unreadable) return fail("The recording has no piece that can be read.");
  const std::string abs = absolute_path(target);
  for (const auto& p : recording.pieces) {
    if (absolute_path(p.path) == abs) return fail("The joined file cannot replace one of the recording's pieces.");
    for (const auto& a : p.audio_files)
      if (absolute_path(a) == abs) return fail("The joined file cannot replace one of the recording's pieces.");
  }
  const std::size_t channels = channels_of(recording);
  for (const auto& p : recording.pieces)
    if (p.audio_files.size() != channels) return fail("The pieces of the recording have different sound channels.");
  const std::string folder = dir_name(abs);
  if (::access(folder.c_str(), W_OK) != 0)
    return fail("Cannot write to the folder " + folder + ": " + std::strerror(errno));
  const std::string exe = ffmpeg.empty() ? find_on_path("ffmpeg") : ffmpeg;
  if (exe.empty()) return fail("ffmpeg not found — sudo apt install ffmpeg");

  auto impl = std::make_unique<Impl>();
  impl->target = abs;
  impl->part = abs + ".part.mov";
  impl->duration = recording.real_fps > 0 ? static_cast<double>(recording.total_frames()) / recording.real_fps : 0.0;
  impl->changed = std::move(changed);
  const auto work_dir = make_work_dir(error);
  if (!work_dir) return nullptr;
  impl->work_dir = *work_dir;
  if (!fill_work_dir(recording, impl->work_dir, error)) {
    remove_all(impl->work_dir);
    return nullptr;
  }
  Child::Options options;
  options.out = Child::Output::Pipe;
  options.err = Child::Output::Pipe;
  options.search_path = false;
  std::string why;
  auto child = Child::start(join_argv(recording, exe, impl->work_dir, impl->part), options, &why);
  if (!child) {
    remove_all(impl->work_dir);
    return fail("Cannot start ffmpeg: " + why);
  }
  Impl* raw = impl.get();
  raw->worker = std::thread([raw, c = std::move(*child)]() mutable { raw->run(std::move(c)); });
  return std::unique_ptr<RecordingJoin>(new RecordingJoin(std::move(impl)));
}

RecordingJoin::State RecordingJoin::state() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state;
}

std::optional<double> RecordingJoin::progress() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->fraction;
}

void RecordingJoin::cancel() { impl_->cancel_asked.store(true); }

bool RecordingJoin::wait(std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(impl_->mutex);
  auto over = [this] { return impl_->state != State::Running; };
  if (!limit) {
    impl_->ended.wait(lock, over);
    return true;
  }
  return impl_->ended.wait_for(lock, *limit, over);
}

std::string RecordingJoin::result_text() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->result;
}

const std::string& RecordingJoin::target() const { return impl_->target; }

}  // namespace tavlo_core
