/*
 * Runs one mpv core across threads that share a single State block under one mutex and one
 * condition variable. The controlling thread stamps a load, seek or step with a new generation and
 * sends it to mpv asynchronously. The event thread matches mpv's replies and notifications against
 * that generation and ends the operation. The render thread sleeps until a frame or redraw is due,
 * draws it into its own buffer and hands it to the window. Start-up goes core, render context,
 * threads; shutdown stops the render thread and frees its context before the event thread and the
 * core go.
 */
#include "player/engine_mpv.h"

#include <fcntl.h>
#include <mpv/client.h>
#include <mpv/render.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "core/libav_log.h"
#include "player/picture_window.h"

namespace tavlo_player::engine {
namespace {

using Clock = std::chrono::steady_clock;

// Owner of an mpv core.
class MpvHandle {
 public:
  explicit MpvHandle(mpv_handle* h = nullptr) noexcept : h_(h) {}
  MpvHandle(MpvHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  // The old core is destroyed before the new one is taken over; without the self check, moving a
  // handle onto itself would destroy the core it is meant to keep.
  MpvHandle& operator=(MpvHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~MpvHandle() { reset(); }
  void reset() noexcept {
    if (!h_) return;
    // The pointer is cleared as it is handed over, so the explicit reset in ~MpvSession and the
    // member's own destructor later do not destroy the core twice.
    mpv_terminate_destroy(std::exchange(h_, nullptr));
    tavlo_core::route_libav_log();  // the last mpv leaves a callback behind that prints everything
  }
  mpv_handle* get() const noexcept { return h_; }

 private:
  mpv_handle* h_;
};

// Owner of a render context (freed before its mpv core).
class RenderContext {
 public:
  explicit RenderContext(mpv_render_context* c = nullptr) noexcept : c_(c) {}
  RenderContext(RenderContext&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  RenderContext& operator=(RenderContext&& o) noexcept {
    if (this != &o) {
      reset();
      c_ = std::exchange(o.c_, nullptr);
    }
    return *this;
  }
  ~RenderContext() { reset(); }
  void reset() noexcept {
    if (c_) mpv_render_context_free(std::exchange(c_, nullptr));
  }
  mpv_render_context* get() const noexcept { return c_; }

 private:
  mpv_render_context* c_;
};

// A non-blocking close-on-exec pipe: the optional wake-up for the host's loop.
class WakePipe {
 public:
  WakePipe() {
    // On failure both ends are -1, which signal, drain and the destructor skip; the session then
    // works without a wake-up and read_end answers -1.
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  ~WakePipe() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  int read_end() const { return fds_[0]; }
  void signal() const {
    if (fds_[1] >= 0) {
      const char b = 1;
      [[maybe_unused]] auto n = ::write(fds_[1], &b, 1);  // a full pipe is awake already
    }
  }
  void drain() const {
    char buf[64];
    // Reads until the pipe is empty, so many signals collapse into one wake-up. The loop ends
    // because the pipe is non-blocking; a blocking one would hang on the last read.
    while (fds_[0] >= 0 && ::read(fds_[0], buf, sizeof buf) > 0) {
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

// A render buffer with the alignment mpv's software renderer prefers.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  ~PixelBuffer() { std::free(data_); }
  // Rows are rounded up to 64 bytes: a width of 100 needs 400 bytes and gets a stride of 448. That
  // also makes the total a multiple of the alignment, as aligned_alloc requires. The block grows
  // but never shrinks, and old pixels are not kept when it is replaced. Width and height must be
  // positive, which run_renders checks first.
  bool fit(int w, int h) {
    const std::size_t stride = (static_cast<std::size_t>(w) * 4 + 63) / 64 * 64;
    const std::size_t need = stride * static_cast<std::size_t>(h);
    if (need > capacity_) {
      std::free(data_);
      data_ = static_cast<std::uint8_t*>(std::aligned_alloc(64, need));
      // After a failed allocation the capacity is 0, so the next call tries to allocate again
      // instead of using a null block.
      capacity_ = data_ ? need : 0;
      if (!data_) return false;
    }
    w_ = w;
    h_ = h;
    stride_ = stride;
    return true;
  }
  std::uint8_t* data() const { return data_; }
  int width() const { return w_; }
  int height() const { return h_; }
  std::size_t stride() const { return stride_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
  int w_ = 0, h_ = 0;
  std::size_t stride_ = 0;
};

// The one operation being tracked; issuing another replaces it, and its generation tells late
// events of the old one apart.
enum class Pending { None, Load, Seek, Step };
// Kept apart from Pending because a load reaches Loaded when the file is open, while Pending::Load
// lasts until playback restarts.
enum class Loading { Idle, Loading, Loaded, Failed };

// These ids are given to mpv_observe_property and come back in reply_userdata, which is how
// on_property tells the two properties apart.
constexpr std::uint64_t TIME_POS_ID = 1;
constexpr std::uint64_t EOF_ID = 2;

// mpv refuses to start with any numeric locale but "C".
void ensure_c_numeric_locale() {
  const char* now = std::setlocale(LC_NUMERIC, nullptr);
  if (!now || std::strcmp(now, "C") != 0) std::setlocale(LC_NUMERIC, "C");
}

}  // namespace

// Callbacks and both threads hold a reference to this block, so it must stay at one address until
// they are gone; the session keeps it on the heap. The render context is declared after the core
// and is therefore destroyed before it.
struct MpvSession::State {
  explicit State(PictureWindow& w) : window(w) {}

  PictureWindow& window;  // outlives the session (owned by the player)
  MpvHandle mpv;          // immutable after start
  RenderContext render;   // immutable after start; used by the render thread only
  WakePipe wake;          // immutable after construction

  mutable std::mutex mutex;
  std::condition_variable changed;  // any change of the fields below
  // ---- guarded by mutex
  Pending pending = Pending::None;
  std::int64_t target = 0;
  std::uint64_t issued_gen = 0;  // generation of the last seek/step/load issued
  std::uint64_t acked_gen = 0;   // highest generation mpv has accepted
  double step_from = 0.0;        // time shown when a step was issued
  double time_pos = 0.0;
  bool eof = false;
  std::uint64_t eof_count = 0;  // times playback ran into an end (mpv pauses there)
  Loading loading = Loading::Idle;
  std::string load_error;
  bool frame_due = false;              // mpv has a new frame for the render thread
  bool redraw_due = false;             // the window wants the picture again
  bool rendering = false;              // the render thread is between update and present
  bool have_picture = false;           // something has been rendered for this file
  bool held = false;                   // the window shows someone else's pictures
  bool release_on_frame = false;       // held until mpv's next new frame is presented
  std::optional<std::int64_t> landed;  // the frame the last exact seek showed, while paused since
  bool running = false;                // playing: frames wait for their due time
  std::uint64_t serial = 0;            // pictures presented
  std::uint64_t serial_at_issue = 0;   // `serial` when the pending operation was issued
  std::uint64_t load_gen = 0;          // generation of the load in progress
  bool stopping = false;
  // ---- end of guarded fields

  std::atomic<bool> events_stop{false};
  std::thread events;   // joined by ~MpvSession before mpv is destroyed
  std::thread renders;  // joined by ~MpvSession before the render context is freed

  void finish_pending_locked() {
    pending = Pending::None;
    changed.notify_all();
  }

  // Starts tracking a new operation; answers its generation.
  std::uint64_t issue_locked(Pending kind, std::int64_t frame) {
    pending = kind;
    // A new operation moves away from the frame the last seek landed on, so that answer stops
    // being valid at once.
    landed.reset();
    target = frame;
    // wait_settled compares against this snapshot to insist on a picture drawn after the operation
    // was issued.
    serial_at_issue = serial;
    // The first generation is 1, so an acked_gen of 0 can never pass for an accepted operation.
    return ++issued_gen;
  }
};

MpvSession::MpvSession(PictureWindow& window) : s_(std::make_unique<State>(window)) {}

namespace {
void run_events(MpvSession::State& s);
void run_renders(MpvSession::State& s);
}  // namespace

std::unique_ptr<MpvSession> MpvSession::start(PictureWindow& window, std::string* error) {
  ensure_c_numeric_locale();
  // From here each early return destroys the session, so ~MpvSession has to cope with a missing
  // core, context or thread.
  std::unique_ptr<MpvSession> session(new MpvSession(window));
  State& s = *session->s_;
  // A window resized by hand (the free window) gets a picture rendered at its new size.
  window.set_resize_hook([&s] {
    std::lock_guard lock(s.mutex);
    s.redraw_due = true;
    s.changed.notify_all();
  });
  s.mpv = MpvHandle(mpv_create());
  if (!s.mpv.get()) {
    if (error) *error = "libmpv could not be started";
    return nullptr;
  }
  mpv_handle* h = s.mpv.get();
  // These must be set before mpv_initialize. "vo=libmpv" is what lets the render API receive the
  // video, "keep-open=always" pauses at the end instead of unloading, "idle" keeps the core alive
  // without a file, and "pause=yes" matches State::running starting as false.
  const char* options[][2] = {
      {"vo", "libmpv"},
      {"config", "no"},
      {"terminal", "no"},
      {"input-default-bindings", "no"},
      {"input-vo-keyboard", "no"},
      {"input-cursor", "no"},
      {"osc", "no"},
      {"load-scripts", "no"},
      {"ytdl", "no"},
      {"osd-level", "0"},
      {"sid", "no"},
      {"sub-auto", "no"},
      {"audio-file-auto", "no"},
      {"keep-open", "always"},
      {"idle", "yes"},
      {"hr-seek", "yes"},
      {"hr-seek-framedrop", "no"},
      {"pause", "yes"},
      {"hwdec", "no"},
      {"audio-fallback-to-null", "yes"},
      {"audio-pitch-correction", "yes"},
      {"volume-max", "100"},
      {"demuxer-max-back-bytes", "64MiB"},
      {"force-seekable", "yes"},
  };
  // Results are ignored, so an option this libmpv does not accept is skipped instead of stopping
  // the start.
  for (const auto& [name, value] : options) mpv_set_option_string(h, name, value);
  // Lets the environment choose the audio output; an unset or empty variable leaves mpv's own
  // choice.
  if (const char* ao = std::getenv("TAVLO_PLAYER_AO"); ao && *ao) mpv_set_option_string(h, "ao", ao);
  if (mpv_initialize(h) < 0) {
    if (error) *error = "libmpv could not be initialised";
    return nullptr;
  }
  mpv_request_log_messages(h, "error");
  tavlo_core::route_libav_log();  // mpv took libav's log for itself
  mpv_observe_property(h, TIME_POS_ID, "time-pos", MPV_FORMAT_DOUBLE);
  mpv_observe_property(h, EOF_ID, "eof-reached", MPV_FORMAT_FLAG);

  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  mpv_render_context* rc = nullptr;
  if (const int err = mpv_render_context_create(&rc, h, params); err < 0) {
    if (error) *error = std::string("libmpv render context: ") + mpv_error_string(err);
    return nullptr;
  }
  s.render = RenderContext(rc);
  // mpv calls this from its own threads and forbids calling its API inside it, so it just raises a
  // flag and leaves the update to the render thread. A call made before that thread runs is not
  // lost, as the flag stays up.
  mpv_render_context_set_update_callback(
      rc,
      [](void* ctx) {
        auto* st = static_cast<State*>(ctx);
        std::lock_guard lock(st->mutex);
        st->frame_due = true;
        st->changed.notify_all();
      },
      &s);

  // The threads start last because they read the core and the render context without the mutex;
  // both must be final by now.
  s.events = std::thread([&s] { run_events(s); });
  s.renders = std::thread([&s] { run_renders(s); });
  return session;
}

MpvSession::~MpvSession() {
  State& s = *s_;
  // The hook refers to the State, so it is removed before anything it touches is torn down.
  s.window.set_resize_hook({});
  {
    std::lock_guard lock(s.mutex);
    // Set under the mutex so the render thread cannot test its wait condition just before the
    // change and then sleep through the notification.
    s.stopping = true;
    s.changed.notify_all();
  }
  if (s.renders.joinable()) s.renders.join();
  // With the render thread gone nobody takes frames, and the callback must not reach into a State
  // that is about to disappear.
  if (s.render.get()) mpv_render_context_set_update_callback(s.render.get(), nullptr, nullptr);
  s.render.reset();  // must go before the core
  // The event thread waits in mpv without a time limit. The flag has to be up before mpv_wakeup,
  // or the thread could wake, find nothing to stop for and wait again, leaving the join stuck.
  s.events_stop = true;
  if (s.mpv.get()) mpv_wakeup(s.mpv.get());
  if (s.events.joinable()) s.events.join();
  s.mpv.reset();
}

namespace {

// Asks the core synchronously, so callers must not hold the mutex: the render callback takes it on
// an mpv thread, and the two could wait for each other. The fallback is returned when there is no
// time to read, as without a file.
double read_time_pos(mpv_handle* h, double fallback) {
  double t = 0.0;
  return mpv_get_property(h, "time-pos", MPV_FORMAT_DOUBLE, &t) >= 0 ? t : fallback;
}

// The reply id is the generation. Success merely records acceptance; a restart or a changed time
// ends the operation later. An error ends it if it is still the latest: with seeks 4 and 5 issued,
// an error for 4 leaves 5 pending.
void on_command_reply(MpvSession::State& s, const mpv_event& ev) {
  std::lock_guard lock(s.mutex);
  s.acked_gen = std::max(s.acked_gen, ev.reply_userdata);
  if (ev.error < 0 && ev.reply_userdata == s.issued_gen && s.pending != Pending::None) {
    if (s.pending == Pending::Load && s.loading == Loading::Loading) {
      s.loading = Loading::Failed;
      s.load_error = mpv_error_string(ev.error);
    }
    s.finish_pending_locked();
  }
  s.changed.notify_all();
}

void on_end_file(MpvSession::State& s, const mpv_event& ev) {
  const auto* ef = static_cast<const mpv_event_end_file*>(ev.data);
  // Files also end by being stopped or replaced, and those endings must not fail a load.
  if (!ef || ef->reason != MPV_END_FILE_REASON_ERROR) return;
  std::lock_guard lock(s.mutex);
  // Until mpv has accepted this load, an end or loaded event can belong to the previous file, so
  // it is ignored; on_file_loaded applies the same test.
  if (s.loading == Loading::Loading && s.acked_gen >= s.load_gen) {
    s.loading = Loading::Failed;
    s.load_error = mpv_error_string(ef->error);
    if (s.pending == Pending::Load) s.finish_pending_locked();
  }
  s.changed.notify_all();
}

// Releases the caller waiting in load() but leaves Pending::Load in place, so the first picture
// may still be on its way when load() returns. on_restart ends it.
void on_file_loaded(MpvSession::State& s) {
  std::lock_guard lock(s.mutex);
  if (s.loading == Loading::Loading && s.acked_gen >= s.load_gen) s.loading = Loading::Loaded;
  s.changed.notify_all();
}

// The time is read between two locked sections, since mpv must not be asked with the mutex held;
// the earlier value stands in if the read fails.
void on_restart(MpvSession::State& s) {
  double before;
  {
    std::lock_guard lock(s.mutex);
    before = s.time_pos;
  }
  const double t = read_time_pos(s.mpv.get(), before);
  std::lock_guard lock(s.mutex);
  s.time_pos = t;
  // A restart counts once the newest operation is accepted. If seek 7 is issued while seek 6
  // finishes, acked_gen is 6 and 7 stays pending.
  if ((s.pending == Pending::Seek || s.pending == Pending::Load) && s.acked_gen >= s.issued_gen) {
    // Recorded for a paused seek alone; during playback the picture moves on from the target
    // straight away.
    if (s.pending == Pending::Seek && !s.running) s.landed = s.target;
    s.finish_pending_locked();
  }
  s.changed.notify_all();
}

void on_property(MpvSession::State& s, const mpv_event& ev) {
  const auto* p = static_cast<const mpv_event_property*>(ev.data);
  // mpv sends no data when a property is unavailable, so the last known value is kept.
  if (!p || !p->data) return;
  std::lock_guard lock(s.mutex);
  if (ev.reply_userdata == TIME_POS_ID && p->format == MPV_FORMAT_DOUBLE) {
    s.time_pos = *static_cast<const double*>(p->data);
    // A step is over when the time differs from the one it started at: from 2.00, another report
    // of 2.00 changes nothing and 2.04 ends it.
    if (s.pending == Pending::Step && s.acked_gen >= s.issued_gen && s.time_pos != s.step_from)
      s.finish_pending_locked();
  } else if (ev.reply_userdata == EOF_ID && p->format == MPV_FORMAT_FLAG) {
    const bool eof = *static_cast<const int*>(p->data) != 0;
    // Counts the change from false to true, so repeated reports of the same end add nothing: true,
    // true, false, true gives 2.
    if (eof && !s.eof) ++s.eof_count;
    s.eof = eof;
  }
  s.changed.notify_all();
}

void run_events(MpvSession::State& s) {
  mpv_handle* h = s.mpv.get();
  while (!s.events_stop) {
    // The event and its data stay valid until the next call, so the handlers read them in place
    // and copy out what they keep.
    const mpv_event* ev = mpv_wait_event(h, -1);
    if (s.events_stop || ev->event_id == MPV_EVENT_SHUTDOWN) return;
    switch (ev->event_id) {
      case MPV_EVENT_NONE:
        continue;
      case MPV_EVENT_LOG_MESSAGE: {
        const auto* m = static_cast<const mpv_event_log_message*>(ev->data);
        // The null output (no sound device) complains about every frame step;
        // nothing a user could act on.
        if (std::strcmp(m->prefix, "ao/null") != 0)
          std::fprintf(stderr, "  [tavlo_player] mpv %s: %s", m->prefix, m->text);
        continue;
      }
      case MPV_EVENT_COMMAND_REPLY:
        on_command_reply(s, *ev);
        break;
      case MPV_EVENT_END_FILE:
        on_end_file(s, *ev);
        break;
      case MPV_EVENT_FILE_LOADED:
        on_file_loaded(s);
        break;
      case MPV_EVENT_PLAYBACK_RESTART:
        on_restart(s);
        break;
      case MPV_EVENT_PROPERTY_CHANGE:
        on_property(s, *ev);
        break;
      default:
        break;
    }
    // Signalled after the handler has released the mutex, so a host woken by the pipe finds the
    // new state. Empty events and log messages skip this and do not wake it.
    s.wake.signal();
  }
}

// Renders each frame mpv hands over at the window's size and presents it.
void run_renders(MpvSession::State& s) {
  mpv_render_context* rc = s.render.get();
  PixelBuffer buffer;
  int last_w = 0, last_h = 0;
  bool have_picture = false;
  for (;;) {
    bool frame = false, redraw = false, held = false, release = false;
    int wait_until_due = 0;
    {
      std::unique_lock lock(s.mutex);
      s.changed.wait(lock, [&] { return s.stopping || s.frame_due || s.redraw_due; });
      if (s.stopping) return;
      // Flags are taken and cleared in the same locked section as the wait, so one raised during
      // rendering causes another pass.
      frame = std::exchange(s.frame_due, false);
      redraw = std::exchange(s.redraw_due, false);
      held = s.held;
      release = s.release_on_frame;
      wait_until_due = s.running ? 1 : 0;
      // Covers the gap between clearing frame_due and counting the picture; without it
      // wait_settled could take a half-done pass for an idle thread.
      s.rendering = true;
    }
    // A held picture is still rendered (mpv waits for its frames to be taken)
    // but not presented, and not redrawn.
    bool draw = frame && (mpv_render_context_update(rc) & MPV_RENDER_UPDATE_FRAME) != 0;
    const bool released = held && release && draw;  // a new frame ends a released hold
    if (released) held = false;
    if (held) redraw = false;
    const auto [w, h] = s.window.target_size();
    // Without a new frame there is work only if the size changed: after a picture at 640x360, a
    // redraw at 1280x720 renders again and one at 640x360 does nothing.
    if (!draw && redraw) draw = have_picture && (w != last_w || h != last_h);
    // An empty window or a failed allocation cancels the drawing, and the serial then stays where
    // it was.
    draw = draw && w > 0 && h > 0 && buffer.fit(w, h);
    if (draw) {
      int size[2] = {w, h};
      std::size_t stride = buffer.stride();
      mpv_render_param params[] = {
          {MPV_RENDER_PARAM_SW_SIZE, size},
          {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("bgr0")},
          {MPV_RENDER_PARAM_SW_STRIDE, &stride},
          {MPV_RENDER_PARAM_SW_POINTER, buffer.data()},
          // Paused, a frame step's picture would otherwise wait a frame period
          // for a due time nobody keeps.
          {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &wait_until_due},
          {MPV_RENDER_PARAM_INVALID, nullptr},
      };
      // A failed render clears draw, so nothing is presented and the remembered size and the
      // serial stay unchanged.
      draw = mpv_render_context_render(rc, params) >= 0;
      if (draw) {
        if (!held) s.window.present(buffer.data(), w, h, static_cast<int>(stride));
        mpv_render_context_report_swap(rc);
        last_w = w;
        last_h = h;
        have_picture = true;
      }
    }
    std::lock_guard lock(s.mutex);
    s.rendering = false;
    // release_on_frame is read again because hold_picture(true) may have run during the render and
    // cleared it; that newer hold must survive.
    if (draw && released && s.release_on_frame) s.held = s.release_on_frame = false;
    // Pictures rendered under a hold count too, although the window did not get them, so
    // wait_settled can succeed while held.
    if (draw) ++s.serial;
    s.changed.notify_all();
  }
}

}  // namespace

bool MpvSession::set_string(const char* name, const std::string& value) {
  return mpv_set_property_string(s_->mpv.get(), name, value.c_str()) >= 0;
}

bool MpvSession::set_flag(const char* name, bool value) {
  // mpv's flag format is an int, so the address of a bool must not be passed.
  int v = value ? 1 : 0;
  return mpv_set_property(s_->mpv.get(), name, MPV_FORMAT_FLAG, &v) >= 0;
}

bool MpvSession::set_paused(bool paused) {
  {
    std::lock_guard lock(s_->mutex);
    // Changed before mpv is told, so the first frame of playback already waits for its due time.
    // Playing also drops the landed frame, and pausing again does not bring it back.
    s_->running = !paused;
    if (!paused) s_->landed.reset();
  }
  return set_flag("pause", paused);
}

bool MpvSession::set_double(const char* name, double value) {
  return mpv_set_property(s_->mpv.get(), name, MPV_FORMAT_DOUBLE, &value) >= 0;
}

bool MpvSession::set_string_list(const char* name, const std::vector<std::string>& values) {
  // The nodes borrow the text of `values` and the list borrows `items`; both outlive the
  // synchronous call below. An empty vector sends an empty array.
  std::vector<mpv_node> items(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    items[i].format = MPV_FORMAT_STRING;
    items[i].u.string = const_cast<char*>(values[i].c_str());
  }
  mpv_node_list list{static_cast<int>(items.size()), items.data(), nullptr};
  mpv_node node;
  node.format = MPV_FORMAT_NODE_ARRAY;
  node.u.list = &list;
  return mpv_set_property(s_->mpv.get(), name, MPV_FORMAT_NODE, &node) >= 0;
}

std::optional<double> MpvSession::get_double(const char* name) const {
  double v = 0.0;
  if (mpv_get_property(s_->mpv.get(), name, MPV_FORMAT_DOUBLE, &v) < 0) return std::nullopt;
  return v;
}

std::string MpvSession::get_string(const char* name) const {
  char* v = mpv_get_property_string(s_->mpv.get(), name);
  // A property that cannot be read and an empty one both answer "".
  if (!v) return {};
  std::string out = v;
  mpv_free(v);
  return out;
}

bool MpvSession::command(const std::vector<std::string>& args) {
  std::vector<const char*> cmd;
  cmd.reserve(args.size() + 1);
  for (const auto& a : args) cmd.push_back(a.c_str());
  // mpv finds the end of the arguments by this null; the pointers before it belong to `args`.
  cmd.push_back(nullptr);
  return mpv_command(s_->mpv.get(), cmd.data()) >= 0;
}

LoadResult MpvSession::load(const std::string& path, const std::string& options, std::chrono::milliseconds limit,
                            std::string* reason) {
  State& s = *s_;
  std::uint64_t gen;
  {
    // The state is reset before the command goes out, so an early event cannot be overwritten by
    // the reset.
    std::lock_guard lock(s.mutex);
    gen = s.issue_locked(Pending::Load, 0);
    s.load_gen = gen;
    s.loading = Loading::Loading;
    s.load_error.clear();
    s.time_pos = 0.0;
    s.eof = false;
  }
  const char* cmd[] = {"loadfile", path.c_str(), "replace", options.c_str(), nullptr};
  // A command that could not be queued gets no reply, so the load is ended here instead of waiting
  // for the limit.
  if (const int err = mpv_command_async(s.mpv.get(), gen, cmd); err < 0) {
    std::lock_guard lock(s.mutex);
    s.loading = Loading::Failed;
    s.finish_pending_locked();
    if (reason) *reason = mpv_error_string(err);
    return LoadResult::Failed;
  }
  std::unique_lock lock(s.mutex);
  const bool done = s.changed.wait_for(lock, limit, [&] { return s.loading != Loading::Loading; });
  if (!done) {
    // Leaving the Loading state makes a late loaded event for this file have no effect. `reason`
    // is not filled on a timeout.
    s.loading = Loading::Failed;
    s.finish_pending_locked();
    return LoadResult::TimedOut;
  }
  if (s.loading == Loading::Failed) {
    if (reason) *reason = s.load_error;
    return LoadResult::Failed;
  }
  return LoadResult::Loaded;
}

// The command is synchronous and runs without the mutex; afterwards any tracked operation is
// dropped, so pending_target answers nothing.
void MpvSession::stop() {
  const char* cmd[] = {"stop", nullptr};
  mpv_command(s_->mpv.get(), cmd);
  std::lock_guard lock(s_->mutex);
  s_->loading = Loading::Idle;
  s_->time_pos = 0.0;
  s_->finish_pending_locked();
}

// mpv gets just the time text, passed on unchanged; `target` is bookkeeping for pending_target and
// landed_frame, so the two must describe the same frame.
void MpvSession::seek_exact(std::int64_t target, const std::string& seconds) {
  std::uint64_t gen;
  {
    std::lock_guard lock(s_->mutex);
    gen = s_->issue_locked(Pending::Seek, target);
    // A seek leaves the end of the clip; mpv reports it again if playback runs
    // into it. Until mpv's own report comes, a play right after this seek
    // would otherwise count as stopped at the end.
    s_->eof = false;
  }
  const char* cmd[] = {"seek", seconds.c_str(), "absolute+exact", nullptr};
  if (mpv_command_async(s_->mpv.get(), gen, cmd) < 0) {
    std::lock_guard lock(s_->mutex);
    // Ends the operation only while it is still the latest one, so a failed send cannot cancel a
    // newer operation.
    if (s_->issued_gen == gen) s_->finish_pending_locked();
  }
}

void MpvSession::frame_step(std::int64_t target) {
  std::uint64_t gen;
  {
    std::lock_guard lock(s_->mutex);
    gen = s_->issue_locked(Pending::Step, target);
    // on_property compares later times with this one to see that the step has happened, so it is
    // saved together with the new generation.
    s_->step_from = s_->time_pos;
  }
  const char* cmd[] = {"frame-step", nullptr};
  if (mpv_command_async(s_->mpv.get(), gen, cmd) < 0) {
    std::lock_guard lock(s_->mutex);
    if (s_->issued_gen == gen) s_->finish_pending_locked();
  }
}

// During a load this answers 0, the target that load() issues.
std::optional<std::int64_t> MpvSession::pending_target() const {
  std::lock_guard lock(s_->mutex);
  if (s_->pending == Pending::None) return std::nullopt;
  return s_->target;
}

std::optional<std::int64_t> MpvSession::landed_frame() const {
  std::lock_guard lock(s_->mutex);
  return s_->landed;
}

double MpvSession::time_pos() const {
  std::lock_guard lock(s_->mutex);
  return s_->time_pos;
}

double MpvSession::refresh_time_pos() {
  // time_pos() locks and unlocks by itself before mpv is asked; taking the lock any earlier would
  // deadlock, as the mutex is not recursive.
  const double t = read_time_pos(s_->mpv.get(), time_pos());
  std::lock_guard lock(s_->mutex);
  s_->time_pos = t;
  return t;
}

std::uint64_t MpvSession::eof_count() const {
  std::lock_guard lock(s_->mutex);
  return s_->eof_count;
}

bool MpvSession::eof_reached() const {
  std::lock_guard lock(s_->mutex);
  return s_->eof;
}

// Needs the operation ended, a picture newer than the issue, and an idle render thread. With the
// serial at 10 on issue, it waits for 11. It answers false at the limit, also when no picture gets
// rendered.
bool MpvSession::wait_settled(std::chrono::milliseconds limit) {
  std::unique_lock lock(s_->mutex);
  return s_->changed.wait_for(lock, limit, [&] {
    return s_->pending == Pending::None && s_->serial > s_->serial_at_issue && !s_->frame_due && !s_->rendering;
  });
}

void MpvSession::hold_picture(bool held) {
  std::lock_guard lock(s_->mutex);
  if (held) {
    s_->held = true;
    s_->release_on_frame = false;
  } else {
    // Releasing without a hold leaves nothing armed. Otherwise `held` stays true until run_renders
    // has drawn a new frame.
    s_->release_on_frame = s_->held;
  }
}

// run_renders decides whether there is anything to draw; a request that it picks up during a hold
// is dropped, not kept for later.
void MpvSession::request_redraw() {
  std::lock_guard lock(s_->mutex);
  s_->redraw_due = true;
  s_->changed.notify_all();
}

std::uint64_t MpvSession::presented_serial() const {
  std::lock_guard lock(s_->mutex);
  return s_->serial;
}

int MpvSession::wakeup_fd() const { return s_->wake.read_end(); }

void MpvSession::drain_wakeup() { s_->wake.drain(); }

// Writes to the pipe without the mutex, so it cannot block on the other threads' work.
void MpvSession::wake() const { s_->wake.signal(); }

}  // namespace tavlo_player::engine
