// Audio level reader: the peak level of every sound track per 40 ms slot.
//
// When a clip is loaded, one ffmpeg pass per track (over all pieces of a
// recording split over several files) measures the peak of every
// window of 2048 samples (asetnsamples + astats + ametadata); the reader keeps the
// highest window of each 40 ms slot, so the lamps of the player view are a lookup
// by position. While a pass runs, the slots it has settled are handed over
// every 200 ms, so the lamps light up from the start of the clip and fill in
// behind; the pass's end hands over the whole track (the same values). ffmpeg is
// found on PATH and run through the one child process runner of the core
// (core/process.h); which audio streams have no decoder comes from the core's
// clip facts (read in process, no child).
//
// The App reaches this module only through its descriptor
// (`vistrel_module_tavlo_levels`) and the `Api` table below; tests link it directly.
//
// Thread-safety: `LevelReader`'s methods belong to the owning (main) thread.
// Workers hand results over through a locked queue that only `collect` empties
// and announce each one through `on_ready`; a result of an older generation never
// reaches the stored tracks. The destructor ends every worker and its ffmpeg
// (within one line of output or 200 ms) and joins.
// Nothing here throws except `make_level_reader` (std::bad_alloc).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/module_descriptor.h"
#include "core/recording.h"

namespace tavlo_levels {

inline constexpr const char* LEVELS_VERSION = "1.0.0";

inline constexpr double SLOT = 0.04;        // seconds per stored slot
inline constexpr int WINDOW = 2048;         // samples per measured window
inline constexpr double SILENT_DB = -60.0;  // below: silence
inline constexpr double CLIP_DB = -0.5;     // at or above: clipping
inline constexpr double FLOOR_DB = -90.0;   // infinite and "nan" readings, slots without a window

// Lamp colours.
inline constexpr const char* OFF = "#2A3D52";      // track switched off
inline constexpr const char* UNKNOWN = "#22303F";  // no value for this place
inline constexpr const char* CLIP = "#E03131";
inline constexpr const char* SILENCE = "#162A20";

struct Shade {
  double threshold;  // dB the level must reach
  const char* colour;
};

// The graded steps, loudest first; the first threshold the level reaches wins.
inline constexpr std::array<Shade, 6> SHADES{{
    {-6.0, "#8CE99A"},
    {-14.0, "#69DB7C"},
    {-24.0, "#40C057"},
    {-34.0, "#2F9E44"},
    {-46.0, "#237A35"},
    {-60.0, "#1B5E2A"},
}};

// The lamp colour for a level (nothing: no value here) of a track that is on or
// off. Answers one of the static colour texts above.
const char* db_to_shade(std::optional<double> db, bool enabled = true);

class LevelReader {
 public:
  virtual ~LevelReader() = default;

  // Measures audio streams 0 .. track_count-1 of `path` as tracks 0 .. n-1 in a
  // new generation. False (nothing measured, stored tracks emptied) for an empty
  // path, a count of 0 or less, or no ffmpeg on PATH.
  virtual bool start(const std::string& path, int track_count) = 0;

  // Measures the first audio stream of each file, file i as track i (a card
  // whose channels are files of their own). False for an empty list or no ffmpeg.
  virtual bool start_files(const std::vector<std::string>& paths) = 0;

  // Measures a recording split over several files, each track over the pieces in
  // order as one pass (ffmpeg's concat demuxer through links with plain names in a
  // private temporary folder, each piece as long as its frames), so a piece's first
  // slot lies at its first frame in the recording's time: audio streams 0 ..
  // track_count-1 of the pieces, or, for a P2 recording, channel file k of every
  // piece as track k. A piece that cannot be read ends its tracks there. False
  // for a recording without pieces, a count of 0 or less (no channel files), or no
  // ffmpeg on PATH.
  virtual bool start_recording(const tavlo_core::Recording& recording, int track_count) = 0;

  // Opens a new generation: running measurements end and their results are dropped.
  virtual void stop() = 0;

  // Stores every waiting result (a finished track or a piece of a running pass)
  // of the current generation; answers how many.
  virtual int collect() = 0;

  // `ready` is called on a worker each time a result waits for `collect`, so the
  // owner can wake its loop instead of waiting for its next tick. It runs under the
  // result queue's lock: once this returns, the callback it replaced is never
  // called again, and `ready` must not call back into the reader. Empty (the
  // default): nothing is called. The destructor ends the workers first, so nothing
  // is called after it either.
  virtual void on_ready(std::function<void()> ready) = 0;

  // The stored peak (dB) of `index` at `seconds` (negative counts as 0), or
  // nothing when the track has no values or the position lies beyond them (also
  // beyond what a running pass has handed over so far).
  virtual std::optional<double> level_at(int index, double seconds) const = 0;

  // Number of tracks whose pass has ended with a stored result (an empty one
  // included: a track that cannot be measured).
  virtual int ready() const = 0;

  // The file measured in the current generation (the first one for a file list).
  virtual std::string path() const = 0;
};

std::unique_ptr<LevelReader> make_level_reader();

// The one list behind both the API table and the descriptor's names (see
// common/module_descriptor.h): the class and its methods, then the table's entries.
#define TAVLO_LEVELS_LIST(ENTRY, FIELD, CLASS, METHOD)                                                                 \
  CLASS(LevelReader)                                                                                                   \
  METHOD(LevelReader, start)                                                                                           \
  METHOD(LevelReader, start_files) METHOD(LevelReader, start_recording) METHOD(LevelReader, stop) METHOD(LevelReader, collect) METHOD(LevelReader, ready)   \
      METHOD(LevelReader, level_at) METHOD(LevelReader, path) METHOD(LevelReader, on_ready)                            \
          ENTRY(make_level_reader, &tavlo_levels::make_level_reader) ENTRY(db_to_shade, &tavlo_levels::db_to_shade)    \
              ENTRY(SHADES, &tavlo_levels::SHADES) ENTRY(SLOT, tavlo_levels::SLOT) ENTRY(WINDOW, tavlo_levels::WINDOW) \
                  ENTRY(SILENT_DB, tavlo_levels::SILENT_DB) ENTRY(CLIP_DB, tavlo_levels::CLIP_DB)                      \
                      ENTRY(FLOOR_DB, tavlo_levels::FLOOR_DB) ENTRY(OFF, tavlo_levels::OFF)                            \
                          ENTRY(UNKNOWN, tavlo_levels::UNKNOWN) ENTRY(CLIP, tavlo_levels::CLIP)                        \
                              ENTRY(SILENCE, tavlo_levels::SILENCE)                                                    \
                                  ENTRY(LEVELS_VERSION, tavlo_levels::LEVELS_VERSION)

// The table the App calls through (see common/tavlo_module.h).
struct Api {
  TAVLO_MODULE_API_FIELDS(TAVLO_LEVELS_LIST)
};

}  // namespace tavlo_levels

extern "C" const tavlo::ModuleDescriptor* vistrel_module_tavlo_levels();
