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
  static const std::string& sub(const ClipRow& r) { return r._details.sub; }
  static bool selected(const ClipRow& r) { return r._selected; }
  static bool loaded(const ClipRow& r) { return r._loaded; }
  // The mark's text and whether it is in the warning colour; nothing when none was set.
  static const std::optional<std::pair<std::string, bool>>& mark_state(const ClipRow& r) { return r._mark_state; }
  static bool corner_on(const ClipRow& r) { return r._corner_on; }
  static const std::string& img(const ClipRow& r) { return r._img; }  // "" = none

  // ---- widgets (empty while the row has none)
  static const tk::Widget& namelbl(const ClipRow& r) { return r._w ? r._w->namelbl : none(); }
  static const tk::Widget& sublbl(const ClipRow& r) { return r._w ? r._w->sub : none(); }
  // The thumbnail's picture label, or the folder symbol or film strip.
  static const tk::Widget& holder_picture(const ClipRow& r) {
    if (!r._w) return none();
    return r._w->holder ? r._w->holder->picture : r._w->icon;
  }
  static const tk::Widget& warning_icon(const ClipRow& r) { return r._w ? r._w->warning_icon : none(); }
  static const tk::Widget& corner_icon(const ClipRow& r) { return r._w ? r._w->corner_icon : none(); }
  static const tk::Widget& mark(const ClipRow& r) { return r._w ? r._w->mark : none(); }
  // The full name the row's label shortens (its tooltip's text).
  static std::string full_name(const ClipRow& r) { return r._w ? *r._w->full_name : std::string(); }

 private:
  static const tk::Widget& none() {
    static const tk::Widget empty;
    return empty;
  }
};

}  // namespace vistrel
