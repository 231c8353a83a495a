// The deep check of one clip: every packet of its picture and sound decoded in
// process with libavcodec's error detection on, every decode error and every
// missing or repeated timestamp noted with where it lies in the clip.
//
// Thread-safety: every call is independent and may run on any thread at once
// (one decoder per call, single-threaded, so that several clips can be checked
// side by side). Errors: nothing throws except std::bad_alloc; a file that cannot
// be opened is answered with `error`.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavlo_core {

struct DecodeProblem {
  std::string stream;  // "picture", "sound 1", …
  double seconds = 0;  // from the clip's first picture
  std::string what;    // "decode error", "repeated timestamp", "timestamps missing"
};

struct DeepCheck {
  bool completed = false;  // every packet was read (not cancelled, not failed)
  std::string error;       // why the file could not be opened or read
  long long pictures = 0;  // decoded
  long long sound_packets = 0;
  long long decode_errors = 0;          // all of them, also beyond `problems`
  std::vector<DecodeProblem> problems;  // the first few hundred, in file order
  double seconds = 0;                   // of media read
};

// Decodes the whole file. `cancelled` (may be empty) is asked between packets
// and ends the check at once; `progress` (may be empty) hears the share read so
// far (0…1) now and then.
DeepCheck deep_check(const std::string& path, const std::function<bool()>& cancelled = {},
                     const std::function<void(double)>& progress = {});

}  // namespace tavlo_core
