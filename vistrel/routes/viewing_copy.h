// A viewing copy being rendered: the one ffmpeg child, its log, progress and work
// files beside the copy's name, the progress window and cancelling.
//
// ffmpeg writes to "<copy>.part.mov", its messages to "<copy>.log" and its progress
// report to "<copy>.progress"; the work file gets the copy's name only after a clean
// exit. A check every 400 ms reads the report and ends the render.
//
// Threads: main thread only; the child runs on its own and is polled from a Tk timer.
// Errors: every failure ends in the status line (through the Context); nothing here
// throws into Tk. Ownership: the child belongs to this object; the destructor ends it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "core/process.h"
#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/base/context.h"
#include "vistrel/base/progress_box.h"

namespace vistrel {

class ViewingCopy {
 public:
  // Told when a copy is ready under its final name, with the whole seconds it took.
  using Fertig = std::function<void(const std::string& clip, const std::string& kopie, int sekunden)>;

  struct Auftrag {
    std::string clip;          // absolute path of the source
    std::string kopie;         // absolute path of the finished copy
    std::string art = "view";  // "view", "edit" or "deint"
    double dauer = 0.0;        // seconds, 0 when unknown (the bar then swings)
    std::string name;          // display name shown in the progress window
    std::optional<int> paritaet;  // "deint": 0 upper field first, 1 lower
  };

  explicit ViewingCopy(Context& cx);
  ~ViewingCopy();
  ViewingCopy(const ViewingCopy&) = delete;
  ViewingCopy& operator=(const ViewingCopy&) = delete;

  // A render runs (from start until its progress window closes). (routes)
  bool laeuft() const { return _lauf.has_value(); }

  // Starts the render of `a` with its progress window; `fertig` runs after a clean
  // end. Failures (folder, ffmpeg, encoders) are reported and nothing starts. (routes)
  void _sichtungskopie_ziehen(const Auftrag& a, const std::string& ffmpeg, Fertig fertig);

  // Asks the render to end (SIGTERM; SIGKILL after 2000 ms); the check reports it.
  // During the shutdown it waits for the end and removes the work files. (routes:
  // Cancel button, close box, shutdown)
  void _render_abbrechen();
  // Closes the progress window and forgets the child. (the check, shutdown)
  void _render_schliessen();

  // The encoders ffmpeg offers, asked once per run. (routes)
  const std::set<std::string>& encoder(const std::string& ffmpeg);

  // ---- test accessors
  const tk::Widget& box() const { return _fortschritt.fenster(); }      // test accessor
  const tk::ProgressBar& bar() const { return _fortschritt.bar(); }     // test accessor
  const tk::Widget& pct() const { return _fortschritt.zahl(); }         // test accessor
  const tk::Pill& cancel_knopf() const { return _fortschritt.abbruch(); } // test accessor
  bool pendelt() const { return _pendelt; }                 // test accessor
  // The kill delay after the terminate request (2000 ms). // test accessor
  void kill_frist_setzen(std::chrono::milliseconds ms) { _kill_frist = ms; }

 private:
  struct Lauf {
    tavlo_core::Child child;
    Auftrag auftrag;
    std::string teil, log, fortschritt;
    int log_fd = -1;
    std::chrono::steady_clock::time_point start;
    bool abgebrochen = false;
    Fertig fertig;
  };

  void _render_zeigen(const std::string& name, const std::string& art);
  void _render_stand(std::optional<double> anteil, double sekunden);
  void _pruefen();
  void _log_lesen();
  void _ende(int status);
  void _pendeln();
  void _begleiter_weg(bool log_auch);

  Context& _cx;
  std::optional<Lauf> _lauf;
  std::optional<std::set<std::string>> _encoder;
  ProgressBox _fortschritt;
  bool _pendelt = false;
  double _pendel_phase = 0.0;
  tk::Interp::JobId _pruef_job = 0, _kill_job = 0, _pendel_job = 0;
  std::chrono::milliseconds _kill_frist{2000};
};

}  // namespace vistrel
