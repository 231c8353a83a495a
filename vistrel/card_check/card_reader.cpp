/*
 * Worker threads claim job indexes from a shared counter, write each result into the slot of the
 * same index and then raise the count of clips read; that count, not a lock, tells the owner when
 * the slots may be taken. Cancelling only sets a flag, which the workers and the read under way
 * poll.
 */
#include "vistrel/card_check/card_reader.h"

#include <algorithm>
#include <utility>
#include <new>

namespace vistrel {

CardReader::CardReader(std::vector<Job> jobs, int threads, std::function<void()> clip_read)
    : _jobs(std::move(jobs)), _clip_read(std::move(clip_read)), _clips(_jobs.size()) {
  const std::size_t n = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1,
                                                std::max<std::size_t>(_jobs.size(), 1));
  if (_jobs.empty()) return;
  _worker.reserve(n);
  try {
    for (std::size_t i = 0; i < n; ++i) _worker.emplace_back([this] { _work(); });
  } catch (...) {
    // Without this stop, the join below would wait until the workers already started had read
    // every clip.
    cancel();
    _worker.clear();  // joins the ones that started
    throw;
  }
}

CardReader::~CardReader() {
  cancel();
  _worker.clear();
}

void CardReader::cancel() { _stop.store(true); }

void CardReader::_work() {
  const auto stopped = [this] { return _stop.load(std::memory_order_relaxed); };
  for (;;) {
    if (stopped()) return;
    const std::size_t i = _next.fetch_add(1);
    if (i >= _jobs.size()) return;
    const Job& a = _jobs[i];
    try {
      _clips[i] = read_clip(a.path, a.name, stopped);
    } catch (const std::exception& e) {
      // Only a lack of memory gets here; the clip counts as unreadable.
      CardClip k;
      k.path = a.path;
      k.name = a.name;
      k.error = e.what();
      _clips[i] = std::move(k);
    }
    // Counted after a failed read too, because done() compares this number with the number of
    // jobs.
    _read.fetch_add(1, std::memory_order_release);
    if (_clip_read) {
      try {
        _clip_read();
      } catch (...) {
        // Not told: the owner finds the clip when it next asks.
      }
    }
  }
}

std::vector<CardClip> CardReader::result() {
  if (!done()) return {};
  _worker.clear();
  std::vector<CardClip> clips = std::move(_clips);
  _clips.clear();
  return clips;
}

}  // namespace vistrel
