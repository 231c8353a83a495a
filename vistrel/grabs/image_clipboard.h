// A picture on the X11 clipboard. Tk's clipboard serves strings only, so the
// picture has an owner of its own: a connection to the display with a hidden
// window that owns CLIPBOARD and answers requests for "image/png" (and
// "TARGETS") from a thread of its own, until another program takes the
// clipboard or the owner is destroyed.
//
// Threads: made, used and destroyed on the main thread; the serving thread
// shares only the offered bytes (under its lock) and a wake-up pipe. Errors:
// `offer` answers false when the display cannot be opened or the picture is
// larger than the X server takes in one request.
#pragma once

#include <memory>
#include <string>

namespace vistrel {

class ImageClipboard {
 public:
  ImageClipboard();
  ~ImageClipboard();  // stops the thread; the clipboard is then empty, as X11 has it
  ImageClipboard(const ImageClipboard&) = delete;
  ImageClipboard& operator=(const ImageClipboard&) = delete;

  // Puts the PNG bytes on the clipboard (the display DISPLAY names), replacing
  // what was there. The connection and thread start with the first offer.
  bool offer(std::string png);

  struct Server;

 private:
  std::unique_ptr<Server> _server;  // main thread only; null until the first offer
};

}  // namespace vistrel
