// One running mpv core for the engine: the client handle, the software render
// context, the event thread and the render thread.
//
// The picture goes through mpv's render API into the engine's own PictureWindow:
// mpv then opens no X connection, never touches the process-wide X error handler
// and never quits because a window went away.
//
// Positions: seeks and steps are tracked as "pending" with a generation number
// from the moment they are issued until mpv reports them done, so the frame a
// seek is on its way to is the current frame at once (as the host's timecode
// display expects) and a late event of an older seek cannot end a newer one.
//
// Thread-safety: the public methods are for one controlling thread (the host's
// main thread). The event and render threads share state with it through
// `mutex_` (engine_mpv.cpp); what each field is guarded by is written beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/tavlo_player.h"

namespace tavlo_player {
class PictureWindow;
}

namespace tavlo_player::engine {

enum class LoadResult { Loaded, Failed, TimedOut };

class MpvSession {
 public:
  // Starts mpv and its two threads; nothing (and `error` filled) when it cannot.
  static std::unique_ptr<MpvSession> start(PictureWindow& window, std::string* error);
  ~MpvSession();  // stops the threads in order, then frees the render context and mpv
  MpvSession(const MpvSession&) = delete;
  MpvSession& operator=(const MpvSession&) = delete;

  // ---- options and properties (synchronous, answer false on failure) -------------
  bool set_string(const char* name, const std::string& value);
  bool set_flag(const char* name, bool value);
  // Pauses or runs playback. A running picture is presented when mpv says it is
  // due; a paused one (a step, a seek) as soon as it is rendered.
  bool set_paused(bool paused);
  bool set_double(const char* name, double value);
  bool set_string_list(const char* name, const std::vector<std::string>& values);
  std::optional<double> get_double(const char* name) const;
  // A property as mpv writes it ("" when it cannot be read).
  std::string get_string(const char* name) const;
  // Runs an mpv command and waits for it (argument vector, no parsing of a line).
  bool command(const std::vector<std::string>& args);

  // Loads a file (paused) with per-file `options` ("key=value,..." in mpv's
  // quoting) and waits up to `limit` for mpv to have loaded it.
  LoadResult load(const std::string& path, const std::string& options, std::chrono::milliseconds limit,
                  std::string* reason);
  // Unloads the file (mpv goes idle).
  void stop();

  // Exact seek to `seconds` (decimal text) that shows frame `target`.
  void seek_exact(std::int64_t target, const std::string& seconds);
  // One frame forward from the paused picture; `target` is the frame it shows.
  void frame_step(std::int64_t target);

  // The frame a seek/step is heading to, when one is in flight.
  std::optional<std::int64_t> pending_target() const;
  // The frame the last exact seek landed on, while mpv has stayed paused there
  // since (no play, step or load after it). mpv's time is not that frame's on
  // the last frame of a clip whose sound runs on: it is the sound's there.
  std::optional<std::int64_t> landed_frame() const;
  // Playback time of the picture shown (seconds), from mpv's notifications.
  double time_pos() const;
  // Reads the time from mpv now and keeps it.
  double refresh_time_pos();
  bool eof_reached() const;
  // How often playback has run into an end of the clip (mpv pauses there).
  std::uint64_t eof_count() const;

  // True once nothing is in flight and the render thread has caught up.
  bool wait_settled(std::chrono::milliseconds limit);
  // Re-renders the picture at the window's size (after the window was resized).
  void request_redraw();
  // While held, mpv's pictures (a redraw, a seek finishing) are not presented:
  // someone else is showing frames in the window. Releasing renders nothing by
  // itself and takes effect with mpv's next new frame (the seek that follows
  // it): a redraw in between (a resize) would show mpv's picture from before
  // the hold, a frame that is not the one on screen.
  void hold_picture(bool held);
  std::uint64_t presented_serial() const;

  int wakeup_fd() const;
  void drain_wakeup();
  // Makes wakeup_fd readable. The one method any thread may call.
  void wake() const;

  // Opaque to callers; defined in engine_mpv.cpp.
  struct State;

 private:
  explicit MpvSession(PictureWindow& window);
  std::unique_ptr<State> s_;  // immutable pointer after construction
};

}  // namespace tavlo_player::engine
