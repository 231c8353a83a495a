// One clip row's state and widgets as the tests read them.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "tk/tk.h"
#include "vistrel/browser/clip_row.h"

namespace vistrel {

class ClipRowTestView {
 public:
  static const std::string& name(const ClipRow& r) { return r._details.name; }
  static bool selected(const ClipRow& r) { return r._selected; }
  static bool loaded(const ClipRow& r) { return r._loaded; }
  // The mark's text and whether it is in the warning colour; nothing when none was set.
  static const std::optional<std::pair<std::string, bool>>& mark_state(const ClipRow& r) { return r._mark_state; }
  static bool corner_on(const ClipRow& r) { return r._corner_on; }
  static const std::string& img(const ClipRow& r) { return r._img; }  // "" = none

  // ---- widgets (empty until the row is built)
  static const tk::Widget& namelbl(const ClipRow& r) { return r._namelbl; }
  static const tk::Widget& sublbl(const ClipRow& r) { return r._sub; }
  // The thumbnail's picture label, or the folder symbol or film strip.
  static const tk::Widget& holder_picture(const ClipRow& r) { return r._holder ? r._holder->picture : r._icon; }
  static const tk::Widget& warning_icon(const ClipRow& r) { return r._warning_icon; }
  static const tk::Widget& corner_icon(const ClipRow& r) { return r._corner_icon; }
};

}  // namespace vistrel
