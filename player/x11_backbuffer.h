// The picture window's back buffer: one XImage of the window's size, in shared
// memory (MIT-SHM) when the server is local and allows it, else a plain image
// sent with XPutImage. Non-copyable owner of the image and its segment.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>

namespace tavlo_player::x11 {

class BackBuffer {
 public:
  BackBuffer() = default;
  ~BackBuffer();
  BackBuffer(const BackBuffer&) = delete;
  BackBuffer& operator=(const BackBuffer&) = delete;

  // Makes the image fit `w` x `h` (kept when it already does). False when the
  // visual is not 32-bit BGRA-compatible true colour or memory is short.
  bool ensure(Display* display, int w, int h);
  // Sends the image to the window. The caller syncs before writing again.
  void put(Display* display, Window window, GC gc);
  void release();

  std::uint8_t* data() const;
  int stride() const;
  bool shared() const { return shm_attached_; }

 private:
  bool make_shared(Display* display, Visual* visual, int depth, int w, int h);
  bool make_plain(Display* display, Visual* visual, int depth, int w, int h);

  Display* display_ = nullptr;  // the connection the segment is attached to
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool shm_attached_ = false;
  bool shm_refused_ = false;  // the server said no once: plain images from then on
};

// MIT-SHM is only tried for local displays :0 to :9 (see DESIGN.md).
bool shm_allowed(Display* display);

}  // namespace tavlo_player::x11
