// A frame grab: the frame decoded in process at full size, the view's filters
// run on it, converted to 16-bit RGB with square pixels.
//
// The conversion asks libswscale for exact rounding and full chroma
// interpolation: the picture is then what FFmpeg's own scaler gives for the
// same frame, to the last code value, not the engine's fast preview path.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "common/av_handles.h"
#include "player/engine_frames.h"
#include "player/tavlo_player.h"

namespace tavlo_player {
namespace {

struct GraphFreer {
  void operator()(AVFilterGraph* g) const noexcept { avfilter_graph_free(&g); }
};
using Graph = std::unique_ptr<AVFilterGraph, GraphFreer>;
struct InOutFreer {
  void operator()(AVFilterInOut* io) const noexcept { avfilter_inout_free(&io); }
};
using InOut = std::unique_ptr<AVFilterInOut, InOutFreer>;

bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Runs the lavfi `graph` on `frame` and puts its first output in its place.
bool run_filters(const std::string& graph, AVFrame* frame, AVRational time_base, std::string* error) {
  Graph g(avfilter_graph_alloc());
  if (!g) return fail(error, "out of memory");
  g->nb_threads = 1;
  AVRational sar = frame->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  const std::string args = "video_size=" + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
                           ":pix_fmt=" + std::to_string(frame->format) + ":time_base=" +
                           std::to_string(time_base.num) + "/" + std::to_string(time_base.den) +
                           ":pixel_aspect=" + std::to_string(sar.num) + "/" + std::to_string(sar.den);
  AVFilterContext* src = nullptr;
  AVFilterContext* sink = nullptr;
  if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, g.get()) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, g.get()) < 0)
    return fail(error, "the filters cannot be set up");
  InOut outputs(avfilter_inout_alloc());
  InOut inputs(avfilter_inout_alloc());
  if (!outputs || !inputs) return fail(error, "out of memory");
  outputs->name = av_strdup("in");
  outputs->filter_ctx = src;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink;
  AVFilterInOut* in = inputs.release();
  AVFilterInOut* out = outputs.release();
  const int parsed = avfilter_graph_parse_ptr(g.get(), graph.c_str(), &in, &out, nullptr);
  avfilter_inout_free(&in);
  avfilter_inout_free(&out);
  if (parsed < 0 || avfilter_graph_config(g.get(), nullptr) < 0) return fail(error, "the filters cannot be set up");
  if (av_buffersrc_add_frame_flags(src, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
      av_buffersrc_add_frame(src, nullptr) < 0)
    return fail(error, "the filters refuse the frame");
  tavlo_av::Frame result(av_frame_alloc());
  if (!result || av_buffersink_get_frame(sink, result.get()) < 0) return fail(error, "the filters give no frame");
  av_frame_unref(frame);
  av_frame_move_ref(frame, result.get());
  return true;
}

// The width that makes the pixels square: the display aspect over the height.
int square_width(const AVFrame& f) {
  const AVRational sar = f.sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0 || sar.num == sar.den) return f.width;
  return std::max(1, static_cast<int>(std::lround(static_cast<double>(f.width) * sar.num / sar.den)));
}

// Lets libswscale write into the image's own samples (no copy afterwards).
void keep_buffer(void*, std::uint8_t*) {}

bool to_rgb48(const AVFrame& f, GrabImage& out, std::string* error) {
  const int w = square_width(f);
  const int h = f.height;
  tavlo_av::Sws scaler(sws_alloc_context());
  if (!scaler) return fail(error, "out of memory");
  SwsContext* s = scaler.get();
  av_opt_set_int(s, "srcw", f.width, 0);
  av_opt_set_int(s, "srch", f.height, 0);
  av_opt_set_int(s, "src_format", f.format, 0);
  av_opt_set_int(s, "dstw", w, 0);
  av_opt_set_int(s, "dsth", h, 0);
  av_opt_set_int(s, "dst_format", AV_PIX_FMT_RGB48, 0);
  av_opt_set_int(s, "sws_flags", SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, 0);
  // Slices on two threads: the exact conversion of a 1080p frame is most of a
  // grab's time, and the result is the same however it is sliced.
  av_opt_set_int(s, "threads", 2, 0);
  if (sws_init_context(s, nullptr, nullptr) < 0) return fail(error, "the picture's format cannot be converted");
  sws_setColorspaceDetails(s, sws_getCoefficients(engine::frame_colour_matrix(f)), engine::frame_full_range(f) ? 1 : 0,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  out.width = w;
  out.height = h;
  out.rgb.assign(static_cast<std::size_t>(w) * h * 3, 0);
  tavlo_av::Frame dst(av_frame_alloc());
  if (!dst) return fail(error, "out of memory");
  dst->width = w;
  dst->height = h;
  dst->format = AV_PIX_FMT_RGB48;
  dst->buf[0] = av_buffer_create(reinterpret_cast<std::uint8_t*>(out.rgb.data()), out.rgb.size() * 2, keep_buffer,
                                 nullptr, 0);
  if (!dst->buf[0]) return fail(error, "out of memory");
  dst->data[0] = dst->buf[0]->data;
  dst->linesize[0] = w * 6;
  if (sws_scale_frame(s, dst.get(), &f) < 0) return fail(error, "the picture cannot be converted");
  return true;
}

}  // namespace

std::optional<GrabImage> grab_frame(const GrabSource& source, std::string* error) {
  std::string why;
  auto reader = engine::FrameReader::open(source.path, source.frame_duration, &why);
  if (!reader) {
    fail(error, "reading '" + source.path + "': " + why);
    return std::nullopt;
  }
  tavlo_av::Frame frame(av_frame_alloc());
  if (!frame || !reader->decode_at(source.frame, frame.get())) {
    fail(error, "decoding frame " + std::to_string(source.frame) + " of '" + source.path + "'");
    return std::nullopt;
  }
  const AVRational time_base{static_cast<int>(source.frame_duration.num),
                             static_cast<int>(source.frame_duration.den)};
  if (!source.filters.empty() && !run_filters(source.filters, frame.get(), time_base, error)) return std::nullopt;
  GrabImage image;
  if (!to_rgb48(*frame, image, error)) return std::nullopt;
  return image;
}

}  // namespace tavlo_player
