// CodecReader: codec labels for the list, read in process on a small pool of
// worker threads, visible rows first, handed to the main thread through a queue.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/clip_facts.h"
#include "core/fs_util.h"

namespace tavlo_core {

struct CodecReader::Impl {
  using Rank = std::pair<int, std::uint64_t>;  // 0 visible / 1 other, then order of asking

  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;                               // guarded by mutex
  std::atomic<std::uint64_t> generation{0};            // written under mutex
  std::uint64_t next_order = 0;                        // guarded by mutex
  std::map<Rank, std::string> waiting;                 // guarded by mutex
  std::unordered_map<std::string, Rank> waiting_rank;  // guarded by mutex
  std::unordered_set<std::string> taken;               // guarded by mutex: asked for in this generation
  std::size_t running = 0;                             // guarded by mutex: reads under way
  std::deque<CodecAnswer> answers;                     // guarded by mutex
  std::function<void()> ready;                         // guarded by mutex, called under it
  std::vector<std::thread> workers;                    // owning thread only

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || !waiting.empty(); });
      if (stopping) return;
      const auto first = waiting.begin();
      std::string path = std::move(first->second);
      waiting_rank.erase(path);
      waiting.erase(first);
      const std::uint64_t gen = generation.load();
      ++running;
      lock.unlock();
      // A newer generation (the folder was left) or the end of the reader ends
      // the read at libavformat's next look at its interrupt callback.
      const std::function<bool()> cancelled = [this, gen] { return generation.load() != gen; };
      std::string error;
      const auto doc = detail::cached_answer(path, cancelled, &error);
      CodecAnswer answer{path, doc ? detail::codec_from_answer(*doc, path) : CodecFacts{}};
      lock.lock();
      --running;
      if (generation.load() == gen) {
        answers.push_back(std::move(answer));
        if (ready) ready();
      }
    }
  }
};

CodecReader::CodecReader(int threads) : impl_(std::make_unique<Impl>()) {
  const int n = std::max(1, threads);
  for (int i = 0; i < n; ++i) impl_->workers.emplace_back([this] { impl_->work(); });
}

CodecReader::~CodecReader() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->generation.fetch_add(1);
  }
  impl_->wake.notify_all();
  for (std::thread& t : impl_->workers) t.join();
}

void CodecReader::request(const std::string& path, bool visible) {
  const std::string abs = absolute_path(path);
  const int rank = visible ? 0 : 1;
  {
    std::lock_guard lock(impl_->mutex);
    if (const auto it = impl_->waiting_rank.find(abs); it != impl_->waiting_rank.end()) {
      if (it->second.first <= rank) return;
      // Asked for again now that its row is visible: ahead of the others.
      impl_->waiting.erase(it->second);
      impl_->waiting_rank.erase(it);
    } else if (!impl_->taken.insert(abs).second) {
      return;  // read or being read in this generation
    }
    const Impl::Rank key{rank, impl_->next_order++};
    impl_->waiting.emplace(key, abs);
    impl_->waiting_rank.emplace(abs, key);
  }
  impl_->wake.notify_one();
}

std::vector<CodecAnswer> CodecReader::collect() {
  std::lock_guard lock(impl_->mutex);
  std::vector<CodecAnswer> out(std::make_move_iterator(impl_->answers.begin()),
                               std::make_move_iterator(impl_->answers.end()));
  impl_->answers.clear();
  return out;
}

void CodecReader::cancel_all() {
  std::lock_guard lock(impl_->mutex);
  impl_->generation.fetch_add(1);
  impl_->waiting.clear();
  impl_->waiting_rank.clear();
  impl_->taken.clear();
  impl_->answers.clear();
}

void CodecReader::withdraw(const std::string& path) {
  const std::string abs = absolute_path(path);
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->waiting_rank.find(abs);
  if (it == impl_->waiting_rank.end()) return;
  impl_->waiting.erase(it->second);
  impl_->waiting_rank.erase(it);
  impl_->taken.erase(abs);
}

void CodecReader::on_ready(std::function<void()> ready) {
  std::lock_guard lock(impl_->mutex);
  impl_->ready = std::move(ready);
}

std::size_t CodecReader::pending() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->waiting.size() + impl_->running;
}

}  // namespace tavlo_core
