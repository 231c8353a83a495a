// A P2 file's place in a spanned recording from arbitrary metadata bytes: never
// crashes, and every ID it answers is trimmed text without markup.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/card_facts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const auto v = tavlo_core::p2_group_from_xml(xml);
  for (const auto* id : {&v.clip_id, &v.before, &v.after}) {
    if (id->find('<') != std::string::npos) std::abort();
    if (!id->empty() && (id->front() == ' ' || id->back() == ' ')) std::abort();
  }
  return 0;
}
