// Clip names from arbitrary metadata bytes: never crashes, answers UTF-8 text
// without blanks at either end.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tavlo_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const std::string name = tavlo_core::p2_clip_name_from_xml(xml);
  if (!name.empty() && (name.front() == ' ' || name.back() == ' ')) std::abort();
  if (name.find('<') != std::string::npos) std::abort();
  return 0;
}
