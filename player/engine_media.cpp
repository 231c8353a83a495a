/*
 * Opens a clip with libavformat under a time limit and gathers its facts, and converts timecode
 * text to frames and frames to decimal seconds. `read_media_facts` searches the packets only when
 * the headers leave a gap, then settles the frame rate first, since the length and the start
 * timecode are counted in it. A file without a video stream still reads as Ok, with its sound
 * streams listed and the picture fields at their defaults.
 */
#include "player/engine_media.h"

#include <cstdio>
#include <cstring>
#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/timecode.h>
}

namespace tavlo_player::engine {
namespace {

using Clock = std::chrono::steady_clock;

// Owner of an opened AVFormatContext.
class FormatContext {
 public:
  FormatContext() = default;
  FormatContext(const FormatContext&) = delete;
  FormatContext& operator=(const FormatContext&) = delete;
  ~FormatContext() {
    if (ctx_) avformat_close_input(&ctx_);
  }
  // avformat_open_input needs the pointer's address: it sets the pointer to null when it fails,
  // which leaves the destructor nothing to close.
  AVFormatContext** out() { return &ctx_; }
  AVFormatContext* get() const { return ctx_; }

 private:
  AVFormatContext* ctx_ = nullptr;
};

// libavformat polls this while it waits for input; an answer of 1 makes it give up the blocking
// call with an error.
int interrupt_after_deadline(void* opaque) {
  const auto* deadline = static_cast<const Clock::time_point*>(opaque);
  return Clock::now() > *deadline ? 1 : 0;
}

std::string av_reason(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

const char* tag(const AVDictionary* dict, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
  return e ? e->value : nullptr;
}

bool is_tmcd_stream(const AVStream* s) {
  return s->codecpar->codec_type == AVMEDIA_TYPE_DATA && s->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd');
}

// The timecode text: the tmcd data stream's tag, else any stream's, else the
// container's.
const char* find_timecode(const AVFormatContext* fc, const AVStream* video) {
  for (unsigned i = 0; i < fc->nb_streams; ++i)
    if (is_tmcd_stream(fc->streams[i]))
      if (const char* t = tag(fc->streams[i]->metadata, "timecode")) return t;
  // The chosen video stream is asked before the rest, so its own timecode wins over one on a sound
  // stream.
  if (video)
    if (const char* t = tag(video->metadata, "timecode")) return t;
  for (unsigned i = 0; i < fc->nb_streams; ++i)
    if (const char* t = tag(fc->streams[i]->metadata, "timecode")) return t;
  return tag(fc->metadata, "timecode");
}

const AVStream* first_video(const AVFormatContext* fc) {
  for (unsigned i = 0; i < fc->nb_streams; ++i) {
    const AVStream* s = fc->streams[i];
    // Cover art in a sound file also appears as a video stream; skipping attached pictures keeps
    // such a file from counting as video.
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) return s;
  }
  return nullptr;
}

AVRational frame_rate_of(const AVStream* v) {
  // The average rate comes first, then libavformat's guessed base rate, then 25 fps, so callers
  // can divide by either part of the result. Reducing turns 60000/2002 into 30000/1001.
  AVRational r = v->avg_frame_rate;
  if (r.num <= 0 || r.den <= 0) r = v->r_frame_rate;
  if (r.num <= 0 || r.den <= 0) return {25, 1};
  av_reduce(&r.num, &r.den, r.num, r.den, INT32_MAX);
  return r;
}

// Length in frames: the stream's own frame count when it has one, else its
// duration, else the container's.
std::int64_t frame_count_of(const AVFormatContext* fc, const AVStream* v, AVRational fps) {
  if (v->nb_frames > 0) return v->nb_frames;
  // Widened to 64 bits so the products below are not computed in int. A duration of 900900 ticks
  // of 1/90000 s at 30000/1001 fps gives 300 frames.
  const std::int64_t per_second_num = fps.num, per_second_den = fps.den;
  if (v->duration > 0 && v->duration != AV_NOPTS_VALUE)
    return av_rescale_rnd(v->duration, v->time_base.num * per_second_num, v->time_base.den * per_second_den,
                          AV_ROUND_NEAR_INF);
  if (fc->duration > 0 && fc->duration != AV_NOPTS_VALUE)
    return av_rescale_rnd(fc->duration, per_second_num, AV_TIME_BASE * per_second_den, AV_ROUND_NEAR_INF);
  return 0;
}

bool headers_complete(const AVFormatContext* fc) {
  // No streams counts as incomplete: some containers reveal their streams only once packets are
  // read.
  if (fc->nb_streams == 0) return false;
  for (unsigned i = 0; i < fc->nb_streams; ++i) {
    const AVStream* s = fc->streams[i];
    const AVCodecParameters* p = s->codecpar;
    if (p->codec_id == AV_CODEC_ID_NONE) return false;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO &&
        (p->width <= 0 || p->height <= 0 || s->avg_frame_rate.num <= 0 || s->avg_frame_rate.den <= 0))
      return false;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO && (p->ch_layout.nb_channels <= 0 || p->sample_rate <= 0)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> timecode_to_frame(const std::string& text, Rational fps) {
  if (text.empty() || fps.num <= 0 || fps.den <= 0) return std::nullopt;
  AVTimecode tc{};
  AVRational rate{static_cast<int>(fps.num), static_cast<int>(fps.den)};
  if (av_timecode_init_from_string(&tc, rate, text.c_str(), nullptr) < 0) return std::nullopt;
  // The start is already a frame count: "01:00:00:00" at 25 fps gives 90000, and "01:00:00;00" at
  // 30000/1001 gives 107892, as drop-frame skips numbers.
  return tc.start;
}

std::string frame_time_text(std::int64_t frame, Rational fd) {
  if (frame < 0 || fd.den <= 0 || fd.num <= 0) return "0";
  // frame * num / den split into whole seconds and a remainder, so every step
  // stays an exact integer: the remainder is below den, its nanoseconds fit.
  const std::int64_t product = frame * fd.num;
  long long whole = product / fd.den;
  // Adding half of den rounds to the nearest nanosecond: frame 1 at 1001/30000 gives 33366667,
  // printed as 0.033366667.
  long long frac = ((product % fd.den) * 1000000000LL + fd.den / 2) / fd.den;
  // Rounding can fill a whole second once den reaches two thousand million; the carry keeps the
  // fraction within nine digits.
  if (frac >= 1000000000LL) {
    ++whole;
    frac -= 1000000000LL;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%lld.%09lld", whole, frac);
  return text;
}

ReadResult read_media_facts(const std::string& path, std::chrono::milliseconds limit, bool thorough) {
  ReadResult result;
  // Declared before `fc` so that it outlives it: the context holds a pointer to this deadline
  // until it is closed.
  Clock::time_point deadline = Clock::now() + limit;
  FormatContext fc;
  *fc.out() = avformat_alloc_context();
  if (!fc.get()) {
    result.reason = "out of memory";
    return result;
  }
  // Set before opening, so one deadline covers both the open and the stream search after it.
  fc.get()->interrupt_callback = {&interrupt_after_deadline, &deadline};
  AVDictionary* options = nullptr;
  if (thorough) {
    // Bytes for probesize and microseconds for analyzeduration: up to 100 MB and 20 seconds of the
    // clip.
    av_dict_set(&options, "probesize", "100000000", 0);
    av_dict_set(&options, "analyzeduration", "20000000", 0);
  }
  const int opened = avformat_open_input(fc.out(), path.c_str(), nullptr, &options);
  // The open call leaves the options it did not use in the dictionary, so it is freed on success
  // and failure alike.
  av_dict_free(&options);
  if (opened < 0) {  // avformat_open_input frees the context on failure
    result.reason = av_reason(opened);
    return result;
  }
  // Containers with full headers (QuickTime, MP4, MXF) already name every
  // stream's facts; only the others need frames decoded to learn them.
  if (!headers_complete(fc.get())) {
    const int found = avformat_find_stream_info(fc.get(), nullptr);
    // A failed search is fatal only when no stream is known; otherwise the facts found so far are
    // used.
    if (found < 0 && fc.get()->nb_streams == 0) {
      result.reason = av_reason(found);
      return result;
    }
  }
  result.status = ReadStatus::Ok;
  MediaFacts& f = result.facts;
  const AVFormatContext* ctx = fc.get();
  f.stream_count = ctx->nb_streams;
  f.transport_stream = ctx->iformat && ctx->iformat->name && std::string_view(ctx->iformat->name) == "mpegts";
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVCodecParameters* p = ctx->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO) f.audio_channels.push_back(p->ch_layout.nb_channels);
  }
  const AVStream* v = first_video(ctx);
  if (!v) return result;
  f.has_video = true;
  const AVRational fps = frame_rate_of(v);
  // The duration is the rate turned over: 30000/1001 fps becomes 1001/30000 s.
  f.frame_duration = {fps.den, fps.num};
  f.width = v->codecpar->width;
  f.height = v->codecpar->height;
  AVRational sar = v->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = v->codecpar->sample_aspect_ratio;
  if (sar.num > 0 && sar.den > 0) f.sar_num = sar.num, f.sar_den = sar.den;
  f.total_frames = std::max<std::int64_t>(0, frame_count_of(ctx, v, fps));
  if (const char* tc = find_timecode(ctx, v)) f.start_frame = timecode_to_frame(tc, {fps.num, fps.den}).value_or(0);
  if (v->start_time != AV_NOPTS_VALUE) f.video_start = static_cast<double>(v->start_time) * av_q2d(v->time_base);
  // The two start times use different units, so both become seconds first: 126000 ticks of 1/90000
  // s is 1.4 s, and a container start of 1300000 microseconds is 1.3 s, a lead of 0.1 s.
  if (v->start_time != AV_NOPTS_VALUE && ctx->start_time != AV_NOPTS_VALUE)
    f.video_lead = std::max(0.0, static_cast<double>(v->start_time) * av_q2d(v->time_base) -
                                     static_cast<double>(ctx->start_time) / AV_TIME_BASE);
  return result;
}

}  // namespace tavlo_player::engine
