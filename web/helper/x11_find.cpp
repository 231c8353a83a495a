/*
 * Looks up a window by its title: find_top_level hands the shared search a title reader and a test
 * for the window to leave out, and returns what it finds. The reader takes the UTF-8 property
 * first and the older window name only if that gave nothing. The search runs inside a GDK error
 * trap, so an X error raised on the way does not end the process.
 */
#include "web/helper/x11_find.h"

#include "common/x11_title_search.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace vistrel_webview {
namespace {

std::string title_of(Display* dpy, Window w) {
  static Atom net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  static Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // The length 4096 counts 32-bit units, so up to 16384 bytes of title are read.
  if (XGetWindowProperty(dpy, w, net_wm_name, 0, 4096, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data && type == utf8 && format == 8) {
    out.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  if (!out.empty()) return out;
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

}  // namespace

Window find_top_level(Display* dpy, const std::string& title, Window exclude) {
  tavlo_x11::TitleSearch search;
  search.title_of = [dpy](Window w) { return title_of(dpy, w); };
  search.skip = [exclude](Window w) { return w == exclude; };
  GdkDisplay* gdisplay = gdk_x11_lookup_xdisplay(dpy);
  if (gdisplay) gdk_x11_display_error_trap_push(gdisplay);
  const Window found = tavlo_x11::find_window_by_title(dpy, title, search);
  if (gdisplay) gdk_x11_display_error_trap_pop_ignored(gdisplay);
  return found;
}

}  // namespace vistrel_webview
