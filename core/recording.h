// Recordings a camera split over several files: a P2 card's clips linked by their
// Previous/Next IDs, AVCHD's numbered transport streams, GoPro chapters and Canon
// XF's numbered pieces. A recording is a list of pieces, each with its own path,
// sound files (P2), start timecode and length; pieces are joined only when they
// follow each other by their links or names and in fact (same codec, picture size
// and rate; where a start timecode exists, each piece starts where the one before
// ended; a transport stream's clock runs on from the piece before).
//
// Thread-safety: every function may run on any thread at once (the clip-facts cache
// is internally locked). The look-ups block while they read: clip metadata and the
// facts of the pieces (each read once through the clip-facts cache, no decoding);
// call them from a worker for a card on a slow volume. Errors: nothing throws
// (except std::bad_alloc); what could not be joined is said in `notes`.
// Paths are byte strings as the file system has them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tavlo_core {

// One file of a recording.
struct RecordingPiece {
  std::string path;                      // absolute
  std::vector<std::string> audio_files;  // P2: the piece's own channel files in order; else empty
  long long start_frame = 0;             // its start timecode as a frame count at the recording's base
  bool has_timecode = false;             // start_frame is the file's or the card's own (else 0)
  long long frames = 0;                  // length in frames
};

// A recording: one piece for a clip that stands alone.
struct Recording {
  std::vector<RecordingPiece> pieces;  // in order
  std::size_t asked = 0;               // the index of the piece it was looked up from
  double real_fps = 25.0;              // of the first piece; every piece has the same
  int base = 25;
  bool ntsc = false;
  bool drop = false;
  int width = 0;
  int height = 0;
  std::string codec;  // as ffprobe names it ("h264", "mpeg2video")
  // What the window can show about where the recording ends and why a neighbour
  // was not joined, e.g. "The recording continues in a piece that is missing:
  // 00002.MTS". Empty when there is nothing to say.
  std::vector<std::string> notes;
  // The asked piece could not be read at all (its probe error is in `notes`);
  // the recording is that piece alone with length 0.
  bool unreadable = false;

  bool spanned() const { return pieces.size() > 1; }
  // Frames of all pieces.
  long long total_frames() const;
  // Frames before piece `index` (its first frame counted from the recording's start).
  long long first_frame_of(std::size_t index) const;
  // The piece that holds recording frame `frame` (clamped to the pieces).
  std::size_t piece_at(long long frame) const;
  // Start timecode of the recording ("HH:MM:SS:FF"), "" when the first piece has none.
  std::string start_tc() const;
  // The pieces' files in order.
  std::vector<std::string> files() const;
  // Sound channel `k`'s file of every piece in order (P2); empty when a piece has none.
  std::vector<std::string> channel_files(std::size_t k) const;
  // Sound channels of each piece (P2's channel files), 0 when the sound lies in the pieces.
  std::size_t channels() const { return pieces.empty() ? 0 : pieces.front().audio_files.size(); }
  // Each piece's length in seconds (its frames at real_fps), in order.
  std::vector<double> piece_seconds() const;
  // Whether `path` (absolute) is one of the pieces' files.
  bool holds(const std::string& path) const;
};

// The recording that `path` belongs to, from any of its pieces. A clip that is no
// piece of a spanned recording (or whose neighbours do not follow it in fact) is a
// recording of one piece.
Recording find_recording(const std::string& path);

// Which clips of a listing may be pieces of spanned recordings, by their names and,
// for P2 clips, by the links in their metadata (one small file read per P2 clip; no
// media file is opened). Cheap enough for a folder of 10,000 names. Each group has
// at least two paths in recording order, each path of `listing` as given; paths in
// no group stand alone. A group is a candidate: confirm it with
// `recordings_of_group` (it may split where the facts disagree).
std::vector<std::vector<std::string>> spanned_candidates(const std::vector<std::string>& listing);

// The place of a clip in its candidate group: piece `number` of `count` (1-based),
// as the list shows "1 of 3".
struct PiecePlace {
  std::string first;  // path of the group's first piece
  int number = 1;
  int count = 1;
};
// The place of `path` in `groups` (as spanned_candidates answers), or nothing.
std::optional<PiecePlace> place_in_groups(const std::vector<std::vector<std::string>>& groups, const std::string& path);

// A candidate group checked in fact: the recordings it holds, in order (one when
// every piece follows the one before; more where it splits).
std::vector<Recording> recordings_of_group(const std::vector<std::string>& group);

}  // namespace tavlo_core
