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

// The smallest whole factor that brings the picture down to PICTURE_WIDE: three times that width
// gives 3. The factor stops at 8, so a picture more than eight times as wide stays wider than the
// limit.
int splash_divider(int width) {
  int d = 1;
  while (width / d > Splash::PICTURE_WIDE && d < 8) ++d;
  return d;
}

namespace {

// A borderless window turned into a card: the content container and the finishing
// operation that takes width and height. Where the window system has no
// transparent windows (X11 Tk) the card is square in `bg` and finishing does nothing.
struct Border {
  tk::Widget content;
  std::function<void(int, int)> done;
  bool round = false;
};

// Tries the transparent window first and lets Tk's refusal choose the square card. A `radius` of 0
// means SPLASH_RADIUS. The caller fills `content` and then calls `done` with the final size.
Border card_border(const tk::Widget& top, std::string_view bg, int radius = 0) {
  tk::Interp& ip = *top.ip;
  Border e;
  try {
    ip.call("wm", "attributes", top.path, "-transparent", 1);
    ip.call(top.path, "configure", "-background", "systemTransparent");
    tk::Widget canvas =
        tk::make(top, "canvas", "-background", "systemTransparent", "-borderwidth", 0, "-highlightthickness", 0);
    canvas.pack("-fill", "both", "-expand", 1);
    e.content = canvas;
    e.round = true;
    std::string colour(bg);
    e.done = [canvas, colour, radius](int w, int h) {
      // The radius may not exceed half of either side, or the corners would overlap: a radius of
      // 30 on a card 300 by 40 becomes 20.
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
  e.content = tk::make(top, "frame", "-background", std::string(bg), "-borderwidth", 0, "-highlightthickness", 0);
  e.content.pack("-fill", "both", "-expand", 1);
  e.done = [](int, int) {};
  return e;
}

std::string local_time(const char* format, std::time_t t) {
  char buf[64];
  std::tm tm{};
  localtime_r(&t, &tm);
  // strftime leaves the buffer undefined when the result does not fit, so a format must stay below
  // 64 bytes with its NUL.
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace

Splash::Splash(tk::Interp& ip, const std::string& picture_path, const std::filesystem::path& exe_dir, bool with_player,
               std::function<void(bool)> open)
    : _open(std::move(open)) {
  _top = tk::Widget{&ip, ip.child_path(".", "splash")};
  ip.call("toplevel", _top.path, "-background", std::string(REASON));
  // Told before the first early return, so the false from `close` has its true before it. As
  // `close` can run more than once, `_open` may hear false repeatedly.
  if (_open) _open(true);
  try {
    ip.call("wm", "overrideredirect", _top.path, 1);
  } catch (const tk::Error&) {
  }
  Border card = card_border(_top, REASON);
  const std::string reason(REASON);

  try {
    std::string original = "::vistrel_logo_src";
    ip.call("image", "create", "photo", original, "-file", picture_path);
    int w = static_cast<int>(ip.call_int("image", "width", original));
    _divider = splash_divider(w);
    if (_divider > 1) {
      _picture = "::vistrel_logo";
      ip.call("image", "create", "photo", _picture);
      // Tk shrinks a photo by whole steps only, keeping every n-th pixel, hence the integer
      // divider. The full-size source is deleted once the copy exists.
      ip.call(_picture, "copy", original, "-subsample", _divider, _divider);
      ip.call("image", "delete", original);
    } else {
      _picture = original;
    }
  } catch (const tk::Error& e) {
    std::fprintf(stderr, "Splash: %s\n", e.what());
    try {
      ip.call("wm", "withdraw", _top.path);  // nothing half-built is seen
    } catch (const tk::Error&) {
    }
    // The object stays usable: no timer or binding has been set, and `close` still destroys the
    // hidden window.
    return;
  }
  tk::Widget logo = tk::make(card.content, "label", "-image", _picture, "-background", reason, "-borderwidth", 0);
  logo.pack("-pady", std::vector<std::string>{"16", "10"});
  auto line = [&](const std::string& text, std::string_view colour, const std::string& font, int above, int below) {
    tk::Widget l = tk::make(card.content, "label", "-text", text, "-foreground", std::string(colour), "-background",
                            reason, "-font", font, "-borderwidth", 0);
    l.pack("-pady", std::vector<std::string>{std::to_string(above), std::to_string(below)});
  };
  line("a viewer, nothing else", DIM, helvetica(12), 2, 12);
  line("version " + std::string(APP_VERSION), PLACE, menlo(10), 0, 0);
  struct stat st {};
  std::string exe = (exe_dir / "vistrel").string();
  // The build time shown is the executable's modification time; without a readable file the line
  // is left out.
  if (::stat(exe.c_str(), &st) == 0) line("built " + local_time("%Y-%m-%d %H:%M", st.st_mtime), PLACE, menlo(10), 0, 0);
  if (with_player) line("player " + std::string(tavlo_player::PLAYER_VERSION), PLACE, menlo(10), 0, 0);
  line("\u00A9 " + local_time("%Y", std::time(nullptr)) + " " + vistrel_addresses::MAKER_NAME +
           " \u00B7 all rights reserved",
       DIM, helvetica(11), 12, 2);
  line("click or press a key \u2014 closes by itself", MARK, helvetica(11, true), 6, 16);

  // Tk works out requested sizes when idle, so without this the two sizes below would not yet
  // reflect the labels.
  ip.update_idletasks();
  int rw = static_cast<int>(ip.call_int("winfo", "reqwidth", card.content.path));
  int rh = static_cast<int>(ip.call_int("winfo", "reqheight", card.content.path));
  int w = std::max(rw + 2 * AIR, MIN_WIDE);
  int h = rh + AIR;
  card.done(w, h);
  int sw = static_cast<int>(ip.call_int("winfo", "screenwidth", _top.path));
  int sh = static_cast<int>(ip.call_int("winfo", "screenheight", _top.path));
  // Centred across, a little above the middle down: 1080 high with a card of 400 leaves 680, of
  // which 285 go above. A card larger than the screen starts at 0.
  _geometry = {w, h, std::max(0, (sw - w) / 2), std::max(0, static_cast<int>((sh - h) * 0.42))};
  _place();
  // The window manager may move a fresh borderless window: place it again.
  for (int ms : {150, 400}) _space_jobs.push_back(ip.after(ms, [this] { _place(); }));

  // Walks the whole widget tree, so it must run after the last label is made.
  std::function<void(const tk::Widget&)> bind_all = [&](const tk::Widget& wdg) {
    for (const char* seq : {"<Button-1>", "<Key>"}) ip.bind(wdg.path, seq, [this](tk::Event&) { close(); });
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
  _job = ip.after(MAX_WAIT, [this] {
    // This timer has already fired, so its id is cleared before `close` could try to cancel it.
    _job = 0;
    close();
  });
}

Splash::~Splash() { close(); }

void Splash::_place() {
  if (!_top.exists()) return;
  try {
    _top.ip->call("wm", "geometry", _top.path,
                  std::to_string(_geometry[0]) + "x" + std::to_string(_geometry[1]) + "+" +
                      std::to_string(_geometry[2]) + "+" + std::to_string(_geometry[3]));
  } catch (const tk::Error&) {
  }
}

void Splash::close() {
  if (_open) _open(false);
  tk::Interp* ip = _top.ip;
  if (!ip) return;
  if (_job) {
    ip->after_cancel(_job);
    _job = 0;
  }
  for (auto id : _space_jobs) ip->after_cancel(id);
  _space_jobs.clear();
  // A Tk image belongs to no widget and would outlive the window. Clearing the name keeps a second
  // call from deleting it again.
  if (!_picture.empty()) {
    try {
      ip->call("image", "delete", _picture);
    } catch (const tk::Error&) {
    }
    _picture.clear();
  }
  try {
    _top.destroy();
  } catch (const tk::Error&) {
  }
}

}  // namespace vistrel
