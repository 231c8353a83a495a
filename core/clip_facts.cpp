// The one clip-facts cache (keyed by the clip's identity: absolute path,
// modification time and size) and the operations the load path and the list
// read through it: the clip record, the codec label and the audio codec names.
#include "core/clip_facts.h"
#include "core/card_facts.h"

#include <sys/stat.h>

#include <atomic>
#include <list>
#include <mutex>
#include <unordered_map>

#include "core/fs_util.h"
#include "core/media_read.h"
#include "core/text_util.h"

namespace tavlo_core {

using nlohmann::json;

namespace {

// Enough for several full cards; an entry is a few kilobytes.
constexpr std::size_t CAPACITY = 4096;
constexpr auto FFPROBE_LIMIT = std::chrono::seconds(120);

struct Identity {
  std::string path;
  long long mtime_ns = 0;
  long long size = 0;
  bool operator==(const Identity&) const = default;
};

// The identity of a regular file, or nothing (missing, unreadable, not regular).
std::optional<Identity> identity_of(const std::string& abs_path) {
  struct stat st {};
  if (::stat(abs_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Identity{abs_path, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                  static_cast<long long>(st.st_size)};
}

struct Entry {
  Identity id;
  std::shared_ptr<const json> doc;  // null: the container could not be read in process
  std::string error;                // why, when doc is null
  std::string ffprobe_errors;       // ffprobe's standard error when doc came from it
};

// Bounded, least recently used entries go first. Internally locked.
class FactsCache {
 public:
  std::optional<Entry> find(const Identity& id) {
    std::lock_guard lock(mutex_);
    const auto it = index_.find(id.path);
    if (it == index_.end()) return std::nullopt;
    if (!(it->second->id == id)) {  // the file changed: its old facts are worthless
      order_.erase(it->second);
      index_.erase(it);
      return std::nullopt;
    }
    order_.splice(order_.begin(), order_, it->second);
    return *it->second;
  }

  void put(Entry e) {
    std::lock_guard lock(mutex_);
    if (const auto it = index_.find(e.id.path); it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
    order_.push_front(std::move(e));
    index_[order_.front().id.path] = order_.begin();
    while (order_.size() > CAPACITY) {
      index_.erase(order_.back().id.path);
      order_.pop_back();
    }
  }

  void clear() {
    std::lock_guard lock(mutex_);
    index_.clear();
    order_.clear();
  }

 private:
  std::mutex mutex_;
  std::list<Entry> order_;                                             // guarded by mutex_
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;  // guarded by mutex_
};

FactsCache& cache() {
  static FactsCache* c = new FactsCache;  // never destroyed: workers may still use it at exit
  return *c;
}

std::atomic<std::size_t> reads{0};

// The cached entry of a clip, read in process when absent; nothing when the file
// is refused (`error` says why) or the read was cancelled.
std::optional<Entry> entry_of(const std::string& abs_path, const std::function<bool()>& cancelled, std::string* error) {
  const auto id = identity_of(abs_path);
  if (!id) {
    if (error) *error = detail::file_refusal(abs_path);
    return std::nullopt;
  }
  if (auto e = cache().find(*id)) return e;
  reads.fetch_add(1);
  detail::MediaRead r = detail::read_media(abs_path, cancelled);
  if (r.refused || (cancelled && cancelled())) {
    if (error) *error = r.error;
    return std::nullopt;
  }
  Entry e{*id, std::move(r.doc), std::move(r.error), {}};
  cache().put(e);
  return e;
}

}  // namespace

namespace detail {

CodecFacts codec_from_answer(const json& root, const std::string& path) {
  CodecFacts facts;
  const auto streams = root.find("streams");
  if (streams == root.end() || !streams->is_array()) return facts;
  static const json no_format = json::object();
  const auto f = root.find("format");
  const json& format = f != root.end() && f->is_object() ? *f : no_format;
  for (const json& s : *streams) {
    const auto type = s.find("codec_type");
    if (type == s.end() || *type != "video") continue;
    if (const auto c = s.find("codec_name"); c != s.end() && c->is_string()) facts.codec = c->get<std::string>();
    double duration = 0.0;
    if (const auto d = format.find("duration"); d != format.end() && d->is_string()) {
      try {
        duration = std::stod(d->get<std::string>());
      } catch (const std::exception&) {
        duration = 0.0;
      }
    }
    facts.mark = codec_label(s, path, duration, &format, /*short_form*/ true);
    break;
  }
  return facts;
}

std::shared_ptr<const json> cached_answer(const std::string& abs_path, const std::function<bool()>& cancelled,
                                          std::string* error) {
  auto e = entry_of(abs_path, cancelled, error);
  if (!e) return nullptr;
  if (!e->doc && error) *error = e->error;
  return e->doc;
}

}  // namespace detail

std::pair<LogProject, ProbeResult> clip_facts(const std::string& path) { return clip_facts_stoppbar(path, {}); }

std::pair<LogProject, ProbeResult> clip_facts_stoppbar(const std::string& path,
                                                       const std::function<bool()>& cancelled) {
  const std::string abs = absolute_path(path);
  std::string error;
  std::optional<Entry> e = entry_of(abs, cancelled, &error);
  if (cancelled && cancelled()) throw ProbeError("cancelled: " + base_name(abs));
  if (!e) throw ProbeError(error);
  if (!e->doc) {
    // What libavformat cannot read here, ffprobe is asked about (it may have been
    // built with more). Its answer is cached; its failure is not, so a file that
    // was being written is read again next time.
    std::string errors;
    json root = detail::ffprobe_answer(abs, FFPROBE_LIMIT, &errors);
    e->doc = std::make_shared<const json>(std::move(root));
    e->ffprobe_errors = std::move(errors);
    e->error.clear();
    cache().put(*e);
  }
  return project_from_probe(path, detail::probe_from_answer(*e->doc, path, e->ffprobe_errors));
}

std::pair<LogProject, ProbeResult> project_from_media(const std::string& path) { return clip_facts(path); }

CodecFacts clip_codec(const std::string& path) {
  const std::string abs = absolute_path(path);
  const auto doc = detail::cached_answer(abs, {}, nullptr);
  return doc ? detail::codec_from_answer(*doc, abs) : CodecFacts{};
}

std::vector<std::string> audio_codec_names(const std::string& path) {
  std::vector<std::string> names;
  const auto doc = detail::cached_answer(absolute_path(path), {}, nullptr);
  if (!doc) return names;
  const auto streams = doc->find("streams");
  if (streams == doc->end() || !streams->is_array()) return names;
  for (const json& s : *streams) {
    const auto type = s.find("codec_type");
    if (type == s.end() || *type != "audio") continue;
    std::string name;
    if (const auto c = s.find("codec_name"); c != s.end() && c->is_string()) name = c->get<std::string>();
    const std::string low = lower(trim(name));
    names.push_back(low == "unknown" || low == "none" ? std::string() : std::string(trim(name)));
  }
  return names;
}

std::size_t clip_fact_reads() { return reads.load(); }

void forget_clip_facts() { cache().clear(); }

}  // namespace tavlo_core
