// What the tests read and set inside the full screen and its floating set.
#pragma once

#include <map>
#include <string>

#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/screen_modes/full_screen.h"

namespace vistrel {

class FullScreenTestView {
 public:
  // The settings as last applied.
  static const FsSettings& settings(const FullScreen& f) { return f._settings; }
  // How often a rebuild of the set was asked for.
  static int rebuilds(const FullScreen& f) { return f._rebuilds; }
  // Wall-clock second of the last activity; setting it lets the set fade at once.
  static double last_move(const FullScreen& f) { return f._fs_last_move; }
  static void set_last_move(FullScreen& f, double t) { f._fs_last_move = t; }
  // Whether the set is shown (not faded).
  static bool visible(const FullScreen& f) { return f._fs_visible; }
  // Whether a closed full-screen set is kept for the next entering.
  static bool keep_floats(const FullScreen& f) { return f._keep.has_value(); }
  // The set's transport buttons and its timecode label.
  static const std::map<std::string, tk::Pill>& fs_btns(const FullScreen& f) { return f._fs_btns; }
  static const tk::Widget& fs_tc(const FullScreen& f) { return f._fs_tc; }
  // The grip of a floating window (an empty widget when there is none).
  static const tk::Widget& grip(const FullScreen& f, const std::string& name) {
    static const tk::Widget none;
    auto it = f._grips.find(name);
    return it == f._grips.end() ? none : it->second;
  }
};

}  // namespace vistrel
