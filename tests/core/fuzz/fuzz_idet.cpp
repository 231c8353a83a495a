// ffmpeg's idet report as arbitrary bytes: nothing, or a verdict whose counts add up.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tavlo_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto m = tavlo_core::fields_from_idet(text);
  if (!m) return 0;
  if (m->pictures <= 0) std::abort();
  if (m->verdict != "interlaced" && m->verdict != "progressive" && m->verdict != "unklar") std::abort();
  if (m->verdict == "interlaced" && m->situation != "tt" && m->situation != "bb") std::abort();
  return 0;
}
