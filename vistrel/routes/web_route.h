// The web-format player as a route: one web view (the module's WebPlayer, a helper
// process) held for the whole run, opened over the player column for a clip the
// engine cannot show, kept over that column while the main window moves or
// resizes, fed the transport keys while it is up, and noticed when the user closes
// it or its helper fails.
//
// The player page is local only: it reads the footage through a file address, and
// the module refuses every remote load and navigation in it.
//
// Threads: main thread only (the helper belongs to the thread that started it).
// Blocking: opening probes and may repack the clip on the main thread (the
// module's time-outs: 15 s probe, 600 s per repack attempt); every other call into
// the helper has the module's 5 s time-out. Errors: nothing here throws into Tk;
// failures are said in the status line and written to standard error. Ownership:
// the WebPlayer is made on first use and ended by `end` or the destructor.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tk/tk.h"
#include "vistrel/base/context.h"
#include "web/vistrelweb.h"

namespace vistrel {

class PlayerForRoutes;
class WebRouteTestView;  // tests read and drive the window through this; defined under tests/

class WebRoute {
 public:
  explicit WebRoute(Context& cx);
  ~WebRoute();
  WebRoute(const WebRoute&) = delete;
  WebRoute& operator=(const WebRoute&) = delete;

  // The player view whose column the web view covers, whose hint it sets and whose
  // engine it pauses. (Routes::connect, once)
  void connect(PlayerForRoutes& player_view);

  // Opens `path` in the web view, docks it and reports; false (with a warning in
  // the status line) when the module is missing or the view cannot open the file.
  // (Routes: the offer's "web" choice, Ctrl+W through web_player_now)
  bool offer_web(const std::string& path);
  // The per-tick look at the web view: keeps it over the player column, takes its
  // events (closed by the user, helper failure: said once) and answers whether it
  // is still up. (App's tick; the player view's transport)
  bool web_due();
  // Closes the web view; the helper stays for the next open. (Routes::close_web: a
  // clip load)
  void close_web();
  // Ends the helper as well. (Routes::end_web: shutdown)
  void end();

  bool active() const { return _active; }  // Routes::web_active

  // ---- the transport while the web view is up (player view's transport and
  // volume); each answers whether the page took the command.
  bool toggle_play();
  bool step(int n);
  bool shuttle(bool vor);
  bool set_volume(double value);

 private:
  friend class WebRouteTestView;

  // Places the web view over the player column, once per open.
  void _dock_web();
  // Raises the web view when it is up. (timers after opening)
  void _web_to_front();
  // The stepping rate of a clip (ffprobe; 25.0 when unknown or without the module).
  double _web_fps(const std::string& path) const;
  // The player column's place on the screen: x, y, width, height.
  std::optional<std::array<int, 4>> _column() const;
  void _attach_to_main_window();
  void _to_front_in(int ms);
  void _cancel_timer();
  void _inactive();

  Context& _cx;
  PlayerForRoutes* _player_view = nullptr;
  std::unique_ptr<vistrelweb::WebPlayer> _player;
  bool _active = false;
  std::optional<std::array<int, 4>> _space;  // where the web view was put last
  std::vector<tk::Interp::JobId> _timer;     // pending raises
};

}  // namespace vistrel
