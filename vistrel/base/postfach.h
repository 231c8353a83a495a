// Results of detached worker threads handed to the main thread: a worker posts
// into the box and wakes the event loop; the loop runs the owner's action, which
// empties the box. A worker can outlive the owner (a file read that blocks on a
// hung mount): the box is shared with every worker, and once the owner is gone
// a late result goes into a box nobody reads and is freed with the last worker.
//
// Threads: `Postfach` is made, emptied and destroyed by its owner on the main
// thread; `box()` is handed to workers, whose `einwerfen` may run on any
// thread. Errors: a waker that cannot be made (no pipe) does not wake the loop;
// the results then wait for the owner's next `leeren`.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "vistrel/base/wecker.h"

namespace vistrel {

template <class T>
class Postfach {
 public:
  // The workers' side of the box.
  class Box {
   public:
    // Keeps the result and wakes the loop (which does nothing once the owner is gone).
    void einwerfen(T ergebnis) {
      std::lock_guard lock(_m);
      _fertig.push_back(std::move(ergebnis));
      if (_wecker) _wecker->wecken();
    }

   private:
    friend class Postfach;
    std::mutex _m;
    std::deque<T> _fertig;              // guarded by _m
    const Wecker* _wecker = nullptr;    // guarded by _m; the owner's, nullptr once it is gone
  };

  // `abholen` runs on the main thread after results have been posted.
  explicit Postfach(std::function<void()> abholen)
      : _box(std::make_shared<Box>()), _wecker(std::make_unique<Wecker>(std::move(abholen))) {
    std::lock_guard lock(_box->_m);
    _box->_wecker = _wecker.get();
  }
  ~Postfach() {
    std::lock_guard lock(_box->_m);
    _box->_wecker = nullptr;
  }
  Postfach(const Postfach&) = delete;
  Postfach& operator=(const Postfach&) = delete;

  // For a worker to keep.
  const std::shared_ptr<Box>& box() const { return _box; }
  // Every result posted so far, oldest first.
  std::deque<T> leeren() {
    std::deque<T> fertig;
    std::lock_guard lock(_box->_m);
    fertig.swap(_box->_fertig);
    return fertig;
  }

 private:
  std::shared_ptr<Box> _box;
  std::unique_ptr<Wecker> _wecker;   // rung under the box's lock, so it outlives every ring
};

}  // namespace vistrel
