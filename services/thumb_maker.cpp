// ThumbMaker: the order queue, the worker and the hand-over of finished pictures.

#include <atomic>
#include <deque>
#include <functional>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <unordered_map>

#include "common/module_descriptor.h"
#include "core/colour_table.h"
#include "services/tavlo_thumbs.h"
#include "services/thumb_jobs.h"
#include "services/thumb_picture.h"

namespace tavlo_thumbs {

namespace {

// Files whose demuxer the worker keeps open at once. A folder of a few hundred
// clips must not run into the descriptor limit; the least recently used demuxer
// is closed first.
constexpr std::size_t OPEN_FILES = 128;
// Colour tables the worker keeps read (2.2 MB each at 65 points).
constexpr std::size_t KEPT_TABLES = 4;

// The worker's open files, most recently used first. Worker thread only.
class SourceCache {
 public:
  explicit SourceCache(const std::atomic<bool>* abort) : abort_(abort) {}

  std::optional<std::string> png(const std::string& path, std::int64_t frame, int width, int height,
                                 const std::string& look, std::string* error) {
    ThumbSource* src = find(path);
    if (!src) {
      std::unique_ptr<ThumbSource> opened = ThumbSource::open(path, abort_, error);
      if (!opened) return std::nullopt;
      src = add(path, std::move(opened));
    }
    std::optional<std::string> png = src->png_at(frame, width, height, error, table(look).get());
    // A file that failed may be left half-read; it is opened afresh next time.
    if (!png) drop(path);
    return png;
  }

 private:
  using Entry = std::pair<std::string, std::unique_ptr<ThumbSource>>;

  ThumbSource* find(const std::string& path) {
    auto it = index_.find(path);
    if (it == index_.end()) return nullptr;
    if (!it->second->second->unchanged_on_disk()) {
      drop(path);
      return nullptr;
    }
    order_.splice(order_.begin(), order_, it->second);
    return order_.front().second.get();
  }

  ThumbSource* add(const std::string& path, std::unique_ptr<ThumbSource> src) {
    order_.emplace_front(path, std::move(src));
    index_[path] = order_.begin();
    while (order_.size() > OPEN_FILES) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    return order_.front().second.get();
  }

  // The colour table of a look, read once; nothing for "" or a file that cannot be read.
  std::shared_ptr<const tavlo_core::colour::ColourTable> table(const std::string& look) {
    if (look.empty()) return nullptr;
    for (const auto& [file, kept] : tables_)
      if (file == look) return kept;
    auto read = tavlo_core::colour::read_cube(look);
    tables_.emplace_front(look, read);
    if (tables_.size() > KEPT_TABLES) tables_.pop_back();
    return read;
  }

  void drop(const std::string& path) {
    auto it = index_.find(path);
    if (it == index_.end()) return;
    order_.erase(it->second);
    index_.erase(it);
  }

  const std::atomic<bool>* abort_;
  std::list<Entry> order_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  // Looks read lately, newest first (a folder's clips share one or two).
  std::deque<std::pair<std::string, std::shared_ptr<const tavlo_core::colour::ColourTable>>> tables_;
};

class Maker final : public ThumbMaker {
 public:
  Maker() = default;
  Maker(const Maker&) = delete;
  Maker& operator=(const Maker&) = delete;

  ~Maker() override {
    // Unlike `stop`, the owner going away also cuts short the picture in progress.
    abort_.store(true);
    stop();
    if (worker_.joinable()) worker_.join();
  }

  bool request(const ThumbKey& key, const std::string& path, std::int64_t frame, int width, int height, int prio,
               const std::string& look) override {
    ThumbJob job{prio, 0, key, path, frame, width, height, look};
    bool fresh = true;
    {
      std::lock_guard lock(mutex_);
      if (phase_ == Phase::Stopped) return false;
      if (!seen_.insert(key).second) {
        // Ordered already: only a waiting order asked for more urgently moves ahead
        // (its earlier place in the queue goes stale).
        const auto w = waiting_.find(key);
        if (w == waiting_.end() || w->second.prio <= prio) return false;
        fresh = false;
      }
      job.seq = ++counter_;
      waiting_[key] = Order{job.seq, prio};
    }
    if (!jobs_.push(std::move(job))) return false;
    ensure_worker();
    return fresh;
  }

  std::vector<Thumb> poll(std::size_t limit) override {
    std::vector<Thumb> out;
    std::lock_guard lock(out_mutex_);
    while (!done_.empty() && out.size() < limit) {
      out.push_back(std::move(done_.front()));
      done_.pop_front();
    }
    return out;
  }

  void on_ready(std::function<void()> ready) override {
    std::lock_guard lock(out_mutex_);
    ready_ = std::move(ready);
  }

  void forget(const ThumbKey& key) override {
    std::lock_guard lock(mutex_);
    seen_.erase(key);
    waiting_.erase(key);  // a waiting order is dropped when the worker reaches it
  }

  void forget_all() override {
    std::lock_guard lock(mutex_);
    seen_.clear();
    waiting_.clear();
  }

  void stop() override {
    {
      std::lock_guard lock(mutex_);
      phase_ = Phase::Stopped;
    }
    jobs_.close();
    worker_.request_stop();
  }

  bool working() const override { return worker_alive_.load(); }

 private:
  enum class Phase { Accepting, Stopped };

  void ensure_worker() {
    if (worker_alive_.load()) return;
    if (worker_.joinable()) worker_.join();  // a worker that has ended: joins at once
    worker_alive_.store(true);
    worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
  }

  void work(std::stop_token stop) {
    SourceCache cache(&abort_);
    while (std::optional<ThumbJob> job = jobs_.take(stop)) {
      if (!still_wanted(*job)) continue;  // forgotten, or asked again more urgently
      std::optional<std::string> png;
      std::string error;
      try {
        png = cache.png(job->path, job->frame, job->width, job->height, job->look, &error);
      } catch (const std::exception& e) {
        error = "making a thumbnail of '" + job->path + "': " + e.what();
      }
      std::string text = png ? base64(*png) : std::string();
      if (text.empty()) note_once(error.empty() ? "making a thumbnail of '" + job->path + "' failed" : error);
      finished(*job, !text.empty());
      if (!text.empty()) {
        std::lock_guard lock(out_mutex_);
        done_.push_back(Thumb{std::move(job->key), std::move(text)});
        if (ready_) ready_();
      }
    }
    worker_alive_.store(false);
  }

  // Whether `job` is the live order of its key (not forgotten, not replaced).
  bool still_wanted(const ThumbJob& job) {
    std::lock_guard lock(mutex_);
    const auto w = waiting_.find(job.key);
    return w != waiting_.end() && w->second.seq == job.seq;
  }

  // The worker is through with `job`: its order no longer waits. Without a picture
  // the key may be ordered again on the browser's next pass, unless it was ordered
  // anew meanwhile.
  void finished(const ThumbJob& job, bool with_picture) {
    std::lock_guard lock(mutex_);
    const auto w = waiting_.find(job.key);
    const bool current = w != waiting_.end() && w->second.seq == job.seq;
    if (current) waiting_.erase(w);
    if (!with_picture && (current || w == waiting_.end())) seen_.erase(job.key);
  }

  // Failures go to standard error once each: the browser asks again on every pass.
  void note_once(const std::string& line) {
    if (noted_.size() < 1000 && noted_.insert(line).second) std::cerr << "  [tavlo_thumbs] " << line << "\n";
  }

  // The live order of a key that waits or is being made.
  struct Order {
    std::uint64_t seq = 0;
    int prio = 1;
  };

  std::mutex mutex_;
  std::set<ThumbKey> seen_;         // guarded by mutex_
  // guarded by mutex_: keys whose order waits or is being made (a queued job whose
  // running number is not here is stale and skipped)
  std::map<ThumbKey, Order> waiting_;
  std::uint64_t counter_ = 0;       // guarded by mutex_
  Phase phase_ = Phase::Accepting;  // guarded by mutex_

  JobQueue jobs_;  // internally locked

  std::mutex out_mutex_;
  std::deque<Thumb> done_;  // guarded by out_mutex_
  // guarded by out_mutex_ and called under it, so a replaced one is never called again
  std::function<void()> ready_;

  std::set<std::string> noted_;  // worker thread only

  std::atomic<bool> worker_alive_{false};  // set by the owner before start, cleared by the worker at its end
  std::atomic<bool> abort_{false};         // set once by the destructor; read by the worker's libav calls
  std::jthread worker_;                    // owning thread only; declared last so it ends first
};

}  // namespace

std::unique_ptr<ThumbMaker> make_thumb_maker() { return std::make_unique<Maker>(); }

namespace {

TAVLO_MODULE_DESCRIPTOR("tavlo_thumbs", THUMBS_VERSION, TAVLO_THUMBS_LIST)

}  // namespace

}  // namespace tavlo_thumbs

extern "C" const tavlo::ModuleDescriptor* vistrel_module_tavlo_thumbs() { return &tavlo_thumbs::DESCRIPTOR; }
