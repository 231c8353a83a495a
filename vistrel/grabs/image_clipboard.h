// A picture on the X11 clipboard. Tk's clipboard serves strings only, so the
// picture has an owner of its own: a connection to the display with a hidden
// window that owns CLIPBOARD and answers requests for "image/png", "TARGETS",
// "TIMESTAMP" and "MULTIPLE" from a thread of its own, until another program
// takes the clipboard or the owner is destroyed.
//
// A picture larger than `Settings::large_bytes` (or than one request to the X
// server carries) goes in pieces (ICCCM INCR): each requestor has a transfer of
// its own, the next piece follows when the requestor has taken the last one, and
// a requestor that goes away or stays silent for `Settings::stall` is dropped.
//
// When the program ends while it owns the clipboard, `hand_over` gives the
// picture to a clipboard manager (the freedesktop CLIPBOARD_MANAGER convention)
// so it outlives the program.
//
// Threads: made, used and destroyed on the main thread; the serving thread
// shares only the offered bytes and the hand-over's state (under its lock), a
// wake-up pipe and a count of the transfers under way. X errors caused by
// requestors (a window that vanished) are trapped on the owner's connection.
// Errors: `offer` answers false when the display cannot be opened or there are
// no bytes; never throws.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace vistrel {

class ImageClipboard {
 public:
  struct Settings {
    std::size_t large_bytes = 256 * 1024;   // larger pictures go in pieces
    std::size_t chunk_bytes = 256 * 1024;   // one piece (at most what one request carries)
    std::chrono::milliseconds stall{5000};  // a requestor silent this long is dropped
  };

  // What became of the picture when the program ended.
  enum class HandOver {
    nothing_held,  // the clipboard was not ours (nothing offered, or another program took it)
    no_manager,    // no clipboard manager runs: the picture goes with the program
    saved,         // the manager took a copy
    refused,       // the manager answered that it could not
    timed_out,     // the manager did not answer in time
  };

  ImageClipboard();
  explicit ImageClipboard(Settings settings);
  ~ImageClipboard();  // stops the thread; the clipboard is then empty, as X11 has it
  ImageClipboard(const ImageClipboard&) = delete;
  ImageClipboard& operator=(const ImageClipboard&) = delete;

  // Puts the PNG bytes on the clipboard (the display DISPLAY names), replacing
  // what was there. The connection and thread start with the first offer.
  bool offer(std::string png);

  // Asks the clipboard manager, when one runs and the clipboard is still ours,
  // to keep a copy of the picture, and serves its requests meanwhile; returns
  // when it has answered or after `limit`. Answers at once without a manager.
  // (the program's end)
  HandOver hand_over(std::chrono::milliseconds limit);

  // Transfers in pieces under way now. (tests)
  int transfers_under_way() const;

  struct Server;

 private:
  Settings _settings;
  std::unique_ptr<Server> _server;  // main thread only; null until the first offer
};

}  // namespace vistrel
