// Timecode text of any bytes at any rate: either a frame count or a
// TimecodeError. Valid counts at 30/60 drop-frame survive a round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/tavlo_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const long long rates[] = {24, 25, 30, 50, 60, 0, -1, 1, 1000000007LL};
  const long long base = rates[data[0] % (sizeof rates / sizeof rates[0])];
  const bool drop = data[1] & 1;
  const std::string tc(reinterpret_cast<const char*>(data + 2), size - 2);
  long long frames = 0;
  try {
    frames = tavlo_core::tc_to_frames(tc, base);
  } catch (const tavlo_core::TimecodeError&) {
    return 0;
  }
  try {
    const std::string text = tavlo_core::frames_to_tc(frames, base, drop);
    if (text.size() < 11) std::abort();
    // A count within one day formats and reads back to itself.
    const long long day = drop && (base == 30 || base == 60) ? (base == 30 ? 17982LL : 35964LL) * 144 : base * 86400;
    if (frames >= 0 && frames < day && tavlo_core::tc_to_frames(text, base) != frames) std::abort();
  } catch (const tavlo_core::TimecodeError&) {
    if (frames >= 0 && base > 0) std::abort();  // only a negative frame or a bad rate may fail
  }
  return 0;
}
