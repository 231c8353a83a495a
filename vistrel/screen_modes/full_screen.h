// Full-screen mode: the floating set (transport, timecode, speed) over the picture,
// its places and its fading. The mode itself comes with its own feature; until then
// the set never opens, and the operations the tick, the load path and the keys
// already call do nothing or report the empty set.
//
// Threads: main thread only. Errors: nothing here throws into Tk.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/shell/context.h"

namespace vistrel {

class FullScreen {
 public:
  explicit FullScreen(Context& cx);
  FullScreen(const FullScreen&) = delete;
  FullScreen& operator=(const FullScreen&) = delete;

  void _floats_nachfuehren();              // tick step 4: the set follows the picture
  void _fs_tick();                         // tick step 7 (the set is open and a clip is loaded)
  void _floats_abraeumen();                // shutdown: destroys every floating window
  void _rahmen_wiederherstellen();         // load: the picture outside the main window gets its frame back
  void _floats_nach_oben();                // load: the set above a picture in the monitor window
  void _fs_wake();                         // keys: the faded set comes back

  // Whether the floating set exists. (tick, load, keys)
  bool floats_offen() const { return !_floats.empty(); }
  // The user did something (a key): the set's fading counts from now. (keys)
  void regung();
  // The set's timecode and speed texts and its transport buttons. (player view's
  // tick and transport display; nothing while the set is closed)
  void tc_zeigen(const std::string& tc);
  void tempo_zeigen(const std::string& text);
  void knopf_setzen(const std::string& key, std::initializer_list<std::pair<std::string_view, std::string>> options);

  double last_move() const { return _fs_last_move; }        // test accessor
  void last_move_setzen(double t) { _fs_last_move = t; }    // test accessor

 private:
  Context& _cx;
  std::map<std::string, tk::Widget> _floats;   // the floating windows by name
  std::map<std::string, tk::Pill> _fs_btns;    // the set's transport buttons
  tk::Widget _fs_tc, _fs_speed;                // the set's timecode and speed labels
  double _fs_last_move = 0.0;                  // wall-clock second of the last activity
};

}  // namespace vistrel
