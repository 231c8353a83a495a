// LevelReader: generations, the measuring workers and the hand-over of results.

#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "common/module_descriptor.h"
#include "core/piece_links.h"
#include "core/process.h"
#include "core/tavlo_core.h"
#include "services/level_lines.h"
#include "services/tavlo_levels.h"

namespace tavlo_levels {

namespace {

using namespace std::chrono_literals;

// How long a worker waits for a line before it looks at the generation again, so
// a superseded ffmpeg ends promptly even while it prints nothing.
constexpr auto LINE_WAIT = 200ms;
constexpr auto EXIT_WAIT = 10s;
// Settled slots are handed over at most this often while a pass runs, so the
// lamps light up from the start of the clip and fill in behind.
constexpr auto HANDOVER = 200ms;

const std::string FILTER_CHAIN = "asetnsamples=n=" + std::to_string(WINDOW) +
                                 ":p=0,astats=metadata=1:reset=1,"
                                 "ametadata=print:key=lavfi.astats.Overall.Peak_level:file=-";

// One track to measure: audio stream `stream` of `files` one after the other,
// each as long as its `seconds` (empty for a single file).
struct TrackSource {
  std::vector<std::string> files;
  int stream;
  std::vector<double> seconds;
};

// A piece of a track's slots. Pieces of a running pass carry the settled slots
// from `offset` on; the last piece of a pass carries every slot (offset 0) and
// replaces what the pieces built up.
struct Result {
  std::uint64_t generation;
  int track;
  std::size_t offset;
  std::vector<double> slots;  // last piece empty: the track cannot be measured
  bool last;
};

class Reader final : public LevelReader {
 public:
  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  ~Reader() override {
    stop();
    for (Worker& w : workers_) w.thread.request_stop();
    workers_.clear();  // joins; each worker ends within one line or LINE_WAIT
  }

  bool start(const std::string& path, int track_count) override {
    const std::uint64_t gen = next_generation(path);
    if (path.empty() || track_count <= 0) return false;
    std::vector<TrackSource> tracks;
    for (int i = 0; i < track_count; ++i) tracks.push_back({{path}, i, {}});
    return launch(gen, std::move(tracks));
  }

  bool start_files(const std::vector<std::string>& paths) override {
    const std::uint64_t gen = next_generation(paths.empty() ? std::string() : paths.front());
    if (paths.empty()) return false;
    std::vector<TrackSource> tracks;
    for (const std::string& p : paths) tracks.push_back({{p}, 0, {}});
    return launch(gen, std::move(tracks));
  }

  bool start_recording(const tavlo_core::Recording& recording, int track_count) override {
    const std::vector<std::string> files = recording.files();
    const std::uint64_t gen = next_generation(files.empty() ? std::string() : files.front());
    if (files.empty()) return false;
    const std::vector<double> seconds = recording.piece_seconds();
    std::vector<TrackSource> tracks;
    if (recording.channels() > 0) {
      for (std::size_t k = 0; k < recording.channels(); ++k) tracks.push_back({recording.channel_files(k), 0, seconds});
    } else {
      for (int i = 0; i < track_count; ++i) tracks.push_back({files, i, seconds});
    }
    if (tracks.empty()) return false;
    return launch(gen, std::move(tracks));
  }

  void stop() override {
    std::lock_guard lock(mutex_);
    generation_.fetch_add(1);
  }

  void on_ready(std::function<void()> ready) override {
    std::lock_guard lock(results_mutex_);
    ready_ = std::move(ready);
  }

  int collect() override {
    std::deque<Result> arrived;
    {
      std::lock_guard lock(results_mutex_);
      arrived.swap(results_);
    }
    reap();
    int stored = 0;
    std::lock_guard lock(mutex_);
    for (Result& r : arrived) {
      if (r.generation != generation_.load()) continue;
      std::vector<double>& slots = tracks_[r.track];
      if (r.last) {
        slots = std::move(r.slots);
        finished_.insert(r.track);
      } else {
        slots.resize(r.offset, FLOOR_DB);
        slots.insert(slots.end(), r.slots.begin(), r.slots.end());
      }
      ++stored;
    }
    return stored;
  }

  std::optional<double> level_at(int index, double seconds) const override {
    std::lock_guard lock(mutex_);
    const auto it = tracks_.find(index);
    if (it == tracks_.end() || it->second.empty()) return std::nullopt;
    const double s = std::isnan(seconds) ? 0.0 : std::max(0.0, seconds);
    const double slot = std::floor(s / SLOT);
    if (slot >= static_cast<double>(it->second.size())) return std::nullopt;
    return it->second[static_cast<std::size_t>(slot)];
  }

  int ready() const override {
    std::lock_guard lock(mutex_);
    return static_cast<int>(finished_.size());
  }

  std::string path() const override {
    std::lock_guard lock(mutex_);
    return path_;
  }

 private:
  struct Worker {
    std::atomic<bool> done{false};  // set by the worker as its last step
    std::jthread thread;
  };

  std::uint64_t next_generation(const std::string& path) {
    std::lock_guard lock(mutex_);
    path_ = path;
    tracks_.clear();
    finished_.clear();
    return generation_.fetch_add(1) + 1;
  }

  bool launch(std::uint64_t gen, std::vector<TrackSource> tracks) {
    std::string ffmpeg = tavlo_core::find_on_path("ffmpeg");
    if (ffmpeg.empty()) return false;
    reap();
    Worker& w = workers_.emplace_back();
    w.thread =
        std::jthread([this, &w, gen, tracks = std::move(tracks), ffmpeg = std::move(ffmpeg)](std::stop_token st) {
          measure(gen, tracks, ffmpeg, st);
          w.done.store(true);
        });
    return true;
  }

  // Joins workers that have ended. Owning thread only.
  void reap() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done.load()) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  bool stale(std::uint64_t gen, const std::stop_token& st) const {
    return st.stop_requested() || generation_.load() != gen;
  }

  // The last piece of a track's pass.
  void deliver(std::uint64_t gen, int track, std::vector<double> slots) {
    std::lock_guard lock(results_mutex_);
    results_.push_back(Result{gen, track, 0, std::move(slots), true});
    if (ready_) ready_();
  }

  // Settled slots [offset, offset + size) of a pass still running.
  void deliver_piece(std::uint64_t gen, int track, std::size_t offset, std::vector<double> slots) {
    std::lock_guard lock(results_mutex_);
    results_.push_back(Result{gen, track, offset, std::move(slots), false});
    if (ready_) ready_();
  }

  void measure(std::uint64_t gen, const std::vector<TrackSource>& tracks, const std::string& ffmpeg,
               const std::stop_token& st) {
    for (std::size_t k = 0; k < tracks.size(); ++k) {
      if (stale(gen, st)) return;
      const TrackSource& t = tracks[k];
      // The audio codec names come from the core's clip facts (read in process,
      // cached per clip identity): no child process before the pass.
      const std::vector<std::string> names = tavlo_core::audio_codec_names(t.files.front());
      if (stale(gen, st)) return;
      if (t.stream < static_cast<int>(names.size()) && names[t.stream].empty()) {
        // ffmpeg has no decoder for it: no run, the lamp shows "no value".
        deliver(gen, static_cast<int>(k), {});
        continue;
      }
      bool handed = false;
      std::vector<double> slots = peaks(ffmpeg, t, static_cast<int>(k), gen, st, handed);
      if (stale(gen, st)) return;
      // A pass that handed over pieces always ends with its last piece, so the
      // track counts as finished even when its tail held no window.
      if (!slots.empty() || handed) deliver(gen, static_cast<int>(k), std::move(slots));
    }
  }

  // One ffmpeg pass over one stream; the slots read (empty when none). Settled
  // slots are handed over as track `track` while the pass runs (`handed` set then).
  std::vector<double> peaks(const std::string& ffmpeg, const TrackSource& t, int track, std::uint64_t gen,
                            const std::stop_token& st, bool& handed) {
    tavlo_core::Child::Options options;
    options.out = tavlo_core::Child::Output::Pipe;
    // Only error lines would come on standard error; they carry no levels.
    options.err = tavlo_core::Child::Output::Discard;
    options.search_path = false;
    std::vector<std::string> argv{ffmpeg, "-v", "error", "-nostdin"};
    // The pieces of a recording are read through links in a folder of their own
    // that lives as long as the pass.
    std::unique_ptr<tavlo_core::PieceLinks> links;
    if (t.files.size() == 1) {
      argv.insert(argv.end(), {"-i", t.files.front()});
    } else {
      links = tavlo_core::PieceLinks::make("vistrel-peaks-", nullptr);
      const auto input = links ? links->input("t", t.files, nullptr, t.seconds) : std::nullopt;
      if (!input) return {};
      argv.insert(argv.end(), input->begin(), input->end());
    }
    argv.insert(argv.end(), {"-map", "0:a:" + std::to_string(t.stream), "-af", FILTER_CHAIN, "-f", "null", "-"});
    std::optional<tavlo_core::Child> child = tavlo_core::Child::start(argv, options);
    if (!child) return {};
    PeakSlots reading;
    std::string line;
    std::size_t handed_up_to = 0;
    auto next_handover = std::chrono::steady_clock::now();  // the first slots go at once
    for (;;) {
      bool timed_out = false;
      const bool got = child->read_line(line, LINE_WAIT, &timed_out);
      if (stale(gen, st)) {
        child->terminate();
        return {};
      }
      if (got) {
        reading.feed(line);
      } else if (!timed_out) {
        break;
      }
      const std::size_t settled = reading.settled();
      if (settled > handed_up_to && std::chrono::steady_clock::now() >= next_handover) {
        const auto& all = reading.slots();
        deliver_piece(gen, track, handed_up_to,
                      std::vector<double>(all.begin() + static_cast<std::ptrdiff_t>(handed_up_to),
                                          all.begin() + static_cast<std::ptrdiff_t>(settled)));
        handed_up_to = settled;
        handed = true;
        next_handover = std::chrono::steady_clock::now() + HANDOVER;
      }
    }
    child->wait(EXIT_WAIT);  // a child still running then is ended by its owner
    return reading.take();
  }

  mutable std::mutex mutex_;
  // Written by the owning thread under mutex_; read by workers without the lock.
  std::atomic<std::uint64_t> generation_{0};
  std::string path_;                           // guarded by mutex_
  std::map<int, std::vector<double>> tracks_;  // guarded by mutex_; finished or still filling
  std::set<int> finished_;                     // guarded by mutex_: tracks whose pass ended

  std::mutex results_mutex_;
  std::deque<Result> results_;  // guarded by results_mutex_
  // guarded by results_mutex_ and called under it, so a replaced one is never called again
  std::function<void()> ready_;

  std::list<Worker> workers_;  // owning thread only; declared last so workers end first
};

}  // namespace

const char* db_to_shade(std::optional<double> db, bool enabled) {
  if (!enabled) return OFF;
  if (!db || std::isnan(*db)) return UNKNOWN;
  if (*db >= CLIP_DB) return CLIP;
  if (*db < SILENT_DB) return SILENCE;
  for (const Shade& s : SHADES)
    if (*db >= s.threshold) return s.colour;
  return SILENCE;
}

std::unique_ptr<LevelReader> make_level_reader() { return std::make_unique<Reader>(); }

namespace {

TAVLO_MODULE_DESCRIPTOR("tavlo_levels", LEVELS_VERSION, TAVLO_LEVELS_LIST)

}  // namespace

}  // namespace tavlo_levels

extern "C" const tavlo::ModuleDescriptor* vistrel_module_tavlo_levels() { return &tavlo_levels::DESCRIPTOR; }
