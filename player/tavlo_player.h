// tavlo_player — the playback engine shared by Vistrel and Tavlo.
//
// One abstract class `Player` behind a factory, so that mpv and X11 stay out of
// this header. The engine decodes with libmpv (client + software render API),
// reads clip facts with libavformat, and shows the picture in an X11 window of
// its own (a separate Display connection) that the host docks over its Tk window.
//
// Threads: every method is meant for the host's main thread. The engine runs two
// threads of its own (mpv events, picture rendering), and two more while a
// shuttle runs by its clock (decoding, presenting); the host never has to pump
// anything, all methods give correct answers on their own. `wakeup_fd` is an
// optional extra for hosts that want to be woken when the position changes.
//
// Errors: only `open` throws (`PlayerError`, text meant for the user). Every
// other method swallows failures and answers false / nothing / 0 as documented.
//
// Environment: TAVLO_PLAYER_AO, when set, names mpv's audio output (tests use
// "null"); otherwise mpv picks the system's output and falls back to none.
//
// Process-wide side effects (made on the first `open` or window operation, never
// by the constructor): LC_NUMERIC is set to "C" if it is not (libmpv refuses any
// other numeric locale).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/module_descriptor.h"

namespace tavlo_player {

inline constexpr const char* PLAYER_VERSION = "0.30.1 (2026-09-13a)";

// Where a user finds an FFmpeg build whose libavformat reads MXF (a setting).
inline constexpr const char* PVF_URL = "https://ffmpeg.org/download.html";
inline constexpr const char* PVF_TEXT =
    "This MXF needs the MXF reader of FFmpeg's libavformat, which is not installed on this "
    "computer.";

inline constexpr std::array<double, 4> SHUTTLE_RATES = {1.0, 2.0, 4.0, 8.0};

inline constexpr std::array<double, 4> DEFAULT_BORDER_COLOUR = {0.15, 0.39, 0.92, 1.0};

class PlayerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An exact time or rate: num / den, den > 0.
struct Rational {
  std::int64_t num = 1;
  std::int64_t den = 25;
  bool operator==(const Rational&) const = default;
};

// One sound track of the open clip, in the clip's track order.
struct AudioTrack {
  int index = 0;      // position among the sound tracks, from 0
  int track_id = 1;   // the engine's id for the track (index + 1)
  int channels = 0;   // channels of the track; 0 when unknown
  std::string label;  // "A1", "A2", ...
  bool operator==(const AudioTrack&) const = default;
};

// What `open` answers.
struct ClipInfo {
  double real_fps = 25.0;         // frames per second, den / num of frame_duration
  std::int64_t total_frames = 0;  // length in frames
  std::int64_t start_frame = 0;   // frame number of the file's start timecode
  int width = 1920;
  int height = 1080;
  std::vector<AudioTrack> audio;
  Rational frame_duration{1, 25};  // exact seconds per frame
  // Width / height of the picture as shown, its pixel aspect applied (16:9 for
  // 1440x1080 with 4:3 pixels). From the container at `open`; `info` answers
  // mpv's own figure once mpv has decoded a picture (MXF names the pixel
  // aspect only in the bitstream).
  double display_aspect = 16.0 / 9.0;
  // The colour matrix and range the picture is decoded with, as mpv names them
  // ("bt.709", "limited"); "" until mpv has decoded a picture (`info` answers them).
  std::string colour_matrix;
  std::string colour_levels;
};

// A rectangle in Tk screen coordinates (top-left origin, y down).
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// Usable part of a screen in Tk coordinates: (x, top, width, bottom).
struct UsableArea {
  int x = 0, top = 0, width = 0, bottom = 0;
  bool operator==(const UsableArea&) const = default;
};

// A copy of the last picture the engine handed to its window (BGRA, top-down).
struct PresentedFrame {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<std::uint8_t> bgra;
  std::uint64_t serial = 0;                              // increases with every picture presented
  std::chrono::steady_clock::time_point presented_at{};  // when it reached the window (benchmarks)
  // When the first frame of this size reached the window (benchmarks: a resize is
  // followed by the paused picture drawn again, which moves `presented_at` on).
  std::chrono::steady_clock::time_point size_since{};
};

// What a frame grab decodes: the clip, the frame and the filters the view runs
// on it. Made on the main thread by `Player::grab_source`, used by `grab_frame`
// on any thread.
struct GrabSource {
  std::string path;
  std::int64_t frame = 0;
  Rational frame_duration{1, 25};
  // lavfi graph run on the decoded frame before its colour conversion (the
  // field view, and the view's colour when asked for); "" for none.
  std::string filters;
};

// A grabbed frame: RGB, 16 bits a sample (the decoder's values scaled to the
// full 0..65535 range), top-down, tight rows. Its pixels are square: an
// anamorphic frame is widened to its display aspect.
struct GrabImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint16_t> rgb;  // width * height * 3 samples
};

// One file of a recording a camera split over several files (a card's 4 GB
// limit), for `Player::open_pieces`.
struct ClipPiece {
  std::string path;
  // Its own separate sound files (a P2 clip's channel files) in track order;
  // empty: found as `open` finds them.
  std::vector<std::string> audio_files;
  std::int64_t frames = 0;  // its length in frames; 0: read from the file
};

// Decodes the frame of `source` at full size in process (libavcodec, libavfilter,
// libswscale with exact rounding and full chroma). Any thread; slow (a run from
// the keyframe before the frame). Nothing, with the reason in `error`, when the
// clip cannot be opened, decoded or filtered.
std::optional<GrabImage> grab_frame(const GrabSource& source, std::string* error = nullptr);

class Player {
 public:
  virtual ~Player() = default;

  // ---- opening and facts ------------------------------------------------------
  // Opens a clip and leaves it paused at its first frame. Throws PlayerError:
  // "File not found: <abs path>", PVF_TEXT, "libmpv could not open the file.",
  // "libmpv finds no tracks in this file.<PVF hint>", "The file has no video track.".
  // A failing open leaves the previous clip in the engine (playing if it was) but
  // `is_open` is false.
  virtual ClipInfo open(const std::string& path) = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  virtual std::string path() const = 0;  // absolute path of the open clip, "" when none
  virtual ClipInfo info() const = 0;     // facts of the open clip (defaults when none)

  // ---- transport -----------------------------------------------------------------
  // Negative rates play backwards. Reverse, and forward from 4x (unless scrub
  // audio is on), run by the engine's clock: the position keeps to the rate,
  // the picture shows the frames decoded in time, no sound; stopping lands
  // exactly on the frame on screen.
  virtual void play(double rate = 1.0) = 0;
  virtual void pause() = 0;
  virtual double rate() const = 0;
  virtual bool is_playing() const = 0;  // |rate| > 0.001
  virtual void toggle() = 0;
  virtual double shuttle(bool forward = true) = 0;  // answers the rate set
  virtual void step(int count = 1) = 0;             // pauses first; negative steps back
  virtual void seek_frame(std::int64_t frame) = 0;  // clamped to 0 .. total_frames-1, exact
  // The frame shown, or the frame a seek/step is on its way to; during a run by
  // the clock, the clock's frame.
  virtual std::int64_t current_frame() const = 0;

  // Blocks up to `limit` until no seek or step is in flight and the picture for
  // the position has been presented. True when settled.
  virtual bool wait_settled(std::chrono::milliseconds limit) = 0;
  // The last picture handed to the window (empty before the first one).
  virtual PresentedFrame last_presented() const = 0;
  // Readable when something changed (position, end of a seek); the host drains it
  // with `drain_wakeup`. -1 when not available. Optional: nothing needs it.
  virtual int wakeup_fd() const = 0;
  virtual void drain_wakeup() = 0;

  // ---- sound ---------------------------------------------------------------------
  // Per-track on/off (a position beyond the list counts as on), picture untouched.
  virtual bool apply_audio(const std::vector<bool>& flags) = 0;
  virtual bool set_scrub_audio(bool on) = 0;  // answers the new setting
  virtual bool scrub_audio() const = 0;
  // Clamped to 0..1 and applied at once; NaN leaves it unchanged. Answers the volume.
  virtual double set_volume(double value) = 0;
  virtual double volume() const = 0;
  // Volume actually in force now (0 while silent at this rate); for hosts and tests.
  virtual double effective_volume() const = 0;

  // ---- picture window (docking, placement, still image) ---------------------------
  virtual bool dock_to(const std::string& tk_title) = 0;
  virtual void undock() = 0;
  virtual bool is_docked() const = 0;
  virtual void set_dock_rect(int x, int y, int w, int h) = 0;
  virtual bool set_frame_rect(int x, int y, int w, int h) = 0;
  virtual std::optional<Rect> frame_rect() const = 0;
  virtual std::optional<Rect> screen_rect() const = 0;
  virtual std::optional<UsableArea> screen_usable() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void visible(bool an) = 0;
  virtual bool is_visible() const = 0;
  virtual bool pass_through_mouse(bool an) = 0;
  virtual bool show_still(std::string_view png) = 0;
  virtual void still_off() = 0;
  // Kept for callers of the older interface: writes a note, answers false.
  virtual bool set_key_handler(std::function<void()> fn) = 0;
  virtual void clear_key_handler() = 0;
  // Shows only the "top" or "bottom" field of every picture, each of its lines
  // doubled back to full height (the field view); "" shows whole pictures again.
  // Takes effect on the picture shown now (a paused picture is decoded anew) and
  // on every later one, also across clips, until it is switched off. False when
  // no clip is open or the engine cannot do it (the host then makes the field
  // some other way).
  virtual bool show_field(std::string_view page) = 0;

  // ---- full screen, free window, other windows -------------------------------------
  virtual bool set_fullscreen(bool on, const std::string& tk_title = "") = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool set_free(bool on, const std::string& tk_title = "", std::optional<Rect> rect = std::nullopt) = 0;
  virtual bool is_free() const = 0;
  virtual bool set_border(bool on, double width = 2.0, std::array<double, 4> colour = DEFAULT_BORDER_COLOUR) = 0;
  virtual bool set_free_size(int w, int h) = 0;
  virtual bool set_window_level(const std::string& tk_title, int level) = 0;
  virtual bool chrome_off(const std::string& tk_title, bool ziehbar = true) = 0;
  virtual bool attach_child(const std::string& parent_title, const std::string& child_title) = 0;
  virtual void detach_child(std::optional<std::string> child_title = std::nullopt) = 0;
  virtual bool attach_overlay(const std::string& tk_title) = 0;
  virtual void detach_overlay(std::optional<std::string> tk_title = std::nullopt) = 0;
  virtual bool make_key(const std::string& tk_title) = 0;
  // ---- colour ------------------------------------------------------------------------
  // Shows every picture through the 3D LUT in `cube_file` (a .cube file with
  // LUT_3D_SIZE), "" shows pictures as decoded. Takes effect on the picture shown
  // now and on every later one, also across clips and in the shuttle by the
  // clock, until it is changed. False (and nothing changed) when the file cannot
  // be read.
  virtual bool show_colour(const std::string& cube_file) = 0;
  // The last picture handed to the window as decoded, before the colour transform
  // (the same as `last_presented` without one).
  virtual PresentedFrame last_decoded() const = 0;

  // ---- frame grabs
  // What `grab_frame` needs for the frame on screen: the open clip, the current
  // frame and the view's filters (the field view when it is on; the view's
  // colour only `with_view_colour`). Nothing when no clip is open.
  virtual std::optional<GrabSource> grab_source(bool with_view_colour) const = 0;

  // ---- recordings of several pieces
  // Opens the pieces of one recording, in order, as one clip and leaves it
  // paused at recording frame `first_frame` (clamped). Frame numbers, the
  // length, steps, seeks, both shuttles, grabs and the sound run across the
  // seams; `info` answers the whole recording with the first piece's start
  // timecode, `path` the first piece. Every piece must have the first one's
  // frame rate. Transport streams (AVCHD) play as the one stream they were cut
  // from. Throws PlayerError as `open` does for any piece,
  // "The pieces of this recording differ in frame rate." and "The pieces of
  // this recording cannot be played as one clip." for transport streams whose
  // clock does not run on from piece to piece, or mixed with other files.
  // One piece is `open`.
  virtual ClipInfo open_pieces(const std::vector<ClipPiece>& pieces, std::int64_t first_frame) = 0;
};

// Cheap: loads nothing, opens no window. `title` names the picture window.
std::unique_ptr<Player> make_player(const std::string& title = "Tavlo Player");

// True when this libavformat has an MXF demuxer.
bool pro_video_formats_installed();
// True when `path` ends in ".mxf" (any case) and no MXF reader is installed.
bool needs_pro_video(const std::string& path);
// Registers libavformat's readers once per process and answers the MXF-related
// demuxer names it found (possibly empty). Later calls answer the first result.
std::vector<std::string> register_pro_video();

// The one list behind both the API table and the descriptor's names (see
// common/module_descriptor.h): the class, the table's entries, then the methods.
// SHUTTLE_RATES in the table points at SHUTTLE_RATES.size() rates.
#define TAVLO_PLAYER_LIST(ENTRY, FIELD, CLASS, METHOD)                                                                 \
  CLASS(Player)                                                                                                        \
  ENTRY(make_player, &tavlo_player::make_player)                                                                       \
  ENTRY(pro_video_formats_installed, &tavlo_player::pro_video_formats_installed)                                       \
  ENTRY(needs_pro_video, &tavlo_player::needs_pro_video)                                                               \
  ENTRY(register_pro_video, &tavlo_player::register_pro_video)                                                         \
  ENTRY(PVF_URL, tavlo_player::PVF_URL)                                                                                \
  ENTRY(PVF_TEXT, tavlo_player::PVF_TEXT)                                                                              \
  ENTRY(PLAYER_VERSION, tavlo_player::PLAYER_VERSION)                                                                  \
  ENTRY(SHUTTLE_RATES, tavlo_player::SHUTTLE_RATES.data())                                                             \
  ENTRY(grab_frame, &tavlo_player::grab_frame)                                                                         \
  METHOD(Player, open)                                                                                                 \
  METHOD(Player, close) METHOD(Player, is_open) METHOD(Player, path) METHOD(Player, info) METHOD(Player, play) METHOD( \
      Player, pause) METHOD(Player, rate) METHOD(Player, is_playing) METHOD(Player, toggle) METHOD(Player, shuttle)    \
      METHOD(Player, step) METHOD(Player, seek_frame) METHOD(Player, current_frame) METHOD(Player, wait_settled)       \
          METHOD(Player, last_presented) METHOD(Player, wakeup_fd) METHOD(Player, drain_wakeup)                        \
              METHOD(Player, apply_audio) METHOD(Player, set_scrub_audio) METHOD(Player, scrub_audio) METHOD(          \
                  Player, set_volume) METHOD(Player, volume) METHOD(Player, effective_volume) METHOD(Player, dock_to)  \
                  METHOD(Player, undock) METHOD(Player, is_docked) METHOD(Player, set_dock_rect)                       \
                      METHOD(Player, set_frame_rect) METHOD(Player, frame_rect) METHOD(Player, screen_rect)            \
                          METHOD(Player, screen_usable) METHOD(Player, show) METHOD(Player, hide)                      \
                              METHOD(Player, visible) METHOD(Player, is_visible) METHOD(Player, pass_through_mouse)    \
                                  METHOD(Player, show_still) METHOD(Player, still_off) METHOD(Player, set_key_handler) \
                                      METHOD(Player, clear_key_handler) METHOD(Player, show_field)                     \
                                          METHOD(Player, set_fullscreen) METHOD(Player, is_fullscreen) METHOD(         \
                                              Player, set_free) METHOD(Player, is_free) METHOD(Player, set_border)     \
                                              METHOD(Player, set_free_size) METHOD(Player, set_window_level)           \
                                                  METHOD(Player, chrome_off) METHOD(Player, attach_child)              \
                                                      METHOD(Player, detach_child) METHOD(Player, attach_overlay)      \
                                                          METHOD(Player, detach_overlay) METHOD(Player, make_key)      \
                                                              METHOD(Player, show_colour) METHOD(Player, grab_source) \
                                                              METHOD(Player, last_decoded)                    \
                                                                  METHOD(Player, open_pieces)

// The API table reached through the module descriptor.
struct Api {
  TAVLO_MODULE_API_FIELDS(TAVLO_PLAYER_LIST)
};

}  // namespace tavlo_player

extern "C" const tavlo::ModuleDescriptor* vistrel_module_tavlo_player();
