// The About window.
#include "vistrel/dialogs/about_dialog.h"

#include <algorithm>
#include <filesystem>

#include "common/addresses.h"
#include "common/module_names.h"
#include "core/tavlo_core.h"
#include "player/tavlo_player.h"
#include "vistrel/dialogs/dialog_texts.h"
#include "vistrel/base/palette.h"
#include "vistrel/base/version.h"

namespace vistrel {

namespace {

// Fixed width in pixels; only the height follows the content, so longer texts must still fit into
// this width.
constexpr int WIDTH = 420;

}  // namespace

AboutDialog::AboutDialog(Context& cx, const std::string& logo, std::function<void()> quickguide,
                         std::function<void()> eula)
    : _cx(cx), _quickguide(std::move(quickguide)), _eula(std::move(eula)) {
  _window = _cx.dialog_window(
      "about", "About Vistrel", [this] { _close(); }, [this] { _close(); });
  // The destructor does not run for an object whose constructor throws, so a half-built window and
  // its logo image have to be released here before the error goes on to the caller.
  try {
    _build(logo);
  } catch (...) {
    _close();
    throw;
  }
}

// The focus job captures this object, so it is cancelled before anything else goes; a job left
// pending would run on a destroyed dialog.
AboutDialog::~AboutDialog() {
  _cx.tk().after_cancel(_focus_job);
  _close();
}

std::string AboutDialog::_module_rows() const {
  const AppModules& m = _cx.module();
  // The core and the player are linked; the others as the launcher found them.
  auto descriptor = [&](std::string_view name) -> const tavlo::ModuleDescriptor* {
    if (name == tavlo::CORE_MODULE) return vistrel_module_tavlo_core();
    if (name == tavlo::PLAYER_MODULE) return vistrel_module_tavlo_player();
    if (name == tavlo::THUMBS_MODULE) return m.thumbs;
    if (name == tavlo::LEVELS_MODULE) return m.levels;
    if (name == tavlo::WEB_MODULE) return m.web;
    // Every name not matched above ends here, so a further listed module needs its own line, or it
    // would be shown with the version of the updates module.
    return m.updates;
  };
  std::vector<std::pair<std::string, const tavlo::ModuleDescriptor*>> rows;
  for (const tavlo::ModuleEntry& e : tavlo::MODULES)
    if (e.listed) rows.emplace_back(e.name, descriptor(e.name));
  return module_rows(rows);
}

void AboutDialog::_build(const std::string& logo) {
  tk::Interp& ip = _cx.tk();
  const std::string& path = _window.path;
  ip.call(path, "configure", "-background", c(BG));
  // A provisional height; the real one is set at the end, once the content has been laid out and
  // can be measured.
  ip.call("wm", "geometry", path, std::to_string(WIDTH) + "x545");

  auto row = [&](const std::string& text, std::string_view colour, const std::string& font, const std::string& gap) {
    tk::LabelOptions lo;
    lo.text = text;
    lo.fg = c(colour);
    lo.bg = c(BG);
    lo.font = font;
    tk::Widget l = tk::label(_window, lo);
    l.pack("-pady", gap);
    return l;
  };

  // The logo, reduced by a whole factor to about 96 px; left out when it cannot be read.
  std::error_code ec;
  if (!logo.empty() && std::filesystem::is_regular_file(logo, ec)) {
    const std::string source = "::vistrel_about_src";
    try {
      ip.call("image", "create", "photo", source, "-file", logo);
      const long long w = ip.call_int("image", "width", source);
      // Whole division, and at least 1 because a subsample factor of 0 is no valid one: a logo 512
      // px wide gives 5 and comes out at 103 px, one of 60 px gives 0, raised to 1, and keeps its
      // size.
      const long long divider = std::max<long long>(1, w / 96);
      _picture = ip.call("image", "create", "photo");
      ip.call(_picture, "copy", source, "-subsample", divider, divider);
      _logo_lbl = tk::make(_window, "label", "-image", _picture, "-background", c(BG), "-borderwidth", 0);
      _logo_lbl.pack("-pady", "26 8");
    } catch (const tk::Error&) {
      _logo_lbl = {};
    }
    // The reduced copy holds its own pixels, so the full-size source can go. This also runs after
    // a failure above, when the source may not exist, hence the ignored error.
    try {
      ip.call("image", "delete", source);
    } catch (const tk::Error&) {
    }
  }
  // Without a logo the title is the topmost row and takes the larger gap to the window's edge
  // itself.
  row("Vistrel", TXT, helvetica(22, true), _logo_lbl ? "8 0" : "30 0");
  row(std::string(APP_VERSION), DIM, menlo(11), "2 0");
  row("Player and viewer for editorial footage", PLACE, helvetica(12), "8 0");
  row(std::string(vistrel_addresses::MAKER_NAME) + " \u00B7 " + vistrel_addresses::web_url(), PLACE, helvetica(11),
      "2 14");

  tk::FrameOptions fo;
  fo.fill = c(TROUGH);
  fo.outline = c(BORDER);
  fo.border_width = 1;
  fo.radius = 8;
  tk::Widget box = tk::rounded_frame(_window, fo);
  box.pack("-fill", "x", "-padx", 24, "-pady", "0 14");
  tk::LabelOptions mo;
  mo.text = _module_rows();
  mo.fg = c(DIM);
  mo.font = menlo(10);
  mo.anchor = "w";
  mo.justify = "left";
  _module_lbl = tk::label(box, mo);
  _module_lbl.pack("-anchor", "w", "-padx", 12, "-pady", 10);

  tk::Widget order = tk::plain_frame(_window, c(BG));
  order.pack("-pady", "0 14");
  struct Button {
    const char* text;
    const char* art;
    int width;
    std::function<void()> tun;
  };
  const Button buttons[] = {
      {"Quickguide\u2026", "ghost", 118,
       [this] {
         // Calling an empty std::function would throw, so a button without a handler does nothing.
         if (_quickguide) _quickguide();
       }},
      {"Licence\u2026", "ghost", 100,
       [this] {
         if (_eula) _eula();
       }},
      {"Close", "dark", 84, [this] { _close(); }},
  };
  for (const auto& k : buttons) {
    tk::Pill p = _cx.pill(order, k.text, k.tun, k.art, k.width, 30, helvetica(12));
    p.pack("-side", "left", "-padx", 2);
    _buttons.push_back(p);
  }

  // As high as the content asks, plus a little air.
  ip.call("update", "idletasks");
  // The requested height is current only because the idle tasks, which include the packer's
  // layout, have just run. A request of 480 gives a window 420 by 492.
  const long long h = ip.call_int("winfo", "reqheight", path);
  ip.call("wm", "geometry", path, std::to_string(WIDTH) + "x" + std::to_string(h + 12));
  _focus_job = ip.after(80, [this] {
    // Cleared first, so that the destructor does not cancel a job that has already run. Closing
    // the window does not cancel the job, which is why it asks whether the window is still there.
    _focus_job = 0;
    try {
      if (open()) _cx.tk().call("focus", "-force", _window.path);
    } catch (const tk::Error&) {
    }
  });
}

// Can run more than once, for example from the button and then from the destructor: the window is
// checked for existence and the image name is cleared after use. Errors are swallowed because the
// destructor and the constructor's error path both come through here.
void AboutDialog::_close() {
  tk::Interp& ip = _cx.tk();
  try {
    if (_window.exists()) _window.destroy();
  } catch (...) {
  }
  // Deleted after the window, so that no label still shows the image. Tk does not free a named
  // image along with the widget that used it.
  if (!_picture.empty()) {
    try {
      ip.call("image", "delete", _picture);
    } catch (const tk::Error&) {
    }
    _picture.clear();
  }
}

}  // namespace vistrel
