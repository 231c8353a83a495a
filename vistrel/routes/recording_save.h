// "Save recording as one file…": the recording the clip shown belongs to (its
// pieces found on a worker), a target chosen in the save dialog, and the join
// with its progress window and Cancel. The join itself is core's RecordingJoin:
// ffmpeg copies the streams into "<target>.part.mov", which becomes the target
// only after a clean end.
//
// Threads: main thread only; finding the pieces runs on a detached worker that
// hands over through a Mailbox, the join's own worker only rings it. Errors: every
// outcome ends in the status line. Ownership: the join belongs to this object; the
// destructor (the App's shutdown) cancels one still running and waits for its end,
// so nothing half-written stays behind.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/recording.h"
#include "core/recording_join.h"
#include "vistrel/base/context.h"
#include "vistrel/base/mailbox.h"
#include "vistrel/base/progress_box.h"

namespace vistrel {

class RecordingSaveTestView;  // tests read and drive the window through this; defined under tests/

class RecordingSave {
  friend class RecordingSaveTestView;

 public:
  explicit RecordingSave(Context& cx);
  ~RecordingSave();
  RecordingSave(const RecordingSave&) = delete;
  RecordingSave& operator=(const RecordingSave&) = delete;

  // Joins the recording `clip` belongs to into one file the user names, in
  // `folder` by default. (Routes::save_recording, from the Clip menu)
  void save(const std::string& clip, const std::string& folder);
  // Whether a join runs. (Routes)
  bool running() const { return _join != nullptr; }

 private:
  struct Found {
    std::uint64_t number = 0;
    std::string folder;
    tavlo_core::Recording recording;
  };

  void _found();
  // Asks where to; "" when the user cancels.
  std::string _ask_target(const tavlo_core::Recording& recording, const std::string& folder);
  void _start(const tavlo_core::Recording& recording, const std::string& target);
  void _check();
  void _cancel();

  Context& _cx;
  std::uint64_t _asked = 0;  // the number of the latest search for pieces
  std::unique_ptr<tavlo_core::RecordingJoin> _join;
  ProgressBox _progress;
  tk::Interp::JobId _check_job = 0;
  std::unique_ptr<Mailbox<Found>> _searches;
};

}  // namespace vistrel
