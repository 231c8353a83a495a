// The in-process read of a media file's facts, shaped as ffprobe prints them
// ("-show_format -show_streams", JSON writer, default options), and the texts
// for files that cannot be read.
#include "core/media_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
}

#include "common/av_handles.h"
#include "core/fs_util.h"
#include "core/text_util.h"

namespace tavlo_core::detail {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// libav's own words for an error code. unreadable_text also compares against them, so they must
// stay unaltered.
std::string av_reason(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// ENOTDIR means that a part of the path before the last is not a folder, so for the user the file
// is just as absent.
std::string errno_text(const std::string& name, int err) {
  if (err == ENOENT || err == ENOTDIR) return "not found: " + name;
  if (err == EACCES || err == EPERM) return "no permission to read " + name;
  return "unreadable (" + std::string(std::strerror(err)) + "): " + name;
}

// "" for a regular file, else the kind named in the refusal.
const char* kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "folder";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "device";
  if (S_ISSOCK(mode)) return "socket";
  return "special file";
}

// Text as ffprobe's JSON carries it: its output is read as UTF-8 with invalid
// sequences replaced, so the same is done here.
json text(const char* s) { return json(utf8_replace(s ? s : "")); }

// An empty key with AV_DICT_IGNORE_SUFFIX matches each entry, and passing the previous entry back
// moves on to the next. Should a key occur twice, the later value replaces the earlier one.
json tags_of(const AVDictionary* dict) {
  json tags = json::object();
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) tags[utf8_replace(e->key)] = text(e->value);
  return tags;
}

// ffprobe's value_string for seconds: "%f".
std::string seconds_text(double d) {
  // Six decimals are part of the format: 0.04 becomes "0.040000".
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", d);
  return buf;
}

// These short codes are the ones order_of in fields.cpp understands. Null for an unknown order
// makes stream_json leave the key out.
const char* field_order_text(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_PROGRESSIVE:
      return "progressive";
    case AV_FIELD_TT:
      return "tt";
    case AV_FIELD_BB:
      return "bb";
    case AV_FIELD_TB:
      return "tb";
    case AV_FIELD_BT:
      return "bt";
    default:
      return nullptr;
  }
}

// One entry of "streams", with the keys ffprobe prints that the rules read.
// ffprobe leaves a key out where it would print "unknown" or "N/A".
json stream_json(const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  json s = json::object();
  s["index"] = st->index;
  if (const AVCodecDescriptor* cd = avcodec_descriptor_get(par->codec_id)) s["codec_name"] = text(cd->name);
  // A profile without a name is given as its number, and an unknown one is left out.
  if (const char* profile = avcodec_profile_name(par->codec_id, par->profile))
    s["profile"] = text(profile);
  else if (par->profile != FF_PROFILE_UNKNOWN)
    s["profile"] = std::to_string(par->profile);
  if (const char* type = av_get_media_type_string(par->codec_type)) s["codec_type"] = type;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    s["width"] = par->width;
    s["height"] = par->height;
    if (const char* pix = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format))) s["pix_fmt"] = pix;
    if (const char* fo = field_order_text(par->field_order)) s["field_order"] = fo;
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    s["channels"] = par->ch_layout.nb_channels;
    // The number of channels is known even where their arrangement is not; then only "channels" is
    // written.
    if (par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
      char layout[128] = {};
      av_channel_layout_describe(&par->ch_layout, layout, sizeof layout);
      s["channel_layout"] = text(layout);
    }
  }
  // Kept as a fraction, such as "30000/1001", because a decimal would lose the exact rate.
  s["r_frame_rate"] = std::to_string(st->r_frame_rate.num) + "/" + std::to_string(st->r_frame_rate.den);
  // AV_NOPTS_VALUE is an ordinary integer, so it must be tested before the multiplication or it
  // would turn into a huge negative time. A start of 90000 in units of 1/90000 gives "1.000000".
  if (st->start_time != AV_NOPTS_VALUE) s["start_time"] = seconds_text(st->start_time * av_q2d(st->time_base));
  if (st->duration != AV_NOPTS_VALUE) s["duration"] = seconds_text(st->duration * av_q2d(st->time_base));
  if (par->bit_rate > 0) s["bit_rate"] = std::to_string(par->bit_rate);
  if (st->nb_frames) s["nb_frames"] = std::to_string(st->nb_frames);
  if (st->metadata) s["tags"] = tags_of(st->metadata);
  return s;
}

json format_json(const AVFormatContext* fc) {
  json f = json::object();
  f["nb_streams"] = fc->nb_streams;
  if (fc->iformat) f["format_name"] = fc->iformat->name;
  // The container's duration counts in AV_TIME_BASE units, microseconds, and not in a stream's
  // time base: 2500000 gives "2.500000".
  if (fc->duration != AV_NOPTS_VALUE) f["duration"] = seconds_text(fc->duration * av_q2d(AV_TIME_BASE_Q));
  if (fc->bit_rate > 0) f["bit_rate"] = std::to_string(fc->bit_rate);
  if (fc->metadata) f["tags"] = tags_of(fc->metadata);
  return f;
}

// Holds a pointer to the caller's function, not a copy, so it is valid only while read_media runs.
struct Interrupt {
  const std::function<bool()>* cancelled;
  Clock::time_point deadline;
};

// libavformat calls this while it waits or reads, and a non-zero answer makes the running call
// fail. The deadline is tested first, and an empty function counts as not cancelled.
int interrupted(void* opaque) {
  const auto* in = static_cast<const Interrupt*>(opaque);
  if (Clock::now() > in->deadline) return 1;
  return *in->cancelled && (*in->cancelled)() ? 1 : 0;
}

// Whether libavformat takes the file for a QuickTime/MP4 one (asked only after
// its header could not be read, to name a missing moov atom).
bool looks_like_quicktime(const std::string& path) {
  AVIOContext* pb = nullptr;
  if (avio_open(&pb, path.c_str(), AVIO_FLAG_READ) < 0) return false;
  const AVInputFormat* fmt = nullptr;
  av_probe_input_buffer2(pb, &fmt, path.c_str(), nullptr, 0, 0);
  avio_closep(&pb);
  // The demuxer's name is a list of several formats, hence the search instead of a comparison.
  // `fmt` points to libavformat's static description and outlives the closed file.
  return fmt && std::strstr(fmt->name, "mov") != nullptr;
}

}  // namespace

// Gives "" for a file worth opening, else the text to show. The type is looked at before the open,
// so that devices and FIFOs are not opened in the normal case. The open then shows whether reading
// is permitted, and the second look judges the very file that was opened.
std::string file_refusal(const std::string& path) {
  const std::string name = base_name(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno_text(name, errno);
  if (const char* kind = kind_of(st.st_mode); *kind) return "not a regular file (" + std::string(kind) + "): " + name;
  // O_NONBLOCK: should the path have been replaced by a FIFO since the look
  // above, the open still answers at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno_text(name, errno);
  const int rc = ::fstat(fd, &st);
  // Saved before the close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return errno_text(name, err);
  if (const char* kind = kind_of(st.st_mode); *kind) return "not a regular file (" + std::string(kind) + "): " + name;
  if (st.st_size == 0) return "empty file (0 bytes): " + name;
  return {};
}

// A missing moov atom takes precedence, since its error code is the same as for damaged data. The
// reason is compared as text because ffprobe_reason has only text to offer and no code.
std::string unreadable_text(const std::string& name, std::string_view reason, bool moov_missing) {
  if (moov_missing) return "incomplete file (moov atom missing): " + name;
  if (reason == av_reason(AVERROR_INVALIDDATA)) return "damaged or not a media format: " + name;
  return "unreadable (" + utf8_replace(reason) + "): " + name;
}

// Picks the reason from lines of the form "<target>: <reason>". `target` must be spelled exactly
// as it was given to ffprobe; otherwise no line matches and the result is "". Where several lines
// match, the last one wins. The moov message is searched in the whole text, as it carries another
// prefix.
std::string ffprobe_reason(std::string_view stderr_text, const std::string& target, bool& moov_missing) {
  moov_missing = stderr_text.find("moov atom not found") != std::string_view::npos;
  const std::string prefix = target + ": ";
  std::string reason;
  std::size_t pos = 0;
  while (pos < stderr_text.size()) {
    const auto nl = stderr_text.find('\n', pos);
    // Without a further line break the length is npos, and substr takes the rest.
    const std::string_view line = stderr_text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    if (line.substr(0, prefix.size()) == prefix) reason = std::string(trim(line.substr(prefix.size())));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return reason;
}

MediaRead read_media(const std::string& path, const std::function<bool()>& cancelled, std::chrono::milliseconds limit) {
  MediaRead r;
  // A path starting with "/" cannot be mistaken for a protocol, as a relative "a:b" could. An
  // empty path is left empty, so that file_refusal reports it as not found instead of the current
  // folder being examined.
  const std::string target = path.empty() || path.front() == '/' ? path : absolute_path(path);
  if (std::string why = file_refusal(target); !why.empty()) {
    r.error = std::move(why);
    // Tells a file turned away beforehand from one that libavformat failed to read; the later
    // error returns do not set it.
    r.refused = true;
    return r;
  }
  const std::string name = base_name(path);
  // Declared before `fc` and so destroyed after it: the context keeps a pointer to this object
  // until it is closed.
  Interrupt in{&cancelled, Clock::now() + limit};
  // Allocated here rather than by avformat_open_input, because the interrupt callback must be in
  // place while the file is being opened.
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) throw std::bad_alloc();
  raw->interrupt_callback.callback = &interrupted;
  raw->interrupt_callback.opaque = &in;
  AVDictionary* options = nullptr;
  // What ffprobe sets for every input: all programs of a transport stream.
  av_dict_set(&options, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
  int rc = avformat_open_input(&raw, target.c_str(), nullptr, &options);  // frees raw on failure
  // After the call the dictionary holds the options that were not used, so it is freed on success
  // and failure alike.
  av_dict_free(&options);
  if (rc < 0) {
    const bool moov = rc == AVERROR_INVALIDDATA && looks_like_quicktime(target);
    r.error = unreadable_text(name, av_reason(rc), moov);
    return r;
  }
  // Handed over only after a successful open, as a failed one has already freed the context.
  tavlo_av::Format fc(raw);
  rc = avformat_find_stream_info(fc.get(), nullptr);
  if (rc < 0) {
    // The header has been read by now, so a missing moov atom is ruled out as the reason.
    r.error = unreadable_text(name, av_reason(rc), false);
    return r;
  }
  auto doc = std::make_shared<json>(json::object());
  json streams = json::array();
  for (unsigned i = 0; i < fc->nb_streams; ++i) streams.push_back(stream_json(fc->streams[i]));
  (*doc)["streams"] = std::move(streams);
  (*doc)["format"] = format_json(fc.get());
  // Set only once everything has been read; after an error `doc` stays unset and `error` holds the
  // text.
  r.doc = std::move(doc);
  return r;
}

}  // namespace tavlo_core::detail
