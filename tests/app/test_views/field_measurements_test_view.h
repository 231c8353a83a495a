// The run's field measurements as the tests count them.
#pragma once

#include <cstddef>

#include "vistrel/base/field_measurements.h"

namespace vistrel {

class FieldMeasurementsTestView {
 public:
  // Measurements started so far (each runs ffmpeg).
  static std::size_t started(const FieldMeasurements& m) { return m._started; }
};

}  // namespace vistrel
