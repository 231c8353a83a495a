/*
 * Shows a delayed text window for a widget through three bindings: entering schedules a job, while
 * leaving or pressing a button cancels it and destroys the window. The bindings and the job hold
 * the job id and the text in shared pointers, so both outlive the call that set them.
 */
#include "vistrel/base/tooltip.h"

#include <memory>

#include "vistrel/base/palette.h"

namespace vistrel {

namespace {

constexpr int DELAY_MS = 500;
constexpr const char* TIP = ".tooltip";

void close_tip(tk::Interp& ip) {
  try {
    if (ip.exists(TIP)) ip.call("destroy", TIP);
  } catch (const tk::Error&) {
  }
}

void open_tip(tk::Interp& ip, const std::string& text, int x, int y) {
  close_tip(ip);
  ip.call("toplevel", TIP, "-background", c(BORDER), "-borderwidth", 0, "-highlightthickness", 0);
  ip.call("wm", "overrideredirect", TIP, 1);
  ip.call("label", std::string(TIP) + ".text", "-text", text, "-background", c(TROUGH), "-foreground", c(TXT), "-font",
          helvetica(11), "-justify", "left", "-wraplength", 640, "-padx", 6, "-pady", 3);
  // One pixel of the toplevel's background stays uncovered on each side and forms the border line.
  ip.call("pack", std::string(TIP) + ".text", "-padx", 1, "-pady", 1);
  // The offset keeps the window from opening under the pointer, which could make the widget see a
  // leave and close it; a pointer at 100, 200 gives "+112+218".
  ip.call("wm", "geometry", TIP, "+" + std::to_string(x + 12) + "+" + std::to_string(y + 18));
}

}  // namespace

void set_tooltip(const tk::Widget& w, const std::string& text) {
  if (text.empty()) {
    try {
      w.bind(
          "<Enter>", [](tk::Event&) {}, false);
    } catch (const tk::Error&) {
      // The widget went away: nothing to point at.
    }
    return;
  }
  set_tooltip(w, std::make_shared<const std::string>(text));
}

void set_tooltip(const tk::Widget& w, std::shared_ptr<const std::string> text) {
  tk::Interp& ip = *w.ip;
  // The pending show of this widget's tip, shared by its two bindings.
  auto pending = std::make_shared<tk::Interp::JobId>(0);
  auto leave = [&ip, pending](tk::Event&) {
    ip.after_cancel(*pending);
    *pending = 0;
    close_tip(ip);
  };
  try {
    w.bind(
        "<Enter>",
        [&ip, pending, text, path = w.path](tk::Event& e) {
          // A second enter without a leave between would otherwise overwrite the id of a job still
          // waiting, which could then no longer be cancelled.
          ip.after_cancel(*pending);
          if (!text || text->empty()) return;
          const int x = e.root_x, y = e.root_y;
          *pending = ip.after(DELAY_MS, [&ip, pending, text, path, x, y] {
            *pending = 0;
            try {
              // Checked again because the text may have been emptied or the widget hidden or
              // destroyed during the delay.
              if (!text->empty() && ip.exists(path) && ip.call_int("winfo", "viewable", path) == 1)
                open_tip(ip, *text, x, y);
            } catch (const tk::Error&) {
              close_tip(ip);
            }
          });
        },
        false);
    w.bind("<Leave>", leave, false);
    w.bind("<ButtonPress>", leave, false);
  } catch (const tk::Error&) {
    // The widget went away: nothing to point at.
  }
}

}  // namespace vistrel
