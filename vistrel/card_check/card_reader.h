// Reads the clips of one card check in the background: at most two worker
// threads take the clips in list order, each through the clip-facts cache (in
// process, no child per clip). The main thread asks `read` and `done`; the
// workers tell it after each clip through the callback it gives.
//
// Threads: the workers are owned here; every operation is for the one owning
// thread (the main thread), except the callback, which runs on a worker. The destructor stops the reads (a read under
// way ends at libavformat's next look at its interrupt callback) and joins the workers, so nothing outlives the reader.
// Errors: a clip that cannot be read is part of the answer (CardClip::error); nothing throws except std::bad_alloc and
// std::system_error when no thread can be started.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vistrel/card_check/card_report.h"

namespace vistrel {

class CardReader {
 public:
  struct Job {
    std::string path;
    std::string name;  // as the list shows it
  };

  // Starts reading at once, with min(threads, clips) workers (at least one).
  // `clip_read` runs on the worker after each clip's slot is written (also one
  // cut short by a cancel); it must be safe on any thread and should only hand over.
  explicit CardReader(std::vector<Job> jobs, int threads = 2, std::function<void()> clip_read = {});
  ~CardReader();
  CardReader(const CardReader&) = delete;
  CardReader& operator=(const CardReader&) = delete;

  std::size_t count() const { return _jobs.size(); }
  // Clips read so far.
  std::size_t read() const { return _read.load(std::memory_order_acquire); }
  bool done() const { return read() == count(); }
  // Stops the reads; returns at once. The answer is then incomplete.
  void cancel();
  bool cancelled() const { return _stop.load(); }
  // The clips in list order once `done` (joins the workers; the second call
  // answers an empty list).
  std::vector<CardClip> result();

 private:
  void _work();

  const std::vector<Job> _jobs;            // immutable after construction
  const std::function<void()> _clip_read;  // immutable after construction; called by the workers
  std::vector<CardClip> _clips;            // slot i: written by the worker that took i, read after `done`
  std::atomic<std::size_t> _next{0};       // the next clip to take
  std::atomic<std::size_t> _read{0};       // released after each slot is written
  std::atomic<bool> _stop{false};
  std::vector<std::jthread> _worker;  // last: joined first on destruction
};

}  // namespace vistrel
