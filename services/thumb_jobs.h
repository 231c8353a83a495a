// The thumbnail maker's order queue: jobs served by (priority, running number),
// with an end that goes ahead of every waiting job.
//
// Internal to libtavlo_thumbs (tests use it directly). Thread-safe: the owner
// pushes and closes, the worker takes; the queue's own lock guards everything.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <queue>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "services/tavlo_thumbs.h"

namespace tavlo_thumbs {

struct ThumbJob {
  int prio = 1;
  std::uint64_t seq = 0;  // running number of the accepted request
  ThumbKey key;
  std::string path;
  std::int64_t frame = 0;
  int width = 0;
  int height = 0;
  std::string look;  // a baked colour transform (.cube) the picture passes through; "" none
};

class JobQueue {
 public:
  // Queues a job; false once the queue is closed.
  bool push(ThumbJob job) {
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::Closed) return false;
      jobs_.push(std::move(job));
    }
    wake_.notify_one();
    return true;
  }

  // The job to serve next: lowest priority, then lowest running number. Waits for
  // one; nothing once the queue is closed or `stop` is requested, even with jobs
  // still waiting (they are dropped).
  std::optional<ThumbJob> take(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, stop, [this] { return state_ == State::Closed || !jobs_.empty(); });
    if (state_ == State::Closed || stop.stop_requested()) return std::nullopt;
    ThumbJob job = jobs_.top();
    jobs_.pop();
    return job;
  }

  // The end: ahead of every waiting job, which is dropped.
  void close() {
    {
      std::lock_guard lock(mutex_);
      state_ = State::Closed;
      jobs_ = {};
    }
    wake_.notify_all();
  }

 private:
  struct ServedLater {
    bool operator()(const ThumbJob& a, const ThumbJob& b) const {
      return std::tie(a.prio, a.seq) > std::tie(b.prio, b.seq);
    }
  };
  enum class State { Open, Closed };

  std::mutex mutex_;
  std::condition_variable_any wake_;                                        // signalled after mutex_ changes
  std::priority_queue<ThumbJob, std::vector<ThumbJob>, ServedLater> jobs_;  // guarded by mutex_
  State state_ = State::Open;                                               // guarded by mutex_
};

}  // namespace tavlo_thumbs
