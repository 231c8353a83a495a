// ffprobe's answer as arbitrary bytes: a probe result or a ProbeError, nothing else.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tavlo_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Only ProbeError is caught, so an exception of another type leaves the entry point and ends the
  // run as a crash.
  try {
    const auto r = tavlo_core::probe_result_from_json(text, "/fuzz/clip.mov");
    // Tracks, channel counts and layouts must stay in step, one entry per track.
    if (r.audio_tracks != static_cast<int>(r.audio_channels.size())) std::abort();
    if (r.audio_layouts.size() != r.audio_channels.size()) std::abort();
    for (int c : r.audio_channels)
      if (c < 1) std::abort();
    if (r.width == 0 || r.height == 0) std::abort();
  } catch (const tavlo_core::ProbeError&) {
  }
  return 0;
}
