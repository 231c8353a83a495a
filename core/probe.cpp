// Probing a media file (in process, or with ffprobe) into the probe result and
// the clip record, the refined AVC-Intra / XAVC-I label, the delivery-codec
// notes and the search for a playable sibling file.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/clip_facts.h"
#include "core/sony_sidecar.h"
#include "core/fs_util.h"
#include "core/media_read.h"
#include "core/tavlo_core.h"
#include "core/text_util.h"

namespace tavlo_core {

using nlohmann::json;
using detail::ffprobe_reason;
using detail::file_refusal;
using detail::unreadable_text;

namespace {

// A value of ffprobe's JSON as text: strings as they are, numbers written out,
// anything else empty.
std::string text_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  if (v.is_number_float()) return json(v).dump();
  return {};
}

const json& member(const json& obj, const char* key) {
  static const json null_value;
  if (!obj.is_object()) return null_value;
  const auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

bool has_key(const json& obj, const char* key) { return obj.is_object() && obj.contains(key); }

// A real number as text (blanks around it allowed), or nothing.
std::optional<double> parse_real(std::string_view s) {
  s = trim(s);
  if (s.empty()) return std::nullopt;
  const std::string text(s);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> real_of(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_real(v.get<std::string>());
  return std::nullopt;
}

// A whole number as text or JSON number (blanks and a sign allowed), or nothing.
std::optional<long long> whole_of(const json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(u);
  }
  if (!v.is_string()) return std::nullopt;
  std::string_view s = trim(v.get_ref<const std::string&>());
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, c - '0', &n)) return std::nullopt;
  }
  return negative ? -n : n;
}

int clamp_int(long long v) {
  return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::string seconds_text(std::chrono::milliseconds ms) {
  char buf[48];
  std::snprintf(buf, sizeof buf, ms.count() % 1000 == 0 ? "%.0f s" : "%.1f s",
                static_cast<double>(ms.count()) / 1000.0);
  return buf;
}

std::string first_line(std::string_view text) {
  text = trim(text);
  const auto nl = text.find('\n');
  return utf8_replace(trim(text.substr(0, nl)));
}

double real_rate(const json& video, const std::string& name) {
  std::string rate = text_of(member(video, "r_frame_rate"));
  if (rate.empty()) rate = "25/1";
  const auto slash = rate.find('/');
  const auto num = parse_real(rate.substr(0, slash));
  const auto den = slash == std::string::npos ? std::optional<double>(1.0) : parse_real(rate.substr(slash + 1));
  if (!num || !den || *den == 0.0) throw ProbeError("unusable frame rate " + py_repr(rate) + " in " + name);
  return *num / *den;
}

long long frame_count(const json& video, const json& format, double fps) {
  if (const auto n = whole_of(member(video, "nb_frames")); n && *n != 0) return *n;
  const auto dur = real_of(member(format, "duration"));
  if (!dur) return 0;
  const double frames = *dur * fps;
  if (!std::isfinite(frames) || std::fabs(frames) > 9.0e18) return 0;
  return static_cast<long long>(frames);  // cut toward zero
}

std::string find_timecode(const json& format, const json& streams) {
  std::string tc = text_of(member(member(format, "tags"), "timecode"));
  if (!tc.empty()) return tc;
  for (const auto& s : streams) {
    tc = text_of(member(member(s, "tags"), "timecode"));
    if (!tc.empty()) return tc;
  }
  return {};
}

long long start_frame_of(const std::string& tc, int base) {
  try {
    return tc_to_frames(tc, base);
  } catch (const TimecodeError& e) {
    throw ProbeError(e.what());
  }
}

// ffprobe's answer as a JSON document: empty output is an empty object; text
// that is not a JSON object fails with ffprobe's first error line.
json parse_answer(std::string_view output, const std::string& name, std::string_view ffprobe_errors) {
  const std::string text = utf8_replace(output);  // tags may carry bytes that are not UTF-8
  if (trim(text).empty()) return json::object();
  json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    std::string why = "ffprobe gave no readable answer for " + name;
    if (const auto line = first_line(ffprobe_errors); !line.empty()) why += ": " + line;
    throw ProbeError(why);
  }
  return root;
}

// The rules that turn an answer of ffprobe's shape (run as a child or read in
// process) into the probe result.
ProbeResult read_probe(const json& root, const std::string& path, std::string_view ffprobe_errors) {
  const std::string name = base_name(path);
  const json& format = member(root, "format");
  const json& streams_value = member(root, "streams");
  const json streams = streams_value.is_array() ? streams_value : json::array();

  const std::string tc = find_timecode(format, streams);

  const json* video = nullptr;
  for (const auto& s : streams)
    if (text_of(member(s, "codec_type")) == "video") {
      video = &s;
      break;
    }
  if (!video) {
    std::string why = "no video stream in " + name;
    // A file ffprobe cannot read at all has no streams; say why.
    if (const auto line = first_line(ffprobe_errors); streams.empty() && !line.empty()) why += " (" + line + ")";
    throw ProbeError(why);
  }

  ProbeResult r;
  r.real_fps = real_rate(*video, name);
  const auto [base, ntsc] = display_base(r.real_fps);
  r.base = base;
  r.ntsc = ntsc;
  r.total_frames = frame_count(*video, format, r.real_fps);
  r.drop = !tc.empty() && tc.find(';') != std::string::npos;

  for (const auto& s : streams) {
    if (text_of(member(s, "codec_type")) != "audio") continue;
    const auto channels = whole_of(member(s, "channels"));
    r.audio_channels.push_back(std::max(1, clamp_int(channels.value_or(1))));
    std::string layout = text_of(member(s, "channel_layout"));
    r.audio_layouts.push_back(layout.empty() ? "?" : layout);
  }
  r.audio_tracks = static_cast<int>(r.audio_channels.size());
  r.has_audio = r.audio_tracks > 0;

  r.field_order = text_of(member(*video, "field_order"));
  r.codec = has_key(*video, "codec_name") ? text_of(member(*video, "codec_name")) : "?";
  r.codec_profile = text_of(member(*video, "profile"));
  const double duration = real_of(member(format, "duration")).value_or(0.0);
  r.codec_detail = codec_label(*video, path, std::isfinite(duration) ? duration : 0.0, &format, false);
  const long long w = whole_of(member(*video, "width")).value_or(0);
  const long long h = whole_of(member(*video, "height")).value_or(0);
  r.width = w != 0 ? clamp_int(w) : 1920;
  r.height = h != 0 ? clamp_int(h) : 1080;
  r.tc_in_file = !tc.empty();
  r.start_frame = tc.empty() ? 0 : start_frame_of(tc, r.base);
  return r;
}

}  // namespace

ProbeResult probe_result_from_json(std::string_view json_text, const std::string& path) {
  return read_probe(parse_answer(json_text, base_name(path), {}), path, {});
}

namespace detail {

json ffprobe_answer(const std::string& path, std::chrono::milliseconds limit, std::string* errors) {
  // An absolute path keeps a name such as "-x.mov" or "http:x.mov" from being
  // read as an option or a protocol.
  const std::string target = path.empty() || path.front() == '/' ? path : absolute_path(path);
  const std::string exe = find_on_path("ffprobe");
  if (exe.empty()) throw ProbeError("ffprobe not found — sudo apt install ffmpeg");
  // A FIFO or a device would block ffprobe until its time limit; a missing or
  // unreadable file gets its own text.
  if (std::string why = file_refusal(target); !why.empty()) throw ProbeError(why);
  RunOptions options;
  options.limit = limit;
  const auto run_result =
      run({exe, "-v", "error", "-print_format", "json", "-show_format", "-show_streams", target}, options);
  if (!run_result.started) throw ProbeError("ffprobe does not start: " + run_result.error);
  if (run_result.timed_out)
    throw ProbeError("ffprobe did not answer within " + seconds_text(limit) + ": " + base_name(path));
  json root = parse_answer(run_result.out, base_name(path), run_result.err);
  const json& streams = member(root, "streams");
  if (!streams.is_array() || streams.empty()) {
    // ffprobe could not read the container: say why, as the in-process read does.
    bool moov_missing = false;
    const std::string reason = ffprobe_reason(run_result.err, target, moov_missing);
    if (!reason.empty() || moov_missing) throw ProbeError(unreadable_text(base_name(path), reason, moov_missing));
  }
  if (errors) *errors = run_result.err;
  return root;
}

ProbeResult probe_from_answer(const json& root, const std::string& path, std::string_view ffprobe_errors) {
  return read_probe(root, path, ffprobe_errors);
}

}  // namespace detail

ProbeResult probe_media(const std::string& path, std::chrono::milliseconds limit) {
  std::string errors;
  const json root = detail::ffprobe_answer(path, limit, &errors);
  return read_probe(root, path, errors);
}

ProbeResult probe_media_in_process(const std::string& path) {
  const detail::MediaRead r = detail::read_media(path);
  if (!r.doc) throw ProbeError(r.error);
  return read_probe(*r.doc, path, {});
}

std::pair<LogProject, ProbeResult> project_from_probe(const std::string& path, ProbeResult probe) {
  LogProject p;
  p.media_path = absolute_path(path);
  p.real_fps = probe.real_fps;
  p.base = probe.base;
  p.ntsc = probe.ntsc;
  p.drop = probe.drop;
  p.total_frames = probe.total_frames;
  p.start_frame = probe.start_frame;
  p.width = probe.width;
  p.height = probe.height;
  p.has_audio = probe.has_audio;
  p.audio_tracks = probe.audio_tracks;
  p.audio_channels = probe.audio_channels;
  p.audio_layouts = probe.audio_layouts;
  p.field_order = probe.field_order;
  p.codec = probe.codec;
  p.codec_profile = probe.codec_profile;
  p.codec_detail = probe.codec_detail;

  // Every file of a spanned P2 recording carries the first file's timecode; the
  // card's clip metadata has each file's own start and length.
  const auto [start, length] = p2_timings(p.media_path);
  if (start) {
    p.start_frame = start_frame_of(*start, p.base);
    probe.start_frame = p.start_frame;
    probe.tc_in_file = true;
  }
  if (length) {
    p.total_frames = *length;
    probe.total_frames = *length;
  }
  // A Sony clip without a timecode of its own (XAVC S files often have none)
  // starts where the card's sidecar says; one the rate cannot count is left out.
  if (!probe.tc_in_file) {
    const std::string ext = extension_of(base_name(p.media_path));
    if (ext == ".mp4" || ext == ".mxf")
      if (const auto sidecar = sony_sidecar(p.media_path); sidecar && sidecar->start_tc) {
        try {
          p.start_frame = tc_to_frames(*sidecar->start_tc, p.base);
          probe.start_frame = p.start_frame;
          probe.tc_in_file = true;
          probe.tc_from_card = true;
          p.drop = probe.drop = sidecar->start_tc->find(';') != std::string::npos && drop_frame_possible(p.base);
        } catch (const TimecodeError&) {
        }
      }
  }
  return {std::move(p), std::move(probe)};
}

namespace {

// ffprobe's ProRes profile names and what an editor calls them.
std::string prores_name(const std::string& profile) {
  static constexpr std::pair<std::string_view, std::string_view> NAMES[] = {
      {"proxy", "ProRes 422 Proxy"}, {"lt", "ProRes 422 LT"}, {"standard", "ProRes 422"},
      {"hq", "ProRes 422 HQ"},       {"4444", "ProRes 4444"}, {"xq", "ProRes 4444 XQ"},
  };
  for (const auto& [key, name] : NAMES)
    if (profile == key) return std::string(name);
  return "ProRes";
}

// DNxHD is named by its bit-rate class (the nearest of the classes Avid defines),
// DNxHR by its profile ("DNXHR HQX" → "DNxHR HQX").
std::string dnx_name(const std::string& profile, double mbit) {
  if (profile.rfind("DNXHR ", 0) == 0) return "DNxHR " + profile.substr(6);
  if (mbit <= 0) return "DNxHD";
  static constexpr int CLASSES[] = {36,  45,  60,  75,  80,  90,  100, 110, 115, 120,
                                    145, 175, 180, 185, 220, 240, 290, 365, 440};
  int best = CLASSES[0];
  for (int c : CLASSES)
    if (std::fabs(mbit - c) < std::fabs(mbit - best)) best = c;
  return "DNxHD " + std::to_string(best);
}

// The stream's bit rate in Mbit/s: its own, else the container's, else the file's
// size over `duration`; 0 when none is known.
double mbit_of(const json& stream, const json& format, const std::string& path, double duration) {
  for (const json* source : {&stream, &format}) {
    const auto v = real_of(member(*source, "bit_rate"));
    const double rate = v && std::isfinite(*v) ? *v / 1e6 : 0.0;
    if (rate != 0.0) return rate;
  }
  if (duration > 0) {
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) return static_cast<double>(st.st_size) * 8 / duration / 1e6;
  }
  return 0.0;
}

}  // namespace

std::string codec_label(const json& stream, const std::string& path, double duration, const json* fmt,
                        bool short_form) {
  (void)short_form;  // one name everywhere: the list shows what the panel and the clip information show
  if (!stream.is_object()) return {};
  static const json no_format = json::object();
  const json& format = fmt && fmt->is_object() ? *fmt : no_format;
  const std::string codec = lower(text_of(member(stream, "codec_name")));
  const std::string profile = text_of(member(stream, "profile"));
  if (codec == "prores") return prores_name(lower(profile));
  if (codec == "dnxhd") return dnx_name(upper(profile), mbit_of(stream, format, path, duration));
  if (codec == "mpeg2video") {
    // Sony's XDCAM HD422: MPEG-2 4:2:2 Profile at High Level, 50 Mbit/s.
    const auto height = whole_of(member(stream, "height"));
    const double mbit = mbit_of(stream, format, path, duration);
    if (profile == "4:2:2" && height && *height >= 720 && mbit > 40 && mbit < 60) return "XDCAM HD422 50";
    return {};
  }
  if (codec != "h264") return {};
  if (lower(profile).find("intra") == std::string::npos) return {};
  const json& tags = member(format, "tags");
  const std::string maker = lower(text_of(member(tags, "company_name")) + " " + text_of(member(tags, "product_name")));
  std::string family;
  if (upper(path).find("/XDROOT/") != std::string::npos || maker.find("sony") != std::string::npos)
    family = "XAVC-I";
  else
    family = "AVC-Intra";
  const double mbit = mbit_of(stream, format, path, duration);
  if (text_of(member(stream, "pix_fmt")).rfind("yuv420", 0) == 0) return family + " 50";
  if (mbit == 0.0) return family;
  return family + (mbit > 150 ? " 200" : " 100");
}

std::string codec_short_name(std::string_view codec) {
  static constexpr std::pair<std::string_view, std::string_view> TABLE[] = {
      {"h264", "H.264"},        {"hevc", "HEVC"},    {"h265", "HEVC"},     {"prores", "PRORES"},
      {"mpeg2video", "MPEG-2"}, {"mpeg4", "MPEG-4"}, {"dvvideo", "DV"},    {"vp9", "VP9"},
      {"vp8", "VP8"},           {"av1", "AV1"},      {"theora", "THEORA"}, {"mjpeg", "MJPEG"},
      {"vc1", "VC-1"},          {"dnxhd", "DNXHD"},  {"cfhd", "CINEFORM"}, {"rawvideo", "RAW"},
  };
  const std::string c = lower(trim(codec));
  if (c.empty()) return {};
  for (const auto& [key, name] : TABLE)
    if (c.starts_with(key)) return std::string(name);
  std::string_view word = c;
  if (const auto p = word.find_first_of(" \t\n\r\f\v"); p != std::string_view::npos) word = word.substr(0, p);
  return upper(word.substr(0, 10));
}

std::string codec_display(std::string_view codec, std::string_view detail) {
  if (const auto d = trim(detail); !d.empty()) return std::string(d);
  if (std::string s = codec_short_name(codec); !s.empty()) return s;
  return std::string(trim(codec));
}

std::string_view liefercodec_note(std::string_view codec_name) {
  const auto t = trim(codec_name);
  const auto end = t.find_first_of(" \t\r\n\v\f");
  const std::string key = lower(t.substr(0, end));
  for (const auto& [k, note] : LIEFERCODECS)
    if (k == key) return note;
  return {};
}

std::string playable_sibling(const std::string& path) {
  if (path.empty()) return {};
  const std::string folder = dir_name(path);
  const std::string stem = stem_of(base_name(path));
  const std::string self = absolute_path(path);
  for (const char* ext : {".mov", ".mp4", ".m4v", ".mxf"}) {
    const std::string candidate = folder.empty() ? stem + ext : join(folder, stem + ext);
    if (exists(candidate) && absolute_path(candidate) != self) return candidate;
  }
  return {};
}

}  // namespace tavlo_core
