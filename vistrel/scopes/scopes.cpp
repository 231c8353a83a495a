/*
 * Measures the player's picture on a worker thread and shows the result in a Tk photo. On the main
 * thread a 60 ms timer job, the App's tick or a button ends in tick(), which takes a frame, drops
 * it if its serial and look were handed over already, and leaves a job in a slot with one place.
 * The worker takes the job, draws, and posts the result to the mailbox, whose callback copies it
 * into the photo if the kind still fits. The threads share that slot under _mutex, the mailbox and
 * one atomic time counter.
 */
#include "vistrel/scopes/scopes.h"

#include <sys/resource.h>
#include <tk.h>
#include <time.h>
#include <unistd.h>

#include <utility>

#include "vistrel/base/palette.h"

namespace vistrel {

namespace {

constexpr int SCOPE_W = 512;  // the photo's size: one row per 8-bit level
constexpr int SCOPE_H = 256;
constexpr int MARGIN = 70;  // room for the scale's labels left of the photo
// How often the open window looks for a new picture: quicker than the App's
// 90 ms tick, so that playback updates the scope 15 to 20 times a second,
// slower than every frame, which would double the scopes' cost for little.
constexpr int FOLLOW_MS = 60;

// CPU time of the calling thread, in nanoseconds.
std::int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Indexed by the ScopeKind value, so the order must follow the enum. The button callbacks find
// their kind by comparing these texts, so they must also differ from one another.
constexpr const char* KIND_NAMES[] = {"Waveform", "Parade", "Vectorscope", "Histogram"};
constexpr const char* SCALE_NAMES[] = {"Code values", "IRE / %"};
constexpr const char* SOURCE_NAMES[] = {"View", "Source"};

}  // namespace

// The worker uses _mailbox as soon as it runs, so the mailbox must exist first. The order of the
// members in the class decides this, not the order of this list.
Scopes::Scopes(Context& cx, std::function<tavlo_player::Player*()> player)
    : _cx(cx),
      _player(std::move(player)),
      _mailbox(std::make_unique<Mailbox<Result>>([this] { _collect(); })),
      _worker([this](std::stop_token stop) { _work(stop); }) {}

// A drawing under way is finished before join() returns, as the stop is looked at only in the
// worker's wait.
Scopes::~Scopes() {
  _worker.request_stop();
  _wake.notify_all();
  if (_worker.joinable()) _worker.join();
  _close();
}

bool Scopes::is_open() const { return _window && _window.exists(); }

void Scopes::toggle() {
  if (is_open()) {
    _close();
    return;
  }
  // A build that fails halfway leaves a window and perhaps a photo; _close() removes both, so the
  // next toggle starts from nothing.
  try {
    _build();
  } catch (const std::exception&) {
    _cx.log_exception("Scopes");
    _close();
  }
}

void Scopes::_build() {
  tk::Interp& ip = _cx.tk();
  _window = _cx.dialog_window("scopes", "Scopes", [this] { _close(); });
  tk::Widget bar = tk::plain_frame(_window, c(PANEL));
  bar.pack("-fill", "x", "-padx", 10, "-pady", "10 6");
  _kinds = tk::segmented_button(bar, {.values = {KIND_NAMES[0], KIND_NAMES[1], KIND_NAMES[2], KIND_NAMES[3]},
                                      .value = KIND_NAMES[static_cast<int>(_kind)],
                                      .command = [this](const std::string& v) {
                                        for (int i = 0; i < 4; ++i)
                                          if (v == KIND_NAMES[i]) show_kind(static_cast<ScopeKind>(i));
                                      }});
  _kinds.pack("-side", "left");
  _sources = tk::segmented_button(bar, {.values = {SOURCE_NAMES[0], SOURCE_NAMES[1]},
                                        .value = SOURCE_NAMES[_source ? 1 : 0],
                                        .command = [this](const std::string& v) { show_source(v == SOURCE_NAMES[1]); }});
  _sources.pack("-side", "right");
  _scales = tk::segmented_button(bar, {.values = {SCALE_NAMES[0], SCALE_NAMES[1]},
                                       .value = SCALE_NAMES[static_cast<int>(_scale)],
                                       .command = [this](const std::string& v) {
                                         show_scale(v == SCALE_NAMES[1] ? ScopeScale::Percent
                                                                        : ScopeScale::CodeValues);
                                       }});
  _scales.pack("-side", "right", "-padx", 8);
  _canvas = tk::make(_window, "canvas", "-width", SCOPE_W + MARGIN, "-height", SCOPE_H + 16, "-background", c(BG),
                     "-highlightthickness", 0, "-borderwidth", 0);
  _canvas.pack("-padx", 10, "-pady", "0 10");
  // Tk returns the name it made up for the image. The image does not go with the canvas that shows
  // it, so _close() deletes it by this name.
  _photo = ip.call("image", "create", "photo", "-width", SCOPE_W, "-height", SCOPE_H);
  _canvas.call("create", "image", MARGIN, 8, "-anchor", "nw", "-image", _photo);
  _draw_labels();
  // The first picture comes with the next tick, whatever the engine shows.
  _handed_serial = 0;
  // An empty look equals no pair, so tick() hands over the first frame whatever its serial is.
  _handed_look.reset();
  _follow_job = ip.after(FOLLOW_MS, [this] { _follow(); });
}

// Each run sets up the next one at its end, so one job at most is pending. An exception is logged
// and the chain goes on; a closed window ends it until _build() starts a new one.
void Scopes::_follow() {
  _follow_job = 0;
  if (!is_open() || _cx.shutting_down()) return;
  try {
    tick();
  } catch (...) {
    _cx.log_exception("Scopes");
  }
  _follow_job = _cx.tk().after(FOLLOW_MS, [this] { _follow(); });
}

void Scopes::_close() {
  _cx.tk().after_cancel(_follow_job);
  _follow_job = 0;
  try {
    if (_window && _window.exists()) _window.destroy();
    if (!_photo.empty()) _cx.tk().call("image", "delete", _photo);
  } catch (...) {
  }
  _window = {};
  _canvas = {};
  _photo.clear();
}

void Scopes::show_kind(ScopeKind kind) {
  _kind = kind;
  if (_kinds && _kinds.exists() && _kinds.get() != KIND_NAMES[static_cast<int>(kind)])
    _kinds.set(KIND_NAMES[static_cast<int>(kind)]);
  _draw_labels();
  tick();
}

void Scopes::show_scale(ScopeScale scale) {
  _scale = scale;
  if (_scales && _scales.exists() && _scales.get() != SCALE_NAMES[static_cast<int>(scale)])
    _scales.set(SCALE_NAMES[static_cast<int>(scale)]);
  _draw_labels();
  tick();
}

void Scopes::show_source(bool source) {
  // The source is the picture before the view's colour transform; without one
  // both are the same. The picture shown now is measured again.
  if (_source == source) return;
  _source = source;
  // The look holds no source, so without this tick() would take an equal serial for a picture
  // already measured.
  _handed_serial = 0;
  tick();
}

void Scopes::_draw_labels() {
  if (!_canvas || !_canvas.exists()) return;
  try {
    _canvas.call("delete", "scale");
    if (_kind == ScopeKind::Vectorscope || _kind == ScopeKind::Histogram) return;
    for (const auto& [level, text] : level_labels(_scale)) {
      // The photo starts 8 rows below the canvas's top, so a plot row is moved down by 8.
      const int y = 8 + level_row(level, SCOPE_H);
      const bool legal = level == 16 || level == 235;
      _canvas.call("create", "text", MARGIN - 6, y, "-anchor", "e", "-text", text, "-fill", c(legal ? MARK : DIM),
                   "-font", menlo(9), "-tags", "scale");
    }
  } catch (const tk::Error&) {
    // The window went while its labels were drawn.
  }
}

void Scopes::tick() {
  if (!is_open()) return;
  tavlo_player::Player* player = _player ? _player() : nullptr;
  if (!player || !player->is_open()) return;
  const std::int64_t cpu0 = thread_cpu_ns();
  tavlo_player::PresentedFrame frame = _source ? player->last_decoded() : player->last_presented();
  _main_cpu_ns += thread_cpu_ns() - cpu0;
  const std::pair look{_kind, _scale};
  if (frame.bgra.empty() || (frame.serial == _handed_serial && _handed_look == look)) return;
  _handed_serial = frame.serial;
  _handed_look = look;
  ++_handed;
  const tavlo_player::ClipInfo info = player->info();
  // The matrix is chosen by height: 720 lines and more count as BT.709, so a 576-line clip is
  // measured with BT.601.
  _hand(Job{std::move(frame), _kind, _scale, info.height >= 720, info.display_aspect});
}

void Scopes::_hand(Job job) {
  {
    std::lock_guard lock(_mutex);
    _job = std::move(job);
  }
  _wake.notify_all();
}

// On Linux a nice value set for a thread id applies to that thread alone, so the main thread keeps
// its priority.
void Scopes::_work(std::stop_token stop) {
  // Below the engine's threads: on a busy machine a scope may come later, a
  // frame of the playback may not.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  const auto box = _mailbox->box();
  for (;;) {
    Job job;
    {
      std::unique_lock lock(_mutex);
      // After a stop request the wait returns what the predicate says: a job still in the slot is
      // drawn once more, and the next pass, with the slot empty, ends the thread.
      if (!_wake.wait(lock, stop, [&] { return _job.has_value(); })) return;
      job = std::move(*_job);
      _job.reset();
    }
    const std::int64_t cpu0 = thread_cpu_ns();
    // The input only points into job.frame, which must live until draw_scope() is done. Without a
    // stride the rows are taken as packed: 1920 pixels make 7680 bytes.
    ScopeInput in{job.frame.width, job.frame.height, job.frame.stride > 0 ? job.frame.stride : job.frame.width * 4,
                  job.frame.bgra.data(), job.bt709};
    fit_area(in, job.display_aspect);
    Result result{draw_scope(job.kind, in, SCOPE_W, SCOPE_H, job.scale), job.frame.serial, job.kind};
    _worker_cpu_ns += thread_cpu_ns() - cpu0;
    box->post(std::move(result));
  }
}

void Scopes::_collect() {
  // Emptied before the window is tested, so results for a closed window are dropped.
  auto results = _mailbox->empty();
  if (results.empty() || !is_open()) return;
  // Only the newest counts; older ones were overtaken while the loop was busy.
  Result& r = results.back();
  // The kind was changed while the worker drew; show_kind() has called tick() for the new one.
  if (r.kind != _kind) return;
  const std::int64_t cpu0 = thread_cpu_ns();
  Tcl_Interp* interp = _cx.tk().raw();
  Tk_PhotoHandle photo = Tk_FindPhoto(interp, _photo.c_str());
  if (!photo) return;
  // Describes the RGBA bytes to Tk: the offsets are the places of red, green, blue and alpha in a
  // pixel, the pitch is 2048 bytes for 512 pixels. Tk copies them, so the result may go
  // afterwards.
  Tk_PhotoImageBlock block{};
  block.pixelPtr = r.picture.rgba.data();
  block.width = r.picture.width;
  block.height = r.picture.height;
  block.pitch = r.picture.width * 4;
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;
  if (Tk_PhotoPutBlock(interp, photo, &block, 0, 0, block.width, block.height, TK_PHOTO_COMPOSITE_SET) != TCL_OK)
    return;
  _shown_serial = r.serial;
  ++_updates;
  _main_cpu_ns += thread_cpu_ns() - cpu0;
}

}  // namespace vistrel
