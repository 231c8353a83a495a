#include "vistrel/base/window_head.h"

#include "core/text_util.h"
#include "tk/themed.h"
#include "vistrel/base/palette.h"

namespace vistrel {

WindowHead window_head(const tk::Widget& fenster, const std::string& titel, const std::string& ort, int umbruch,
                       int abstand) {
  WindowHead kopf;
  tk::LabelOptions lo;
  lo.text = tavlo_core::utf8_replace(titel);
  lo.fg = c(TXT);
  lo.font = helvetica(16, true);
  lo.anchor = "w";
  kopf.titel = tk::label(fenster, lo);
  kopf.titel.pack("-anchor", "w", "-fill", "x", "-padx", 20, "-pady", "18 0");
  tk::LabelOptions oo;
  oo.text = tavlo_core::utf8_replace(ort);
  oo.fg = c(PLACE);
  oo.font = menlo(10);
  oo.anchor = "w";
  oo.wraplength = umbruch;
  kopf.ort = tk::label(fenster, oo);
  kopf.ort.pack("-anchor", "w", "-fill", "x", "-padx", 20, "-pady", "2 " + std::to_string(abstand));
  return kopf;
}

}  // namespace vistrel
