// tavlo_core — the media core: folder scanning and volumes, P2 and Sony card
// structure, probing into the clip record, timecode and rate arithmetic, and
// field-order measurement. No user interface.
//
// Thread-safety: every function may run on any thread. Apart from the clip-facts
// cache and CodecReader (internally locked, below) nothing keeps state between
// calls. The probe and the two ffmpeg runs of the field measurement block the
// calling thread up to their time limits (120 s, 90 s, 30 s).
//
// Errors: functions touching the file system answer empty results for missing,
// unreadable or vanished files and folders and never throw for them.
// `frames_to_tc`, `tc_to_frames` and the `LogProject` timecode methods throw
// `TimecodeError`; `probe_media` and `project_from_media` throw `ProbeError`
// (also for a bad start timecode). Both derive from `CoreError`
// (std::runtime_error); their what() is the text meant for the user.
//
// Paths are byte strings as the file system has them (not necessarily UTF-8).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/module_descriptor.h"
#include "core/process.h"

namespace tavlo_core {

// Version text of the core, shown by the About window and the banner.
inline constexpr const char* APP_VERSION = "0.49.0 (2026-09-05a)";

// ---- errors ------------------------------------------------------------------

struct CoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Bad rate, negative frame or malformed timecode text.
struct TimecodeError : CoreError {
  using CoreError::CoreError;
};
// The probe of a file failed (no ffprobe, no picture stream, bad output, time-out).
struct ProbeError : CoreError {
  using CoreError::CoreError;
};

// ---- folder scanning and volumes ---------------------------------------------

// File extensions that count as media, lower case, in this order.
inline constexpr std::array<std::string_view, 11> MEDIA_EXT{".mov", ".mp4", ".m4v", ".mxf",  ".mts", ".m2ts",
                                                            ".avi", ".mkv", ".mpg", ".mpeg", ".mp2"};

// The user's removable-media folder: /media/$USER, else /run/media/$USER, else
// /media (decided once when the library loads).
extern const std::string VOLUMES_DIR;

// Lower-cased extension of a file name: from the last dot on, after any leading
// dots ("" when none). ".hidden" has none; "a.MOV" gives ".mov".
std::string extension_of(std::string_view name);
// True when the name begins with "." (hidden entries are skipped everywhere).
bool is_hidden(std::string_view name);
// True when the name is not hidden and its extension is in MEDIA_EXT.
bool is_media_name(std::string_view name);

// Cost limit of one card search: `rest` units and a deadline. Belongs to one search.
struct Budget {
  explicit Budget(int rest_units = 600, std::chrono::milliseconds allowance = std::chrono::milliseconds(1200));
  // Takes one unit and answers true, or sets `exhausted` and answers false when
  // no units are left or the deadline has passed.
  bool ok();

  int rest;
  std::chrono::steady_clock::time_point ende;
  bool exhausted = false;
};

// Media files of a folder in display order; the clips of a P2 or Sony card when
// the folder is a card root (or its XDROOT). Empty when none or unreadable.
std::vector<std::string> list_media(const std::string& folder);

// What a folder holds at a glance.
struct Content {
  int films = 0;      // media files (or card clips)
  int folders = 0;    // sub-folders, without CONTENTS and XDROOT
  std::string first;  // full path of the first film, "" if none
};
Content count_content(const std::string& folder);
// (films, first film) of count_content.
std::pair<int, std::string> count_media(const std::string& folder);

// Mounted volumes in display order: "/", the home folder, then the volumes under
// VOLUMES_DIR. The overload with a folder lists that one in place of VOLUMES_DIR.
std::vector<std::string> volumes();
std::vector<std::string> volumes(const std::string& volumes_dir);
// True for "/", for a folder directly inside VOLUMES_DIR (or the given folder),
// and for a mount point.
bool is_volume_root(const std::string& path);
bool is_volume_root(const std::string& path, const std::string& volumes_dir);

// CONTENTS/VIDEO folders of P2 cards at or below `folder` (`depth` levels).
std::vector<std::string> p2_video_dirs(const std::string& folder, int depth = 2, Budget* budget = nullptr);
// XDROOT/Clip folders of Sony cards at or below `folder`, without repeats.
std::vector<std::string> sony_clip_dirs(const std::string& folder, int depth = 3, Budget* budget = nullptr);
// The sub-folder of `path` named `name` ignoring case, or nothing.
std::optional<std::string> _child_folders(const std::string& path, const std::string& name);

struct LogProject;

struct FolderStats {
  long long files = 0;         // number of paths given
  long long bytes = 0;         // sum of the sizes that could be read
  std::string size;            // human_size(bytes)
  long long clips = 0;         // logged ranges over all given files
  long long logged_files = 0;  // files whose record has at least one range
};
FolderStats folder_stats(const std::vector<std::string>& paths,
                         const std::map<std::string, LogProject>* projects = nullptr);

// "0 B", "1023 B", "2 KB", "1.4 GB" ... (nothing counts as 0).
std::string human_size(std::optional<double> bytes_);
// The last `parts` components, with "…/" in front when some were left out.
std::string short_path(const std::string& path, int parts = 2);

// ---- P2 and Sony card structure ----------------------------------------------

// An MXF file directly inside CONTENTS/VIDEO (any case).
bool is_p2_video(const std::string& path);
// Any file directly inside CONTENTS/VIDEO (any case).
bool is_p2_path(const std::string& path);
// The clip's audio files (CONTENTS/AUDIO) in channel order; empty if none.
std::vector<std::string> p2_audio_files(const std::string& video_path);
// The clip's metadata file (CONTENTS/CLIP/<stem>.XML), or nothing.
std::optional<std::string> p2_clip_xml(const std::string& video_path);
// The camera's clip name from the metadata, or "".
std::string p2_clip_name(const std::string& video_path);
// (start timecode text, length in frames) from the clip metadata; each may be nothing.
std::pair<std::optional<std::string>, std::optional<long long>> p2_timings(const std::string& path);
// The folder `name` beside the clip's VIDEO folder (inside CONTENTS), or nothing.
std::optional<std::string> _p2_sibling_folders(const std::string& video_path, const std::string& name);

// The metadata readers on text already read (used by the two above; any bytes).
std::string p2_clip_name_from_xml(std::string_view xml);
std::pair<std::optional<std::string>, std::optional<long long>> p2_timings_from_xml(std::string_view xml);
// (gamma, gamut) the camera recorded in ("V-Log", "V-Gamut"), each "" when not named.
std::pair<std::string, std::string> p2_gamma_from_xml(std::string_view xml);

// ---- the clip record and the probe -------------------------------------------

inline constexpr int DEFAULT_HANDLES = 12;

// One logged range (both ends inclusive). Only the logging application fills these.
struct LogEntry {
  long long in_frame = 0;
  long long out_frame = 0;
  std::string name;
  std::string note;
  bool good = true;
  long long serial = 0;
  std::string bin;
};

// Logging settings carried in the record. The player leaves them at their defaults.
struct Settings {
  int handles = DEFAULT_HANDLES;
  bool export_bin = true;
  bool export_sequence = false;
  bool export_edl = false;
  bool export_ale = false;
  bool export_otio = false;
  bool export_drb = false;
  bool export_aaf = false;
  std::string bin_name = "Tavlo";
  long long serial_start = 1;
  bool make_folder = true;
  std::vector<bool> audio_on;
  std::string audio_mode = "active";  // "active", "first4" or "all"
};

// The clip record.
struct LogProject {
  std::string media_path;
  double real_fps = 25.0;
  int base = 25;
  bool ntsc = false;
  bool drop = false;
  long long total_frames = 0;
  long long start_frame = 0;
  int width = 1920;
  int height = 1080;
  bool has_audio = true;
  std::vector<int> audio_channels;
  std::string field_order;
  std::vector<std::string> audio_layouts;
  int audio_tracks = 0;
  std::string codec;
  std::string codec_profile;
  std::string codec_detail;
  std::vector<LogEntry> entries;
  Settings settings;

  // Source timecode of `frame` (counted from the file's start). Throws TimecodeError.
  std::string tc(long long frame) const;
  // Source timecode of the first frame. Throws TimecodeError.
  std::string start_tc() const;
  // Frame from the file's start for a source timecode (may be negative). Throws TimecodeError.
  long long frame_from_tc(const std::string& tc) const;
  // Length in seconds at the real rate (a rate below 1 counts as 1). Never throws.
  double duration() const;
};

// What the probe found out about one file.
struct ProbeResult {
  int audio_tracks = 0;
  std::vector<int> audio_channels;
  std::vector<std::string> audio_layouts;
  std::string field_order;
  double real_fps = 25.0;
  int base = 25;
  bool ntsc = false;
  bool drop = false;
  long long total_frames = 0;
  std::string codec;
  std::string codec_profile;
  std::string codec_detail;
  int width = 1920;
  int height = 1080;
  long long start_frame = 0;
  bool tc_in_file = false;    // the start timecode is the clip's own (from the file or the card)
  bool tc_from_card = false;  // … and came from the card's Sony sidecar, the file having none
  bool has_audio = false;
};

// Files that cannot be probed fail with a text that says why, the same whichever
// way the facts are read ("%s" is the file name without its folder):
//   "not found: %s", "no permission to read %s",
//   "not a regular file (FIFO|folder|device|socket): %s" (never opened
//   blocking), "empty file (0 bytes): %s",
//   "incomplete file (moov atom missing): %s", "damaged or not a media
//   format: %s", "unreadable (<reason>): %s";
// "no video stream in %s" only for a file that was read and has no picture stream.

// Runs ffprobe (found on PATH) on the file, at most `limit`. Throws ProbeError.
ProbeResult probe_media(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(120));
// The same facts read in process with libavformat (no child process, no cache),
// under the same rules as ffprobe's answer. Throws ProbeError.
ProbeResult probe_media_in_process(const std::string& path);
// Reads ffprobe's JSON answer for `path` (the probe without the run). Throws ProbeError.
ProbeResult probe_result_from_json(std::string_view json_text, const std::string& path);
// The clip record made from a probe result of `path`; P2 clip metadata wins for
// start and length. Throws ProbeError (a bad start timecode in the metadata).
std::pair<LogProject, ProbeResult> project_from_probe(const std::string& path, ProbeResult probe);
// The clip record and the probe result; the same as clip_facts.
std::pair<LogProject, ProbeResult> project_from_media(const std::string& path);

// ---- the clip-facts cache ---------------------------------------------------------
//
// One process-wide cache of what was read about each clip, keyed by its identity
// (absolute path, modification time, size) and shared by the load path and the
// list: a clip whose codec the list has read is not read again when it is
// loaded. Bounded (least recently used facts are dropped). Reads happen in
// process (libavformat); no child process, except the ffprobe fallback of
// clip_facts. All of these may be called from any thread at once; they block the
// calling thread while a clip is read (milliseconds for a local file; at most
// 120 s).

// The clip record and probe result of `path`: the cached facts, else read in
// process; when libavformat cannot read the container, ffprobe is asked (its
// answer is cached, its failure is not). P2 metadata is read on every call.
// Throws ProbeError with the texts above.
std::pair<LogProject, ProbeResult> clip_facts(const std::string& path);

// What the list shows of a clip's codec: the codec name of the first picture
// stream (as ffprobe's "codec_name") and the short AVC-Intra / XAVC-I label
// (codec_label with `short_form`). Both empty when the file has no picture stream or
// cannot be read.
struct CodecFacts {
  std::string codec;
  std::string mark;
  bool operator==(const CodecFacts&) const = default;
};
// The codec facts of `path` from the cache, else read in process (never ffprobe).
// Never throws (except std::bad_alloc).
CodecFacts clip_codec(const std::string& path);
// The codec names of the audio streams of `path` in order, "" for a stream that
// has none ("unknown"); empty when the file cannot be read. Never throws.
std::vector<std::string> audio_codec_names(const std::string& path);
// Number of in-process reads made so far (cache misses), for tests and benches.
std::size_t clip_fact_reads();
// Empties the cache (benches and tests).
void forget_clip_facts();

// The codec label of one clip, as CodecReader hands it over.
struct CodecAnswer {
  std::string path;  // absolute
  CodecFacts facts;
};

// Reads the codec facts of a folder's clips on a small pool of worker threads
// (through the clip-facts cache; never a child process). The list asks for its
// rows with `request`, visible rows first, and polls `collect` on the main thread.
//
// Thread-safety: the methods may be called from any thread; answers are handed
// over through an internal locked queue. The destructor ends the reads under way
// (at libavformat's next look at its interrupt callback) and joins the workers.
class CodecReader {
 public:
  explicit CodecReader(int threads = 2);
  ~CodecReader();
  CodecReader(const CodecReader&) = delete;
  CodecReader& operator=(const CodecReader&) = delete;

  // Asks for the codec of `path` once per generation. Visible rows are read
  // before all others (in the order asked); asking again with `visible` for a
  // waiting path moves it ahead. A path answered or being read is not read again
  // until cancel_all.
  void request(const std::string& path, bool visible);
  // The answers that arrived since the last call, in the order they were read;
  // only answers to requests of the current generation.
  std::vector<CodecAnswer> collect();
  // Leaving a folder: drops every waiting request and waiting answer, ends reads
  // under way, and starts a new generation.
  void cancel_all();
  // A row scrolled far away: its request, if it still waits, is dropped, and the
  // path may be asked for again later. A read under way is not stopped.
  void withdraw(const std::string& path);
  // `ready` is called on a worker (under the reader's lock; it must not call back
  // into the reader) each time an answer waits for `collect`. Empty: nothing is
  // called. Once this returns, the callback it replaced is never called again.
  void on_ready(std::function<void()> ready);
  // Requests waiting or being read.
  std::size_t pending() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The name a professional knows a codec by, where the codec name alone does not
// say it: "ProRes 422 HQ" / "LT" / "Proxy", "ProRes 4444", "DNxHD 145" (its bit-
// rate class), "DNxHR HQX", "XDCAM HD422 50" (MPEG-2 4:2:2 at 50 Mbit/s),
// "AVC-Intra 100", "XAVC-I"; "" when there is nothing to refine. The same name
// with or without `short_form`, so every window names a clip alike. `stream` is one
// entry of ffprobe's "streams", `fmt` its "format" (may be null). Never throws.
std::string codec_label(const nlohmann::json& stream, const std::string& path = {}, double duration = 0.0,
                        const nlohmann::json* fmt = nullptr, bool short_form = false);

// The short name of a codec as ffprobe spells it ("h264 (High)" → "H.264",
// "mpeg2video" → "MPEG-2"); a codec outside the table gets its first word upper-
// cased, cut to 10 characters; "" for an empty text. Never throws.
std::string codec_short_name(std::string_view codec);

// What every window calls a clip's codec: the refined label `detail` (codec_label:
// "ProRes 422 HQ", "DNxHD 145", "XDCAM HD422 50", "AVC-Intra 100" …) when there is
// one, else codec_short_name, else the codec name as given. Never throws.
std::string codec_display(std::string_view codec, std::string_view detail);

// Delivery-codec notes, keyed by the lower-cased first word of a codec name.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> LIEFERCODECS{{
    {"vp9", "VP9 — YouTube's codec. Premiere needs a plugin to read it."},
    {"vp09", "VP9 — YouTube's codec. Premiere needs a plugin to read it."},
    {"vp8", "VP8 — older web codec, rarely supported by editing software."},
    {"vp08", "VP8 — older web codec, rarely supported by editing software."},
    {"av1", "AV1 — new web codec, editing software is still catching up."},
    {"av01", "AV1 — new web codec, editing software is still catching up."},
    {"opus", "Opus audio — many editing systems cannot read it."},
    {"vorbis", "Vorbis audio — many editing systems cannot read it."},
}};
// The note of LIEFERCODECS for a codec name (its lower-cased first word), "" if none.
std::string_view liefercodec_note(std::string_view codec_name);

// A file with the same stem beside `path` (.mov, .mp4, .m4v, .mxf), or "".
std::string playable_sibling(const std::string& path);

// ---- timecode and rate arithmetic --------------------------------------------

// True exactly for 30 and 60.
bool drop_frame_possible(long long base);
// (whole display rate, NTSC flag); (0, false) for nothing, 0 or a negative rate.
std::pair<int, bool> display_base(std::optional<double> real_fps);
// "HH:MM:SS:FF" (";" before the frames for drop-frame at 30/60). Throws TimecodeError.
std::string frames_to_tc(long long frame, long long base, bool drop = false);
// Frame number of a timecode text ("" gives 0; ";" or "." means drop-frame).
// Throws TimecodeError.
long long tc_to_frames(const std::string& tc, long long base);
// "25 fps", "29.97 fps"; "?" for NaN.
std::string fmt_fps(std::optional<double> fps);
// "12.3 s", "2:05", "1:02:03".
std::string fmt_dur(std::optional<double> seconds);

// ---- field order ---------------------------------------------------------------

// Result of measuring a clip's field order with ffmpeg's idet filter.
struct FieldMeasurement {
  std::string verdict;    // "interlaced", "progressive" or "unclear"
  std::string situation;  // "tt"/"bb" when interlaced, "progressive", "" when inconclusive
  int pictures = 0;       // tff + bff + progressive + unclear
  int tff = 0;
  int bff = 0;
  int progressive = 0;
  int unclear = 0;
};

// Measures `frames` frames from `from_second` on with ffmpeg (`exe`, "" = look up on
// PATH), limited to `timeout` seconds. Nothing when nothing can be said. Blocks:
// call from a worker thread.
std::optional<FieldMeasurement> measure_fields(const std::string& path, const std::string& exe = {}, int frames = 200,
                                               double from_second = 1.0, double timeout = 90.0);
// The argument vector measure_fields runs.
std::vector<std::string> measure_fields_argv(const std::string& path, const std::string& exe, int frames,
                                             double from_second);
// The verdict from ffmpeg's standard error text (the idet summary lines).
std::optional<FieldMeasurement> fields_from_idet(std::string_view stderr_text);

// "progressive", "interlaced, upper field first", "interlaced, lower field first", "unknown".
std::string fmt_fields(std::string_view situation);
// True for tt, tb, bb, bt (any case).
bool is_interlaced(std::string_view situation);
// One line: what the file claims and what was measured.
std::string fmt_fields_measured(std::string_view situation, const std::optional<FieldMeasurement>& mess);
// "top"/"bottom" for "F1"/"F2" under the order `situation`, "" when either is unrecognised.
std::string field_page(std::string_view welches, std::string_view situation);
// 0 for top first, 1 for bottom first, nothing otherwise.
std::optional<int> yadif_parity(std::string_view situation);
// PNG bytes of one field ("top"/"bottom") at `second` as a full-height still, or
// nothing. `look`: filters that colour the still as the picture is shown (see
// colour.h's lut_filters), "" for none. Blocks up to `timeout` seconds: call from
// a worker thread.
std::optional<std::string> field_still(const std::string& path, std::optional<double> second, const std::string& page,
                                       const std::string& exe = {}, double timeout = 30.0,
                                       const std::string& look = {});
// The argument vector field_still runs.
std::vector<std::string> field_still_argv(const std::string& path, std::optional<double> second,
                                          const std::string& page, const std::string& exe,
                                          const std::string& look = {});

// ---- the module's API table ----------------------------------------------------
//
// Every provided name, once (see common/module_descriptor.h). Functions and constants
// are entries of the table; a record or class is listed by name and its size is in
// the table as a layout check across the seam; a method is listed as "Type.method" and
// its member pointer is in the table. Overloaded functions name the overload the
// table holds. The table `Api` and the descriptor's names list both come from it.
#define TAVLO_CORE_LIST(ENTRY, FIELD, CLASS, METHOD)                                                                   \
  ENTRY(APP_VERSION, &tavlo_core::APP_VERSION)                                                                         \
  ENTRY(MEDIA_EXT, &tavlo_core::MEDIA_EXT)                                                                             \
  ENTRY(VOLUMES_DIR, &tavlo_core::VOLUMES_DIR)                                                                         \
  ENTRY(LIEFERCODECS, &tavlo_core::LIEFERCODECS)                                                                       \
  ENTRY(DEFAULT_HANDLES, &tavlo_core::DEFAULT_HANDLES)                                                                 \
  ENTRY(extension_of, &tavlo_core::extension_of)                                                                       \
  ENTRY(is_hidden, &tavlo_core::is_hidden)                                                                             \
  ENTRY(is_media_name, &tavlo_core::is_media_name)                                                                     \
  ENTRY(list_media, &tavlo_core::list_media)                                                                           \
  ENTRY(p2_video_dirs, &tavlo_core::p2_video_dirs)                                                                     \
  ENTRY(sony_clip_dirs, &tavlo_core::sony_clip_dirs)                                                                   \
  ENTRY(count_content, &tavlo_core::count_content)                                                                     \
  ENTRY(count_media, &tavlo_core::count_media)                                                                         \
  ENTRY(folder_stats, &tavlo_core::folder_stats)                                                                       \
  ENTRY(human_size, &tavlo_core::human_size)                                                                           \
  ENTRY(short_path, &tavlo_core::short_path)                                                                           \
  ENTRY(_child_folders, &tavlo_core::_child_folders)                                                                       \
  ENTRY(is_p2_video, &tavlo_core::is_p2_video)                                                                         \
  ENTRY(is_p2_path, &tavlo_core::is_p2_path)                                                                           \
  ENTRY(p2_audio_files, &tavlo_core::p2_audio_files)                                                                   \
  ENTRY(p2_clip_xml, &tavlo_core::p2_clip_xml)                                                                         \
  ENTRY(p2_clip_name, &tavlo_core::p2_clip_name)                                                                       \
  ENTRY(p2_timings, &tavlo_core::p2_timings)                                                                           \
  ENTRY(_p2_sibling_folders, &tavlo_core::_p2_sibling_folders)                                                             \
  ENTRY(p2_clip_name_from_xml, &tavlo_core::p2_clip_name_from_xml)                                                     \
  ENTRY(p2_timings_from_xml, &tavlo_core::p2_timings_from_xml)                                                         \
  ENTRY(p2_gamma_from_xml, &tavlo_core::p2_gamma_from_xml)                                                             \
  ENTRY(probe_media, &tavlo_core::probe_media)                                                                         \
  ENTRY(probe_result_from_json, &tavlo_core::probe_result_from_json)                                                   \
  ENTRY(project_from_media, &tavlo_core::project_from_media)                                                           \
  ENTRY(probe_media_in_process, &tavlo_core::probe_media_in_process)                                                   \
  ENTRY(project_from_probe, &tavlo_core::project_from_probe)                                                           \
  ENTRY(clip_facts, &tavlo_core::clip_facts)                                                                           \
  ENTRY(clip_codec, &tavlo_core::clip_codec)                                                                           \
  ENTRY(audio_codec_names, &tavlo_core::audio_codec_names)                                                             \
  ENTRY(clip_fact_reads, &tavlo_core::clip_fact_reads)                                                                 \
  ENTRY(forget_clip_facts, &tavlo_core::forget_clip_facts)                                                             \
  ENTRY(codec_label, &tavlo_core::codec_label)                                                                         \
  ENTRY(liefercodec_note, &tavlo_core::liefercodec_note)                                                               \
  ENTRY(playable_sibling, &tavlo_core::playable_sibling)                                                               \
  ENTRY(drop_frame_possible, &tavlo_core::drop_frame_possible)                                                         \
  ENTRY(display_base, &tavlo_core::display_base)                                                                       \
  ENTRY(frames_to_tc, &tavlo_core::frames_to_tc)                                                                       \
  ENTRY(tc_to_frames, &tavlo_core::tc_to_frames)                                                                       \
  ENTRY(fmt_fps, &tavlo_core::fmt_fps)                                                                                 \
  ENTRY(fmt_dur, &tavlo_core::fmt_dur)                                                                                 \
  ENTRY(measure_fields, &tavlo_core::measure_fields)                                                                   \
  ENTRY(measure_fields_argv, &tavlo_core::measure_fields_argv)                                                         \
  ENTRY(fields_from_idet, &tavlo_core::fields_from_idet)                                                               \
  ENTRY(fmt_fields, &tavlo_core::fmt_fields)                                                                           \
  ENTRY(is_interlaced, &tavlo_core::is_interlaced)                                                                     \
  ENTRY(fmt_fields_measured, &tavlo_core::fmt_fields_measured)                                                         \
  ENTRY(field_page, &tavlo_core::field_page)                                                                           \
  ENTRY(yadif_parity, &tavlo_core::yadif_parity)                                                                       \
  ENTRY(field_still, &tavlo_core::field_still)                                                                         \
  ENTRY(field_still_argv, &tavlo_core::field_still_argv)                                                               \
  ENTRY(find_on_path, &tavlo_core::find_on_path)                                                                       \
  ENTRY(terminate_all_children, &tavlo_core::terminate_all_children)                                                   \
  ENTRY(running_children, &tavlo_core::running_children)                                                               \
  CLASS(Budget)                                                                                                        \
  FIELD(sizeof_Budget, sizeof(tavlo_core::Budget)) CLASS(LogEntry) FIELD(                                              \
      sizeof_LogEntry, sizeof(tavlo_core::LogEntry)) CLASS(Settings) FIELD(sizeof_Settings,                            \
                                                                           sizeof(tavlo_core::Settings))               \
      CLASS(LogProject) FIELD(sizeof_LogProject, sizeof(tavlo_core::LogProject)) CLASS(ProbeResult) FIELD(             \
          sizeof_ProbeResult, sizeof(tavlo_core::ProbeResult)) CLASS(FieldMeasurement)                                 \
          FIELD(sizeof_FieldMeasurement, sizeof(tavlo_core::FieldMeasurement)) CLASS(CodecFacts) FIELD(                \
              sizeof_CodecFacts, sizeof(tavlo_core::CodecFacts)) CLASS(CodecAnswer)                                    \
              FIELD(sizeof_CodecAnswer, sizeof(tavlo_core::CodecAnswer)) CLASS(CodecReader) FIELD(                     \
                  sizeof_CodecReader, sizeof(tavlo_core::CodecReader)) METHOD(CodecReader, request)                    \
                  FIELD(CodecReader_request, &tavlo_core::CodecReader::request) METHOD(CodecReader, collect) FIELD(    \
                      CodecReader_collect, &tavlo_core::CodecReader::collect) METHOD(CodecReader, cancel_all)          \
                      FIELD(CodecReader_cancel_all, &tavlo_core::CodecReader::cancel_all) METHOD(CodecReader, pending) \
                          FIELD(CodecReader_pending, &tavlo_core::CodecReader::pending) METHOD(Budget, ok)             \
                              FIELD(Budget_ok, &tavlo_core::Budget::ok) METHOD(LogProject, tc)                         \
                                  FIELD(LogProject_tc, &tavlo_core::LogProject::tc) METHOD(LogProject, start_tc)       \
                                      FIELD(LogProject_start_tc, &tavlo_core::LogProject::start_tc)                    \
                                          METHOD(LogProject, frame_from_tc)                                            \
                                              FIELD(LogProject_frame_from_tc, &tavlo_core::LogProject::frame_from_tc)  \
                                                  METHOD(LogProject, duration)                                         \
                                                      FIELD(LogProject_duration, &tavlo_core::LogProject::duration)    \
                                                          ENTRY(volumes, static_cast<std::vector<std::string> (*)()>(  \
                                                                             &tavlo_core::volumes))                    \
                                                              ENTRY(is_volume_root,                                    \
                                                                    static_cast<bool (*)(const std::string&)>(         \
                                                                        &tavlo_core::is_volume_root))

struct Api {
  TAVLO_MODULE_API_FIELDS(TAVLO_CORE_LIST)
};

// The module's one table (also reachable through the descriptor's `api`).
const Api& api();

}  // namespace tavlo_core

// The descriptor the launcher resolves with dlsym.
extern "C" const tavlo::ModuleDescriptor* vistrel_module_tavlo_core();
