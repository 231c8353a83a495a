// The deep check: see deep_check.h.
#include "core/deep_check.h"

#include <cmath>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "common/av_handles.h"
#include "core/media_read.h"

namespace tavlo_core {

namespace {

// Limits the list of problems only; `decode_errors` keeps counting past it.
constexpr std::size_t kMaxProblems = 500;

// What the check keeps for each stream it decodes: the open decoder, and the last packet's
// timestamp and duration, in `time_base` units, to compare the next packet with.
struct Stream {
  tavlo_av::Codec codec;
  std::string name;
  bool picture = false;
  AVRational time_base{0, 1};
  long long last_dts = AV_NOPTS_VALUE;
  long long last_duration = 0;
};

// Handed to libavformat as a bare pointer, so it must outlive the format context.
struct Interrupt {
  const std::function<bool()>* cancelled;
};

// libavformat calls this during blocking reads; 1 makes the read give up. An empty `cancelled`
// function never interrupts.
int interrupted(void* opaque) {
  const auto* in = static_cast<const Interrupt*>(opaque);
  return *in->cancelled && (*in->cancelled)() ? 1 : 0;
}

// Times before the origin, such as sound that starts ahead of the picture, are listed at 0.
void note(DeepCheck& r, const Stream& s, double seconds, const char* what) {
  if (r.problems.size() < kMaxProblems) r.problems.push_back({s.name, std::max(0.0, seconds), what});
}

}  // namespace

DeepCheck deep_check(const std::string& path, const std::function<bool()>& cancelled,
                     const std::function<void(double)>& progress) {
  DeepCheck r;
  if (std::string why = detail::file_refusal(path); !why.empty()) {
    r.error = std::move(why);
    return r;
  }
  Interrupt in{&cancelled};
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) throw std::bad_alloc();
  raw->interrupt_callback.callback = &interrupted;
  raw->interrupt_callback.opaque = &in;
  // On failure `avformat_open_input` frees the context itself, so `raw` gets an owner only after
  // it succeeds.
  if (int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); rc < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof text);
    r.error = text;
    return r;
  }
  tavlo_av::Format fc(raw);
  if (avformat_find_stream_info(fc.get(), nullptr) < 0) {
    r.error = "the streams cannot be read";
    return r;
  }
  std::map<int, Stream> streams;
  int sounds = 0;
  double origin = 0;  // the first picture's time
  bool origin_set = false;
  for (unsigned i = 0; i < fc->nb_streams; ++i) {
    const AVStream* st = fc->streams[i];
    const AVMediaType type = st->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    // Cover art is a single still picture, not part of the running stream.
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!dec) continue;
    tavlo_av::Codec ctx(avcodec_alloc_context3(dec));
    if (!ctx) throw std::bad_alloc();
    if (avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) continue;
    ctx->thread_count = 1;
    // Report damage instead of hiding it.
    ctx->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;
    // Also puts out frames from before the first keyframe, which a decoder may otherwise drop.
    ctx->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
    ctx->pkt_timebase = st->time_base;
    if (avcodec_open2(ctx.get(), dec, nullptr) < 0) continue;
    Stream s;
    s.codec = std::move(ctx);
    s.picture = type == AVMEDIA_TYPE_VIDEO;
    // Only sound streams whose decoder opened are numbered: if the first cannot be decoded, the
    // second is "sound 1".
    s.name = s.picture ? "picture" : "sound " + std::to_string(++sounds);
    s.time_base = st->time_base;
    if (s.picture && !origin_set && st->start_time != AV_NOPTS_VALUE) {
      origin = static_cast<double>(st->start_time) * av_q2d(st->time_base);
      origin_set = true;
    }
    streams.emplace(static_cast<int>(i), std::move(s));
  }
  if (streams.empty()) {
    r.error = "no picture or sound this program can decode";
    return r;
  }
  const double total = fc->duration > 0 ? static_cast<double>(fc->duration) / AV_TIME_BASE : 0.0;
  tavlo_av::Packet pkt(av_packet_alloc());
  tavlo_av::Frame frame(av_frame_alloc());
  if (!pkt || !frame) throw std::bad_alloc();

  // Stream ticks to seconds after the first picture; without a timestamp, the furthest point
  // reached so far.
  auto when = [&](const Stream& s, long long ts) {
    return ts == AV_NOPTS_VALUE ? r.seconds : static_cast<double>(ts) * av_q2d(s.time_base) - origin;
  };
  // Takes every frame the decoder has ready; its damage counts as an error.
  auto drain = [&](Stream& s) {
    for (;;) {
      const int rc = avcodec_receive_frame(s.codec.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      // A failed decode yields no frame to take a time from, so it is noted at the furthest point
      // reached. The next packet still goes to the same decoder.
      if (rc < 0) {
        ++r.decode_errors;
        note(r, s, r.seconds, "decode error");
        return;
      }
      if (s.picture) ++r.pictures;
      if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
        ++r.decode_errors;
        note(r, s, when(s, frame->best_effort_timestamp), "decode error");
      }
      av_frame_unref(frame.get());
    }
  };
  // Hands over one packet, or null to flush the decoder, then takes out what is ready. End of
  // stream and "try again" are not damage and are not counted.
  auto send = [&](Stream& s, const AVPacket* p) {
    const int rc = avcodec_send_packet(s.codec.get(), p);
    if (rc < 0 && rc != AVERROR_EOF && rc != AVERROR(EAGAIN)) {
      ++r.decode_errors;
      note(r, s, p ? when(s, p->pts != AV_NOPTS_VALUE ? p->pts : p->dts) : r.seconds, "decode error");
    }
    drain(s);
  };

  long long packets = 0;
  for (;;) {
    if (cancelled && cancelled()) return r;
    const int rc = av_read_frame(fc.get(), pkt.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) {
      // A cancel during the read surfaces as a read error, so it is checked again here to keep it
      // from being reported as one.
      if (cancelled && cancelled()) return r;
      char text[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(rc, text, sizeof text);
      r.error = std::string("reading stopped: ") + text;
      return r;
    }
    const auto it = streams.find(pkt->stream_index);
    if (it == streams.end()) {
      av_packet_unref(pkt.get());
      continue;
    }
    Stream& s = it->second;
    if (!s.picture) ++r.sound_packets;
    // Timestamps: each packet after the one before, without a gap.
    if (pkt->dts != AV_NOPTS_VALUE) {
      if (s.last_dts != AV_NOPTS_VALUE) {
        if (pkt->dts == s.last_dts)
          note(r, s, when(s, pkt->dts), "repeated timestamp");
        else if (s.last_duration > 0 && pkt->dts - s.last_dts > s.last_duration + s.last_duration / 2)
          note(r, s, when(s, s.last_dts + s.last_duration), "timestamps missing");
      }
      s.last_dts = pkt->dts;
      s.last_duration = pkt->duration;
      r.seconds = std::max(r.seconds, when(s, pkt->dts));
    }
    send(s, pkt.get());
    av_packet_unref(pkt.get());
    // Reports once every 64 packets of the checked streams, and not at all when the container
    // gives no duration.
    if (progress && total > 0 && ++packets % 64 == 0) progress(std::min(1.0, r.seconds / total));
  }
  // Decoders may hold frames back for reordering; the null packet releases them, so the last
  // pictures are counted and checked too.
  for (auto& [index, s] : streams) send(s, nullptr);
  // Reached only at the end of the file; a cancel or a read error returns earlier with the counts
  // so far.
  r.completed = true;
  if (progress) progress(1.0);
  return r;
}

}  // namespace tavlo_core
