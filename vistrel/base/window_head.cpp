/*
 * Builds two left-aligned labels, packed in reading order, and returns both so the caller can
 * reach them later.
 */
#include "vistrel/base/window_head.h"

#include "core/text_util.h"
#include "tk/themed.h"
#include "vistrel/base/palette.h"

namespace vistrel {

WindowHead window_head(const tk::Widget& window, const std::string& title, const std::string& ort, int wrap, int gap) {
  WindowHead head;
  tk::LabelOptions lo;
  lo.text = tavlo_core::utf8_replace(title);
  lo.fg = c(TXT);
  lo.font = helvetica(16, true);
  lo.anchor = "w";
  head.title = tk::label(window, lo);
  head.title.pack("-anchor", "w", "-fill", "x", "-padx", 20, "-pady", "18 0");
  tk::LabelOptions oo;
  oo.text = tavlo_core::utf8_replace(ort);
  oo.fg = c(PLACE);
  oo.font = menlo(10);
  oo.anchor = "w";
  oo.wraplength = wrap;
  head.ort = tk::label(window, oo);
  // The pair is the space above and below: a gap of 12 gives "2 12", 2 pixels under the title and
  // 12 before what follows.
  head.ort.pack("-anchor", "w", "-fill", "x", "-padx", 20, "-pady", "2 " + std::to_string(gap));
  return head;
}

}  // namespace vistrel
