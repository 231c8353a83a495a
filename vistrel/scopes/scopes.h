// The scopes window (View menu "Scopes"): luma waveform, RGB parade,
// vectorscope and histogram of the picture on screen, following it while
// paused, stepping and playing. Scales in code values or IRE/percent, the
// legal range marked.
//
// A timer of the window's own (and the App's tick) hands the newest presented
// picture to the part's worker thread,
// which computes and draws the scope; the picture comes back through the
// part's Mailbox and goes into a Tk photo image (one block copy). Nothing is
// computed on the main thread; a worker still busy with the previous picture
// gets only the newest one when it is free (pictures in between are skipped).
//
// Threads: main thread only, but for the worker (which touches no window).
// Errors: never throws into Tk; a window that cannot be built is reported.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "player/tavlo_player.h"
#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/base/context.h"
#include "vistrel/base/mailbox.h"
#include "vistrel/scopes/scope_math.h"

namespace vistrel {

class ScopesTestView;  // tests read and drive the part through this; defined under tests/

class Scopes {
  friend class ScopesTestView;

 public:
  // The engine (nullptr without one), wired by the App.
  explicit Scopes(Context& cx, std::function<tavlo_player::Player*()> player);  // made by the App
  ~Scopes();  // stops the worker, then closes the window
  Scopes(const Scopes&) = delete;
  Scopes& operator=(const Scopes&) = delete;

  // Opens the window, or closes it when open. (View menu, key)
  void toggle();
  bool is_open() const;
  // Hands the picture on screen to the worker when it is new. (the App's tick)
  void tick();
  void show_kind(ScopeKind kind);     // the window's buttons; tests
  void show_scale(ScopeScale scale);  // the window's buttons; tests
  // The picture as the view shows it (after its colour transform) or the source.
  // (the window's buttons; tests)
  void show_source(bool source);

 private:
  struct Job {
    tavlo_player::PresentedFrame frame;
    ScopeKind kind = ScopeKind::Waveform;
    ScopeScale scale = ScopeScale::CodeValues;
    bool bt709 = true;
    double display_aspect = 16.0 / 9.0;
  };
  struct Result {
    ScopePicture picture;
    std::uint64_t serial = 0;
    ScopeKind kind = ScopeKind::Waveform;
  };
  void _build();
  void _close();
  void _collect();
  void _draw_labels();
  void _work(std::stop_token stop);
  void _follow();  // the window's own periodic job while it is open
  void _hand(Job job);  // main thread: the worker's next job (replacing one not begun)

  Context& _cx;
  std::function<tavlo_player::Player*()> _player;
  ScopeKind _kind = ScopeKind::Waveform;  // main thread only, like everything below but the worker's fields
  ScopeScale _scale = ScopeScale::CodeValues;
  bool _source = false;
  std::uint64_t _handed_serial = 0;  // the presented picture last handed to the worker
  std::optional<std::pair<ScopeKind, ScopeScale>> _handed_look;  // the kind and scale last handed over
  std::uint64_t _shown_serial = 0;  // the presented picture the scope shows
  std::uint64_t _handed = 0;        // pictures handed to the worker (tests, benchmarks)
  std::uint64_t _updates = 0;       // scope pictures put into the photo (tests, benchmarks)
  // CPU time the scopes spent (benchmarks): on the main thread (taking the
  // picture, putting the photo) and on the worker (computing, drawing).
  std::int64_t _main_cpu_ns = 0;
  std::atomic<std::int64_t> _worker_cpu_ns{0};  // written by the worker only
  tk::Widget _window, _canvas;
  tk::SegmentedButton _kinds, _scales, _sources;
  std::string _photo;  // the photo image's name
  tk::Interp::JobId _follow_job = 0;

  std::unique_ptr<Mailbox<Result>> _mailbox;
  std::mutex _mutex;
  std::condition_variable_any _wake;
  std::optional<Job> _job;  // guarded by _mutex: the next picture to compute
  std::jthread _worker;     // last: stopped and joined before the state above goes
};

}  // namespace vistrel
