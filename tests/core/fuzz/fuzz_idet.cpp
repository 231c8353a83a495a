// ffmpeg's idet report as arbitrary bytes: nothing, or a verdict whose counts add up.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tavlo_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto m = tavlo_core::fields_from_idet(text);
  if (!m) return 0;
  if (m->bilder <= 0) std::abort();
  if (m->urteil != "interlaced" && m->urteil != "progressive" && m->urteil != "unklar") std::abort();
  if (m->urteil == "interlaced" && m->lage != "tt" && m->lage != "bb") std::abort();
  return 0;
}
