// Joining a recording's pieces into one MOV: the links and list files ffmpeg
// reads, the command, and the worker that follows ffmpeg's progress and finishes
// or removes the work file.
#include "core/recording_join.h"

#include <poll.h>
#include <algorithm>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/ffmpeg_report.h"
#include "core/fs_util.h"
#include "core/piece_links.h"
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

// A sound packet that does not come after the one before is dropped: it is the
// encoder's priming packet at the head of the next piece (AAC: 1024 or 2112
// samples that decode to nothing, timed just before the piece's first frame),
// which overlaps the end of the piece before; kept, the muxer fails on it
// ("Non-monotonous DTS"). A packet that goes back further than any priming does
// is kept, so that a piece whose clock runs backwards still fails the join.
// st/ld carry the last kept packet's time (seconds) from packet to packet.
const char* const DROP_PRIMING_AT_SEAMS =
    "noise=drop='if(eq(n,0)+gt(dts*tb,ld(0)),st(0,dts*tb)*0,gt(dts*tb,ld(0)-0.25))'";

}  // namespace

std::vector<std::string> RecordingJoin::join_argv(const Recording& r, const std::string& ffmpeg,
                                                  const std::string& work_dir, const std::string& part) {
  std::vector<std::string> argv{ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  // Each piece's picture lasts exactly its frames and its sound ends with it, so
  // the sound of every piece starts at the piece's first frame (see PieceTiming).
  const std::vector<std::string> input = recording_input(work_dir, r, PieceTiming::FramesSoundCut);
  // -xerror: a piece the concat demuxer cannot open or read fails the join instead
  // of ending the file early with a clean exit. Transport streams are joined byte
  // by byte (every piece is opened at the start: a missing one fails at once; a
  // packet cut at a seam is no reason to fail; their clock runs on across pieces,
  // so no sound packet goes back in time).
  const bool listed = input.front() == "-f";
  if (listed) argv.push_back("-xerror");
  argv.insert(argv.end(), input.begin(), input.end());
  argv.insert(argv.end(), {"-c", "copy", "-map_metadata", "-1", "-map_chapters", "-1"});
  if (listed) argv.insert(argv.end(), {"-bsf:a", DROP_PRIMING_AT_SEAMS});
  if (const std::string tc = r.start_tc(); !tc.empty()) argv.insert(argv.end(), {"-timecode", tc});
  argv.insert(argv.end(), {"-progress", "pipe:1", "-nostats", "-f", "mov", "file:" + part});
  return argv;
}

struct RecordingJoin::Impl {
  // Set before the worker starts, read-only afterwards.
  std::string target, part;
  std::unique_ptr<PieceLinks> links;  // removed at the end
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
  links.reset();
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
  const std::size_t channels = recording.channels();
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
  impl->links = PieceLinks::make("vistrel-join-", error);
  if (!impl->links || !impl->links->link_recording(recording, PieceTiming::FramesSoundCut, error)) return nullptr;
  Child::Options options;
  options.out = Child::Output::Pipe;
  options.err = Child::Output::Pipe;
  options.search_path = false;
  std::string why;
  auto child = Child::start(join_argv(recording, exe, impl->links->dir(), impl->part), options, &why);
  if (!child) return fail("Cannot start ffmpeg: " + why);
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
