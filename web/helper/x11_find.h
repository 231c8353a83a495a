// Finding the host's top-level X window by its title (Tk does not hand out its
// native window to another process). Used only inside vistrel-webview.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace vistrel_webview {

// The window `title` names (_NET_WM_NAME as UTF-8, else WM_NAME), by the program's
// one rule (common/x11_title_search.h). `exclude` (our own window) never matches.
// 0 when nothing fits or `title` is blank. Errors of vanished windows are trapped
// through GDK.
Window find_top_level(Display* dpy, const std::string& title, Window exclude);

}  // namespace vistrel_webview
