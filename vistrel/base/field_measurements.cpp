// The field-order measurements of the run: workers, hand-over and memory.
#include "vistrel/base/field_measurements.h"

#include <algorithm>
#include <thread>

#include "core/clip_identity.h"
#include "core/recording.h"
#include "vistrel/base/context.h"

namespace vistrel {

FieldMeasurements::FieldMeasurements(Context& cx)
    : _cx(cx), _mailbox(std::make_unique<Mailbox<Answer>>([this] { _collect(); })) {}

FieldMeasurements::~FieldMeasurements() = default;

std::string FieldMeasurements::key(const std::string& path) {
  return path.empty() ? std::string() : tavlo_core::clip_id(path);
}

FieldMeasurements::Stand FieldMeasurements::stand(const std::string& path) const {
  const std::string k = key(path);
  if (k.empty()) return Stand::Unknown;
  if (_done.contains(k)) return Stand::Done;
  return _running.contains(k) ? Stand::Running : Stand::Unknown;
}

std::optional<tavlo_core::FieldMeasurement> FieldMeasurements::result(const std::string& path) const {
  const auto it = _done.find(key(path));
  return it == _done.end() ? std::nullopt : it->second;
}

bool FieldMeasurements::measure(const std::string& path, const std::string& ffmpeg) {
  const std::string k = key(path);
  if (k.empty() || ffmpeg.empty() || _done.contains(k)) return false;
  if (_running.contains(k)) return true;
  _running.insert(k);
  ++_started;
  try {
    std::thread([box = _mailbox->box(), k, path, ffmpeg] {
      Answer a{k, {}, std::nullopt};
      try {
        // The pieces of a recording split over several files share one field order:
        // its longest piece is measured (a short last piece may hold fewer frames
        // than the measurement looks at) and the answer is every piece's.
        const tavlo_core::Recording recording = tavlo_core::find_recording(path);
        std::string measured = path;
        if (recording.spanned()) {
          const auto longest = std::max_element(
              recording.pieces.begin(), recording.pieces.end(),
              [](const tavlo_core::RecordingPiece& x, const tavlo_core::RecordingPiece& y) { return x.frames < y.frames; });
          measured = longest->path;
          for (const auto& piece : recording.pieces)
            if (std::string other = key(piece.path); !other.empty() && other != k) a.others.push_back(std::move(other));
        }
        a.measurement = tavlo_core::measure_fields(measured, ffmpeg);
      } catch (...) {
        // Counts as a measurement that said nothing.
      }
      box->post(std::move(a));
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: stored as a measurement that said nothing.
    _running.erase(k);
    _done[k] = std::nullopt;
    return false;
  }
  return true;
}

int FieldMeasurements::subscribe(std::function<void()> done) {
  const int id = _next_id++;
  _listener[id] = std::move(done);
  return id;
}

void FieldMeasurements::unsubscribe(int id) { _listener.erase(id); }

void FieldMeasurements::_collect() {
  auto done = _mailbox->empty();
  if (done.empty()) return;
  for (auto& a : done) {
    _running.erase(a.key);
    for (const std::string& other : a.others) _done[other] = a.measurement;
    _done[a.key] = std::move(a.measurement);
  }
  // A listener may close its window and sign off while being told: tell a copy.
  const auto listener = _listener;
  for (const auto& [id, fn] : listener) {
    if (!_listener.contains(id)) continue;
    try {
      fn();
    } catch (...) {
      _cx.log_exception("field measurement");
    }
  }
}

}  // namespace vistrel
