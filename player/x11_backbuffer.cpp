/*
 * Holds the pixels a window is drawn from and sends them to the X server. A caller runs ensure()
 * with the window's size, writes rows through data() and stride(), then calls put(). ensure()
 * tries make_shared() and falls back to make_plain(); both set image_ only once all their steps
 * have succeeded, so a null image_ means there is nothing to draw or free. shm_attached_ records
 * where the pixels live, and release() and put() branch on it.
 */
#include "player/x11_backbuffer.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "player/x11_display.h"

namespace tavlo_player::x11 {

bool shm_allowed(Display* display) {
  // DisplayString is "[host]:N[.S]"; only a local server (no host, or "unix")
  // with a one-digit display number qualifies.
  const std::string name = DisplayString(display);
  // The last colon is taken, so colons inside a host part stay with the host. ":0.1" gives an
  // empty host and number "0" and passes this test; ":10.0" gives "10" and is turned down.
  const auto colon = name.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = name.substr(0, colon);
  if (!host.empty() && host != "unix") return false;
  const std::string rest = name.substr(colon + 1);
  const std::string number = rest.substr(0, rest.find('.'));
  if (number.size() != 1 || number[0] < '0' || number[0] > '9') return false;
  return XShmQueryExtension(display);
}

BackBuffer::~BackBuffer() { release(); }

void BackBuffer::release() {
  if (!image_) return;
  if (shm_attached_) {
    // trap.ok() waits until the server has detached before the local mapping goes, and a failed
    // detach is caught here. The connection must therefore still be open when the buffer is
    // released or destroyed.
    XErrorTrap trap(display_);
    XShmDetach(display_, &shm_);
    trap.ok();
    image_->data = nullptr;
    XDestroyImage(image_);
    shmdt(shm_.shmaddr);
    shm_attached_ = false;
  } else {
    XDestroyImage(image_);  // frees the malloc'ed pixels too
  }
  image_ = nullptr;
}

std::uint8_t* BackBuffer::data() const { return image_ ? reinterpret_cast<std::uint8_t*>(image_->data) : nullptr; }

int BackBuffer::stride() const { return image_ ? image_->bytes_per_line : 0; }

bool BackBuffer::ensure(Display* display, int w, int h) {
  if (w <= 0 || h <= 0) return false;
  // From here on the old image is gone, so a false return leaves data() null and put() does
  // nothing.
  if (image_ && display_ == display && image_->width == w && image_->height == h) return true;
  release();
  display_ = display;
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  // compose() writes B, G, R, X bytes: the server's pixels must be laid out so.
  if (visual->c_class != TrueColor || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
      visual->blue_mask != 0xff || (depth != 24 && depth != 32))
    return false;
  if (!shm_refused_ && shm_allowed(display) && make_shared(display, visual, depth, w, h)) return true;
  return make_plain(display, visual, depth, w, h);
}

bool BackBuffer::make_shared(Display* display, Visual* visual, int depth, int w, int h) {
  XImage* image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm_,
                                  static_cast<unsigned>(w), static_cast<unsigned>(h));
  if (!image) return false;
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
    XDestroyImage(image);
    return false;
  }
  // bytes_per_line is Xlib's own figure and may include row padding, so writers must step by
  // stride(), not by w * 4.
  shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * h, IPC_CREAT | 0600);
  if (shm_.shmid < 0) {
    XDestroyImage(image);
    return false;
  }
  shm_.shmaddr = image->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
  shm_.readOnly = False;
  bool attached = shm_.shmaddr != reinterpret_cast<char*>(-1);
  if (attached) {
    XErrorTrap trap(display);
    XShmAttach(display, &shm_);
    attached = trap.ok();
  }
  // Marked for removal now: the segment goes away once both sides detach, even
  // if the process ends abruptly.
  shmctl(shm_.shmid, IPC_RMID, nullptr);
  // A failed shmat or XShmAttach is remembered, so later sizes go straight to make_plain(). A
  // wrong pixel format or a failed shmget is not: the next new image tries shared memory again.
  if (!attached) {
    if (shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    shm_refused_ = true;
    return false;
  }
  image_ = image;
  shm_attached_ = true;
  return true;
}

bool BackBuffer::make_plain(Display* display, Visual* visual, int depth, int w, int h) {
  const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
  // Until XCreateImage succeeds the pixels are freed by hand; after that they belong to the image,
  // and XDestroyImage frees them.
  char* pixels = static_cast<char*>(std::malloc(bytes));
  if (!pixels) return false;
  XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, pixels,
                               static_cast<unsigned>(w), static_cast<unsigned>(h), 32, w * 4);
  if (!image) {
    std::free(pixels);
    return false;
  }
  if (image->bits_per_pixel != 32) {
    XDestroyImage(image);
    return false;
  }
  image->byte_order = LSBFirst;  // the bytes are B, G, R, X whatever the host order
  image_ = image;
  return true;
}

void BackBuffer::put(Display* display, Window window, GC gc) {
  if (!image_) return;
  const auto w = static_cast<unsigned>(image_->width), h = static_cast<unsigned>(image_->height);
  // The server reads a shared segment when it handles the request, so writing too early could show
  // a half-drawn picture. The final False asks for no completion event, which leaves a sync as the
  // way to know it is done. XPutImage copies the pixels into the request instead.
  if (shm_attached_)
    XShmPutImage(display, window, gc, image_, 0, 0, 0, 0, w, h, False);
  else
    XPutImage(display, window, gc, image_, 0, 0, 0, 0, w, h);
}

}  // namespace tavlo_player::x11
