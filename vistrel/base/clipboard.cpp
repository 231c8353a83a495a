/*
 * Clears the clipboard and then appends the text, both on the window's display; "--" keeps text
 * starting with a dash from being read as an option.
 */
#include "vistrel/base/clipboard.h"

namespace vistrel {

void in_clipboard(const tk::Widget& window, const std::string& text) {
  tk::Interp& ip = *window.ip;
  ip.call("clipboard", "clear", "-displayof", window.path);
  ip.call("clipboard", "append", "-displayof", window.path, "--", text);
}

}  // namespace vistrel
