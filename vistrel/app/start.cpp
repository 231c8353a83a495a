// The layout grid and footer, the splash, and the start-up reveal.
#include <cstdio>

#include "core/fs_util.h"

#include "vistrel/browser/browser.h"
#include "vistrel/notices/notices.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/app/app.h"
#include "vistrel/app/menu_keys.h"
#include "vistrel/base/palette.h"
#include "vistrel/app/splash.h"
#include "vistrel/app/start_ziel.h"

namespace vistrel {

namespace fs = std::filesystem;

void App::_build_ui() {
  tk::Interp& ip = _cx->tk();
  ip.call("grid", "columnconfigure", ".", 0, "-weight", 0, "-minsize", _cx->prefs().browser_width);
  ip.call("grid", "columnconfigure", ".", 1, "-weight", 0, "-minsize", WALL_W);
  ip.call("grid", "columnconfigure", ".", 2, "-weight", 1, "-minsize", PLAYER_MIN);
  ip.call("grid", "rowconfigure", ".", 0, "-weight", 1);

  _menu_keys->build_menubar();
  _browser->_build_browser();
  _player_view->_build_wall();
  _player_view->_build_player();

  tk::Widget footer = tk::plain_frame(_cx->root(), std::string(BG));
  footer.grid("-row", 1, "-column", 0, "-columnspan", 3, "-sticky", "ew", "-padx", 18, "-pady",
              std::vector<std::string>{"6", "10"});
  tk::Widget info = tk::label(footer, tk::LabelOptions{.text = "", .fg = std::string(PLACE), .font = menlo(10)});
  info.pack("-side", "left");
  tk::Widget status = tk::label(footer, tk::LabelOptions{.text = "", .fg = std::string(DIM), .anchor = "w"});
  status.pack("-side", "left", "-fill", "x", "-expand", 1, "-padx", std::vector<std::string>{"18", "0"});
  _cx->footer_setzen(status, info);
}

void App::_splash() {
  std::error_code ec;
  if (!fs::exists(_logo, ec)) return;
  try {
    _splash_fenster = std::make_unique<Splash>(_cx->tk(), _logo, _cx->fundorte().exe_dir,
                                              _player_view->player() != nullptr,
                                              [this](bool offen) { _splash_offen = offen; });
  } catch (...) {
    // Any failure means no splash.
  }
}

void App::_start_fertig(int versuche) {
  if (shutting_down()) return;
  if (_splash_offen && versuche < 20) {
    _cx->tk().after(400, [this, versuche] { _start_fertig(versuche + 1); });
    return;
  }
  if (_splash_offen) {
    std::fprintf(stderr, "Startbild haengt \u2014 Hauptfenster kommt trotzdem\n");
    _splash_offen = false;
  }
  _bereit = true;
  _klar_werden();
  _cx->tk().after(600, [this] { _notices->_promo_zeigen(); });
  _cx->tk().after(1200, [this] { _fenster_bericht(); });
}

void App::_klar_werden() {
  if (!_versteckt || shutting_down()) return;
  _versteckt = false;
  tk::Interp& ip = _cx->tk();
  auto quietly = [](auto&& fn) {
    try {
      fn();
    } catch (...) {
    }
  };
  ip.after_idle([this, &ip, quietly] {
    quietly([&] { ip.call("wm", "attributes", ".", "-alpha", 1.0); });
    quietly([&] { ip.call("wm", "deiconify", "."); });
    ip.after_idle([this, &ip, quietly] {
      quietly([&] { ip.call("raise", "."); });
      quietly([&] { ip.update_idletasks(); });
      ip.after_idle([this, &ip, quietly] {
        quietly([&] { ip.call("focus", "-force", "."); });
        quietly([&] { _deckkraft_voll(); });
        _start_ordner_oeffnen();
      });
    });
  });
}

void App::_deckkraft_voll() {
  try {
    _cx->tk().call("wm", "attributes", ".", "-alpha", 1.0);
  } catch (const tk::Error&) {
  }
}

void App::_start_datei_uebernehmen(const std::string& argument) {
  auto ziel = start_ziel(argument);
  if (!ziel) {
    // The remembered folder opens as usual; the status line says what was not found,
    // in the words used for any folder that is not there.
    _start_meldung = "Not a folder: " + tavlo_core::absolute_path(argument);
    return;
  }
  _start_ordner = ziel->ordner;
  _start_clip = ziel->clip;
}

void App::_start_ordner_oeffnen() {
  // Used once: taken out of the fields before anything can call back in here.
  std::string ziel, clip, meldung;
  ziel.swap(_start_ordner);
  clip.swap(_start_clip);
  meldung.swap(_start_meldung);
  std::error_code ec;
  const bool volumes = ziel.compare("::volumes::") == 0;
  if (volumes || (!ziel.empty() && fs::is_directory(ziel, ec))) {
    try {
      if (clip.empty())
        _browser->enter_folder(ziel);
      else
        _browser->ordner_mit_clip(ziel, clip);
    } catch (...) {
      _cx->_log("start folder");
    }
  }
  if (!meldung.empty()) _start_meldung_zeigen(meldung, 0);
}

void App::_start_meldung_zeigen(const std::string& meldung, int versuche) {
  // After the start folder's first clip has loaded, whose facts would otherwise
  // replace the warning at once (at most 10 s later).
  if (shutting_down()) return;
  if (_player_view->laedt() && versuche < 100) {
    _cx->tk().after(100, [this, meldung, versuche] { _start_meldung_zeigen(meldung, versuche + 1); });
    return;
  }
  _cx->say(meldung, true);
}

void App::_fenster_bericht() {
  try {
    tk::Interp& ip = _cx->tk();
    std::string zustand = ip.call("wm", "state", ".");
    std::string sichtbar = ip.call("winfo", "viewable", ".");
    std::string deckkraft = ip.call("wm", "attributes", ".", "-alpha");
    long long w = ip.call_int("winfo", "width", ".");
    long long h = ip.call_int("winfo", "height", ".");
    long long x = ip.call_int("winfo", "x", ".");
    long long y = ip.call_int("winfo", "y", ".");
    std::fprintf(stderr, "  [fenster] Zustand=%s sichtbar=%s Deckkraft=%s Groesse=%lldx%lld bei %lld,%lld\n",
                 zustand.c_str(), sichtbar.c_str(), deckkraft.c_str(), w, h, x, y);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "  [fenster] Bericht scheiterte: %s\n", e.what());
  }
}

}  // namespace vistrel
