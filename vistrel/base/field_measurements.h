// The field-order measurements of the run: one memory, keyed by clip identity
// (absolute path, modification time, size), shared by everything that shows a
// clip's fields (the clip information, the field view). The pieces of a recording
// split over several files come from one camera setting and share one field
// order: one measurement (of the longest piece) is stored for every piece. A clip is
// measured once per identity: a finished measurement is kept, and so is one that
// said nothing (ffmpeg failed or found no verdict), so neither is run again. A file
// replaced on disk has a new identity and is measured anew.
//
// Threads: made, asked and notified on the main thread only. Each measurement runs
// `measure_fields` (up to 90 s of ffmpeg) on a worker thread of its own, which
// hands the outcome back through a Mailbox; a worker that outlives the memory
// posts into a box nobody reads. Errors: nothing here
// throws into Tk; a measurement that cannot start counts as one that said nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/tavlo_core.h"
#include "vistrel/base/mailbox.h"

namespace vistrel {

class Context;
class FieldMeasurementsTestView;  // tests read and drive the window through this; defined under tests/

class FieldMeasurements {
  friend class FieldMeasurementsTestView;

 public:
  explicit FieldMeasurements(Context& cx);  // made by the App
  ~FieldMeasurements();
  FieldMeasurements(const FieldMeasurements&) = delete;
  FieldMeasurements& operator=(const FieldMeasurements&) = delete;

  // What is known of a clip: nothing yet, being measured, or done (with the
  // result, or without one when the measurement said nothing). (clip information,
  // field view, tests)
  enum class Stand { Unknown, Running, Done };
  Stand stand(const std::string& path) const;
  // The stored result of a finished measurement (nothing while unknown, running, or
  // when it said nothing). (clip information, field view, tests)
  std::optional<tavlo_core::FieldMeasurement> result(const std::string& path) const;

  // Starts measuring the clip with `ffmpeg` unless it is known or being measured.
  // Answers whether a measurement is now running. (clip information, field view, tests)
  bool measure(const std::string& path, const std::string& ffmpeg);

  // Called on the main thread after measurements have finished (ask `stand` for
  // the clip of interest); answers an id for `unsubscribe`. (the clip information
  // and the field view while they are open)
  int subscribe(std::function<void()> done);
  void unsubscribe(int id);

 private:
  // The identity key of a clip ("" when it cannot be read).
  static std::string key(const std::string& path);
  // A worker's outcome: the clip's identity and what the measurement said.
  struct Answer {
    std::string key;
    std::vector<std::string> others;  // the other pieces of its recording, which share it
    std::optional<tavlo_core::FieldMeasurement> measurement;
  };
  void _collect();

  Context& _cx;
  std::unique_ptr<Mailbox<Answer>> _mailbox;  // its box is shared with the workers
  // main thread only: identity -> outcome; a key without an entry is unknown
  std::map<std::string, std::optional<tavlo_core::FieldMeasurement>> _done;
  std::set<std::string> _running;
  std::map<int, std::function<void()>> _listener;
  int _next_id = 1;
  std::size_t _started = 0;
};

}  // namespace vistrel
