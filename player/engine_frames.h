// Decoding a run of frames of a clip in process (libavformat + libavcodec with
// threads; a whole-factor reduction to about the picture window's size, or
// libswscale for layouts it does not take), for the shuttle by the clock: each
// run starts at a keyframe and goes forward, the only direction a long-GOP
// decoder can go; the caller keeps the frames it wants and shows them in the
// order of its run.
//
// Frame numbers are counted as the engine counts them everywhere else: the
// frame's time from the start of the file (the container's start time taken
// off, as mpv does) divided by the frame duration, rounded.
//
// Thread-safety: a FrameReader belongs to one thread at a time; different
// readers share nothing. Each reader converts on a thread of its own (see
// `run`). Errors: `open` answers nothing (and a reason); a run
// that cannot seek or decode answers nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/tavlo_player.h"

struct AVFrame;

namespace tavlo_player::engine {

// libswscale's colour matrix for a decoded frame (the frame's own, else mpv's
// guess by size) and whether its levels are full range.
int frame_colour_matrix(const AVFrame& f);
bool frame_full_range(const AVFrame& f);

// One decoded frame as BGRA (bgr0), tight rows, at the size it was scaled to.
struct Picture {
  std::int64_t index = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
};

// What the caller wants done with a decoded frame of a run.
struct FrameChoice {
  bool keep = false;  // scale it and hand it over
  bool stop = false;  // end the run after this frame
};

class FrameReader {
 public:
  // Opens the clip's first video stream and its decoder; nothing (and `error`
  // filled) when either fails.
  static std::unique_ptr<FrameReader> open(const std::string& path, Rational frame_duration, std::string* error);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Decodes from the keyframe at or before frame `from` onwards. `choose` is
  // asked about every frame in decoding order; frames it keeps are scaled to
  // fit `box_w` x `box_h` (display aspect kept) and handed to `take`. The run
  // ends when `choose` says stop, at the end of the clip, or on an error.
  // `choose` runs on the calling thread; `take` on the reader's converting
  // thread, meanwhile decoding goes on: one picture at a time, in decoding
  // order, all of them before `run` returns.
  // Answers the number of the first frame decoded (the keyframe the run began
  // at), or nothing when not a single frame came out.
  std::optional<std::int64_t> run(std::int64_t from, int box_w, int box_h,
                                  const std::function<FrameChoice(std::int64_t)>& choose,
                                  const std::function<void(Picture&&)>& take);

  // Decodes frame `from` as it came from the decoder (full size, its own pixel
  // format) into `out` (a new reference); a missing frame gives the next one
  // after it. False when nothing could be decoded. Not while a `run` goes on.
  bool decode_at(std::int64_t from, AVFrame* out);

  // Bytes of one picture fitted into the box (to budget the memory of a run).
  std::size_t picture_bytes(int box_w, int box_h) const;

  // Coarse decoding for fast shuttle: frames no other frame refers to are
  // skipped and the deblocking filter is left out (roughly a third less work
  // on long-GOP H.264). Off by default; takes effect with the next run.
  void set_coarse(bool on);

  struct Impl;

 private:
  explicit FrameReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;  // immutable pointer after construction
};

}  // namespace tavlo_player::engine
