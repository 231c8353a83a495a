#include "vistrel/base/stock_dialogs.h"

#include <functional>
#include <string>

#include "vistrel/base/palette.h"

namespace vistrel {

namespace {

// The window classes of Tk's own dialogs.
constexpr const char* DIALOG_CLASSES[] = {"TkFDialog", "TkChooseDir", "Dialog"};

// The classic Tk widgets inside those dialogs (menus, the file list's canvas) read
// these options.
void add_options(tk::Interp& ip) {
  const std::pair<const char*, std::string> options[] = {
      {"background", c(PANEL)},          {"foreground", c(TXT)},          {"activeBackground", c(ACCENT)},
      {"activeForeground", "#FFFFFF"},   {"selectBackground", c(ACCENT)}, {"selectForeground", "#FFFFFF"},
      {"highlightBackground", c(PANEL)}, {"highlightColor", c(ACCENT)},   {"insertBackground", c(TXT)},
      {"disabledForeground", c(PLACE)},  {"troughColor", c(TROUGH)},
  };
  for (const char* class_name : DIALOG_CLASSES)
    for (const auto& [name, value] : options)
      ip.call("option", "add", std::string("*") + class_name + "*" + name, value);
}

// The ttk widgets the dialogs are built of. The window's own widgets are not ttk,
// so the theme's root style is theirs alone.
void style_ttk(tk::Interp& ip) {
  ip.call("ttk::style", "configure", ".", "-background", c(PANEL), "-foreground", c(TXT), "-fieldbackground", c(TROUGH),
          "-troughcolor", c(TROUGH), "-selectbackground", c(ACCENT), "-selectforeground", "#FFFFFF", "-insertcolor",
          c(TXT), "-bordercolor", c(BORDER), "-lightcolor", c(CARD), "-darkcolor", c(BORDER), "-arrowcolor", c(TXT),
          "-indicatorcolor", c(TROUGH));
  ip.call("ttk::style", "map", ".", "-background",
          std::vector<std::string>{"disabled", c(PANEL), "pressed", c(ACCENT), "active", c(CARD_HOV)}, "-foreground",
          std::vector<std::string>{"disabled", c(PLACE)});
  for (const char* style : {"TButton", "TMenubutton"})
    ip.call("ttk::style", "configure", style, "-background", c(CARD));
  ip.call("ttk::style", "configure", "TEntry", "-fieldbackground", c(TROUGH), "-foreground", c(TXT));
  ip.call("ttk::style", "configure", "TCombobox", "-fieldbackground", c(TROUGH), "-foreground", c(TXT));
}

// Tk paints the file list's canvas white whatever the options say: each dialog is
// given the trough colour when it appears (a dialog is kept and shown again).
void paint_canvases(tk::Interp& ip, const std::string& window) {
  std::function<void(const std::string&)> walk = [&](const std::string& w) {
    if (ip.call("winfo", "class", w) == "Canvas") ip.call(w, "configure", "-background", c(TROUGH));
    for (const auto& kind : ip.call_list("winfo", "children", w)) walk(kind);
  };
  walk(window);
}

}  // namespace

void dark_stock_dialogs(tk::Interp& ip) {
  add_options(ip);
  style_ttk(ip);
  for (const char* class_name : DIALOG_CLASSES) {
    ip.bind(class_name, "<Map>", [&ip](tk::Event& e) {
      try {
        if (ip.exists(e.widget) && ip.call("winfo", "toplevel", e.widget) == e.widget) paint_canvases(ip, e.widget);
      } catch (const tk::Error&) {
        // The dialog went away while it was being shown.
      }
    });
  }
}

}  // namespace vistrel
