// The one rule for finding a top-level X window by its title, shared by the picture
// window (finding its host, the Tk main window) and the web view helper (which
// runs in a process of its own and cannot be handed Tk's native window).
//
// The rule: windows are walked depth-first from the root, topmost first; a window
// with a title is a top-level and its children (widgets) are not searched. A title
// equal to `wanted` wins; else the first whose title contains `wanted` or is
// contained in it (titles and `wanted` compared without surrounding blanks).
//
// Header-only, Xlib only. The caller traps X errors around the call (windows
// vanish during the walk; a vanished window answers nothing and is passed over)
// and holds whatever lock guards its connection.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tavlo_x11 {

inline std::string_view trim_blanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

struct TitleSearch {
  // The title of a window (empty when it has none).
  std::function<std::string(Window)> title_of;
  // Windows passed over with everything inside them (the caller's own window, or
  // windows of other processes).
  std::function<bool(Window)> skip;
};

namespace detail {

struct TitleWalk {
  Display* display;
  const TitleSearch& search;
  std::string_view wanted;
  Window exact = 0;
  Window partial = 0;

  void walk(Window window, int depth) {
    if (exact || depth > 8) return;
    if (search.skip && search.skip(window)) return;
    const std::string title = search.title_of(window);
    if (!title.empty()) {
      const std::string_view t = trim_blanks(title);
      if (t == wanted) {
        exact = window;
      } else if (!partial && !t.empty() &&
                 (t.find(wanted) != std::string_view::npos || wanted.find(t) != std::string_view::npos)) {
        partial = window;
      }
      return;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
    for (unsigned int i = count; i-- > 0;) walk(children[i], depth + 1);
  }
};

}  // namespace detail

// The window `wanted` names by the rule above; 0 when none fits or `wanted` is blank.
inline Window find_window_by_title(Display* display, std::string_view wanted, const TitleSearch& search) {
  wanted = trim_blanks(wanted);
  if (wanted.empty()) return 0;
  detail::TitleWalk w{display, search, wanted};
  w.walk(DefaultRootWindow(display), 0);
  return w.exact ? w.exact : w.partial;
}

}  // namespace tavlo_x11
