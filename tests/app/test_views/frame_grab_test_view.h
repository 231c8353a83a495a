// The frame grab's window as the tests read and drive it.
#pragma once

#include "vistrel/grabs/frame_grab.h"

namespace vistrel {

class FrameGrabTestView {
 public:
  static const tk::Widget& window(const FrameGrab& g) { return g._window; }
  static const tk::OptionMenu& format_menu(const FrameGrab& g) { return g._format_menu; }
  static const tk::CheckBox& with_colour(const FrameGrab& g) { return g._with_colour; }
  static const tk::Widget& folder_label(const FrameGrab& g) { return g._folder_label; }
  // What became of the clipboard's picture at the shutdown; nothing before it.
  static std::optional<ImageClipboard::HandOver> handed_over(const FrameGrab& g) { return g._handed_over; }
};

}  // namespace vistrel
