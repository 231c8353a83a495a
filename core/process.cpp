// The child-process runner: fork and exec on one spawning thread with argument
// vectors, CLOEXEC pipes, children that die with the program,
// poll(2)-driven time limits, terminate-then-kill, and a registry of running
// children so that shutdown leaves none behind.
#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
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

struct SpawnRequest {
  const std::vector<std::string>* argv = nullptr;
  bool search_path = true;
  bool pipe_in = false, pipe_out = false, pipe_err = false;
};

struct Spawned {
  std::shared_ptr<Proc> proc;
  Fd in, out, err;  // our ends
};

// The programs to try for argv[0], in order, as execvp would: the name itself
// when it holds a '/', else every folder of PATH ("" meaning the current one).
std::vector<std::string> exec_candidates(const std::string& name, bool search_path) {
  if (!search_path || name.find('/') != std::string::npos) return {name};
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "/bin:/usr/bin";
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    out.push_back(dir.empty() ? name : dir + "/" + name);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

// Everything the child needs, prepared before the fork: after it only
// async-signal-safe calls are made, and nothing is allocated.
struct ExecPlan {
  std::vector<char*> argv;                   // null-terminated
  std::vector<const char*> paths;            // candidates for argv[0]
  int in_fd = -1, out_fd = -1, err_fd = -1;  // -1: /dev/null
};

// Writes errno to the parent's report pipe and ends the child.
[[noreturn]] void report_and_exit(int report, int err) {
  while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The child's side. Never returns: execs, or reports errno on `report` and exits.
[[noreturn]] void child_side(const ExecPlan& plan, pid_t parent, int report) {
  auto fail = [report](int err) { report_and_exit(report, err); };
  // Default handling for the signals this process (mpv, Tk) may ignore or catch,
  // before anything is unblocked.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
    ::sigaction(s, &dfl, nullptr);
  // Die with the program: the kernel sends SIGKILL when the thread that forked
  // us ends (the spawning thread lives as long as the process). If the program
  // was already gone before the request took effect, we have been handed to
  // another parent: end now.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  if (::getppid() != parent) ::_exit(127);
  if (::setpgid(0, 0) != 0) fail(errno);

  const int wanted[3] = {plan.in_fd, plan.out_fd, plan.err_fd};
  for (int target = 0; target < 3; ++target) {
    int fd = wanted[target];
    if (fd < 0) {
      fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0) fail(errno);
      if (fd != target) {
        if (::dup2(fd, target) < 0) fail(errno);
        ::close(fd);
      }
    } else if (fd == target) {
      // Already in place: only the close-on-exec flag has to go.
      if (::fcntl(fd, F_SETFD, 0) != 0) fail(errno);
    } else if (::dup2(fd, target) < 0) {
      fail(errno);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  int first_error = ENOENT;
  bool denied = false;
  for (const char* path : plan.paths) {
    ::execve(path, plan.argv.data(), environ);
    const int e = errno;
    if (e == EACCES) {
      denied = true;
    } else if (e != ENOENT && e != ENOTDIR && e != ESTALE && e != ENODEV && e != ETIMEDOUT) {
      first_error = e;
      break;
    }
  }
  report_and_exit(report, denied && first_error == ENOENT ? EACCES : first_error);
}

// Forks and execs one child on the spawning thread; answers the pid or -1 with
// `error_number` set.
pid_t fork_exec(const ExecPlan& plan, int& error_number) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error_number = errno;
    return -1;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::_Fork();
  if (pid == 0) {
    ::close(report[0]);
    child_side(plan, parent, report[1]);
  }
  ::close(report[1]);
  if (pid < 0) {
    error_number = errno;
    ::close(report[0]);
    return -1;
  }
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n <= 0) return pid;  // the report pipe closed on exec: running
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  error_number = child_error;
  return -1;
}

// The one thread that forks every child. PR_SET_PDEATHSIG follows the thread
// that forked, not the process, so children are made on a thread that lives as
// long as the process; it has every signal blocked, so no handler can run in a
// child between fork and exec.
class Spawner {
 public:
  pid_t spawn(const ExecPlan& plan, int& error_number) {
    Job job{&plan};
    {
      std::unique_lock lock(mutex_);
      ensure_thread();
      jobs_.push_back(&job);
      wake_.notify_all();
      done_.wait(lock, [&] { return job.done; });
    }
    error_number = job.error_number;
    return job.pid;
  }

 private:
  struct Job {
    const ExecPlan* plan;
    pid_t pid = -1;
    int error_number = 0;
    bool done = false;
  };

  // Under mutex_. A forked copy of this process has no spawning thread; it
  // makes its own.
  void ensure_thread() {
    if (owner_ == ::getpid()) return;
    owner_ = ::getpid();
    jobs_.clear();
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread([this] { loop(); }).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void loop() {
    const pid_t me = ::getpid();
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty() || owner_ != me; });
      if (owner_ != me) return;
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      job->pid = fork_exec(*job->plan, job->error_number);
      lock.lock();
      job->done = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job*> jobs_;  // guarded by mutex_
  pid_t owner_ = 0;        // guarded by mutex_: the process the thread belongs to
};

// Never destroyed: children may be started while static objects are torn down.
Spawner& spawner() {
  static Spawner* s = new Spawner;
  return *s;
}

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

  const std::vector<std::string> candidates = exec_candidates(argv[0], req.search_path);
  ExecPlan plan;
  plan.argv.reserve(argv.size() + 1);
  for (const auto& a : argv) plan.argv.push_back(const_cast<char*>(a.c_str()));
  plan.argv.push_back(nullptr);
  for (const auto& c : candidates) plan.paths.push_back(c.c_str());
  plan.in_fd = req.pipe_in ? in.read.get() : -1;
  plan.out_fd = req.pipe_out ? out.write.get() : -1;
  plan.err_fd = req.pipe_err ? err.write.get() : -1;

  int error_number = 0;
  const pid_t pid = spawner().spawn(plan, error_number);
  if (pid < 0) {
    error = "starting '" + argv[0] + "': " + std::strerror(error_number);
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

std::optional<Child> Child::start(const std::vector<std::string>& argv, const Options& options, std::string* error) {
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
