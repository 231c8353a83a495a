#include "web/helper/x11_find.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <vector>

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
  if (XGetWindowProperty(dpy, w, net_wm_name, 0, 4096, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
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

void walk(Display* dpy, Window w, std::vector<std::pair<Window, std::string>>& out, int depth) {
  if (depth > 6) return;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) {
    out.emplace_back(children[i], title_of(dpy, children[i]));
    walk(dpy, children[i], out, depth + 1);
  }
  if (children) XFree(children);
}

}  // namespace

Window find_top_level(Display* dpy, const std::string& title, Window exclude) {
  if (title.empty()) return 0;
  std::vector<std::pair<Window, std::string>> all;
  GdkDisplay* gdisplay = gdk_x11_lookup_xdisplay(dpy);
  if (gdisplay) gdk_x11_display_error_trap_push(gdisplay);
  walk(dpy, DefaultRootWindow(dpy), all, 0);
  if (gdisplay) gdk_x11_display_error_trap_pop_ignored(gdisplay);
  for (const auto& [w, t] : all)
    if (w != exclude && t == title) return w;
  for (const auto& [w, t] : all)
    if (w != exclude && !t.empty() && t.find(title) != std::string::npos) return w;
  return 0;
}

}  // namespace vistrel_webview
