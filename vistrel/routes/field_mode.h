// What the field view shows: whole pictures, or the first or the second field in time.
#pragma once

#include <string_view>

namespace vistrel {

enum class FieldMode { Full, First, Second };

// The mode's name where a text is needed: the status line ("Field view: F1 — …")
// and the core's field functions (tavlo_core::field_page takes "F1" and "F2").
constexpr std::string_view field_mode_name(FieldMode m) {
  switch (m) {
    case FieldMode::First:
      return "F1";
    case FieldMode::Second:
      return "F2";
    case FieldMode::Full:
      break;
  }
  return "full";
}

}  // namespace vistrel
