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

constexpr int BREITE = 420;

}  // namespace

AboutDialog::AboutDialog(Context& cx, const std::string& logo, std::function<void()> quickguide,
                         std::function<void()> eula)
    : _cx(cx), _quickguide(std::move(quickguide)), _eula(std::move(eula)) {
  _fenster = _cx.dialog_fenster("about", "About Vistrel", [this] { _schliessen(); }, [this] { _schliessen(); });
  try {
    _bauen(logo);
  } catch (...) {
    _schliessen();
    throw;
  }
}

AboutDialog::~AboutDialog() {
  _cx.tk().after_cancel(_fokus_job);
  _schliessen();
}

std::string AboutDialog::_modulzeilen() const {
  const AppModules& m = _cx.module();
  // The core and the player are linked; the others as the launcher found them.
  auto descriptor = [&](std::string_view name) -> const tavlo::ModuleDescriptor* {
    if (name == tavlo::CORE_MODULE) return vistrel_module_tavlo_core();
    if (name == tavlo::PLAYER_MODULE) return vistrel_module_tavlo_player();
    if (name == tavlo::THUMBS_MODULE) return m.thumbs;
    if (name == tavlo::LEVELS_MODULE) return m.levels;
    if (name == tavlo::WEB_MODULE) return m.web;
    return m.updates;
  };
  std::vector<std::pair<std::string, const tavlo::ModuleDescriptor*>> rows;
  for (const tavlo::ModuleEntry& e : tavlo::MODULES)
    if (e.listed) rows.emplace_back(e.name, descriptor(e.name));
  return modulzeilen(rows);
}

void AboutDialog::_bauen(const std::string& logo) {
  tk::Interp& ip = _cx.tk();
  const std::string& pfad = _fenster.path;
  ip.call(pfad, "configure", "-background", c(BG));
  ip.call("wm", "geometry", pfad, std::to_string(BREITE) + "x545");

  auto zeile = [&](const std::string& text, std::string_view farbe, const std::string& font,
                   const std::string& abstand) {
    tk::LabelOptions lo;
    lo.text = text;
    lo.fg = c(farbe);
    lo.bg = c(BG);
    lo.font = font;
    tk::Widget l = tk::label(_fenster, lo);
    l.pack("-pady", abstand);
    return l;
  };

  // The logo, reduced by a whole factor to about 96 px; left out when it cannot be read.
  std::error_code ec;
  if (!logo.empty() && std::filesystem::is_regular_file(logo, ec)) {
    const std::string quelle = "::vistrel_about_src";
    try {
      ip.call("image", "create", "photo", quelle, "-file", logo);
      const long long w = ip.call_int("image", "width", quelle);
      const long long teiler = std::max<long long>(1, w / 96);
      _bild = ip.call("image", "create", "photo");
      ip.call(_bild, "copy", quelle, "-subsample", teiler, teiler);
      _logo_lbl = tk::make(_fenster, "label", "-image", _bild, "-background", c(BG), "-borderwidth", 0);
      _logo_lbl.pack("-pady", "26 8");
    } catch (const tk::Error&) {
      _logo_lbl = {};
    }
    try {
      ip.call("image", "delete", quelle);
    } catch (const tk::Error&) {
    }
  }
  zeile("Vistrel", TXT, helvetica(22, true), _logo_lbl ? "8 0" : "30 0");
  zeile(std::string(APP_VERSION), DIM, menlo(11), "2 0");
  zeile("Player and viewer for editorial footage", PLACE, helvetica(12), "8 0");
  zeile(std::string(vistrel_addresses::MAKER_NAME) + " \u00B7 " + vistrel_addresses::web_url(), PLACE, helvetica(11),
        "2 14");

  tk::FrameOptions fo;
  fo.fill = c(TROUGH);
  fo.outline = c(BORDER);
  fo.border_width = 1;
  fo.radius = 8;
  tk::Widget kasten = tk::rounded_frame(_fenster, fo);
  kasten.pack("-fill", "x", "-padx", 24, "-pady", "0 14");
  tk::LabelOptions mo;
  mo.text = _modulzeilen();
  mo.fg = c(DIM);
  mo.font = menlo(10);
  mo.anchor = "w";
  mo.justify = "left";
  _module_lbl = tk::label(kasten, mo);
  _module_lbl.pack("-anchor", "w", "-padx", 12, "-pady", 10);

  tk::Widget reihe = tk::plain_frame(_fenster, c(BG));
  reihe.pack("-pady", "0 14");
  struct Knopf {
    const char* text;
    const char* art;
    int breite;
    std::function<void()> tun;
  };
  const Knopf knoepfe[] = {
      {"Quickguide\u2026", "ghost", 118, [this] { if (_quickguide) _quickguide(); }},
      {"Licence\u2026", "ghost", 100, [this] { if (_eula) _eula(); }},
      {"Close", "dark", 84, [this] { _schliessen(); }},
  };
  for (const auto& k : knoepfe) {
    tk::Pill p = _cx.pill(reihe, k.text, k.tun, k.art, k.breite, 30, helvetica(12));
    p.pack("-side", "left", "-padx", 2);
    _knoepfe.push_back(p);
  }

  // As high as the content asks, plus a little air.
  ip.call("update", "idletasks");
  const long long h = ip.call_int("winfo", "reqheight", pfad);
  ip.call("wm", "geometry", pfad, std::to_string(BREITE) + "x" + std::to_string(h + 12));
  _fokus_job = ip.after(80, [this] {
    _fokus_job = 0;
    try {
      if (offen()) _cx.tk().call("focus", "-force", _fenster.path);
    } catch (const tk::Error&) {
    }
  });
}

void AboutDialog::_schliessen() {
  tk::Interp& ip = _cx.tk();
  try {
    if (_fenster.exists()) _fenster.destroy();
  } catch (...) {
  }
  if (!_bild.empty()) {
    try {
      ip.call("image", "delete", _bild);
    } catch (const tk::Error&) {
    }
    _bild.clear();
  }
}

}  // namespace vistrel
