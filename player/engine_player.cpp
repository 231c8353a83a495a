// The Player of the engine: clip facts from libavformat, playback through one
// mpv session, the picture in the engine's own PictureWindow.
#include <algorithm>
#include <cmath>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "player/engine_audio.h"
#include "core/colour.h"
#include "core/colour_table.h"
#include "player/engine_fields.h"
#include "player/engine_joined.h"
#include "player/engine_media.h"
#include "player/engine_mpv.h"
#include "player/engine_pieces.h"
#include "player/engine_shuttle.h"
#include "player/picture_window.h"
#include "player/tavlo_player.h"

#ifdef TAVLO_PLAYER_WITH_CORE
#include "core/tavlo_core.h"
#endif

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavlo_player {
namespace {

using namespace std::chrono_literals;
using engine::LoadResult;
using engine::MediaFacts;
using engine::MpvSession;
using engine::ReadStatus;

constexpr auto ASSET_WAIT = 25000ms;    // per attempt at reading a clip
constexpr auto P2_FILE_WAIT = 15000ms;  // per P2 sound file
// Reverse always, and forward from this rate on, run by the engine's clock:
// mpv decodes every frame when it plays forwards and falls behind at 4x on
// heavy material. With scrub audio on, forward stays with mpv for the sound.
constexpr double FAST_FORWARD = 4.0;
// How much earlier than the time sought mpv seeks a transport stream (seconds):
// more than a GOP of AVCHD (half a second) with room to spare.
constexpr const char* TRANSPORT_SEEK_LEAD = "1.0";
constexpr const char* NOT_ONE_CLIP_TEXT = "The pieces of this recording cannot be played as one clip.";

// Sound files found for a P2 clip: the files that can be played and their
// stream channel counts.
struct P2Sound {
  std::vector<std::string> files;
  std::vector<int> channels;
};

// mpv's option-list quoting: %<bytes>%<text>, safe for any text.
std::string quoted(const std::string& text) { return "%" + std::to_string(text.size()) + "%" + text; }

std::string base_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// mpv's timeline of pieces played one after the other, each cut to its length
// in frames (a sound file longer than its picture ends with it).
std::string timeline_of(const std::vector<engine::PieceSpan>& pieces, Rational fd) {
  std::string edl = "edl://";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) edl += ";";
    edl += quoted(pieces[i].path) + ",length=" + engine::frame_time_text(pieces[i].frames, fd);
  }
  return edl;
}

// The P2 clip's sound files that open, each with its streams; nothing when the
// clip is no P2 clip or no sound file can be used (the picture then plays alone).
std::optional<P2Sound> compose_p2(const std::string& video_path) {
#ifdef TAVLO_PLAYER_WITH_CORE
  std::vector<std::string> files;
  try {
    if (!tavlo_core::is_p2_video(video_path)) return std::nullopt;
    files = tavlo_core::p2_audio_files(video_path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "P2: Tondateien nicht gefunden (%s)\n", e.what());
    return std::nullopt;
  }
  if (files.empty()) return std::nullopt;
  P2Sound sound;
  int added = 0;
  for (const std::string& f : files) {
    const engine::ReadResult r = engine::read_media_facts(f, P2_FILE_WAIT);
    if (r.status != ReadStatus::Ok || r.facts.audio_channels.empty()) {
      std::fprintf(stderr, "P2: %s (%s)\n", base_name(f).c_str(),
                   r.status == ReadStatus::Ok ? "keine Tonspur" : r.reason.c_str());
      continue;
    }
    sound.files.push_back(f);
    for (int c : r.facts.audio_channels) {
      sound.channels.push_back(c);
      ++added;
    }
  }
  std::fprintf(stderr, "P2-Clip zusammengesetzt: Bild + %d Tonspur(en) von %d Dateien\n", added,
               static_cast<int>(files.size()));
  if (added == 0) return std::nullopt;
  return sound;
#else
  (void)video_path;
  return std::nullopt;
#endif
}

// Sound files of the pieces, one track per channel file: a lone clip's as
// compose_p2 finds them; a recording's track k plays the k-th sound file of
// every piece in turn (a timeline of its own, cut to each piece's picture).
// Tracks some piece lacks are left out.
P2Sound separate_sound(const std::vector<ClipPiece>& pieces, const std::vector<std::string>& paths,
                       const std::vector<engine::PieceSpan>& spans, Rational fd) {
  if (paths.size() == 1 && pieces.front().audio_files.empty()) return compose_p2(paths.front()).value_or(P2Sound{});
  std::vector<std::vector<std::string>> per_piece;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!pieces[i].audio_files.empty())
      per_piece.push_back(pieces[i].audio_files);
    else
      per_piece.push_back(compose_p2(paths[i]).value_or(P2Sound{}).files);
  }
  std::size_t track_count = per_piece.front().size();
  for (const auto& files : per_piece) track_count = std::min(track_count, files.size());
  P2Sound sound;
  for (std::size_t k = 0; k < track_count; ++k) {
    const engine::ReadResult r = engine::read_media_facts(per_piece.front()[k], P2_FILE_WAIT);
    if (r.status != ReadStatus::Ok || r.facts.audio_channels.empty()) {
      std::fprintf(stderr, "P2: %s (%s)\n", base_name(per_piece.front()[k]).c_str(),
                   r.status == ReadStatus::Ok ? "no sound track" : r.reason.c_str());
      continue;
    }
    if (paths.size() == 1) {
      sound.files.push_back(per_piece.front()[k]);
    } else {
      std::vector<engine::PieceSpan> track = spans;
      for (std::size_t i = 0; i < track.size(); ++i) track[i].path = per_piece[i][k];
      sound.files.push_back(timeline_of(track, fd));
    }
    sound.channels.insert(sound.channels.end(), r.facts.audio_channels.begin(), r.facts.audio_channels.end());
  }
  return sound;
}

std::int64_t frame_at(double seconds, Rational fd) {
  if (fd.num <= 0 || fd.den <= 0 || !std::isfinite(seconds)) return 0;
  const double f = std::nearbyint(seconds * static_cast<double>(fd.den) / static_cast<double>(fd.num));
  return f > 0 ? static_cast<std::int64_t>(f) : 0;
}

class EnginePlayer final : public Player {
 public:
  explicit EnginePlayer(std::string title) : window_(std::move(title)) {}
  ~EnginePlayer() override { close(); }

  // ---- opening ----------------------------------------------------------------------
  ClipInfo open(const std::string& path) override { return open_pieces({ClipPiece{path, {}, 0}}, 0); }

  ClipInfo open_pieces(const std::vector<ClipPiece>& pieces, std::int64_t first_frame) override {
    // Every failing open leaves the engine "not open"; the previous clip
    // itself stays in mpv as it was.
    path_.clear();
    info_.audio.clear();
    info_.total_frames = 0;
    if (pieces.empty()) throw PlayerError("File not found: ");
    std::vector<std::string> paths;
    std::vector<MediaFacts> facts;
    for (const ClipPiece& piece : pieces) {
      std::error_code ec;
      const std::string abs = std::filesystem::absolute(piece.path, ec).lexically_normal().string();
      if (piece.path.empty() || !std::filesystem::exists(abs, ec)) throw PlayerError("File not found: " + abs);
      if (needs_pro_video(abs)) throw PlayerError(PVF_TEXT);
      facts.push_back(read_facts(abs));
      if (facts.back().frame_duration != facts.front().frame_duration)
        throw PlayerError("The pieces of this recording differ in frame rate.");
      paths.push_back(abs);
    }
    std::vector<std::int64_t> lengths, skews;
    std::vector<double> starts;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      lengths.push_back(pieces[i].frames > 0 ? pieces[i].frames : facts[i].total_frames);
      // A recording's pieces, and a transport stream alone (its time too runs
      // from the sound before its first picture), count from their first picture.
      const bool counted_from_picture = pieces.size() > 1 || facts[i].transport_stream;
      skews.push_back(counted_from_picture ? frame_at(facts[i].video_lead, facts[i].frame_duration) : 0);
      starts.push_back(facts[i].video_start);
    }
    // Transport streams play as the one stream they were cut from, which only
    // pieces of one stream whose clock runs on from piece to piece are.
    const bool transport = facts.front().transport_stream;
    std::unique_ptr<engine::JoinedStream> joined;
    if (pieces.size() > 1 && transport) {
      const bool all_transport =
          std::all_of(facts.begin(), facts.end(), [](const MediaFacts& f) { return f.transport_stream; });
      if (!all_transport || !engine::clock_runs_on(starts, lengths, facts.front().frame_duration))
        throw PlayerError(NOT_ONE_CLIP_TEXT);
      std::string why;
      joined = engine::JoinedStream::make(paths, &why);
      if (!joined) {
        std::fprintf(stderr, "  [tavlo_player] joining '%s': %s\n", paths.front().c_str(), why.c_str());
        throw PlayerError(NOT_ONE_CLIP_TEXT);
      }
    } else if (pieces.size() > 1 &&
               std::any_of(facts.begin(), facts.end(), [](const MediaFacts& f) { return f.transport_stream; })) {
      throw PlayerError(NOT_ONE_CLIP_TEXT);
    }
    const MediaFacts& first = facts.front();
    info_.frame_duration = first.frame_duration;
    info_.real_fps = static_cast<double>(first.frame_duration.den) / first.frame_duration.num;
    if (first.width > 0 && first.height > 0) {
      info_.width = first.width;
      info_.height = first.height;
    }
    pieces_ = engine::spans_of(paths, lengths, skews);
    info_.total_frames = pieces_.back().first + pieces_.back().frames;
    info_.start_frame = first.start_frame;
    info_.display_aspect = static_cast<double>(info_.width) / info_.height;
    if (first.sar_num > 0 && first.sar_den > 0)
      info_.display_aspect *= static_cast<double>(first.sar_num) / first.sar_den;
    mpv_aspect_.reset();

    std::vector<int> channels = first.audio_channels;
    const P2Sound sound = separate_sound(pieces, paths, pieces_, info_.frame_duration);
    channels.insert(channels.end(), sound.channels.begin(), sound.channels.end());
    const std::vector<AudioTrack> tracks = engine::audio_tracks(channels);
    start_session();
    by_clock_.reset();
    session_->hold_picture(false);
    const std::string what = joined              ? joined->url()
                             : paths.size() == 1 ? paths.front()
                                                 : timeline_of(pieces_, info_.frame_duration);
    // A timeline of pieces lays each piece's sound where its picture is.
    timed_sound_ = !joined && paths.size() > 1;
    load(what, sound.files, tracks, paths.front(), transport);
    joined_ = std::move(joined);
    // mpv counts a transport stream's time from its first packet, which may be
    // sound a few frames before the first picture.
    time_lead_ = transport ? first.video_lead : 0.0;
    path_ = paths.front();
    // A run that reaches an end by itself only wakes the host's loop; the
    // picture goes back to mpv on this thread (take_back_finished_run).
    by_clock_ = std::make_unique<engine::ClockShuttle>(window_, pieces_, info_.frame_duration,
                                                       [session = session_.get()] { session->wake(); });
    info_.audio = tracks;
    current_af_ = engine::audio_chain(tracks, {}, timed_sound_);
    if (first_frame > 0) seek_frame(first_frame);
    return info_;
  }

  void close() override {
    by_clock_.reset();
    if (session_) {
      session_->set_paused(true);
      session_.reset();  // ends mpv and its threads
    }
    window_.close();
    path_.clear();
    pieces_.clear();
    joined_.reset();
    time_lead_ = 0.0;
    info_ = ClipInfo{};
    rate_ = 0.0;
    ends_seen_ = 0;
    current_af_.clear();
    timed_sound_ = false;
  }

  bool is_open() const override { return session_ && !path_.empty(); }
  std::string path() const override { return path_; }
  ClipInfo info() const override {
    ClipInfo out = info_;
    if (!mpv_aspect_ && is_open()) {
      if (const auto a = session_->get_double("video-params/aspect"); a && *a > 0.0) mpv_aspect_ = *a;
    }
    if (mpv_aspect_) out.display_aspect = *mpv_aspect_;
    if (is_open()) {
      out.colour_matrix = session_->get_string("video-params/colormatrix");
      out.colour_levels = session_->get_string("video-params/colorlevels");
    }
    return out;
  }

  // ---- transport --------------------------------------------------------------------
  void play(double rate) override {
    if (!session_) return;
    if (rate == 0.0 || !std::isfinite(rate)) {
      pause();
      return;
    }
    apply_volume(rate);
    if (rate < 0 || (rate >= FAST_FORWARD && !scrub_audio_)) {
      play_by_clock(rate);
      return;
    }
    if (clocked()) land();
    // Playing forwards from the last frame plays the clip again from its start;
    // mpv would stop again at once.
    if (rate > 0 && !session_->pending_target() && current_frame() >= last_frame()) {
      session_->seek_exact(0, mpv_time(0));
    }
    session_->set_double("speed", rate);
    session_->set_paused(false);
    rate_ = rate;
    ends_seen_ = session_->eof_count();
  }

  void pause() override {
    if (!session_) return;
    const bool mpv_ran = !clocked() && rate_ != 0.0;
    if (clocked()) land();
    session_->set_paused(true);
    rate_ = 0.0;
    if (mpv_ran) settle_after_pause();
  }

  double rate() const override {
    if (!session_) return 0.0;
    // A run by the clock ends at the first or last frame, as mpv's play does.
    if (clocked()) return by_clock_->finished() ? (rate_ = 0.0) : rate_;
    // Running into either end pauses mpv; the rate then is 0 until played again.
    if (const auto ends = session_->eof_count(); ends != ends_seen_) {
      ends_seen_ = ends;
      rate_ = 0.0;
    }
    return session_->eof_reached() ? 0.0 : rate_;
  }

  bool is_playing() const override { return std::fabs(rate()) > 0.001; }

  void toggle() override {
    if (is_playing()) {
      pause();
    } else {
      rate_step_ = 0;
      play(1.0);
    }
  }

  double shuttle(bool forward) override {
    const int wanted = forward ? 1 : -1;
    const int present = rate() >= 0 ? 1 : -1;
    if (!is_playing() || wanted != present)
      rate_step_ = 0;
    else
      rate_step_ = std::min(rate_step_ + 1, static_cast<int>(SHUTTLE_RATES.size()) - 1);
    const double r = SHUTTLE_RATES[static_cast<std::size_t>(rate_step_)] * wanted;
    play(r);
    return r;
  }

  void step(int count) override {
    if (!session_) return;
    pause();
    rate_step_ = 0;
    if (count == 0) return;
    const auto pending = session_->pending_target();
    const std::int64_t from = pending ? *pending : mpv_frame(session_->refresh_time_pos());
    // A single step forward from a settled picture is mpv's own frame step (no
    // decode from the keyframe); everything else is an exact seek, which for a
    // step back is much faster than mpv's backward step. A step onto the last
    // frame is a seek too: mpv's step there runs into the end of the picture,
    // where a longer sound makes the time it reports the sound's, not the frame's.
    if (count == 1 && !pending && from + 1 < last_frame()) {
      session_->frame_step(from + 1);
      return;
    }
    seek_frame(from + count);
  }

  void seek_frame(std::int64_t frame) override {
    if (!session_) return;
    const std::int64_t last = std::max<std::int64_t>(0, info_.total_frames - 1);
    frame = std::clamp<std::int64_t>(frame, 0, last);
    if (clocked()) {
      // A run by the clock goes on from the frame sought; one that has reached
      // its end is stopped there and is sought like a paused picture.
      if (!by_clock_->finished()) {
        by_clock_->start(frame, rate_);
        return;
      }
      by_clock_->stop();
      session_->hold_picture(false);
      rate_ = 0.0;
    }
    session_->seek_exact(frame, mpv_time(frame));
  }

  std::int64_t current_frame() const override {
    if (!session_) return 0;
    if (clocked()) return by_clock_->position();
    if (const auto pending = session_->pending_target()) return *pending;
    return mpv_frame(session_->time_pos());
  }

  bool wait_settled(std::chrono::milliseconds limit) override {
    // A run by the clock has no seek in flight: its pictures follow the clock.
    if (clocked()) return true;
    return session_ ? session_->wait_settled(limit) : true;
  }

  PresentedFrame last_presented() const override { return window_.last_presented(); }

  int wakeup_fd() const override { return session_ ? session_->wakeup_fd() : -1; }
  // Also finishes on this thread what a wake-up announced: a run by the clock
  // that reached an end gives its picture back to mpv here.
  void drain_wakeup() override {
    if (!session_) return;
    session_->drain_wakeup();
    take_back_finished_run();
  }

  // ---- sound ------------------------------------------------------------------------
  bool apply_audio(const std::vector<bool>& flags) override {
    if (!session_ || info_.audio.empty()) return false;
    const std::string af = engine::audio_chain(info_.audio, flags, timed_sound_);
    if (af == current_af_) return true;
    if (session_->set_string("af", af)) {
      current_af_ = af;
      return true;
    }
    std::fprintf(stderr, "AudioMix setzen: mpv nimmt den Filter nicht an\n");
    // Fallback: track selection, which makes mpv reselect (a short glitch).
    if (info_.audio.size() == 1) return session_->set_string("aid", flags.empty() || flags[0] ? "1" : "no");
    return false;
  }

  bool set_scrub_audio(bool on) override {
    scrub_audio_ = on;
    apply_pitch();
    apply_volume(rate());
    return scrub_audio_;
  }
  bool scrub_audio() const override { return scrub_audio_; }

  double set_volume(double value) override {
    if (std::isnan(value)) return volume_;
    volume_ = std::clamp(value, 0.0, 1.0);
    apply_volume(rate());
    return volume_;
  }
  double volume() const override { return volume_; }

  double effective_volume() const override {
    if (!session_) return engine::volume_for_rate(volume_, scrub_audio_, rate());
    return session_->get_double("volume").value_or(0.0) / 100.0;
  }

  // ---- picture window ---------------------------------------------------------------
  bool dock_to(const std::string& tk_title) override {
    try {
      const bool ok = window_.dock_to(tk_title);
      redraw();
      return ok;
    } catch (const WindowUnavailable& e) {
      std::fprintf(stderr, "  [tavlo_player] Bildfenster: %s\n", e.what());
      return false;
    }
  }
  void undock() override {
    window_.undock();
    redraw();
  }
  bool is_docked() const override { return window_.is_docked(); }
  void set_dock_rect(int x, int y, int w, int h) override {
    window_.set_dock_rect(x, y, w, h);
    redraw();
  }
  bool set_frame_rect(int x, int y, int w, int h) override {
    const bool ok = window_.set_frame_rect(x, y, w, h);
    redraw();
    return ok;
  }
  std::optional<Rect> frame_rect() const override { return window_.frame_rect(); }
  std::optional<Rect> screen_rect() const override { return window_.screen_rect(); }
  std::optional<UsableArea> screen_usable() const override { return window_.screen_usable(); }
  void show() override { window_.show(); }
  void hide() override { window_.hide(); }
  void visible(bool an) override { window_.visible(an); }
  bool is_visible() const override { return window_.is_visible(); }
  bool pass_through_mouse(bool an) override { return window_.pass_through_mouse(an); }
  bool show_still(std::string_view png) override { return window_.show_still(png); }
  void still_off() override { window_.still_off(); }
  bool set_key_handler(std::function<void()> fn) override { return window_.set_key_handler(std::move(fn)); }
  void clear_key_handler() override { window_.clear_key_handler(); }
  bool show_field(std::string_view page) override { return is_open() && engine::field_filter(*session_, page); }

  PresentedFrame last_decoded() const override { return window_.last_given(); }

  bool show_colour(const std::string& cube_file) override {
    std::shared_ptr<const tavlo_core::colour::ColourTable> table;
    if (!cube_file.empty()) {
      // Tables read before are kept (a few): switching back and forth reads nothing.
      const auto known = std::find_if(colour_tables_.begin(), colour_tables_.end(),
                                      [&](const auto& kept) { return kept.first == cube_file; });
      if (known != colour_tables_.end()) {
        table = known->second;
      } else {
        table = tavlo_core::colour::read_cube(cube_file);
        if (!table) return false;
        colour_tables_.emplace_front(cube_file, table);
        if (colour_tables_.size() > KEPT_COLOUR_TABLES) colour_tables_.pop_back();
      }
    }
    window_.set_colour(std::move(table));
    colour_file_ = cube_file;
    return true;
  }

  bool set_fullscreen(bool on, const std::string& tk_title) override {
    const bool ok = guarded_window([&] { return window_.set_fullscreen(on, tk_title); });
    redraw();
    return ok;
  }
  bool is_fullscreen() const override { return window_.is_fullscreen(); }
  bool set_free(bool on, const std::string& tk_title, std::optional<Rect> rect) override {
    const bool ok = guarded_window([&] { return window_.set_free(on, tk_title, rect); });
    redraw();
    return ok;
  }
  bool is_free() const override { return window_.is_free(); }
  bool set_border(bool on, double width, std::array<double, 4> colour) override {
    return window_.set_border(on, width, colour);
  }
  bool set_free_size(int w, int h) override {
    const bool ok = window_.set_free_size(w, h);
    redraw();
    return ok;
  }
  bool set_window_level(const std::string& tk_title, int level) override {
    return window_.set_window_level(tk_title, level);
  }
  bool chrome_off(const std::string& tk_title, bool ziehbar) override { return window_.chrome_off(tk_title, ziehbar); }
  bool attach_child(const std::string& parent, const std::string& kind) override {
    return window_.attach_child(parent, kind);
  }
  void detach_child(std::optional<std::string> child_title) override { window_.detach_child(std::move(child_title)); }
  bool attach_overlay(const std::string& tk_title) override { return window_.attach_overlay(tk_title); }
  void detach_overlay(std::optional<std::string> tk_title) override { window_.detach_overlay(std::move(tk_title)); }
  bool make_key(const std::string& tk_title) override { return window_.make_key(tk_title); }

  std::optional<GrabSource> grab_source(bool with_view_colour) const override {
    if (!is_open()) return std::nullopt;
    GrabSource source;
    // A recording's frame is decoded from the piece that holds it.
    const std::int64_t frame = current_frame();
    const engine::PieceSpan& piece = pieces_[engine::piece_holding(pieces_, frame)];
    source.path = piece.path;
    source.frame = frame - piece.first + piece.skew;  // the decoder counts from the file's first packet
    source.frame_duration = info_.frame_duration;
    source.filters = engine::field_graph(engine::field_page_in_chain(*session_));
    // The view's colour: the same table, on the full-size frame in 16 bits, after
    // its conversion to RGB with the matrix and range mpv decodes the clip with.
    if (with_view_colour && !colour_file_.empty()) {
      const ClipInfo facts = info();
      const std::string look = tavlo_core::colour::lut_filters(colour_file_, facts.colour_matrix, facts.colour_levels);
      if (!look.empty()) source.filters += (source.filters.empty() ? "" : ",") + look;
    }
    return source;
  }

 private:
  // Facts of the file, or the PlayerError that says why it cannot be played.
  MediaFacts read_facts(const std::string& abs) {
    engine::ReadResult r = engine::read_media_facts(abs, ASSET_WAIT);
    if (r.status == ReadStatus::Ok && r.facts.stream_count == 0)
      r = engine::read_media_facts(abs, ASSET_WAIT, /*thorough=*/true);
    if (r.status != ReadStatus::Ok) {
      std::fprintf(stderr, "  [tavlo_player] opening '%s': %s\n", abs.c_str(), r.reason.c_str());
      throw PlayerError("libmpv could not open the file.");
    }
    if (r.facts.stream_count == 0)
      throw PlayerError(std::string("libmpv finds no tracks in this file.") +
                        (needs_pro_video(abs) ? std::string("  ") + PVF_TEXT : std::string()));
    if (!r.facts.has_video) throw PlayerError("The file has no video track.");
    return r.facts;
  }

  void start_session() {
    try {
      window_.ensure_window();
    } catch (const WindowUnavailable& e) {
      // Decoding goes on; the picture is kept for a window made later.
      std::fprintf(stderr, "  [tavlo_player] Bildfenster: %s\n", e.what());
    }
    if (session_) return;
    std::string error;
    session_ = MpvSession::start(window_, &error);
    if (!session_)
      throw PlayerError("The playback engine could not start: " + error +
                        ". Install libmpv (sudo apt install libmpv2) and try again.");
    apply_pitch();
    apply_volume(0.0);
  }

  // Loads `what` (a file, or the timeline of a recording's pieces) into mpv;
  // `shown_path` names it in messages.
  void load(const std::string& what, const std::vector<std::string>& sound_files, const std::vector<AudioTrack>& tracks,
            const std::string& shown_path, bool transport) {
    session_->set_string_list("audio-files", sound_files);
    session_->set_paused(true);
    session_->set_double("speed", 1.0);
    rate_ = 0.0;
    apply_pitch();
    apply_volume(0.0);
    // The track graph and the mix belong to this file only (per-file options).
    std::string options;
    if (const std::string graph = engine::merge_graph(tracks, timed_sound_); !graph.empty())
      options = "lavfi-complex=" + quoted(graph);
    if (const std::string af = engine::audio_chain(tracks, {}, timed_sound_); !af.empty())
      options += (options.empty() ? "" : ",") + std::string("af=") + quoted(af);
    else
      options += (options.empty() ? "" : ",") + std::string("af=") + quoted("");
    // Separate sound files (P2) may run on past the picture; mpv's time then
    // follows the sound and playback stopped short of the last frame's time.
    // The clip ends with its picture.
    if (!sound_files.empty() && info_.total_frames > 0)
      options += ",end=" + quoted(engine::frame_time_text(info_.total_frames, info_.frame_duration));
    // libavformat's seek in a transport stream may land on a picture after the
    // keyframe before the time sought; mpv then decodes from the keyframe after
    // it and shows a later frame. Seeking it a GOP earlier lands before.
    if (transport) options += ",hr-seek-demuxer-offset=" + quoted(TRANSPORT_SEEK_LEAD);
    std::string reason;
    const LoadResult r = session_->load(what, options, ASSET_WAIT, &reason);
    ends_seen_ = session_->eof_count();
    if (r == LoadResult::Loaded) return;
    std::fprintf(stderr, "  [tavlo_player] loading '%s': %s\n", shown_path.c_str(),
                 r == LoadResult::TimedOut ? "timed out" : reason.c_str());
    throw PlayerError("libmpv could not open the file.");
  }

  bool clocked() const { return by_clock_ && by_clock_->running(); }

  // mpv's time of `frame`'s picture (decimal seconds).
  std::string mpv_time(std::int64_t frame) const {
    const Rational fd = info_.frame_duration;
    if (time_lead_ <= 0.0 || fd.num <= 0 || fd.den <= 0) return engine::frame_time_text(frame, fd);
    // In whole nanoseconds, printed as integers (no locale's decimal comma).
    constexpr long long NS = 1000000000LL;
    const std::int64_t product = std::max<std::int64_t>(0, frame) * fd.num;
    long long whole = product / fd.den;
    long long frac = ((product % fd.den) * NS + fd.den / 2) / fd.den + std::llround(time_lead_ * NS);
    whole += frac / NS;
    frac %= NS;
    char text[64];
    std::snprintf(text, sizeof text, "%lld.%09lld", whole, frac);
    return text;
  }

  std::int64_t last_frame() const { return std::max<std::int64_t>(0, info_.total_frames - 1); }

  // The frame mpv shows at playback time `seconds`. Past the last frame (mpv
  // reports the end of the clip there, and a sound longer than the picture
  // runs the time on) the picture stays on the last frame.
  std::int64_t shown_frame(double seconds) const {
    return std::min(frame_at(seconds - time_lead_, info_.frame_duration), last_frame());
  }

  // The frame mpv shows, paused or playing, with no seek in flight: the frame
  // an exact seek landed on while mpv stays there, else the one at `seconds`.
  std::int64_t mpv_frame(double seconds) const {
    if (const auto landed = session_->landed_frame()) return *landed;
    return shown_frame(seconds);
  }

  // A run by the clock from the frame on screen, or the running clock at a new
  // speed in the same direction. mpv stays paused on its picture, held, until
  // the run hands back.
  void play_by_clock(double rate) {
    if (!by_clock_) return;
    const int dir = rate < 0 ? -1 : 1;
    const bool same_way = clocked() && !by_clock_->finished() && by_clock_->direction() == dir;
    rate_ = rate;
    if (same_way) {
      by_clock_->change_rate(rate);
      return;
    }
    const std::int64_t from = clocked() ? by_clock_->stop() : current_frame();
    session_->set_paused(true);
    session_->hold_picture(true);
    by_clock_->start(from, rate);
  }

  // Ends a run by the clock on an exact frame: mpv seeks to the picture on
  // screen, so that picture, current_frame and the timecode agree.
  void land() {
    const std::int64_t at = by_clock_->stop();
    const std::int64_t last = std::max<std::int64_t>(0, info_.total_frames - 1);
    const std::int64_t frame = std::clamp<std::int64_t>(at, 0, last);
    session_->hold_picture(false);
    session_->seek_exact(frame, mpv_time(frame));
    rate_ = 0.0;
  }

  // mpv names a frame current once it has handed it on for display, so a pause
  // can leave the picture one frame behind that, or let it move on after the
  // pause answered. One exact seek to the frame mpv names makes picture,
  // position and timecode agree, as after a run by the clock.
  // A pause that comes while the seek before a play is still in flight (Space
  // at the end, then Space again at once) seeks to that seek's frame once more:
  // mpv, already playing, may have shown the frame after it before it paused.
  void settle_after_pause() {
    const auto pending = session_->pending_target();
    const std::int64_t frame = pending ? *pending : shown_frame(session_->refresh_time_pos());
    session_->seek_exact(frame, mpv_time(frame));
  }

  void apply_pitch() {
    // Scrub audio on: the pitch follows the speed as on tape; off: pitch kept.
    if (session_) session_->set_flag("audio-pitch-correction", !scrub_audio_);
  }

  void apply_volume(double rate) {
    if (session_) session_->set_double("volume", 100.0 * engine::volume_for_rate(volume_, scrub_audio_, rate));
  }

  // A run by the clock that reached an end by itself has the engine still
  // holding its last picture: a resize would stretch that picture. It is given
  // back to mpv on the frame it stopped on, as a stop by key does.
  void take_back_finished_run() {
    if (clocked() && by_clock_->finished()) land();
  }

  void redraw() {
    if (!session_) return;
    take_back_finished_run();
    session_->request_redraw();
  }

  template <class F>
  bool guarded_window(F&& f) {
    try {
      return f();
    } catch (const WindowUnavailable& e) {
      std::fprintf(stderr, "  [tavlo_player] Bildfenster: %s\n", e.what());
      return false;
    }
  }

  PictureWindow window_;                            // main thread; present() from the render thread
  std::unique_ptr<MpvSession> session_;             // main thread; nothing until the first open
  std::string path_;                                // main thread
  std::vector<engine::PieceSpan> pieces_;           // main thread: the open clip's pieces (one for a lone clip)
  std::unique_ptr<engine::JoinedStream> joined_;    // main thread: the transport streams mpv reads as one, if so
  double time_lead_ = 0.0;                          // main thread: mpv's time of the first picture (seconds)
  ClipInfo info_;                                   // main thread
  mutable std::optional<double> mpv_aspect_;        // main thread: mpv's display aspect of the open clip, once known
  std::string current_af_;                          // main thread: the sound filters in force
  bool timed_sound_ = false;                        // main thread: the sound goes through TIMED_SOUND
  mutable double rate_ = 0.0;                       // main thread: rate last set (0 after an end)
  mutable std::uint64_t ends_seen_ = 0;             // main thread: ends of the clip already taken into rate_
  std::unique_ptr<engine::ClockShuttle> by_clock_;  // main thread; one per open clip
  int rate_step_ = 0;                               // main thread: index into SHUTTLE_RATES
  bool scrub_audio_ = false;                        // main thread
  // main thread: colour tables read lately, newest first, by file
  std::deque<std::pair<std::string, std::shared_ptr<const tavlo_core::colour::ColourTable>>> colour_tables_;
  static constexpr std::size_t KEPT_COLOUR_TABLES = 4;
  std::string colour_file_;  // main thread: the LUT the picture is shown through, "" when none
  double volume_ = 1.0;      // main thread
};

}  // namespace

std::unique_ptr<Player> make_player(const std::string& title) { return std::make_unique<EnginePlayer>(title); }

bool pro_video_formats_installed() { return av_find_input_format("mxf") != nullptr; }

bool needs_pro_video(const std::string& path) {
  std::string lower;
  for (char c : path) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.size() >= 4 && lower.ends_with(".mxf") && !pro_video_formats_installed();
}

std::vector<std::string> register_pro_video() {
  // libavformat registers its readers itself; what is recorded once per process
  // is which MXF readers this build has.
  static const std::vector<std::string> found = [] {
    std::vector<std::string> names;
    void* it = nullptr;
    while (const AVInputFormat* f = av_demuxer_iterate(&it))
      if (f->name && std::string_view(f->name).find("mxf") != std::string_view::npos) names.emplace_back(f->name);
    return names;
  }();
  return found;
}

}  // namespace tavlo_player
