// The child-process runner: posix_spawn with argument vectors, CLOEXEC pipes,
// poll(2)-driven time limits, terminate-then-kill, and a registry of running
// children so that shutdown leaves none behind.
#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace tavlo_core {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace detail {

// One started child. The pid stays ours until it is reaped; reaping happens only
// under `mutex`, so a signal sent under the same lock can never hit a reused pid.
struct Proc {
  pid_t pid = -1;
  int pidfd = -1;  // readable once the child has ended; -1 where pidfds are unavailable
  std::mutex mutex;
  bool reaped = false;  // guarded by mutex
  int exit_code = -1;   // guarded by mutex; -1 when ended by a signal
  int signal = 0;       // guarded by mutex

  ~Proc() {
    if (pidfd >= 0) ::close(pidfd);
  }
};

}  // namespace detail

using detail::Proc;

namespace {

// ---- registry of running children ------------------------------------------

class Registry {
 public:
  void add(const std::shared_ptr<Proc>& p) {
    std::lock_guard lock(mutex_);
    procs_.push_back(p);
  }
  void remove(const Proc* p) {
    std::lock_guard lock(mutex_);
    std::erase_if(procs_, [p](const std::shared_ptr<Proc>& q) { return q.get() == p; });
  }
  std::vector<std::shared_ptr<Proc>> snapshot() {
    std::lock_guard lock(mutex_);
    return procs_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return procs_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Proc>> procs_;  // guarded by mutex_
};

// Never destroyed: a Child owned by some other static object may still end (and
// unregister) while the process exits.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// ---- small helpers -----------------------------------------------------------

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

bool make_pipe(Pipe& p, std::string& error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("creating a pipe: ") + std::strerror(errno);
    return false;
  }
  p.read = Fd(fds[0]);
  p.write = Fd(fds[1]);
  return true;
}

std::optional<milliseconds> remaining(std::optional<Clock::time_point> deadline) {
  if (!deadline) return std::nullopt;
  const auto left = std::chrono::duration_cast<milliseconds>(*deadline - Clock::now());
  return std::max(left, milliseconds(0));
}

int poll_timeout(std::optional<milliseconds> left) {
  if (!left) return -1;
  // Round up so a wait never ends a fraction early and spins.
  return static_cast<int>(std::min<long long>(left->count() + 1, 1 << 30));
}

// Reaps the child if it has ended; true once it is reaped (now or before).
bool try_reap(Proc& p) {
  std::lock_guard lock(p.mutex);
  if (p.reaped) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(p.pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  p.reaped = true;
  if (r < 0) {
    // ECHILD: somebody set SIGCHLD to SIG_IGN and the kernel reaped it for us.
    p.exit_code = -1;
  } else if (WIFEXITED(status)) {
    p.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    p.exit_code = -1;
    p.signal = WTERMSIG(status);
  }
  registry().remove(&p);
  return true;
}

// Waits until the child has ended and is reaped, or the deadline passes.
bool wait_reaped(Proc& p, std::optional<Clock::time_point> deadline) {
  milliseconds nap(1);
  for (;;) {
    if (try_reap(p)) return true;
    const auto left = remaining(deadline);
    if (left && left->count() == 0) return false;
    if (p.pidfd >= 0) {
      pollfd pfd{p.pidfd, POLLIN, 0};
      ::poll(&pfd, 1, poll_timeout(left));
    } else {
      // Without pidfds there is nothing to poll; back off gently.
      auto step = left ? std::min(nap, *left) : nap;
      std::this_thread::sleep_for(step);
      nap = std::min(nap * 2, milliseconds(20));
    }
  }
}

// Signals the child's process group (it leads its own), the child alone when
// that fails. Nothing is sent to a child that has been reaped.
void send_signal(Proc& p, int sig) {
  std::lock_guard lock(p.mutex);
  if (p.reaped) return;
  if (::kill(-p.pid, sig) != 0) ::kill(p.pid, sig);
}

void terminate_proc(Proc& p, milliseconds grace) {
  if (try_reap(p)) return;
  send_signal(p, SIGTERM);
  if (wait_reaped(p, Clock::now() + grace)) return;
  send_signal(p, SIGKILL);
  wait_reaped(p, std::nullopt);
}

// RAII owners for the spawn attribute objects.
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

struct SpawnRequest {
  const std::vector<std::string>* argv = nullptr;
  bool search_path = true;
  bool pipe_in = false, pipe_out = false, pipe_err = false;
};

struct Spawned {
  std::shared_ptr<Proc> proc;
  Fd in, out, err;  // our ends
};

std::optional<Spawned> spawn(const SpawnRequest& req, std::string& error) {
  const auto& argv = *req.argv;
  if (argv.empty() || argv[0].empty()) {
    error = "starting '': no program given";
    return std::nullopt;
  }
  Pipe in, out, err;
  if (req.pipe_in && !make_pipe(in, error)) return std::nullopt;
  if (req.pipe_out && !make_pipe(out, error)) return std::nullopt;
  if (req.pipe_err && !make_pipe(err, error)) return std::nullopt;

  FileActions fa;
  if (req.pipe_in)
    posix_spawn_file_actions_adddup2(&fa.fa, in.read.get(), 0);
  else
    posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  if (req.pipe_out)
    posix_spawn_file_actions_adddup2(&fa.fa, out.write.get(), 1);
  else
    posix_spawn_file_actions_addopen(&fa.fa, 1, "/dev/null", O_WRONLY, 0);
  if (req.pipe_err)
    posix_spawn_file_actions_adddup2(&fa.fa, err.write.get(), 2);
  else
    posix_spawn_file_actions_addopen(&fa.fa, 2, "/dev/null", O_WRONLY, 0);

  // The child starts with default signal handling and nothing blocked, whatever
  // this process (mpv, Tk) has set up, and leads its own process group so that
  // terminating it also ends what it started.
  SpawnAttr sa;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
    sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);
  posix_spawnattr_setpgroup(&sa.attr, 0);
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int rc = req.search_path ? ::posix_spawnp(&pid, args[0], &fa.fa, &sa.attr, args.data(), environ)
                                 : ::posix_spawn(&pid, args[0], &fa.fa, &sa.attr, args.data(), environ);
  if (rc != 0) {
    error = "starting '" + argv[0] + "': " + std::strerror(rc);
    return std::nullopt;
  }

  Spawned s;
  s.proc = std::make_shared<Proc>();
  s.proc->pid = pid;
  // glibc 2.36 declares pidfd_open without C linkage; ask the kernel directly.
  s.proc->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (s.proc->pidfd >= 0) ::fcntl(s.proc->pidfd, F_SETFD, FD_CLOEXEC);
  registry().add(s.proc);
  s.in = std::move(in.write);
  s.out = std::move(out.read);
  s.err = std::move(err.read);
  return s;
}

// Reads what is available on `fd` into `buf`; false at end of output or error.
bool read_some(int fd, std::string& buf) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Polls the open descriptors of `fds` (entries of -1 are skipped) once, up to
// `timeout_ms`; reads what is ready and closes (sets to -1) those that ended.
// Answers whether anything was read or closed.
bool pump_fds(int* fds[], std::string* bufs[], int count, int extra_fd, int timeout_ms) {
  pollfd pfds[4];
  int map[4];
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (*fds[i] < 0) continue;
    pfds[n] = {*fds[i], POLLIN, 0};
    map[n++] = i;
  }
  const int first_extra = n;
  if (extra_fd >= 0) pfds[n++] = {extra_fd, POLLIN, 0};
  if (n == 0) return false;
  int r;
  do {
    r = ::poll(pfds, static_cast<nfds_t>(n), timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  bool progress = false;
  for (int k = 0; k < first_extra; ++k) {
    if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
    progress = true;
    const int i = map[k];
    if (!read_some(*fds[i], *bufs[i])) {
      ::close(*fds[i]);
      *fds[i] = -1;
    }
  }
  return progress;
}

std::string seconds_text(milliseconds ms) {
  char buf[48];
  if (ms.count() % 1000 == 0)
    std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(ms.count() / 1000));
  else
    std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms.count()) / 1000.0);
  return buf;
}

}  // namespace

// ---- run ---------------------------------------------------------------------

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  SpawnRequest req{&argv, options.search_path, false, options.capture_stdout, options.capture_stderr};
  auto spawned = spawn(req, result.error);
  if (!spawned) return result;
  result.started = true;
  Proc& proc = *spawned->proc;

  std::optional<Clock::time_point> deadline;
  if (options.limit) deadline = Clock::now() + *options.limit;

  int out_fd = spawned->out.release();
  int err_fd = spawned->err.release();
  int* fds[] = {&out_fd, &err_fd};
  std::string* bufs[] = {&result.out, &result.err};

  // Read both outputs until they close; a child that has ended but whose outputs
  // are held open by something it left behind gets a short while, then we stop.
  std::optional<Clock::time_point> linger;
  while (out_fd >= 0 || err_fd >= 0) {
    auto left = remaining(deadline);
    if (left && left->count() == 0) break;
    if (!linger && try_reap(proc)) linger = Clock::now() + milliseconds(1000);
    if (linger) {
      auto lleft = remaining(linger);
      if (lleft->count() == 0) {
        // The child has ended, but something it started still holds our pipes.
        // Those are left-overs of a finished tool: end them, so none outlives
        // the run. The group still exists (its members hold the pipes), so its
        // id cannot have been given to anyone else.
        ::kill(-proc.pid, SIGKILL);
        break;
      }
      left = left ? std::min(*left, *lleft) : *lleft;
    }
    pump_fds(fds, bufs, 2, linger ? -1 : proc.pidfd, poll_timeout(left));
  }
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);

  if (!wait_reaped(proc, deadline)) {
    result.timed_out = true;
    terminate_proc(proc, milliseconds(500));
    result.error = "running '" + argv[0] + "': time limit of " + seconds_text(*options.limit) + " ran out";
  }
  std::lock_guard lock(proc.mutex);
  result.exit_code = proc.exit_code;
  result.signal = proc.signal;
  return result;
}

// ---- Child -------------------------------------------------------------------

std::optional<Child> Child::start(const std::vector<std::string>& argv, const Options& options,
                                  std::string* error) {
  std::string err;
  SpawnRequest req{&argv, options.search_path, options.pipe_stdin, options.out == Output::Pipe,
                   options.err == Output::Pipe};
  auto spawned = spawn(req, err);
  if (!spawned) {
    if (error) *error = err;
    return std::nullopt;
  }
  Child c;
  c.proc_ = std::move(spawned->proc);
  c.in_fd_ = spawned->in.release();
  c.out_fd_ = spawned->out.release();
  c.err_fd_ = spawned->err.release();
  return c;
}

Child::Child(Child&& other) noexcept
    : proc_(std::move(other.proc_)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      in_fd_(std::exchange(other.in_fd_, -1)),
      out_buf_(std::move(other.out_buf_)),
      err_buf_(std::move(other.err_buf_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    proc_ = std::move(other.proc_);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    in_fd_ = std::exchange(other.in_fd_, -1);
    out_buf_ = std::move(other.out_buf_);
    err_buf_ = std::move(other.err_buf_);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() noexcept {
  for (int* fd : {&in_fd_, &out_fd_, &err_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (proc_) {
    terminate_proc(*proc_, milliseconds(500));
    proc_.reset();
  }
}

pid_t Child::pid() const { return proc_ ? proc_->pid : -1; }

std::optional<int> Child::poll() {
  if (!proc_ || !try_reap(*proc_)) return std::nullopt;
  std::lock_guard lock(proc_->mutex);
  return proc_->exit_code;
}

std::optional<int> Child::wait(std::optional<milliseconds> limit) {
  if (!proc_) return std::nullopt;
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  if (!wait_reaped(*proc_, deadline)) return std::nullopt;
  std::lock_guard lock(proc_->mutex);
  return proc_->exit_code;
}

namespace {
// Standard error read ahead while waiting for standard output is kept up to
// this size (the latest part), so a chatty child that nobody asks about
// cannot grow it without end.
constexpr std::size_t kErrKeep = 4u << 20;

void keep_tail(std::string& buf) {
  if (buf.size() > kErrKeep) buf.erase(0, buf.size() - kErrKeep);
}
}  // namespace

bool Child::read_line(std::string& line, std::optional<milliseconds> limit, bool* timed_out) {
  if (timed_out) *timed_out = false;
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  for (;;) {
    const auto nl = out_buf_.find('\n');
    if (nl != std::string::npos) {
      line.assign(out_buf_, 0, nl);
      out_buf_.erase(0, nl + 1);
      return true;
    }
    if (out_fd_ < 0) {
      if (out_buf_.empty()) return false;
      line = std::move(out_buf_);
      out_buf_.clear();
      return true;
    }
    const auto left = remaining(deadline);
    if (left && left->count() == 0) {
      if (timed_out) *timed_out = true;
      return false;
    }
    int* fds[] = {&out_fd_, &err_fd_};
    std::string* bufs[] = {&out_buf_, &err_buf_};
    pump_fds(fds, bufs, 2, -1, poll_timeout(left));
    keep_tail(err_buf_);
  }
}

std::string Child::read_all_stdout() {
  while (out_fd_ >= 0) {
    int* fds[] = {&out_fd_, &err_fd_};
    std::string* bufs[] = {&out_buf_, &err_buf_};
    pump_fds(fds, bufs, 2, -1, -1);
    keep_tail(err_buf_);
  }
  return std::exchange(out_buf_, {});
}

std::string Child::read_all_stderr() {
  while (err_fd_ >= 0) {
    int* fds[] = {&out_fd_, &err_fd_};
    std::string* bufs[] = {&out_buf_, &err_buf_};
    pump_fds(fds, bufs, 2, -1, -1);
  }
  return std::exchange(err_buf_, {});
}

bool Child::write_stdin(std::string_view bytes) {
  while (!bytes.empty()) {
    if (in_fd_ < 0) return false;
    // MSG_NOSIGNAL does not apply to pipes; a closed reader would raise SIGPIPE,
    // so block it for this thread while writing.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    const ssize_t n = ::write(in_fd_, bytes.data(), bytes.size());
    const int saved = errno;
    if (n < 0 && saved == EPIPE) {
      // Discard the pending SIGPIPE meant for this write.
      timespec zero{0, 0};
      sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (n < 0) {
      if (saved == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Child::close_stdin() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

void Child::terminate(milliseconds grace) {
  if (proc_) terminate_proc(*proc_, grace);
}

// ---- process-wide ------------------------------------------------------------

void terminate_all_children() {
  auto procs = registry().snapshot();
  for (auto& p : procs) send_signal(*p, SIGTERM);
  const auto deadline = Clock::now() + milliseconds(500);
  for (auto& p : procs) wait_reaped(*p, deadline);
  for (auto& p : procs) {
    if (!try_reap(*p)) {
      send_signal(*p, SIGKILL);
      wait_reaped(*p, std::nullopt);
    }
  }
}

std::size_t running_children() { return registry().size(); }

std::string find_on_path(const std::string& name) {
  if (name.empty()) return {};
  auto executable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "";
  std::size_t start = 0;
  for (;;) {
    const auto colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (executable(candidate)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

}  // namespace tavlo_core
