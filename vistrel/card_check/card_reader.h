// Reads the clips of one card check in the background: at most two worker
// threads take the clips in list order, each through the clip-facts cache (in
// process, no child per clip). The main thread asks `gelesen` and `fertig`; the
// workers tell it after each clip through the callback it gives.
//
// Threads: the workers are owned here; every operation is for the one owning
// thread (the main thread), except the callback, which runs on a worker. The destructor stops the reads (a read under way ends
// at libavformat's next look at its interrupt callback) and joins the workers, so
// nothing outlives the reader. Errors: a clip that cannot be read is part of the
// answer (KartenClip::fehler); nothing throws except std::bad_alloc and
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

class KartenLeser {
 public:
  struct Auftrag {
    std::string pfad;
    std::string name;  // as the list shows it
  };

  // Starts reading at once, with min(threads, clips) workers (at least one).
  // `clip_read` runs on the worker after each clip's slot is written (also one
  // cut short by a cancel); it must be safe on any thread and should only hand over.
  explicit KartenLeser(std::vector<Auftrag> auftraege, int threads = 2, std::function<void()> clip_read = {});
  ~KartenLeser();
  KartenLeser(const KartenLeser&) = delete;
  KartenLeser& operator=(const KartenLeser&) = delete;

  std::size_t anzahl() const { return _auftraege.size(); }
  // Clips read so far.
  std::size_t gelesen() const { return _gelesen.load(std::memory_order_acquire); }
  bool fertig() const { return gelesen() == anzahl(); }
  // Stops the reads; returns at once. The answer is then incomplete.
  void abbrechen();
  bool abgebrochen() const { return _stop.load(); }
  // The clips in list order once `fertig` (joins the workers; the second call
  // answers an empty list).
  std::vector<KartenClip> ergebnis();

 private:
  void _arbeiten();

  const std::vector<Auftrag> _auftraege;   // immutable after construction
  const std::function<void()> _clip_read;  // immutable after construction; called by the workers
  std::vector<KartenClip> _clips;          // slot i: written by the worker that took i, read after `fertig`
  std::atomic<std::size_t> _naechster{0};  // the next clip to take
  std::atomic<std::size_t> _gelesen{0};    // released after each slot is written
  std::atomic<bool> _stop{false};
  std::vector<std::jthread> _worker;       // last: joined first on destruction
};

}  // namespace vistrel
