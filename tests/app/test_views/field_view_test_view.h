// What the tests read and set inside the field view.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "vistrel/routes/field_mode.h"
#include "vistrel/routes/field_view.h"

namespace vistrel {

class FieldViewTestView {
 public:
  // The file whose fields are meant: the source clip of a viewing copy shown, else
  // the clip loaded; "" when none.
  static std::string field_source(const FieldView& f) { return f._field_source(); }
  static FieldMode mode(const FieldView& f) { return f._mode; }
  // Shown now: source, frame, mode (nothing when no field is shown).
  static const std::optional<FieldView::Key>& shown(const FieldView& f) { return f._shown; }
  // The ffmpeg still lies over the picture.
  static bool still_shown(const FieldView& f) { return f._still_shown; }
  // The engine shows a field.
  static bool engine_field_on(const FieldView& f) { return !f._engine_page.empty(); }
  // An ffmpeg still is being made, and how many were started.
  static bool still_running(const FieldView& f) { return f._still_running; }
  static std::size_t stills_started(const FieldView& f) { return f._stills_started; }
  // false: the field is always made with ffmpeg (the fallback).
  static void allow_engine(FieldView& f, bool allowed) { f._engine_allowed = allowed; }
};

}  // namespace vistrel
