// Shuttle by the clock: the position runs at exactly the rate asked for (frame
// `origin` at the start, held at the first or last frame), and the picture
// follows it from frames the engine decodes itself (FrameReader), each shown
// when the clock reaches it.
//
// Backwards: one run per GOP, forward from its keyframe, kept in memory and
// shown in reverse order while the run before it (earlier in the clip) is
// being decoded. Forwards (fast rates that mpv cannot keep up with): one run
// decoding ahead of the clock. Up to 2x a frame that comes late is still
// shown, sooner after the one before it, until the picture has caught up with
// the clock (see shuttle_pacing.h); when decoding cannot keep up beyond that,
// the next run is aimed where the clock will be once it is decoded, so the
// picture skips with the clock instead of falling ever further behind it.
// Above 2x only evenly spaced frames are kept and decoding is coarse.
//
// mpv stays paused meanwhile and plays no sound; the player hands the picture
// back to mpv with one exact seek to the frame on screen when the run stops,
// and for a run that ended by itself on its next call from the controlling
// thread (the run signals it through `on_finished`).
//
// Threads: a run has two threads of its own, one decoding and one presenting
// into the PictureWindow; every public method is for the player's controlling
// thread. The window must outlive this object.
// Errors: none are thrown. A clip the in-process decoder cannot read keeps its
// picture while the position still runs (one line on stderr).
// Memory: the frames waiting to be shown are held to a fixed budget; a larger
// picture window keeps fewer of them (evenly spaced).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "player/engine_pieces.h"
#include "player/tavlo_player.h"

namespace tavlo_player {
class PictureWindow;
}

namespace tavlo_player::engine {

class ClockShuttle {
 public:
  // Called on the run's presenting thread when a run reaches its end by itself.
  // It may only signal the controlling thread (a byte into a pipe): the picture
  // is handed back to mpv there, never from the run's threads, which must not
  // drive the mpv session the controlling thread drives. stop() waits for it.
  using FinishedSignal = std::function<void()>;

  // Cheap: the clip is opened for decoding on the first start and kept open
  // for later runs. `total_frames` bounds forward runs.
  ClockShuttle(PictureWindow& window, std::string path, Rational frame_duration, std::int64_t total_frames,
               FinishedSignal on_finished = {});
  // The same over a recording's pieces: runs both ways go on across the seams.
  ClockShuttle(PictureWindow& window, std::vector<PieceSpan> pieces, Rational frame_duration,
               FinishedSignal on_finished = {});
  ~ClockShuttle();  // stops a run
  ClockShuttle(const ClockShuttle&) = delete;
  ClockShuttle& operator=(const ClockShuttle&) = delete;

  // Starts a run from the frame on screen; `rate` != 0, negative backwards
  // (1.0 is real time). A run in progress is stopped first.
  void start(std::int64_t origin, double rate);
  // A new speed in the same direction; the position goes on from where it is.
  void change_rate(double rate);
  // Ends the run and answers the frame on screen (the position when the run
  // has shown nothing yet).
  std::int64_t stop();

  // True between start and stop.
  bool running() const;
  // True once the run has reached the end it runs towards (or the last frame
  // it can show there) and shows it; the position stays there.
  bool finished() const;
  // The clock's frame (the frame on screen once finished).
  std::int64_t position() const;
  // +1 forwards, -1 backwards (of the last start).
  int direction() const;

  struct State;

 private:
  std::unique_ptr<State> s_;  // immutable pointer after construction
};

}  // namespace tavlo_player::engine
