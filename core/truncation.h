// Whether a media file was cut short, told from its container's own structure
// without decoding anything: a QuickTime/MP4 file's sample tables against its
// size (or a missing moov), an MXF file's partitions, index and header durations
// against the essence present, a transport stream's packet grid and last
// timestamp. Only headers and indexes are read, never the essence, except for an
// MXF file already known to be cut: there the headers of its remaining essence
// elements are counted to say how much survived.
//
// Thread-safety: every function may run on any thread at once. Errors: nothing
// throws except std::bad_alloc; a file that cannot be read is answered as such.
#pragma once

#include <string>
#include <string_view>

namespace tavlo_core {

struct Truncation {
  enum class State {
    NotChecked,  // not a container this check knows, or nothing to go by
    Whole,       // the structure is complete
    Truncated,   // the file ends before its structure says it should
    Damaged,     // the structure contradicts itself (garbage tables)
    Unreadable,  // the file could not be read (gone, no permission, not a regular file)
  };
  State state = State::NotChecked;
  std::string container;  // "mov", "mxf", "ts" ("" when not recognised)
  std::string reason;     // what is missing or wrong, as a phrase for the user ("" when whole)
  // How far the primary track (the picture, else the first track) plays, and how
  // long its header or index says it is, in seconds; negative when unknown.
  double seconds_present = -1;
  double seconds_total = -1;
  // The same in the track's own units (frames for a picture track); -1 unknown.
  long long units_present = -1;
  long long units_total = -1;
  bool units_are_frames = false;  // the units above count pictures
};

// Checks the file at `path`. Never blocks on FIFOs or devices (they are answered
// Unreadable without being opened for reading).
Truncation check_truncation(const std::string& path);

// The same on bytes held in memory (the whole file as it is on disk).
Truncation check_truncation_of_bytes(std::string_view bytes);

}  // namespace tavlo_core
