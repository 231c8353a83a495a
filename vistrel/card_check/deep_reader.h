// The card check's deep pass in the background: at most two worker threads
// decode the clips in report order, each clip whole (tavlo_core::deep_check).
// The main thread asks `done`, `finished` and `seconds_left`; the workers tell it
// after each clip through the callback it gives.
//
// Threads: the workers are owned here; every operation is for the one owning
// thread (the main thread), except the callback, which runs on a worker. The destructor stops the decoding (between two
// packets) and joins the workers. Errors: a clip that cannot be decoded is part of
// the answer; nothing throws except std::bad_alloc and std::system_error when no
// thread can be started.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/deep_check.h"

namespace vistrel {

class DeepReader {
 public:
  struct Job {
    std::string path;
    double seconds = 0;  // the clip's length, for the time left
  };

  // Starts decoding at once, with min(threads, jobs) workers (at least one).
  // `clip_done` runs on the worker after each job's slot is written (also one
  // cut short by a cancel); it must be safe on any thread and should only hand over.
  explicit DeepReader(std::vector<Job> jobs, int threads = 2, std::function<void()> clip_done = {});
  ~DeepReader();
  DeepReader(const DeepReader&) = delete;
  DeepReader& operator=(const DeepReader&) = delete;

  std::size_t count() const { return _jobs.size(); }
  std::size_t done() const { return _done.load(std::memory_order_acquire); }
  bool finished() const { return done() == count(); }
  // Stops the decoding; returns at once.
  void cancel() { _stop.store(true); }
  // Seconds until the pass is through, from the media decoded so far; nothing
  // before there is enough to go by.
  std::optional<double> seconds_left() const;
  // The answers in job order once `finished` (joins the workers; the second call
  // answers an empty list).
  std::vector<tavlo_core::DeepCheck> results();

 private:
  void _work();

  const std::vector<Job> _jobs;            // immutable after construction
  const std::function<void()> _clip_done;  // immutable after construction; called by the workers
  const double _total_seconds;             // of all jobs
  const std::chrono::steady_clock::time_point _start;
  std::vector<tavlo_core::DeepCheck> _results;  // slot i: written by the worker that took i, read after `finished`
  std::vector<std::atomic<double>> _decoded;    // seconds decoded of each job (progress callbacks)
  std::atomic<std::size_t> _next{0};
  std::atomic<std::size_t> _done{0};  // released after each slot is written
  std::atomic<bool> _stop{false};
  std::vector<std::jthread> _workers;  // last: joined first on destruction
};

}  // namespace vistrel
