// The App's state and private steps as the tests (and benchmarks) reach them.
#pragma once

#include <string>

#include "tk/tk.h"
#include "vistrel/app/app.h"

namespace vistrel {

class AppTestView {
 public:
  // One pass of the main tick (it reschedules itself), and its steps alone.
  static void tick(App& a) { a._tick(); }
  static void tick_body(App& a) { a._tick_body(); }
  // The reveal of the main window, as the start's end and its timers run it.
  static void become_clear(App& a) { a._become_clear(); }

  static bool hidden(const App& a) { return a._hidden; }
  static void set_hidden(App& a, bool hidden) { a._hidden = hidden; }
  static bool splash_open(const App& a) { return a._splash_open; }
  static Splash* splash(const App& a) { return a._splash_window.get(); }
  // The folder still to open after the reveal ("" once opened).
  static const std::string& start_folder(const App& a) { return a._start_folder; }
  static tk::Interp::JobId poll_job(const App& a) { return a._poll_job; }
  static tk::Interp::JobId thumb_job(const App& a) { return a._thumb_job; }
  static tk::Interp::JobId marks_job(const App& a) { return a._marks_job; }
};

}  // namespace vistrel
