/*
 * Decodes a list of clips on a small pool of threads and estimates the time left. Each worker
 * draws the next job index from a shared counter, fills that job's own slot and then raises the
 * done count, so the slots need no lock. The owner takes the answers once that count equals the
 * number of jobs.
 */
#include "vistrel/card_check/deep_reader.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace vistrel {

namespace {

double sum_of(const std::vector<DeepReader::Job>& jobs) {
  return std::accumulate(jobs.begin(), jobs.end(), 0.0,
                         [](double s, const DeepReader::Job& j) { return s + std::max(0.0, j.seconds); });
}

}  // namespace

DeepReader::DeepReader(std::vector<Job> jobs, int threads, std::function<void()> clip_done)
    : _jobs(std::move(jobs)),
      _clip_done(std::move(clip_done)),
      _total_seconds(sum_of(_jobs)),
      _start(std::chrono::steady_clock::now()),
      _results(_jobs.size()),
      _decoded(_jobs.size()) {
  for (auto& d : _decoded) d.store(0.0);
  if (_jobs.empty()) return;
  // The early return above keeps the upper bound at 1 or more; 2 threads for 1 job give one
  // worker.
  const std::size_t n = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1, _jobs.size());
  _workers.reserve(n);
  try {
    for (std::size_t i = 0; i < n; ++i) _workers.emplace_back([this] { _work(); });
  } catch (...) {
    // The destructor does not run when the constructor throws; without the stop, joining would
    // wait for the whole list to be decoded.
    cancel();
    _workers.clear();
    throw;
  }
}

DeepReader::~DeepReader() {
  cancel();
  _workers.clear();
}

void DeepReader::_work() {
  const auto stopped = [this] { return _stop.load(std::memory_order_relaxed); };
  for (;;) {
    if (stopped()) return;
    const std::size_t i = _next.fetch_add(1);
    if (i >= _jobs.size()) return;
    const Job& job = _jobs[i];
    try {
      _results[i] = tavlo_core::deep_check(job.path, stopped, [this, i, &job](double share) {
        _decoded[i].store(share * std::max(0.0, job.seconds), std::memory_order_relaxed);
      });
    } catch (const std::exception& e) {
      // Only a lack of memory gets here.
      _results[i].error = e.what();
    }
    // A failed or cut-short clip counts in full too, so its undecoded rest does not inflate the
    // time left.
    _decoded[i].store(std::max(0.0, job.seconds), std::memory_order_relaxed);
    _done.fetch_add(1, std::memory_order_release);
    if (_clip_done) {
      try {
        _clip_done();
      } catch (...) {
        // Not told: the owner finds the job when it next asks.
      }
    }
  }
}

std::optional<double> DeepReader::seconds_left() const {
  double decoded = 0;
  for (const auto& d : _decoded) decoded += d.load(std::memory_order_relaxed);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
  if (decoded <= 0 || elapsed < 0.5) return std::nullopt;
  // With 600 s in total and 150 s decoded in 30 s: 450 * 30 / 150 = 90 s.
  return std::max(0.0, (_total_seconds - decoded) * elapsed / decoded);
}

std::vector<tavlo_core::DeepCheck> DeepReader::results() {
  // A cancel that leaves jobs untaken keeps the done count short, so the list stays empty.
  if (!finished()) return {};
  _workers.clear();
  std::vector<tavlo_core::DeepCheck> r = std::move(_results);
  _results.clear();
  return r;
}

}  // namespace vistrel
