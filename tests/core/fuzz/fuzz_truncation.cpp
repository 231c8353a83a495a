// The truncation check on arbitrary file bytes (QuickTime atoms, MXF KLV, transport
// packets): never crashes, never reads out of bounds, and its figures hold together.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/truncation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto t = tavlo_core::check_truncation_of_bytes(bytes);
  using State = tavlo_core::Truncation::State;
  if (t.state == State::Whole && t.units_total >= 0 && t.units_present > t.units_total) std::abort();
  if (t.state == State::Truncated && t.reason.empty()) std::abort();
  return 0;
}
