// The files of a recording as ffmpeg reads them one after the other: links with
// plain names in a private temporary folder, and the concat lists that name
// them, so no name of the user's (quotes, "$", ";", "|", line breaks) ever
// reaches a list file or a protocol text. Used by the join of a recording, the
// level measurement of its sound and its viewing copy.
//
// Threads: one object belongs to one thread; different objects may be used on
// any threads at once. Errors: nothing throws (except std::bad_alloc); what
// cannot be prepared is said in `error`. The destructor removes the folder with
// everything in it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/recording.h"

namespace tavlo_core {

// How the pieces of a recording follow each other when ffmpeg reads them.
enum class PieceTiming {
  // Each piece as long as ffmpeg finds it (its longest stream).
  AsFound,
  // Each piece lasts exactly its frames, so every piece starts at its first frame
  // in the recording's time whatever its sound's length.
  Frames,
  // As `Frames`, for a stream copy: the sound comes through lists of its own in
  // which each piece's sound also ends where its last frame ends, so no packet of
  // one piece's sound lies in the next piece's time. (Cutting the picture's list
  // there would end a piece at its first packet past the cut, whichever stream it
  // belongs to, and could lose the last frame.) Transport streams, joined byte by
  // byte with their clock running on, keep their sound with the picture.
  FramesSoundCut,
};

class PieceLinks {
 public:
  // A new private folder "<temporary folder>/<prefix>XXXXXX" (prefix: plain
  // letters and "-"), on a path that needs no quoting in a protocol text.
  // Nothing, with `error` set, when it cannot be made.
  static std::unique_ptr<PieceLinks> make(const std::string& prefix, std::string* error);

  ~PieceLinks();
  PieceLinks(const PieceLinks&) = delete;
  PieceLinks& operator=(const PieceLinks&) = delete;

  const std::string& dir() const { return dir_; }

  // Links `sources` (absolute paths, in order) as `kind` + number + extension and
  // answers ffmpeg's input arguments that read them as one (see `concat_input`).
  // `seconds` (one per source, or empty): the length of each, written as its
  // duration in the list so that the next source starts exactly there; with `cut`
  // also as its out point, so that no packet of a source from there on is read
  // (the sources' clocks start at 0, as in MP4, MOV and MXF). Nothing, with
  // `error` set, when a link or the list cannot be written.
  std::optional<std::vector<std::string>> input(const std::string& kind, const std::vector<std::string>& sources,
                                                std::string* error, const std::vector<double>& seconds = {},
                                                bool cut = false);

  // Links every file of `recording` and answers `recording_input`'s arguments.
  std::optional<std::vector<std::string>> link_recording(const Recording& recording, PieceTiming timing,
                                                         std::string* error);

 private:
  explicit PieceLinks(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

// The name of source `index`'s link of `kind`: plain, whatever the source is called.
std::string piece_link_name(const std::string& kind, std::size_t index, const std::string& source);

// The input arguments that read `sources` linked in `dir` as `kind` one after the
// other: the concat protocol over the links for transport streams (a camera cuts
// them anywhere, so they are joined byte by byte and their clock runs on), else
// the concat demuxer through the list file `kind` + "list.txt" (each piece's
// clock counted from where the one before ended).
std::vector<std::string> concat_input(const std::string& dir, const std::string& kind,
                                      const std::vector<std::string>& sources);

// The inputs that read a recording's pieces (linked in `dir` by `link_recording`
// with `timing`) one after the other, then the maps that take its picture and
// every sound track: the pieces' own, or a P2 recording's channel files as tracks
// in order.
std::vector<std::string> recording_input(const std::string& dir, const Recording& recording, PieceTiming timing);

}  // namespace tavlo_core
