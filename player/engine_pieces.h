// The pieces of a recording split over several files, counted as one clip:
// where each piece begins in the recording's frame numbers, and a frame reader
// that decodes across the seams (each piece by a FrameReader of its own, its
// frame numbers moved on by the frames of the pieces before it). A clip that
// stands alone is one piece.
//
// Thread-safety: a PiecedReader belongs to one thread at a time, as a
// FrameReader does. Errors: a piece that cannot be opened ends a run there
// (one line on stderr); `run` answers nothing when no frame came out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/engine_frames.h"
#include "player/tavlo_player.h"

namespace tavlo_player::engine {

struct PieceSpan {
  std::string path;
  std::int64_t first = 0;   // its first frame in the recording
  std::int64_t frames = 0;  // its length
  // The number FrameReader gives the piece's first picture (counted from the
  // container's start: a transport stream's sound may lead its picture).
  std::int64_t skew = 0;
};

// Spans for pieces of these lengths (and skews; none when `skews` is empty),
// one after the other from frame 0.
std::vector<PieceSpan> spans_of(const std::vector<std::string>& paths, const std::vector<std::int64_t>& frames,
                                const std::vector<std::int64_t>& skews = {});
// The index of the piece that holds `frame` (clamped to the pieces); 0 when none.
std::size_t piece_holding(const std::vector<PieceSpan>& pieces, std::int64_t frame);

class PiecedReader {
 public:
  // Opens nothing yet: each piece is opened on its first use and kept.
  PiecedReader(std::vector<PieceSpan> pieces, Rational frame_duration);
  ~PiecedReader();
  PiecedReader(const PiecedReader&) = delete;
  PiecedReader& operator=(const PiecedReader&) = delete;

  // Opens the first piece; false (and `error`) when it cannot be read.
  bool open(std::string* error);
  // As FrameReader::run in recording frame numbers: a run that reaches the end
  // of a piece without being stopped goes on from the next piece's first frame
  // (every piece starts with a keyframe). Frames a file holds past its listed
  // length are never handed to `choose`.
  std::optional<std::int64_t> run(std::int64_t from, int box_w, int box_h,
                                  const std::function<FrameChoice(std::int64_t)>& choose,
                                  const std::function<void(Picture&&)>& take);
  std::size_t picture_bytes(int box_w, int box_h);
  void set_coarse(bool on);

 private:
  FrameReader* reader(std::size_t index);

  const std::vector<PieceSpan> pieces_;
  const Rational frame_duration_;
  std::vector<std::unique_ptr<FrameReader>> readers_;  // by piece; null until opened
  std::vector<bool> failed_;                           // by piece: it could not be opened
  bool coarse_ = false;
};

}  // namespace tavlo_player::engine
