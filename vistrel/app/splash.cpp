#include "vistrel/app/splash.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "common/addresses.h"
#include "tk/themed.h"
#include "player/tavlo_player.h"
#include "vistrel/base/palette.h"
#include "vistrel/base/version.h"

namespace vistrel {

int splash_teiler(int breite) {
  int d = 1;
  while (breite / d > Splash::BILD_BREIT && d < 8) ++d;
  return d;
}

Einfassung _rund_einfassen(const tk::Widget& top, std::string_view bg, int radius) {
  tk::Interp& ip = *top.ip;
  Einfassung e;
  try {
    ip.call("wm", "attributes", top.path, "-transparent", 1);
    ip.call(top.path, "configure", "-background", "systemTransparent");
    tk::Widget canvas = tk::make(top, "canvas", "-background", "systemTransparent", "-borderwidth", 0,
                                 "-highlightthickness", 0);
    canvas.pack("-fill", "both", "-expand", 1);
    e.inhalt = canvas;
    e.rund = true;
    std::string colour(bg);
    e.fertig = [canvas, colour, radius](int w, int h) {
      int r = std::max(1, std::min({radius > 0 ? radius : SPLASH_RADIUS, w / 2, h / 2}));
      canvas.configure("-width", w, "-height", h);
      canvas.call("delete", "all");
      std::vector<std::string> pts;
      for (double v : tk::rounded_rect_points(0, 0, w, h, r)) pts.push_back(std::to_string(v));
      canvas.call("create", "polygon", pts, "-fill", colour, "-outline", "");
      canvas.call("lower", "all");
    };
    return e;
  } catch (const tk::Error&) {
    // No transparent windows here: a square card, never a missing one.
  }
  try {
    ip.call(top.path, "configure", "-background", std::string(bg));
  } catch (const tk::Error&) {
  }
  e.inhalt = tk::make(top, "frame", "-background", std::string(bg), "-borderwidth", 0, "-highlightthickness", 0);
  e.inhalt.pack("-fill", "both", "-expand", 1);
  e.fertig = [](int, int) {};
  return e;
}

namespace {

std::string local_time(const char* format, std::time_t t) {
  char buf[64];
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace

Splash::Splash(tk::Interp& ip, const std::string& bildpfad, const std::filesystem::path& exe_dir, bool mit_player,
               std::function<void(bool)> offen)
    : _offen(std::move(offen)) {
  _top = tk::Widget{&ip, ip.child_path(".", "splash")};
  ip.call("toplevel", _top.path, "-background", std::string(GRUND));
  if (_offen) _offen(true);
  try {
    ip.call("wm", "overrideredirect", _top.path, 1);
  } catch (const tk::Error&) {
  }
  Einfassung card = _rund_einfassen(_top, GRUND);
  const std::string grund(GRUND);

  try {
    std::string original = "::vistrel_logo_src";
    ip.call("image", "create", "photo", original, "-file", bildpfad);
    int w = static_cast<int>(ip.call_int("image", "width", original));
    _teiler = splash_teiler(w);
    if (_teiler > 1) {
      _bild = "::vistrel_logo";
      ip.call("image", "create", "photo", _bild);
      ip.call(_bild, "copy", original, "-subsample", _teiler, _teiler);
      ip.call("image", "delete", original);
    } else {
      _bild = original;
    }
  } catch (const tk::Error& e) {
    std::fprintf(stderr, "Splash: %s\n", e.what());
    try {
      ip.call("wm", "withdraw", _top.path);  // nothing half-built is seen
    } catch (const tk::Error&) {
    }
    return;
  }
  tk::Widget logo = tk::make(card.inhalt, "label", "-image", _bild, "-background", grund, "-borderwidth", 0);
  logo.pack("-pady", std::vector<std::string>{"16", "10"});
  auto line = [&](const std::string& text, std::string_view colour, const std::string& font, int above, int below) {
    tk::Widget l = tk::make(card.inhalt, "label", "-text", text, "-foreground", std::string(colour), "-background",
                            grund, "-font", font, "-borderwidth", 0);
    l.pack("-pady", std::vector<std::string>{std::to_string(above), std::to_string(below)});
  };
  line("a viewer, nothing else", DIM, helvetica(12), 2, 12);
  line("version " + std::string(APP_VERSION), PLACE, menlo(10), 0, 0);
  struct stat st {};
  std::string exe = (exe_dir / "vistrel").string();
  if (::stat(exe.c_str(), &st) == 0) line("built " + local_time("%Y-%m-%d %H:%M", st.st_mtime), PLACE, menlo(10), 0, 0);
  if (mit_player) line("player " + std::string(tavlo_player::PLAYER_VERSION), PLACE, menlo(10), 0, 0);
  line("\u00A9 " + local_time("%Y", std::time(nullptr)) + " " + vistrel_addresses::MAKER_NAME + " \u00B7 all rights reserved", DIM, helvetica(11),
       12, 2);
  line("click or press a key \u2014 closes by itself", MARK, helvetica(11, true), 6, 16);

  ip.update_idletasks();
  int rw = static_cast<int>(ip.call_int("winfo", "reqwidth", card.inhalt.path));
  int rh = static_cast<int>(ip.call_int("winfo", "reqheight", card.inhalt.path));
  int w = std::max(rw + 2 * LUFT, MIN_BREIT);
  int h = rh + LUFT;
  card.fertig(w, h);
  int sw = static_cast<int>(ip.call_int("winfo", "screenwidth", _top.path));
  int sh = static_cast<int>(ip.call_int("winfo", "screenheight", _top.path));
  _lage = {w, h, std::max(0, (sw - w) / 2), std::max(0, static_cast<int>((sh - h) * 0.42))};
  _platzieren();
  // The window manager may move a fresh borderless window: place it again.
  for (int ms : {150, 400}) _platz_jobs.push_back(ip.after(ms, [this] { _platzieren(); }));

  std::function<void(const tk::Widget&)> bind_all = [&](const tk::Widget& wdg) {
    for (const char* seq : {"<Button-1>", "<Key>"}) ip.bind(wdg.path, seq, [this](tk::Event&) { schliessen(); });
    for (const auto& child : wdg.children()) bind_all(tk::Widget{&ip, child});
  };
  bind_all(_top);
  for (auto action : std::initializer_list<std::function<void()>>{
           [&] { ip.call("wm", "attributes", _top.path, "-topmost", 1); }, [&] { ip.call("raise", _top.path); },
           [&] { ip.call("focus", "-force", _top.path); }}) {
    try {
      action();
    } catch (const tk::Error&) {
    }
  }
  _job = ip.after(MAX_WARTEN, [this] {
    _job = 0;
    schliessen();
  });
}

Splash::~Splash() { schliessen(); }

void Splash::_platzieren() {
  if (!_top.exists()) return;
  try {
    _top.ip->call("wm", "geometry", _top.path,
                 std::to_string(_lage[0]) + "x" + std::to_string(_lage[1]) + "+" + std::to_string(_lage[2]) + "+" +
                     std::to_string(_lage[3]));
  } catch (const tk::Error&) {
  }
}

void Splash::schliessen() {
  if (_offen) _offen(false);
  tk::Interp* ip = _top.ip;
  if (!ip) return;
  if (_job) {
    ip->after_cancel(_job);
    _job = 0;
  }
  for (auto id : _platz_jobs) ip->after_cancel(id);
  _platz_jobs.clear();
  if (!_bild.empty()) {
    try {
      ip->call("image", "delete", _bild);
    } catch (const tk::Error&) {
    }
    _bild.clear();
  }
  try {
    _top.destroy();
  } catch (const tk::Error&) {
  }
}

}  // namespace vistrel
