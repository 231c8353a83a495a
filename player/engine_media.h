// Clip facts read with libavformat before the clip reaches mpv: the exact frame
// duration, length in frames, picture size, start timecode and sound streams.
// Reading them first lets `open` refuse a bad file while the previous clip keeps
// playing, and gives exact rationals where mpv only offers doubles.
//
// Thread-safety: free functions without shared state; callable from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/tavlo_player.h"

namespace tavlo_player::engine {

struct MediaFacts {
  bool has_video = false;
  std::size_t stream_count = 0;
  Rational frame_duration{1, 25};
  std::int64_t total_frames = 0;
  std::int64_t start_frame = 0;
  int width = 0;
  int height = 0;
  // The pixel aspect the container names (num/den; 0/0 when it names none: MXF
  // leaves it to the bitstream).
  int sar_num = 0, sar_den = 0;
  std::vector<int> audio_channels;  // one entry per sound stream, in stream order
  // Seconds from the container's start to the first picture (a transport
  // stream's sound may start sooner); 0 when the container does not say.
  double video_lead = 0.0;
  // The first picture's time as the file stamps it (seconds); 0 when unknown.
  double video_start = 0.0;
  // An MPEG transport stream (AVCHD): libavformat's seek in it may land after
  // the keyframe before the time sought.
  bool transport_stream = false;
};

enum class ReadStatus { Ok, CannotOpen };

struct ReadResult {
  ReadStatus status = ReadStatus::CannotOpen;
  MediaFacts facts;
  std::string reason;  // libavformat's reason when the file cannot be opened
};

// Opens and inspects the file, giving up after `limit`. `thorough` reads more
// of the file to find streams (the second attempt for files that show none).
ReadResult read_media_facts(const std::string& path, std::chrono::milliseconds limit, bool thorough = false);

// Start frame of a timecode text ("01:00:00:00", ";" before the frames for
// drop-frame) at the given frame rate; nothing when the text is not a timecode.
std::optional<std::int64_t> timecode_to_frame(const std::string& text, Rational fps);

// frame * duration as decimal seconds with nine places, computed in integers.
std::string frame_time_text(std::int64_t frame, Rational frame_duration);

}  // namespace tavlo_player::engine
