// Results of detached worker threads handed to the main thread: a worker posts
// into the box and wakes the event loop; the loop runs the owner's action, which
// empties the box. A worker can outlive the owner (a file read that blocks on a
// hung mount): the box is shared with every worker, and once the owner is gone
// a late result goes into a box nobody reads and is freed with the last worker.
//
// Threads: `Mailbox` is made, emptied and destroyed by its owner on the main
// thread; `box()` is handed to workers, whose `post` may run on any
// thread. Errors: a waker that cannot be made (no pipe) does not wake the loop;
// the results then wait for the owner's next `empty`.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "vistrel/base/waker.h"

namespace vistrel {

template <class T>
class Mailbox {
 public:
  // The workers' side of the box.
  class Box {
   public:
    // Keeps the result and wakes the loop (which does nothing once the owner is gone).
    void post(T result) {
      std::lock_guard lock(_m);
      _done.push_back(std::move(result));
      if (_waker) _waker->wake();
    }

   private:
    friend class Mailbox;
    std::mutex _m;
    std::deque<T> _done;            // guarded by _m
    const Waker* _waker = nullptr;  // guarded by _m; the owner's, nullptr once it is gone
  };

  // `collect` runs on the main thread after results have been posted.
  explicit Mailbox(std::function<void()> collect)
      : _box(std::make_shared<Box>()), _waker(std::make_unique<Waker>(std::move(collect))) {
    std::lock_guard lock(_box->_m);
    _box->_waker = _waker.get();
  }
  ~Mailbox() {
    std::lock_guard lock(_box->_m);
    _box->_waker = nullptr;
  }
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // For a worker to keep.
  const std::shared_ptr<Box>& box() const { return _box; }
  // Every result posted so far, oldest first.
  std::deque<T> empty() {
    std::deque<T> done;
    std::lock_guard lock(_box->_m);
    done.swap(_box->_done);
    return done;
  }

 private:
  std::shared_ptr<Box> _box;
  std::unique_ptr<Waker> _waker;  // rung under the box's lock, so it outlives every ring
};

}  // namespace vistrel
