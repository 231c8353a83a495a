// Reading a media file's facts inside the process (libavformat), in the shape of
// ffprobe's "-show_format -show_streams" JSON answer, so that one set of rules
// (probe.cpp) turns either answer into the probe result. Also the check that a
// path is a regular, readable file and the user texts for files that cannot be
// read, shared by the in-process read and the ffprobe run.
//
// Internal to libtavlo_core. Thread-safety: every function may run on any thread
// at once; nothing is kept between calls. Nothing throws except std::bad_alloc.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavlo_core::detail {

// Why a path is not probed, as the user's text ("" when it is a regular file that
// could be opened for reading). Never blocks: FIFOs and devices are refused
// without being opened for reading in blocking mode.
std::string file_refusal(const std::string& path);

// The outcome of one in-process read.
struct MediaRead {
  // The ffprobe-shaped answer ({"format": {...}, "streams": [...]}); null on failure.
  std::shared_ptr<const nlohmann::json> doc;
  // The user's text when `doc` is null.
  std::string error;
  // True when the file itself was refused (missing, not regular, unreadable,
  // empty) so that asking ffprobe cannot help either.
  bool refused = false;
};

// Opens `path` with libavformat the way ffprobe does (same options, header read
// and stream analysis) and answers its facts. `cancelled` (may be empty) is
// asked during the read and ends it early (an error result); the read also ends
// after `limit`.
MediaRead read_media(const std::string& path, const std::function<bool()>& cancelled = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(120));

// The user's text for a container that could not be read: `reason` is
// libavformat's error text (as av_strerror and ffprobe give it), `moov_missing`
// whether a QuickTime file lacks its index.
std::string unreadable_text(const std::string& name, std::string_view reason, bool moov_missing);

// The reason ffprobe gave on standard error for `target` ("<target>: <reason>"),
// "" when there is none; `moov_missing` set when it reported a missing moov atom.
std::string ffprobe_reason(std::string_view stderr_text, const std::string& target, bool& moov_missing);

}  // namespace tavlo_core::detail
