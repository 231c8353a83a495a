// The one child-process runner of the program. Every module that starts ffmpeg,
// ffprobe or any other tool uses it; nothing else spawns processes.
//
// - Argument vectors only (fork and execve, PATH searched as execvp does), never a shell.
// - Every child dies with the program: it asks the kernel for SIGKILL when the
//   program ends (PR_SET_PDEATHSIG), and ends at once when the program was already
//   gone. Children are forked by one internal thread that lives as long as the
//   process (the kernel ties that signal to the forking thread, not the process).
// - All pipes are created O_CLOEXEC; the child gets stdin from /dev/null unless asked.
// - Time limits: terminate (SIGTERM), a short grace, then SIGKILL; always reaped.
// - Each child leads its own process group, so terminating it also ends what it
//   started; when a child of `run` has ended but something it left behind still
//   holds its output pipes, that left-over is ended after a second.
// - The child starts with default signal handling and no signals blocked.
// - Never wait(-1): only our own pids are waited for.
// - Every running child is registered, so the shell can end all of them at shutdown
//   (`terminate_all_children`).
//
// Thread-safety: `run` and `Child` may be used from any thread; one `Child` object
// belongs to one thread at a time. The registry is internally locked.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tavlo_core {

namespace detail {
struct Proc;  // one started child: pid, exit status, reaping lock (process.cpp)
}

struct RunOptions {
  // Wall-clock limit; nothing means no limit.
  std::optional<std::chrono::milliseconds> limit;
  bool capture_stdout = true;  // else /dev/null
  bool capture_stderr = true;  // else /dev/null
  bool search_path = true;     // argv[0] looked up on PATH (as execvp does)
};

struct RunResult {
  bool started = false;    // false: the program could not be started (see `error`)
  bool timed_out = false;  // the limit ran out; the child was terminated
  int exit_code = -1;      // exit status, or -1 when killed by a signal / not started
  int signal = 0;          // terminating signal, 0 if none
  std::string out;         // captured standard output (bytes, unchanged)
  std::string err;         // captured standard error
  std::string error;       // "starting 'ffprobe': No such file or directory" ...

  bool ok() const { return started && !timed_out && exit_code == 0; }
};

// Runs to completion (or to the limit) and answers what the child wrote.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// A child that runs in the background. Move-only; the destructor terminates and
// reaps a child that is still running, so no child outlives its owner.
class Child {
 public:
  enum class Output { Discard, Pipe };

  struct Options {
    Output out = Output::Pipe;
    Output err = Output::Discard;
    bool search_path = true;
    bool pipe_stdin = false;  // else the child reads /dev/null
  };

  // Starts the child; an empty answer with `error` filled when it cannot start.
  static std::optional<Child> start(const std::vector<std::string>& argv, const Options& options,
                                    std::string* error = nullptr);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const;

  // Non-blocking: the exit status once the child has ended (reaped), else nothing.
  // An ended child answers -1 when it died from a signal.
  std::optional<int> poll();

  // Blocks up to `limit` (nothing: no limit) for the child to end; answers its status
  // or nothing when the limit ran out (the child keeps running).
  std::optional<int> wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);

  // Reads one line (without its '\n') from the child's standard output. Blocks until
  // a line, end of output or `limit`. False at end of output or when the limit ran
  // out (`*timed_out` tells which). The last unterminated piece counts as a line.
  bool read_line(std::string& line, std::optional<std::chrono::milliseconds> limit = std::nullopt,
                 bool* timed_out = nullptr);

  // Reads everything the child still writes to stdout (or stderr) until it closes.
  // Standard error read ahead while waiting for stdout keeps its latest 4 MiB.
  std::string read_all_stdout();
  std::string read_all_stderr();

  // SIGTERM, up to `grace` for it to end, then SIGKILL; reaps. Safe to call twice.
  void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(500));

  // Writes all of `bytes` to the child's standard input (only with `pipe_stdin`).
  // False when the child closed its input or was not started with a pipe.
  bool write_stdin(std::string_view bytes);
  // Closes the child's standard input (end of input for the child). Safe to call twice.
  void close_stdin();

  // The readable descriptors (-1 when not piped), e.g. for poll(2) in a worker loop.
  // Whoever reads them directly must not mix that with read_line/read_all_*.
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }
  int stdin_fd() const { return in_fd_; }

 private:
  Child() = default;
  void release() noexcept;

  std::shared_ptr<detail::Proc> proc_;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int in_fd_ = -1;
  std::string out_buf_;  // stdout bytes read ahead of the next line
  std::string err_buf_;  // stderr bytes read while waiting for stdout
};

// Ends every child this process still runs (SIGTERM, short grace, SIGKILL) and reaps
// them. Called by the shell at shutdown.
void terminate_all_children();

// Number of children currently registered as running (for tests and diagnostics).
std::size_t running_children();

// Looks `name` up on PATH as a shell does (first executable match) or answers "".
std::string find_on_path(const std::string& name);

}  // namespace tavlo_core
