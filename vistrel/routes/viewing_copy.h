// A viewing copy being rendered: the one ffmpeg child, its log, progress and work
// files beside the copy's name, the progress window and cancelling.
//
// A copy of a piece of a recording split over several files is the whole
// recording: ffmpeg reads the pieces (and a P2 recording's channel files) in order
// through links in a private folder that goes with the run, each piece as long as
// its frames.
//
// ffmpeg writes to "<copy>.part.mov", its messages to "<copy>.log" and its progress
// report to "<copy>.progress"; the work file gets the copy's name only after a clean
// exit. A check every 400 ms reads the report and ends the render.
//
// Threads: main thread only; the child runs on its own and is polled from a Tk timer.
// Errors: every failure ends in the status line (through the Context); nothing here
// throws into Tk. Ownership: the child belongs to this object; the destructor ends it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/piece_links.h"
#include "core/process.h"
#include "core/recording.h"
#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/base/context.h"
#include "vistrel/base/progress_box.h"

namespace vistrel {

class ViewingCopyTestView;  // tests read and drive the window through this; defined under tests/

class ViewingCopy {
 public:
  // Told when a copy is ready under its final name, with the whole seconds it took.
  using Done = std::function<void(const std::string& clip, const std::string& copy, int seconds)>;

  struct Job {
    std::string clip;           // absolute path of the source
    std::string copy;           // absolute path of the finished copy
    std::string art = "view";   // "view", "edit" or "deint"
    double duration = 0.0;      // seconds, 0 when unknown (the bar then swings)
    std::string name;           // display name shown in the progress window
    std::optional<int> parity;  // "deint": 0 upper field first, 1 lower
    std::string look;           // filters that bake the colour transform in ("" for none)
    // The recording split over several files that `clip` is a piece of: the copy is
    // then the whole recording, its pieces read in order through links with plain
    // names. Nothing: the clip alone.
    std::optional<tavlo_core::Recording> recording;
  };

  explicit ViewingCopy(Context& cx);
  ~ViewingCopy();
  ViewingCopy(const ViewingCopy&) = delete;
  ViewingCopy& operator=(const ViewingCopy&) = delete;

  // A render runs (from start until its progress window closes). (Routes: before a
  // render, at shutdown; the field view)
  bool running() const { return _run.has_value(); }

  // Starts the render of `a` with its progress window; `done` runs after a clean
  // end. Failures (folder, ffmpeg, encoders) are reported and nothing starts.
  // (Routes::start_viewing_copy)
  void make_viewing_copy(const Job& a, const std::string& ffmpeg, Done done);

  // Asks the render to end (SIGTERM; SIGKILL after 2000 ms); the check reports it.
  // During the shutdown it waits for the end and removes the work files. (the
  // progress window's Cancel button and close box; Routes::cancel_render at shutdown)
  void cancel_render();

 private:
  friend class ViewingCopyTestView;

  // The encoders ffmpeg offers, asked once per run.
  const std::set<std::string>& _encoders(const std::string& ffmpeg);
  // Closes the progress window and forgets the child. (the check, shutdown)
  void _close_render();
  struct Run {
    tavlo_core::Child child;
    Job job;
    std::string part, log, progress;
    int log_fd = -1;
    std::chrono::steady_clock::time_point start;
    bool cancelled = false;
    Done done;
    std::unique_ptr<tavlo_core::PieceLinks> links;  // a recording's pieces; removed with the run
  };

  void _show_render(const std::string& name, const std::string& art);
  void _render_stand(std::optional<double> fraction, double seconds);
  void _check();
  void _read_log();
  void _finish(int status);
  void _bounce();
  void _companion_gone(bool also_log);

  Context& _cx;
  std::optional<Run> _run;
  std::optional<std::set<std::string>> _encoder;
  ProgressBox _progress;
  bool _bounces = false;
  double _bounce_phase = 0.0;
  tk::Interp::JobId _check_job = 0, _kill_job = 0, _bounce_job = 0;
  std::chrono::milliseconds _kill_deadline{2000};
};

}  // namespace vistrel
