// What the tests read and set inside a viewing copy being rendered: its progress
// window and the kill delay.
#pragma once

#include <chrono>

#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/routes/viewing_copy.h"

namespace vistrel {

class ViewingCopyTestView {
 public:
  // The progress window, its bar, its percentage and its Cancel button.
  static const tk::Widget& box(const ViewingCopy& v) { return v._progress.window(); }
  static const tk::ProgressBar& bar(const ViewingCopy& v) { return v._progress.bar(); }
  static const tk::Widget& pct(const ViewingCopy& v) { return v._progress.number(); }
  static const tk::Pill& cancel_button(const ViewingCopy& v) { return v._progress.cancel(); }
  // The bar swings (the duration is unknown).
  static bool bounces(const ViewingCopy& v) { return v._bounces; }
  // The kill delay after the terminate request (2000 ms).
  static void set_kill_deadline(ViewingCopy& v, std::chrono::milliseconds ms) { v._kill_deadline = ms; }
};

}  // namespace vistrel
