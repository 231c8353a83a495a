#include "vistrel/base/clipboard.h"

namespace vistrel {

void in_zwischenablage(const tk::Widget& fenster, const std::string& text) {
  tk::Interp& ip = *fenster.ip;
  ip.call("clipboard", "clear", "-displayof", fenster.path);
  ip.call("clipboard", "append", "-displayof", fenster.path, "--", text);
}

}  // namespace vistrel
