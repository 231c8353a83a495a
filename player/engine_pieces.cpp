/*
 * Makes several files read like one recording with continuous frame numbers. A table of spans
 * gives each piece its first frame in the whole; a run starts in the piece holding the wanted
 * frame and carries on through the next ones, translating numbers on the way in and out. Readers
 * are opened when first needed and then kept.
 */
#include "player/engine_pieces.h"

#include <algorithm>
#include <cstdio>

namespace tavlo_player::engine {

// Lengths of 100 and 50 give first frames 0 and 100. Negative lengths count as 0, a missing skew
// is 0, and the shorter of `paths` and `frames` sets the count.
std::vector<PieceSpan> spans_of(const std::vector<std::string>& paths, const std::vector<std::int64_t>& frames,
                                const std::vector<std::int64_t>& skews) {
  std::vector<PieceSpan> spans;
  std::int64_t first = 0;
  for (std::size_t i = 0; i < paths.size() && i < frames.size(); ++i) {
    spans.push_back({paths[i], first, std::max<std::int64_t>(0, frames[i]), i < skews.size() ? skews[i] : 0});
    first += spans.back().frames;
  }
  return spans;
}

// The last piece takes whatever lies beyond it: with lengths 100 and 50, frames 100 and 900 both
// give 1. An empty list gives 0, which is not a valid index.
std::size_t piece_holding(const std::vector<PieceSpan>& pieces, std::int64_t frame) {
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
    if (frame < pieces[i].first + pieces[i].frames) return i;
  return pieces.empty() ? 0 : pieces.size() - 1;
}

PiecedReader::PiecedReader(std::vector<PieceSpan> pieces, Rational frame_duration)
    : pieces_(std::move(pieces)),
      frame_duration_(frame_duration),
      readers_(pieces_.size()),
      failed_(pieces_.size(), false) {}

PiecedReader::~PiecedReader() = default;

bool PiecedReader::open(std::string* error) {
  if (pieces_.empty()) {
    if (error) *error = "no pieces";
    return false;
  }
  if (readers_[0]) return true;
  readers_[0] = FrameReader::open(pieces_[0].path, frame_duration_, error);
  failed_[0] = !readers_[0];
  if (readers_[0]) readers_[0]->set_coarse(coarse_);
  return readers_[0] != nullptr;
}

FrameReader* PiecedReader::reader(std::size_t index) {
  if (index >= readers_.size()) return nullptr;
  // A failed piece is remembered, so its error is printed once and not on each run.
  if (!readers_[index] && !failed_[index]) {
    std::string error;
    readers_[index] = FrameReader::open(pieces_[index].path, frame_duration_, &error);
    if (readers_[index]) {
      readers_[index]->set_coarse(coarse_);
    } else {
      failed_[index] = true;
      std::fprintf(stderr, "  [tavlo_player] piece %s: %s\n", pieces_[index].path.c_str(), error.c_str());
    }
  }
  return readers_[index].get();
}

std::optional<std::int64_t> PiecedReader::run(std::int64_t from, int box_w, int box_h,
                                              const std::function<FrameChoice(std::int64_t)>& choose,
                                              const std::function<void(Picture&&)>& take) {
  std::optional<std::int64_t> first;
  for (std::size_t index = piece_holding(pieces_, from); index < pieces_.size(); ++index) {
    FrameReader* r = reader(index);
    if (!r) break;
    const PieceSpan& piece = pieces_[index];
    bool stopped = false;
    // Frames before a piece's start (reordering) or after its length belong to
    // no frame number of the recording: they would repeat a neighbour's.
    auto local_choose = [&](std::int64_t numbered) {
      // With a skew of 2, the file's frame 2 is local 0 and frame 1 is passed over.
      const std::int64_t local = numbered - piece.skew;
      if (local < 0) return FrameChoice{};
      // Ends this file without setting `stopped`, so the run goes on with the next piece.
      if (local >= piece.frames) return FrameChoice{false, true};
      const FrameChoice c = choose(piece.first + local);
      stopped = c.stop;
      return c;
    };
    auto local_take = [&](Picture&& p) {
      // The reverse step: first 100 and skew 2 turn index 5 into 103.
      p.index += piece.first - piece.skew;
      take(std::move(p));
    };
    // Pieces after the starting one give a negative difference here and are read from their
    // beginning.
    const std::int64_t local_from = std::max<std::int64_t>(0, from - piece.first);
    const auto began = r->run(local_from + piece.skew, box_w, box_h, local_choose, local_take);
    if (!began) break;
    if (!first) first = piece.first + std::max<std::int64_t>(0, *began - piece.skew);
    if (stopped) break;
  }
  return first;
}

std::size_t PiecedReader::picture_bytes(int box_w, int box_h) {
  for (std::size_t i = 0; i < pieces_.size(); ++i)
    if (FrameReader* r = reader(i)) return r->picture_bytes(box_w, box_h);
  return 0;
}

void PiecedReader::set_coarse(bool on) {
  // Remembered for readers that are opened later.
  coarse_ = on;
  for (auto& r : readers_)
    if (r) r->set_coarse(on);
}

}  // namespace tavlo_player::engine
