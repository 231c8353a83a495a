#include "services/thumb_picture.h"

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tavlo_thumbs {

namespace {

// A file whose picture never turns up within this many packets is given up: a
// damaged file must not keep the worker reading forever.
constexpr int MAX_PACKETS = 20000;

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

void set_error(std::string* error, const std::string& doing, const std::string& path, const std::string& why) {
  if (error) *error = doing + " '" + path + "': " + why;
}

// Clockwise quarter turns that the stream's display matrix asks for.
int stream_rotation(const AVStream* st) {
  const auto* matrix =
      reinterpret_cast<const int32_t*>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (!matrix) return 0;
  const double ccw = av_display_rotation_get(matrix);
  if (std::isnan(ccw)) return 0;
  long turns = std::lround(-ccw / 90.0) % 4;
  if (turns < 0) turns += 4;
  return static_cast<int>(turns * 90);
}

// The picture stream: the best video stream that is not a cover image.
int picture_stream(AVFormatContext* fmt) {
  const int best = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (best >= 0 && !(fmt->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC)) return best;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return static_cast<int>(i);
  }
  return -1;
}

// True when the container header alone says what the picture stream needs:
// codec, size and frame rate.
bool header_is_enough(const AVFormatContext* fmt, int stream) {
  if (stream < 0) return false;
  const AVStream* st = fmt->streams[stream];
  const AVCodecParameters* par = st->codecpar;
  const AVRational rate = st->avg_frame_rate;
  return par->codec_id != AV_CODEC_ID_NONE && par->width > 0 && par->height > 0 && rate.num > 0 && rate.den > 0;
}

struct RgbImage {
  int width = 0;
  int height = 0;
  int linesize = 0;
  std::unique_ptr<uint8_t, tavlo_av::AvFreer> data;
};

std::optional<RgbImage> alloc_rgb(int w, int h) {
  uint8_t* data[4] = {};
  int lines[4] = {};
  if (av_image_alloc(data, lines, w, h, AV_PIX_FMT_RGB24, 32) < 0) return std::nullopt;
  RgbImage img;
  img.width = w;
  img.height = h;
  img.linesize = lines[0];
  img.data.reset(data[0]);
  return img;
}

// Scales with swscale into a new RGB24 picture.
std::optional<RgbImage> scale_into(const uint8_t* const* src, const int* src_lines, int sw, int sh, AVPixelFormat fmt,
                                   int tw, int th, int flags, const AVFrame* colours) {
  tavlo_av::Sws sws(sws_getContext(sw, sh, fmt, tw, th, AV_PIX_FMT_RGB24, flags, nullptr, nullptr, nullptr));
  if (!sws) return std::nullopt;
  const auto* desc = av_pix_fmt_desc_get(fmt);
  if (colours && desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
    int matrix = colours->colorspace;
    if (matrix == AVCOL_SPC_UNSPECIFIED || matrix == AVCOL_SPC_RGB || matrix == AVCOL_SPC_RESERVED)
      matrix = sh >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    const int full_range = colours->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    sws_setColorspaceDetails(sws.get(), sws_getCoefficients(matrix), full_range, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             0, 1 << 16, 1 << 16);
  }
  std::optional<RgbImage> out = alloc_rgb(tw, th);
  if (!out) return std::nullopt;
  uint8_t* dst[4] = {out->data.get(), nullptr, nullptr, nullptr};
  const int dst_lines[4] = {out->linesize, 0, 0, 0};
  if (sws_scale(sws.get(), src, src_lines, 0, sh, dst, dst_lines) <= 0) return std::nullopt;
  return out;
}

// The decoded picture as RGB24 of `target` size. A picture larger than three
// times the target is first reduced to that by averaging (cheap, and nothing of a
// large picture is decoded into the final pass); the fit itself is a Lanczos pass.
std::optional<RgbImage> fit_to_rgb(const AVFrame* pic, PictureSize target) {
  const auto fmt = static_cast<AVPixelFormat>(pic->format);
  const int hq = SWS_LANCZOS | SWS_ACCURATE_RND;
  if (pic->width <= 3 * target.width || pic->height <= 3 * target.height)
    return scale_into(pic->data, pic->linesize, pic->width, pic->height, fmt, target.width, target.height, hq, pic);
  std::optional<RgbImage> mid = scale_into(pic->data, pic->linesize, pic->width, pic->height, fmt, 3 * target.width,
                                           3 * target.height, SWS_AREA | SWS_ACCURATE_RND, pic);
  if (!mid) return std::nullopt;
  const uint8_t* const src[4] = {mid->data.get(), nullptr, nullptr, nullptr};
  const int src_lines[4] = {mid->linesize, 0, 0, 0};
  return scale_into(src, src_lines, mid->width, mid->height, AV_PIX_FMT_RGB24, target.width, target.height, hq,
                    nullptr);
}

// Turns a packed RGB24 picture by 90, 180 or 270 degrees clockwise.
std::vector<uint8_t> rotate_rgb(const uint8_t* src, int linesize, int w, int h, int degrees, int* out_w, int* out_h) {
  const bool swap = degrees == 90 || degrees == 270;
  *out_w = swap ? h : w;
  *out_h = swap ? w : h;
  std::vector<uint8_t> out(static_cast<size_t>(*out_w) * *out_h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int nx = x, ny = y;
      if (degrees == 90) {
        nx = h - 1 - y;
        ny = x;
      } else if (degrees == 180) {
        nx = w - 1 - x;
        ny = h - 1 - y;
      } else if (degrees == 270) {
        nx = y;
        ny = w - 1 - x;
      }
      std::memcpy(&out[(static_cast<size_t>(ny) * *out_w + nx) * 3], src + static_cast<size_t>(y) * linesize + x * 3,
                  3);
    }
  }
  return out;
}

std::optional<std::string> encode_png(const uint8_t* rgb, int linesize, int w, int h, std::string* error,
                                      const std::string& path) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) {
    set_error(error, "encoding PNG for", path, "no PNG encoder in libavcodec");
    return std::nullopt;
  }
  tavlo_av::Codec enc(avcodec_alloc_context3(codec));
  tavlo_av::Frame frame(av_frame_alloc());
  tavlo_av::Packet packet(av_packet_alloc());
  if (!enc || !frame || !packet) return std::nullopt;
  enc->width = w;
  enc->height = h;
  enc->pix_fmt = AV_PIX_FMT_RGB24;
  enc->time_base = AVRational{1, 25};
  if (int rc = avcodec_open2(enc.get(), codec, nullptr); rc < 0) {
    set_error(error, "encoding PNG for", path, av_error_text(rc));
    return std::nullopt;
  }
  frame->width = w;
  frame->height = h;
  frame->format = AV_PIX_FMT_RGB24;
  frame->data[0] = const_cast<uint8_t*>(rgb);
  frame->linesize[0] = linesize;
  int rc = avcodec_send_frame(enc.get(), frame.get());
  if (rc >= 0) rc = avcodec_receive_packet(enc.get(), packet.get());
  if (rc < 0 || packet->size <= 0) {
    set_error(error, "encoding PNG for", path, rc < 0 ? av_error_text(rc) : "empty result");
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
}

}  // namespace

PictureSize fit_into_box(int bw, int bh, int w, int h) {
  if (bw <= 0 || bh <= 0 || w <= 0 || h <= 0) return {bw, bh};
  const double f = std::min(static_cast<double>(w) / bw, static_cast<double>(h) / bh);
  if (f >= 0.999) return {bw, bh};
  return {std::max(1, static_cast<int>(std::lround(bw * f))), std::max(1, static_cast<int>(std::lround(bh * f)))};
}

std::string base64(const std::string& bytes) {
  if (bytes.size() > static_cast<size_t>((INT32_MAX / 4) * 3 - 16)) return {};
  std::string out(AV_BASE64_SIZE(bytes.size()), '\0');
  if (!av_base64_encode(out.data(), static_cast<int>(out.size()), reinterpret_cast<const uint8_t*>(bytes.data()),
                        static_cast<int>(bytes.size())))
    return {};
  out.resize(std::strlen(out.c_str()));
  return out;
}

int ThumbSource::interrupted(void* opaque) {
  const auto* abort = static_cast<const std::atomic<bool>*>(opaque);
  return abort && abort->load(std::memory_order_relaxed) ? 1 : 0;
}

std::unique_ptr<ThumbSource> ThumbSource::open(const std::string& path, const std::atomic<bool>* abort,
                                               std::string* error) {
  std::unique_ptr<ThumbSource> src(new ThumbSource());
  src->abort_ = abort;
  src->path_ = path;
  if (::stat(path.c_str(), &src->identity_) != 0) {
    set_error(error, "opening", path, std::strerror(errno));
    return nullptr;
  }
  if (!S_ISREG(src->identity_.st_mode)) {
    // FIFOs and devices would block the worker; only plain files are read.
    set_error(error, "opening", path, "not a regular file");
    return nullptr;
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return nullptr;
  raw->interrupt_callback.callback = &ThumbSource::interrupted;
  raw->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(abort);
  // avformat_open_input frees the context itself on failure.
  if (int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); rc < 0) {
    set_error(error, "opening", path, av_error_text(rc));
    return nullptr;
  }
  src->format_.reset(raw);
  // Reading stream info decodes a few frames and costs more than the picture
  // itself; containers whose header already tells codec, size and rate skip it.
  src->stream_ = picture_stream(raw);
  if (!header_is_enough(raw, src->stream_)) {
    if (int rc = avformat_find_stream_info(raw, nullptr); rc < 0) {
      set_error(error, "reading streams of", path, av_error_text(rc));
      return nullptr;
    }
    src->stream_ = picture_stream(raw);
  }
  if (src->stream_ < 0) {
    set_error(error, "finding a picture in", path, "no video stream");
    return nullptr;
  }
  AVStream* st = raw->streams[src->stream_];
  const AVRational r = av_guess_frame_rate(raw, st, nullptr);
  if (r.num > 0 && r.den > 0) src->rate_ = av_q2d(r);
  src->rotation_ = stream_rotation(st);
  // Only the picture stream is read from now on.
  for (unsigned i = 0; i < raw->nb_streams; ++i)
    if (static_cast<int>(i) != src->stream_) raw->streams[i]->discard = AVDISCARD_ALL;
  return src;
}

bool ThumbSource::unchanged_on_disk() const {
  struct stat now {};
  if (::stat(path_.c_str(), &now) != 0) return false;
  return now.st_ino == identity_.st_ino && now.st_dev == identity_.st_dev && now.st_size == identity_.st_size &&
         now.st_mtim.tv_sec == identity_.st_mtim.tv_sec && now.st_mtim.tv_nsec == identity_.st_mtim.tv_nsec;
}

std::optional<std::string> ThumbSource::png_at(std::int64_t frame_number, int width, int height, std::string* error,
                                               const tavlo_core::colour::ColourTable* look) {
  AVFormatContext* fmt = format_.get();
  AVStream* st = fmt->streams[stream_];
  const AVCodecParameters* par = st->codecpar;

  // Time of the frame, in whole milliseconds as the list has always asked for it.
  const double seconds = static_cast<double>(std::max<std::int64_t>(0, frame_number)) / std::max(1.0, rate_);
  const std::int64_t ms = std::llround(seconds * 1000.0);
  const std::int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
  const std::int64_t target = start + av_rescale_q(ms, AVRational{1, 1000}, st->time_base);

  if (!(at_start_ && ms == 0)) {
    int rc = av_seek_frame(fmt, stream_, target, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) rc = avformat_seek_file(fmt, stream_, INT64_MIN, target, target, 0);
    if (rc < 0) {
      set_error(error, "seeking in", path_, av_error_text(rc));
      return std::nullopt;
    }
  }
  at_start_ = false;

  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) {
    set_error(error, "decoding", path_, std::string("no decoder for ") + avcodec_get_name(par->codec_id));
    return std::nullopt;
  }
  tavlo_av::Codec dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), par) < 0) return std::nullopt;
  dec->pkt_timebase = st->time_base;
  // Frame threads delay the first picture by one frame per thread, which only pays
  // when many frames lie before the wanted one; slices never delay.
  dec->thread_type = ms > 0 ? (FF_THREAD_FRAME | FF_THREAD_SLICE) : FF_THREAD_SLICE;
  dec->thread_count = 0;

  // The box, turned into the stored orientation of the picture.
  const bool sideways = rotation_ == 90 || rotation_ == 270;
  auto planned = [&](int coded_w, int coded_h, AVRational sar) {
    int dw = coded_w;
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den)
      dw = std::max(1, static_cast<int>(std::lround(coded_w * av_q2d(sar))));
    PictureSize shown = sideways ? fit_into_box(coded_h, dw, width, height) : fit_into_box(dw, coded_h, width, height);
    return sideways ? PictureSize{shown.height, shown.width} : shown;
  };

  // Decoders that can decode at reduced size (JPEG, JPEG 2000 ...) do so, as long
  // as the picture stays at least three times the box.
  if (codec->max_lowres > 0 && par->width > 0 && par->height > 0 && width > 0 && height > 0) {
    const PictureSize out = planned(par->width, par->height, av_guess_sample_aspect_ratio(fmt, st, nullptr));
    int lowres = 0;
    while (lowres < codec->max_lowres && (par->width >> (lowres + 1)) >= 3 * out.width &&
           (par->height >> (lowres + 1)) >= 3 * out.height)
      ++lowres;
    dec->lowres = lowres;
  }
  if (int rc = avcodec_open2(dec.get(), codec, nullptr); rc < 0) {
    set_error(error, "opening the decoder for", path_, av_error_text(rc));
    return std::nullopt;
  }

  tavlo_av::Packet packet(av_packet_alloc());
  tavlo_av::Frame candidate(av_frame_alloc());
  tavlo_av::Frame incoming(av_frame_alloc());
  if (!packet || !candidate || !incoming) return std::nullopt;
  bool have_candidate = false;
  bool found = false;

  // Takes decoded frames; the frame that covers the target time wins (the last one
  // before the end when the time lies beyond it).
  auto drain = [&]() {
    while (!found) {
      const int rc = avcodec_receive_frame(dec.get(), incoming.get());
      if (rc < 0) return;
      const std::int64_t pts = incoming->best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE || pts >= target) {
        if (!(have_candidate && pts != AV_NOPTS_VALUE && pts > target)) {
          av_frame_unref(candidate.get());
          av_frame_move_ref(candidate.get(), incoming.get());
          have_candidate = true;
        }
        av_frame_unref(incoming.get());
        found = true;
        return;
      }
      av_frame_unref(candidate.get());
      av_frame_move_ref(candidate.get(), incoming.get());
      have_candidate = true;
    }
  };

  int read_error = 0;
  for (int n = 0; n < MAX_PACKETS && !found; ++n) {
    if (abort_ && abort_->load(std::memory_order_relaxed)) return std::nullopt;
    const int rc = av_read_frame(fmt, packet.get());
    if (rc < 0) {
      read_error = rc;
      break;
    }
    if (packet->stream_index == stream_) {
      // A damaged packet is refused and skipped; the decoder carries on with the
      // next one. Every decoded frame is taken right away, so no EAGAIN arises.
      avcodec_send_packet(dec.get(), packet.get());
      drain();
    }
    av_packet_unref(packet.get());
  }
  if (!found) {
    avcodec_send_packet(dec.get(), nullptr);
    drain();
  }
  if (!have_candidate || candidate->width <= 0 || candidate->height <= 0) {
    set_error(error, "decoding a picture of", path_,
              read_error < 0 && read_error != AVERROR_EOF ? av_error_text(read_error) : "no picture decoded");
    return std::nullopt;
  }

  // Fitting into the box happens in one high-quality pass from the decoded size.
  const AVFrame* pic = candidate.get();
  // With reduced-size decoding the stream's full size is the one to fit.
  const bool reduced = dec->lowres > 0 && par->width > 0 && par->height > 0;
  const AVRational sar = av_guess_sample_aspect_ratio(fmt, st, candidate.get());
  const PictureSize target_size =
      reduced ? planned(par->width, par->height, sar) : planned(pic->width, pic->height, sar);
  std::optional<RgbImage> rgb = fit_to_rgb(pic, target_size);
  if (!rgb) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(pic->format));
    set_error(error, "scaling a picture of", path_, std::string("cannot convert pixel format ") + (name ? name : "?"));
    return std::nullopt;
  }

  if (look) {
    using tavlo_core::colour::Pixels;
    tavlo_core::colour::apply_table(*look, Pixels::rgb, rgb->data.get(), rgb->linesize, rgb->data.get(), rgb->linesize,
                                    rgb->width, rgb->height);
  }
  if (rotation_ != 0) {
    int rw = 0, rh = 0;
    const std::vector<uint8_t> turned =
        rotate_rgb(rgb->data.get(), rgb->linesize, rgb->width, rgb->height, rotation_, &rw, &rh);
    return encode_png(turned.data(), rw * 3, rw, rh, error, path_);
  }
  return encode_png(rgb->data.get(), rgb->linesize, rgb->width, rgb->height, error, path_);
}

}  // namespace tavlo_thumbs
