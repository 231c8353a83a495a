// Start and length from arbitrary metadata bytes: the start keeps its 8 to 11
// characters of digits, ':' and ';', the length is never negative.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tavlo_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const auto [start, length] = tavlo_core::p2_timings_from_xml(xml);
  if (start) {
    if (start->size() < 8 || start->size() > 11) std::abort();
    if (start->find_first_not_of("0123456789:;") != std::string::npos) std::abort();
    // What the probe does with it next: converts or rejects, nothing else.
    try {
      (void)tavlo_core::tc_to_frames(*start, 25);
    } catch (const tavlo_core::TimecodeError&) {
    }
  }
  if (length && *length < 0) std::abort();
  return 0;
}
