// "Save recording as one file": the pieces of a recording joined without
// re-encoding (ffmpeg stream copy) into one MOV that carries the recording's start
// timecode; a P2 recording's channel files become the file's sound tracks, piece by
// piece. ffmpeg writes "<target>.part.mov", which gets the target's name only after
// a clean end; a cancel or a failure leaves neither behind.
//
// ffmpeg reads the pieces through links with plain names in a private temporary
// folder, so no name of the user's (quotes, "$", ";", "|", line breaks) ever
// reaches a list file or a protocol text; the target goes as one argument.
//
// Threads: `start` runs ffmpeg (through core/process) and one worker thread that
// reads its progress and finishes the file. The methods may be called from any
// thread; `changed` is called on the worker (keep it short; it must not call back
// into the join; the window hands it to its waker). The destructor cancels a join
// still running and waits for its end.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/recording.h"

namespace tavlo_core {

class RecordingJoin {
 public:
  enum class State { Running, Done, Failed, Cancelled };

  // Starts joining `recording` into `target` (a path ending in ".mov"; made
  // absolute). `ffmpeg`: the program, "" = looked up on PATH. Nothing and `error`
  // set (a text for the user) when it cannot start: no pieces, the target is one of
  // the pieces, the folder cannot be written, ffmpeg is missing.
  static std::unique_ptr<RecordingJoin> start(const Recording& recording, const std::string& target, std::string* error,
                                              const std::string& ffmpeg = {}, std::function<void()> changed = {});

  ~RecordingJoin();
  RecordingJoin(const RecordingJoin&) = delete;
  RecordingJoin& operator=(const RecordingJoin&) = delete;

  State state() const;
  // The fraction done (0 … 1) from ffmpeg's progress report; nothing before its first.
  std::optional<double> progress() const;
  // Asks the join to end: ffmpeg is ended and the work file removed. Safe to call
  // at any time and twice; the state becomes Cancelled unless the join had ended.
  void cancel();
  // Blocks until the join has ended or `limit` ran out; answers whether it ended.
  bool wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // The text for the status line once the join has ended ("" while it runs):
  // "Recording saved as one file: <name>", "Saving the recording failed: <why>",
  // "Saving the recording cancelled."
  std::string result_text() const;
  // The finished file's absolute path.
  const std::string& target() const;

  // The argument vector for `recording` (links in `work_dir`), for tests: ffmpeg
  // reads `work_dir`'s list files; the work file is `part`.
  static std::vector<std::string> join_argv(const Recording& recording, const std::string& ffmpeg,
                                            const std::string& work_dir, const std::string& part);

 private:
  struct Impl;
  explicit RecordingJoin(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlo_core
