// One picture from one media file: the thumbnail worker's decoding step.
//
// Internal to libtavlo_thumbs (tests use it directly). Everything here runs on the
// worker thread; a ThumbSource belongs to exactly one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "common/av_handles.h"
#include "core/colour_table.h"

namespace tavlo_thumbs {

struct PictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const PictureSize&) const = default;
};

// Fits a bw x bh picture into a w x h box keeping its proportions: never cropped,
// never enlarged (a factor of 0.999 or more keeps the picture as it is), each side
// rounded and at least 1. A picture or box without area stays unchanged.
PictureSize fit_into_box(int bw, int bh, int w, int h);

// Standard base64 (with "=" fill) of `bytes`.
std::string base64(const std::string& bytes);

// An opened file: its demuxer and the facts needed to decode its picture stream.
// Decoders are opened per picture and closed right after it, so a worker that
// keeps many files open holds only their demuxers.
class ThumbSource {
 public:
  // Opens `path`; nothing (with `*error` filled) when it cannot be read or has no
  // picture stream. Reading gives up as soon as `*abort` turns true.
  static std::unique_ptr<ThumbSource> open(const std::string& path, const std::atomic<bool>* abort, std::string* error);

  ThumbSource(const ThumbSource&) = delete;
  ThumbSource& operator=(const ThumbSource&) = delete;

  // PNG bytes of the frame at `frame` / max(1, rate) seconds, fitted into
  // width x height (0 or less: native size); nothing on failure.
  // With a `look` the picture passes through that colour table before it is encoded.
  std::optional<std::string> png_at(std::int64_t frame, int width, int height, std::string* error,
                                    const tavlo_core::colour::ColourTable* look = nullptr);

  // True while the file on disk is still the one that was opened.
  bool unchanged_on_disk() const;

 private:
  ThumbSource() = default;
  static int interrupted(void* opaque);

  tavlo_av::Format format_;
  int stream_ = -1;
  double rate_ = 25.0;
  int rotation_ = 0;      // clockwise degrees to turn the stored picture: 0, 90, 180, 270
  bool at_start_ = true;  // nothing read since opening: no seek needed for time 0
  const std::atomic<bool>* abort_ = nullptr;
  std::string path_;
  struct stat identity_ {};
};

}  // namespace tavlo_thumbs
