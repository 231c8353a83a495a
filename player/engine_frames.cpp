#include "player/engine_frames.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "common/av_handles.h"

namespace tavlo_player::engine {
namespace {

// Seeks that land after the wanted frame (an index that is not exact) are
// repeated this much further back, doubling each time, before the run starts
// from the beginning of the file.
constexpr std::int64_t FIRST_STEP_BACK = 16;
constexpr int SEEK_TRIES = 4;

// The colour matrix of a frame as libswscale names it; mpv's guess by size
// when the file does not say.
int colour_matrix(const AVFrame& f) {
  switch (f.colorspace) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    default:
      return f.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

bool full_range(const AVFrame& f) {
  switch (f.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
      return true;
    default:
      return f.color_range == AVCOL_RANGE_JPEG;
  }
}

// Chroma subsampling of the 8-bit planar YUV formats the fast conversion takes
// (shifts of width and height), or nothing.
std::optional<std::pair<int, int>> planar_8bit(int format) {
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      return std::pair{1, 1};
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
      return std::pair{1, 0};
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
      return std::pair{0, 0};
    default:
      return std::nullopt;
  }
}

// YUV to BGR0 by table, 16.16 fixed point, for one matrix and range.
struct YuvTables {
  int y[256], rv[256], gu[256], gv[256], bu[256];

  YuvTables(int matrix, bool full) {
    // crv, cbu, cgu, cgv in 16.16, made for limited-range chroma.
    const int* c = sws_getCoefficients(matrix);
    const double y_gain = full ? 1.0 : 255.0 / 219.0;
    const double c_gain = full ? 224.0 / 255.0 : 1.0;
    const int y_off = full ? 0 : 16;
    for (int i = 0; i < 256; ++i) {
      y[i] = static_cast<int>(std::lround(y_gain * (i - y_off) * 65536.0));
      const double d = (i - 128) * c_gain;
      rv[i] = static_cast<int>(std::lround(d * c[0]));
      bu[i] = static_cast<int>(std::lround(d * c[1]));
      gu[i] = static_cast<int>(std::lround(d * c[2]));
      gv[i] = static_cast<int>(std::lround(d * c[3]));
    }
  }
};

bool usable_ratio(AVRational r) { return r.num > 0 && r.den > 0; }

std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v >> 16, 0, 255)); }

// Point-sampled reduction by a whole factor straight into BGR0: a fraction of
// what a filtering scaler costs, which is what lets a 2-core machine keep
// up with a 1080p clip played backwards. The window fits the result to its size.
void reduce_planar(const AVFrame& f, std::pair<int, int> shift, int factor, const YuvTables& t, Picture& out) {
  const int w = out.width, h = out.height;
  for (int y = 0; y < h; ++y) {
    const int sy = y * factor;
    const std::uint8_t* ly = f.data[0] + static_cast<std::ptrdiff_t>(sy) * f.linesize[0];
    const std::uint8_t* lu = f.data[1] + static_cast<std::ptrdiff_t>(sy >> shift.second) * f.linesize[1];
    const std::uint8_t* lv = f.data[2] + static_cast<std::ptrdiff_t>(sy >> shift.second) * f.linesize[2];
    std::uint8_t* o = out.bgra.data() + static_cast<std::size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x, o += 4) {
      const int sx = x * factor;
      const int yy = t.y[ly[sx]];
      const int u = lu[sx >> shift.first], v = lv[sx >> shift.first];
      o[0] = clamp_byte(yy + t.bu[u]);
      o[1] = clamp_byte(yy - t.gu[u] - t.gv[v]);
      o[2] = clamp_byte(yy + t.rv[v]);
      o[3] = 255;
    }
  }
}

// Converts kept frames to pictures on a thread of its own while the decoder
// goes on with the next frames: the conversion costs about as much as the
// decoding, and done in turn with it the decoding threads stand idle.
// One frame at a time; `hand` waits while the previous one is still being
// converted, `finish` until the last one has been handed over.
class Converter {
 public:
  using Convert = std::function<void(const AVFrame&, std::int64_t index)>;

  explicit Converter(Convert convert) : convert_(std::move(convert)) {}
  ~Converter() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Takes over the frame's buffers (`f` is left empty).
  void hand(AVFrame* f, std::int64_t index) {
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_; });
    av_frame_move_ref(slot_.get(), f);
    index_ = index;
    busy_ = true;
    changed_.notify_all();
  }

  void finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_; });
  }

  bool ready() const { return slot_ != nullptr; }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return quit_ || busy_; });
      if (busy_) {
        lock.unlock();
        convert_(*slot_, index_);
        av_frame_unref(slot_.get());
        lock.lock();
        busy_ = false;
        changed_.notify_all();
      }
      if (quit_) return;
    }
  }

  const Convert convert_;
  tavlo_av::Frame slot_{av_frame_alloc()};  // the frame being converted (the worker's while busy)
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t index_ = 0;  // guarded by mutex_
  bool busy_ = false;       // guarded by mutex_
  bool quit_ = false;       // guarded by mutex_
  std::thread worker_;      // started with the first frame handed over
};

}  // namespace

int frame_colour_matrix(const AVFrame& f) { return colour_matrix(f); }
bool frame_full_range(const AVFrame& f) { return full_range(f); }

struct FrameReader::Impl {
  tavlo_av::Format format;
  tavlo_av::Codec codec;
  tavlo_av::Packet packet{av_packet_alloc()};
  tavlo_av::Frame frame{av_frame_alloc()};
  tavlo_av::Sws scaler;
  std::optional<YuvTables> tables;  // for `tables_key`
  std::pair<int, bool> tables_key{-1, false};
  int stream = -1;
  AVRational time_base{1, 25};
  AVRational frame_duration{1, 25};
  std::int64_t start_pts = 0;        // the container's start time in the stream's time base
  AVRational display_aspect{16, 9};  // the decoding thread's; read by the converter while it converts
  AVRational container_sar{0, 1};    // the stream's pixel aspect as the container names it (0: none)
  // Where the run in progress wants its pictures; set before a frame is handed
  // to the converter and read only by it while it converts.
  int box_w = 0, box_h = 0;
  const std::function<void(Picture&&)>* take = nullptr;
  // Last member: its thread is stopped before the state it converts with goes.
  Converter converter{[this](const AVFrame& f, std::int64_t index) { convert(f, index); }};

  void convert(const AVFrame& f, std::int64_t index) {
    Picture p;
    p.index = index;
    if (scale(f, box_w, box_h, p)) (*take)(std::move(p));
  }

  // The picture's shape as mpv shows it: the pixel aspect the frame carries
  // (the bitstream's), else the container's, else square pixels.
  void set_display_aspect(int width, int height, AVRational frame_sar) {
    if (width <= 0 || height <= 0) return;
    AVRational sar = usable_ratio(frame_sar) ? frame_sar : container_sar;
    if (!usable_ratio(sar)) sar = AVRational{1, 1};
    av_reduce(&display_aspect.num, &display_aspect.den, static_cast<std::int64_t>(width) * sar.num,
              static_cast<std::int64_t>(height) * sar.den, 1 << 20);
  }

  // The number of the decoded frame in `frame`.
  std::int64_t index_of_frame() const {
    std::int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = frame->pts;
    if (ts == AV_NOPTS_VALUE) ts = start_pts;
    return av_rescale_q(ts - start_pts, time_base, frame_duration);
  }

  bool seek_to(std::int64_t target) {
    // A transport stream's search by time may land at its end when asked for
    // its start; its first byte is its start.
    if (target <= 0 && is_transport_stream() &&
        av_seek_frame(format.get(), stream, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD) >= 0) {
      avcodec_flush_buffers(codec.get());
      return true;
    }
    const std::int64_t ts = start_pts + av_rescale_q(std::max<std::int64_t>(0, target), frame_duration, time_base);
    int err = av_seek_frame(format.get(), stream, ts, AVSEEK_FLAG_BACKWARD);
    if (err < 0) err = avformat_seek_file(format.get(), stream, INT64_MIN, ts, ts, 0);
    if (err < 0) err = av_seek_frame(format.get(), stream, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(codec.get());
    return err >= 0;
  }

  bool is_transport_stream() const {
    return format->iformat && format->iformat->name && std::strcmp(format->iformat->name, "mpegts") == 0;
  }

  // Next decoded frame into `frame`; false at the end of the clip or on an error.
  bool next_frame() {
    for (;;) {
      const int got = avcodec_receive_frame(codec.get(), frame.get());
      if (got == 0) return true;
      if (got != AVERROR(EAGAIN)) return false;  // drained after the end, or broken
      const int read = av_read_frame(format.get(), packet.get());
      if (read < 0) {
        avcodec_send_packet(codec.get(), nullptr);  // drain what the decoder holds
        continue;
      }
      if (packet->stream_index == stream) avcodec_send_packet(codec.get(), packet.get());
      av_packet_unref(packet.get());
    }
  }

  // Seeks to the keyframe at or before `from` and decodes its first frame into
  // `frame`; answers that frame's number, nothing when none came out.
  std::optional<std::int64_t> start_at(std::int64_t from) {
    std::int64_t seek_at = from;
    std::int64_t back = FIRST_STEP_BACK;
    for (int attempt = 0;; ++attempt) {
      const std::int64_t at = attempt > SEEK_TRIES ? 0 : seek_at;
      if (!seek_to(at)) return std::nullopt;
      const bool decoded = next_frame();
      // A seek that landed after the frame wanted (or at the end: a transport
      // stream's search may) is retried further back; from the very start of
      // the file whatever comes is taken.
      const std::int64_t index = decoded ? index_of_frame() : std::numeric_limits<std::int64_t>::max();
      if (index > from && at > 0) {
        seek_at = std::max<std::int64_t>(0, seek_at - back);
        back *= 2;
        continue;
      }
      if (!decoded) return std::nullopt;
      return index;
    }
  }

  std::pair<int, int> fitted(int box_w, int box_h) const {
    box_w = std::max(box_w, 2);
    box_h = std::max(box_h, 2);
    const double dar = av_q2d(display_aspect);
    if (static_cast<double>(box_w) / box_h > dar)
      return {std::max(2, static_cast<int>(std::lround(box_h * dar))), box_h};
    return {box_w, std::max(2, static_cast<int>(std::lround(box_w / dar)))};
  }

  // Square pixels and a supported layout: reduce by the whole factor nearest
  // to the box instead of scaling exactly.
  bool reduce(const AVFrame& f, int box_w, int box_h, Picture& out) {
    const auto shift = planar_8bit(f.format);
    if (!shift || display_aspect.num * f.height != display_aspect.den * f.width) return false;
    const int factor =
        std::max(1, static_cast<int>(std::lround(std::min(static_cast<double>(f.width) / std::max(box_w, 1),
                                                          static_cast<double>(f.height) / std::max(box_h, 1)))));
    out.width = std::max(1, f.width / factor);
    out.height = std::max(1, f.height / factor);
    const std::pair key{colour_matrix(f), full_range(f)};
    if (!tables || tables_key != key) {
      tables.emplace(key.first, key.second);
      tables_key = key;
    }
    out.bgra.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    reduce_planar(f, *shift, factor, *tables, out);
    return true;
  }

  bool scale(const AVFrame& f, int box_w, int box_h, Picture& out) {
    if (reduce(f, box_w, box_h, out)) return true;
    const auto [w, h] = fitted(box_w, box_h);
    SwsContext* s = sws_getCachedContext(scaler.release(), f.width, f.height, static_cast<AVPixelFormat>(f.format), w,
                                         h, AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr, nullptr);
    scaler.reset(s);
    if (!s) return false;
    sws_setColorspaceDetails(s, sws_getCoefficients(colour_matrix(f)), full_range(f) ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    out.width = w;
    out.height = h;
    out.bgra.resize(static_cast<std::size_t>(w) * h * 4);
    std::uint8_t* planes[4] = {out.bgra.data(), nullptr, nullptr, nullptr};
    int strides[4] = {w * 4, 0, 0, 0};
    return sws_scale(s, f.data, f.linesize, 0, f.height, planes, strides) == h;
  }
};

FrameReader::FrameReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FrameReader::~FrameReader() = default;

std::unique_ptr<FrameReader> FrameReader::open(const std::string& path, Rational frame_duration, std::string* error) {
  auto fail = [&](const char* why) -> std::unique_ptr<FrameReader> {
    if (error) *error = why;
    return nullptr;
  };
  auto impl = std::make_unique<Impl>();
  if (!impl->packet || !impl->frame || !impl->converter.ready()) return fail("out of memory");
  AVFormatContext* fc = nullptr;
  if (avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return fail("the file cannot be opened");
  impl->format.reset(fc);
  // Probing the streams decodes frames (tens of ms on HD material), paid on the
  // first press of reverse: skipped when the header already describes the
  // picture, as MP4, QuickTime and MXF headers do.
  const bool described = std::any_of(fc->streams, fc->streams + fc->nb_streams, [](const AVStream* st) {
    const AVCodecParameters* p = st->codecpar;
    return p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_id != AV_CODEC_ID_NONE && p->width > 0 && p->height > 0;
  });
  if (!described && avformat_find_stream_info(fc, nullptr) < 0) return fail("the file's streams cannot be read");
  const AVCodec* decoder = nullptr;
  impl->stream = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (impl->stream < 0 || !decoder) return fail("no video stream with a decoder");
  AVStream* st = fc->streams[impl->stream];
  for (unsigned i = 0; i < fc->nb_streams; ++i)
    if (static_cast<int>(i) != impl->stream) fc->streams[i]->discard = AVDISCARD_ALL;
  impl->codec.reset(avcodec_alloc_context3(decoder));
  AVCodecContext* cc = impl->codec.get();
  if (!cc || avcodec_parameters_to_context(cc, st->codecpar) < 0) return fail("the decoder cannot be set up");
  cc->thread_count = 2;
  cc->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (avcodec_open2(cc, decoder, nullptr) < 0) return fail("the decoder cannot be opened");
  impl->time_base = st->time_base;
  impl->frame_duration = AVRational{static_cast<int>(frame_duration.num), static_cast<int>(frame_duration.den)};
  if (fc->start_time != AV_NOPTS_VALUE)
    impl->start_pts = av_rescale_q(fc->start_time, AV_TIME_BASE_Q, st->time_base);
  else if (st->start_time != AV_NOPTS_VALUE)
    impl->start_pts = st->start_time;
  // The container names the pixel aspect on the stream (MP4's and QuickTime's
  // pasp box), not in the codec parameters; MXF leaves it to the bitstream.
  impl->container_sar = st->sample_aspect_ratio;
  if (!usable_ratio(impl->container_sar)) impl->container_sar = st->codecpar->sample_aspect_ratio;
  impl->set_display_aspect(st->codecpar->width, st->codecpar->height, AVRational{0, 1});
  return std::unique_ptr<FrameReader>(new FrameReader(std::move(impl)));
}

bool FrameReader::decode_at(std::int64_t from, AVFrame* out) {
  Impl& d = *impl_;
  if (!d.start_at(from)) return false;
  while (d.index_of_frame() < from) {
    av_frame_unref(d.frame.get());
    if (!d.next_frame()) return false;
  }
  av_frame_unref(out);
  av_frame_move_ref(out, d.frame.get());
  return true;
}

std::size_t FrameReader::picture_bytes(int box_w, int box_h) const {
  const auto [w, h] = impl_->fitted(box_w, box_h);
  return static_cast<std::size_t>(w) * h * 4;
}

void FrameReader::set_coarse(bool on) {
  impl_->codec->skip_frame = on ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
  impl_->codec->skip_loop_filter = on ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
}

std::optional<std::int64_t> FrameReader::run(std::int64_t from, int box_w, int box_h,
                                             const std::function<FrameChoice(std::int64_t)>& choose,
                                             const std::function<void(Picture&&)>& take) {
  Impl& d = *impl_;
  const std::optional<std::int64_t> first = d.start_at(from);
  if (!first) return std::nullopt;
  // The converter is idle between runs: nothing reads these meanwhile.
  d.set_display_aspect(d.frame->width, d.frame->height, d.frame->sample_aspect_ratio);
  d.box_w = box_w;
  d.box_h = box_h;
  d.take = &take;
  for (;;) {
    const std::int64_t index = d.index_of_frame();
    const FrameChoice c = choose(index);
    if (c.keep) d.converter.hand(d.frame.get(), index);
    av_frame_unref(d.frame.get());
    if (c.stop || !d.next_frame()) break;
  }
  d.converter.finish();
  return first;
}

}  // namespace tavlo_player::engine
