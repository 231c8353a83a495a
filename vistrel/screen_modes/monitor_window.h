// The monitor window: the picture in a free-size window of its own ("Vistrel
// Monitor") with a header strip for the timecode, a black picture area the engine
// docks over, and a bottom strip for the transport; the main window is withdrawn
// meanwhile. The window keeps the picture's aspect: the user sets the width by its
// edge, the height follows. Its place and width are kept in "free_rect".
//
// Opening it leaves full screen first (the two modes exclude each other); closing
// it always docks the picture back and brings the main window back.
//
// Threads: main thread only. Errors: nothing here throws; Tk failures leave the
// window as it is, docking failures go to `_log` ("dock").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "tk/tk.h"
#include "vistrel/base/context.h"
#include "vistrel/base/geometry.h"

namespace vistrel {

class FullScreen;
class PlayerForScreenModes;

class MonitorWindow {
 public:
  static constexpr int RAND = 6;       // frame around everything
  static constexpr int LEISTE_H = 46;  // bottom strip

  explicit MonitorWindow(Context& cx);
  ~MonitorWindow();
  MonitorWindow(const MonitorWindow&) = delete;
  MonitorWindow& operator=(const MonitorWindow&) = delete;

  // The transport and engine, and the builder of the strips. (shell, once)
  void verbinden(PlayerForScreenModes& player_view, FullScreen& full_screen);

  // Whether the picture lives in the monitor window. (player view: load, placement;
  // full screen)
  bool frei() const;
  // Opens or closes the window. (pill "⧉  Float"/"⧉  Dock", menu, Escape, its close
  // button, "⧉" in its strip)
  void toggle_free();
  // The menu's emergency way back: the main window visible, raised, focused.
  void _haupt_sichtbar_machen();
  // The main window withdrawn (true) or back (false). (toggle_free)
  void _blende_haupt(bool aus);
  // A size change of the window reached the application. (the window itself)
  void monitor_konfiguriert(int breite, int hoehe);
  // True while the window is being opened. (full screen's tick step)
  bool oeffnung_laeuft() const { return _uebergang; }

  // The parts full screen and the player view place things in (empty while closed).
  const tk::Widget& fenster() const { return _monitorfenster; }
  const tk::Widget& kopf() const { return _kopf; }
  const tk::Widget& leiste() const { return _leiste; }
  const tk::Widget& flaeche() const { return _flaeche; }
  // Screen position and size of the picture area; nothing when closed or unreadable.
  std::optional<Kasten> flaeche_kasten() const;
  // Screen position and size of the whole window; nothing when closed.
  std::optional<Kasten> fenster_kasten() const;
  int kopf_h() const { return _kopf_h; }

 private:
  void _bauen(const Kasten& rect);
  void _zerstoeren();
  void _soll_setzen(int b, int h);
  void _verankern(int b, int h);
  void _nachpruefen(int anlauf);
  void _konfiguriert(const tk::Event& e);
  bool _fenster_steht() const;
  void _wenn_fenster_steht(std::function<void()> fn, int versuche = 20);
  int _zusatz_h() const { return 2 * RAND + LEISTE_H + _kopf_h; }

  Context& _cx;
  PlayerForScreenModes* _player_view = nullptr;
  FullScreen* _full_screen = nullptr;
  tk::Widget _monitorfenster, _kopf, _leiste, _flaeche;
  int _kopf_h = 49;
  std::optional<std::pair<int, int>> _soll;           // wanted size not yet arrived
  bool _eigenlauf = false;                            // the window changes its own height
  bool _uebergang = false;                            // the opening is in progress
  std::optional<std::pair<int, int>> _letzte_monitorgroesse;
  int _serie = 0;                                     // counts windows; late timers of an old one do nothing
};

}  // namespace vistrel
