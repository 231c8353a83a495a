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

// What full screen takes from the settings: the floating timecode (shown, size in
// points, colour name) and how the floating set fades (delay in seconds, 0 = never;
// the timecode with it; see-through 0.35 … 1.0).
struct FsEinstellungen {
  bool show_tc = true;
  int tc_size = 26;
  std::string tc_color = "amber";
  double hide_after = 3.0;
  bool hide_tc = false;
  double alpha = 0.86;
  bool operator==(const FsEinstellungen&) const = default;
};
// The full-screen settings of the preferences.
inline FsEinstellungen fs_einstellungen(const PrefWerte& p) {
  return {p.fs_show_tc, p.fs_tc_size, p.fs_tc_color, p.fs_hide_after, p.fs_hide_tc, p.fs_alpha};
}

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

  // The settings, applied at once, also while full screen is on: the set's
  // see-through, the timecode window added or removed, the set woken. (settings
  // dialog, after each save)
  void apply_fs_settings(const FsEinstellungen& e);
  // Makes the floating set again in the present mode (its timecode's size or colour
  // changed). (settings dialog)
  void _rebuild_floats();
  const FsEinstellungen& einstellungen() const { return _einstellungen; }  // test accessor
  int neuaufbauten() const { return _neuaufbauten; }                      // test accessor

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
  FsEinstellungen _einstellungen;              // as last applied
  int _neuaufbauten = 0;                       // rebuilds asked for
};

}  // namespace vistrel
