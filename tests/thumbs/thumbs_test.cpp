// ThumbMaker against real files decoded by the real libav*; fixtures made by ffmpeg.

#include <gtest/gtest.h>

#include "tests/support/ready_count.h"
#include <sys/stat.h>
#include <tcl.h>
#include <tk.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/base64.h>
}

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "core/colour_table.h"
#include "services/tavlo_thumbs.h"
#include "services/thumb_jobs.h"
#include "services/thumb_picture.h"
#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavlo_thumbs::ThumbKey;
using tavlo_thumbs::ThumbMaker;

namespace {

// Close to 16:9 in whole pixels: 1920x1080 scaled to 76 wide is 42.75 high, which rounds to 43.
constexpr int BOX_W = 76;
constexpr int BOX_H = 43;

struct Rgb {
  int r, g, b;
};

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // packed RGB24
  // Rows follow each other without padding, so in a picture 76 wide the pixel (2, 1) starts at
  // byte (76 + 2) * 3 = 234. There is no bounds check; x and y must lie inside the picture.
  Rgb at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// Stricter than a decoder: the length must be a multiple of 4, '=' may stand only at the end and
// at most twice, and line breaks are refused. "QUI=" passes; "Q===" has three fill characters and
// fails.
bool is_standard_base64(const std::string& s) {
  if (s.empty() || s.size() % 4 != 0) return false;
  const size_t fill = s.find('=');
  if (fill != std::string::npos && (s.size() - fill > 2 || s.find_first_not_of('=', fill) != std::string::npos))
    return false;
  return std::all_of(s.begin(), s.begin() + (fill == std::string::npos ? s.size() : fill),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; });
}

// Decodes the maker's base64 PNG with libavcodec's PNG decoder.
std::optional<Picture> decode(const std::string& b64) {
  if (!is_standard_base64(b64)) return std::nullopt;
  // Four characters decode to at most three bytes, so the length of the text is always room
  // enough.
  std::vector<uint8_t> bytes(b64.size());
  const int n = av_base64_decode(bytes.data(), b64.c_str(), static_cast<int>(bytes.size()));
  if (n < 8 || std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return std::nullopt;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::optional<Picture> out;
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    pkt->data = bytes.data();
    pkt->size = n;
    // The packet holds one whole PNG and gives its frame without a flush. A PNG with alpha, a
    // palette or grey decodes to another pixel format and counts as a failure, since Picture
    // assumes three bytes a pixel.
    if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0 &&
        frame->format == AV_PIX_FMT_RGB24) {
      Picture p;
      p.width = frame->width;
      p.height = frame->height;
      // Copied row by row because libav may pad its lines: linesize can be larger than the 228
      // bytes that 76 RGB pixels take.
      for (int y = 0; y < p.height; ++y)
        p.rgb.insert(p.rgb.end(), frame->data[0] + y * frame->linesize[0],
                     frame->data[0] + y * frame->linesize[0] + p.width * 3);
      out = p;
    }
  }
  // The packet only borrowed the vector's bytes; it is detached before it is freed, and the vector
  // stays their owner.
  pkt->data = nullptr;
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

// Lossy coding and the YUV conversion shift colours a little, so 40 levels either way are allowed.
// Red and blue differ by 255 in two channels and cannot be mistaken for each other.
void expect_near(Rgb got, Rgb want, const std::string& what) {
  EXPECT_NEAR(got.r, want.r, 40) << what;
  EXPECT_NEAR(got.g, want.g, 40) << what;
  EXPECT_NEAR(got.b, want.b, 40) << what;
}

constexpr Rgb RED{255, 0, 0};
constexpr Rgb BLUE{0, 0, 255};

// Polls until `want` pictures arrived (or the generous limit ran out).
std::map<ThumbKey, std::string> collect(ThumbMaker& maker, size_t want, std::vector<ThumbKey>* order = nullptr,
                                        std::chrono::seconds limit = 120s) {
  std::map<ThumbKey, std::string> got;
  const auto end = std::chrono::steady_clock::now() + limit;
  // Counts distinct keys, so a second picture for the same key replaces the first and does not
  // bring the end nearer. A `want` of 0 returns without polling. After a timeout the map is short,
  // which is why callers check its size or look up their key.
  while (got.size() < want && std::chrono::steady_clock::now() < end) {
    const auto batch = maker.poll(3);
    EXPECT_LE(batch.size(), 3u);
    for (const auto& t : batch) {
      // `order` is appended to, not cleared, so a caller can gather the arrival order over several
      // calls. It also keeps repeated keys, which the map merges.
      if (order) order->push_back(t.key);
      got[t.key] = t.png_base64;
    }
    if (batch.empty()) std::this_thread::sleep_for(10ms);
  }
  return got;
}

// Waits until the maker accepts `key` again (its job failed), within a generous limit.
bool accepted_again(ThumbMaker& maker, const ThumbKey& key, const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < end) {
    // A key is refused while its job waits or once its picture is made, so acceptance here means
    // that the earlier job ended without a picture. The accepted call is itself a new order: it
    // queues the file once more.
    if (maker.request(key, path, 0, BOX_W, BOX_H)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

fs::path red_clip(const std::string& name, const std::string& size, const std::vector<std::string>& codec) {
  // The codec arguments go after the input, so they may carry filters such as setsar as well as
  // encoder options. The clip lasts one second, 25 frames.
  std::vector<std::string> args{"-f", "lavfi", "-i", "color=c=red:s=" + size + ":r=25:d=1"};
  args.insert(args.end(), codec.begin(), codec.end());
  return vistrel_test::make_fixture(name, args);
}

const std::vector<std::string> H264{"-c:v", "libx264", "-pix_fmt", "yuv420p"};

fs::path h264_1080() { return red_clip("thumbs_red_1080.mp4", "1920x1080", H264); }

// Left half red, right half blue.
fs::path halves_clip() {
  return vistrel_test::make_fixture(
      "thumbs_halves.mp4",
      {"-f", "lavfi", "-i", "color=c=red:s=960x1080:r=25:d=1", "-f", "lavfi", "-i", "color=c=blue:s=960x1080:r=25:d=1",
       "-filter_complex", "[0][1]hstack", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
}

// A copy of an MP4 whose track header asks players to turn the picture 90° clockwise.
fs::path rotated_copy(const fs::path& src, const fs::path& dir) {
  std::ifstream in(src, std::ios::binary);
  std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t tkhd = d.find("tkhd");
  // Version 0 of the track header has 32-bit times; version 1 has longer ones, which would move
  // the matrix. Another version, or no header at all, gives an empty path for the caller to check.
  if (tkhd == std::string::npos || d[tkhd + 4] != 0) return {};
  // Skips the type, version and flags, two times, track number, reserved word and duration (7 x 4
  // bytes), 8 reserved bytes, then layer, group, volume and padding (4 x 2): 44 bytes from the
  // start of "tkhd".
  const size_t matrix = tkhd + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 8 + 2 + 2 + 2 + 2;
  // Fixed-point numbers: 0x10000 is 1.0, and the last entry has its own scale, where 0x40000000 is
  // 1.0. The matrix maps (x, y) to (-y, x), so what was left comes out on top.
  const int32_t m[9] = {0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000};
  for (int i = 0; i < 9; ++i) {
    // MP4 stores numbers with the high byte first, so 0x10000 is written as 00 01 00 00. Four
    // bytes replace four, so the file keeps its length and the offsets in its index still hold.
    const uint32_t v = static_cast<uint32_t>(m[i]);
    const char be[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                        static_cast<char>(v)};
    d.replace(matrix + i * 4, 4, be, 4);
  }
  const fs::path out = dir / "rotated.mp4";
  vistrel_test::write_file(out, d);
  return out;
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(FitIntoBox, KeepsProportionsNeverCropsNeverEnlarges) {
  struct Case {
    int bw, bh, w, h, want_w, want_h;
  };
  // In each case the picture comes first, then the box, then the expected size. 1440x1080 is bound
  // by the height: 1440 * 43 / 1080 = 57.3, so 57. Portrait gives 1080 * 43 / 1920 = 24.2, so 24.
  // The sliver would be 0.19 high and is raised to 1.
  const Case cases[] = {
      {1920, 1080, 76, 43, 76, 43},  // 16:9
      {1440, 1080, 76, 43, 57, 43},  // 4:3
      {1080, 1920, 76, 43, 24, 43},  // portrait
      {64, 36, 76, 43, 64, 36},      // smaller than the box: unchanged
      {76, 43, 76, 43, 76, 43},      // exactly the box
      {4000, 10, 76, 43, 76, 1},     // a sliver keeps at least one pixel
      {0, 100, 76, 43, 0, 100},      // no area: unchanged
      {1920, 1080, 0, 0, 1920, 1080},
  };
  for (const Case& c : cases) {
    const auto got = tavlo_thumbs::fit_into_box(c.bw, c.bh, c.w, c.h);
    EXPECT_EQ(got, (tavlo_thumbs::PictureSize{c.want_w, c.want_h})) << c.bw << "x" << c.bh;
  }
}

TEST(JobQueue, ServesLowerPriorityFirstThenRequestOrder) {
  tavlo_thumbs::JobQueue q;
  std::uint64_t seq = 0;
  // The first number is the priority and the second the request number that breaks ties. Urgent
  // and later jobs are pushed after the ten, so neither can get its place by arrival alone.
  for (int i = 0; i < 10; ++i) q.push({1, ++seq, {"clip", std::to_string(i)}, "", 0, BOX_W, BOX_H});
  q.push({0, ++seq, {"clip", "urgent"}, "", 0, BOX_W, BOX_H});
  q.push({2, ++seq, {"clip", "later"}, "", 0, BOX_W, BOX_H});
  std::stop_source never;
  std::vector<std::string> order;
  // Takes exactly as many jobs as were pushed: nobody closes the queue or requests a stop here, so
  // one more take would wait for ever.
  for (int i = 0; i < 12; ++i) order.push_back(q.take(never.get_token())->key.second);
  const std::vector<std::string> want{"urgent", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "later"};
  EXPECT_EQ(order, want);
}

TEST(JobQueue, EndGoesAheadOfEveryWaitingJob) {
  tavlo_thumbs::JobQueue q;
  for (int i = 0; i < 5; ++i) q.push({0, static_cast<std::uint64_t>(i + 1), {"clip", "x"}, "", 0, 1, 1});
  // After the close the five waiting jobs are not served: take answers empty at once, and push
  // reports that it refused the new job.
  q.close();
  std::stop_source never;
  EXPECT_FALSE(q.take(never.get_token()));
  EXPECT_FALSE(q.push({0, 9, {"clip", "y"}, "", 0, 1, 1}));

  // A worker waiting on an empty queue wakes for the stop.
  tavlo_thumbs::JobQueue idle;
  std::stop_source stop;
  // The stop may come before or after the thread reaches take, and both must end in an empty
  // answer. If the wake-up were missed, join below would hang.
  std::thread waiter([&] { EXPECT_FALSE(idle.take(stop.get_token())); });
  stop.request_stop();
  waiter.join();
}

TEST(ThumbMaker, PicturesFitTheBoxForEachKindOfSource) {
  const fs::path dir = vistrel_test::temp_dir("thumbs-kinds");
  struct Case {
    std::string what;
    fs::path path;
    int want_w, want_h;
  };
  // Expected sizes follow the displayed shape, not the stored one. 1440 pixels of 4:3 make 1920,
  // so the anamorphic clip fills the box like 16:9. 720 pixels of 16:15 make 768, and 768x576 is
  // 4:3, hence 57x43.
  const std::vector<Case> cases = {
      {"H.264 1920x1080", h264_1080(), 76, 43},
      {"ProRes 4:3", red_clip("thumbs_red_43.mov", "1440x1080", {"-c:v", "prores_ks", "-profile:v", "1"}), 57, 43},
      {"MXF MPEG-2",
       red_clip("thumbs_red_1080.mxf", "1920x1080", {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "20M"}), 76,
       43},
      {"portrait", red_clip("thumbs_red_portrait.mp4", "1080x1920", H264), 24, 43},
      {"smaller than the box", red_clip("thumbs_red_small.mp4", "64x36", H264), 64, 36},
      {"anamorphic 1440x1080 at 4:3 pixels",
       red_clip("thumbs_red_anamorphic.mp4", "1440x1080",
                {"-vf", "setsar=4/3", "-c:v", "libx264", "-pix_fmt", "yuv420p"}),
       76, 43},
      {"interlaced MPEG-2",
       red_clip("thumbs_red_interlaced.mpg", "720x576",
                {"-vf", "setsar=16/15", "-c:v", "mpeg2video", "-flags", "+ildct+ilme", "-top", "1", "-b:v", "8M"}),
       57, 43},
      {"MJPEG, decoded at reduced size", red_clip("thumbs_red_mjpeg.mov", "1920x1080", {"-c:v", "mjpeg", "-q:v", "3"}),
       76, 43},
      {"odd file name", dir / "take [1] $HOME; 'a' \"b\".mp4", 76, 43},
  };
  // The oddly named file must stay the last case, because back() is where its copy goes. Its name
  // holds characters special to shells, Tcl and filter strings, which must reach the demuxer
  // unchanged.
  fs::copy_file(h264_1080(), cases.back().path);

  auto maker = tavlo_thumbs::make_thumb_maker();
  for (const Case& c : cases)
    ASSERT_TRUE(maker->request({"clip", c.path.string()}, c.path.string(), 0, BOX_W, BOX_H)) << c.what;
  // The orders are queued before any picture is collected, so one maker passes from codec to
  // codec. The path is the key, which makes the lookup below independent of arrival order.
  const auto got = collect(*maker, cases.size());
  for (const Case& c : cases) {
    const auto it = got.find({"clip", c.path.string()});
    ASSERT_NE(it, got.end()) << "no picture for " << c.what;
    const auto pic = decode(it->second);
    ASSERT_TRUE(pic) << c.what << ": not a standard base64 RGB PNG";
    EXPECT_EQ(pic->width, c.want_w) << c.what;
    EXPECT_EQ(pic->height, c.want_h) << c.what;
    expect_near(pic->at(pic->width / 2, pic->height / 2), RED, c.what);
  }
}

TEST(ThumbMaker, TurnsPicturesAsTheFileAsks) {
  const fs::path dir = vistrel_test::temp_dir("thumbs-rotated");
  const fs::path rotated = rotated_copy(halves_clip(), dir);
  ASSERT_FALSE(rotated.empty());
  auto maker = tavlo_thumbs::make_thumb_maker();
  ASSERT_TRUE(maker->request({"clip", "r"}, rotated.string(), 0, BOX_W, BOX_H));
  const auto got = collect(*maker, 1);
  ASSERT_EQ(got.size(), 1u);
  const auto pic = decode(got.begin()->second);
  ASSERT_TRUE(pic);
  // Turned, 1920x1080 becomes 1080x1920, so the box is bound by its height and the width is 24. An
  // ignored matrix would give 76x43.
  EXPECT_EQ(pic->width, 24);
  EXPECT_EQ(pic->height, 43);
  // A quarter turn clockwise brings the left (red) half to the top.
  expect_near(pic->at(12, 5), RED, "top");
  // Rows 5 and 38 lie well away from the seam near row 21, where scaling mixes the two colours. A
  // turn the other way would exchange them.
  expect_near(pic->at(12, 38), BLUE, "bottom");
}

TEST(ThumbMaker, ALookShowsThePictureThroughItsColourTable) {
  const fs::path dir = vistrel_test::temp_dir("thumbs-look");
  // A 3D table that swaps red and blue, and one that turns everything into its negative.
  std::string swap = "LUT_3D_SIZE 2\n", negative = "LUT_3D_SIZE 2\n";
  // A cube file lists its entries with red changing fastest, so red is the innermost loop. For the
  // input (1, 0, 0) the swap table gets "0 0 1" and the negative "0 1 1". Two points per axis are
  // just the corners of the cube; values between them are interpolated.
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) {
        swap += std::to_string(b) + " " + std::to_string(g) + " " + std::to_string(r) + "\n";
        negative += std::to_string(1 - r) + " " + std::to_string(1 - g) + " " + std::to_string(1 - b) + "\n";
      }
  vistrel_test::write_file(dir / "swap.cube", swap);
  vistrel_test::write_file(dir / "negative 'n' [1].cube", negative);
  const std::string clip = halves_clip().string();
  struct Case {
    std::string key, look;
  };
  // The clip, frame and box are the same throughout; only the key and the look change. "swap
  // again" comes after other looks, so it would show a table left over from an earlier job.
  const std::vector<Case> cases = {{"plain", ""},
                                   {"swap", (dir / "swap.cube").string()},
                                   {"negative", (dir / "negative 'n' [1].cube").string()},
                                   {"missing", (dir / "gone.cube").string()},
                                   {"swap again", (dir / "swap.cube").string()}};
  auto maker = tavlo_thumbs::make_thumb_maker();
  for (const Case& c : cases) ASSERT_TRUE(maker->request({"clip", c.key}, clip, 0, BOX_W, BOX_H, 1, c.look));
  const auto got = collect(*maker, cases.size());
  ASSERT_EQ(got.size(), cases.size());
  std::map<std::string, Picture> pic;
  for (const Case& c : cases) {
    const auto p = decode(got.at({"clip", c.key}));
    ASSERT_TRUE(p) << c.key;
    pic[c.key] = *p;
  }
  // Each look is the plain picture through its table, pixel for pixel; a look
  // that cannot be read leaves the picture as it is.
  for (const Case& c : cases) {
    // The expected picture starts as the plain one and is changed in place, the same buffer being
    // source and target. For the empty and the missing look read_cube yields no table, so the
    // plain picture itself is expected.
    Picture want = pic["plain"];
    if (const auto table = tavlo_core::colour::read_cube(c.look))
      tavlo_core::colour::apply_table(*table, tavlo_core::colour::Pixels::rgb, want.rgb.data(), want.width * 3,
                                      want.rgb.data(), want.width * 3, want.width, want.height);
    // PNG loses nothing, so this comparison can be exact where the colour checks need a tolerance.
    EXPECT_TRUE(pic[c.key].rgb == want.rgb) << c.key;
  }
  // And by eye: the red half turns blue, and the negative of red is cyan.
  const int y = BOX_H / 2;
  // Columns 10 and 66 are on either side of the seam at column 38 and far enough from it to be
  // free of mixed pixels.
  expect_near(pic["swap"].at(10, y), BLUE, "swap, left");
  expect_near(pic["swap"].at(BOX_W - 10, y), RED, "swap, right");
  expect_near(pic["negative"].at(10, y), Rgb{0, 255, 255}, "negative, left");
}

TEST(ThumbMaker, TakesTheFrameAtItsTime) {
  // One second red, one second blue, keyframes every 10 frames, B-frames on.
  const fs::path clip = vistrel_test::make_fixture(
      "thumbs_red_then_blue.mp4", {"-f", "lavfi", "-i", "color=c=red:s=320x180:r=25:d=1", "-f", "lavfi", "-i",
                                   "color=c=blue:s=320x180:r=25:d=1", "-filter_complex", "[0][1]concat=n=2:v=1:a=0",
                                   "-c:v", "libx264", "-g", "10", "-bf", "2", "-pix_fmt", "yuv420p"});
  struct Case {
    std::int64_t frame;
    Rgb want;
  };
  // Frames 0 to 24 are red and 25 to 49 blue, so 24 and 26 would catch a picture taken from the
  // nearest keyframe or in decoding order. A negative frame gives the first one and a frame past
  // the end the last one.
  const Case cases[] = {{30, BLUE}, {0, RED}, {24, RED}, {-5, RED}, {26, BLUE}, {100000, BLUE}};
  auto maker = tavlo_thumbs::make_thumb_maker();
  // One after the other on the same file: the kept demuxer seeks back and forth.
  for (const Case& c : cases) {
    const ThumbKey key{"frame", std::to_string(c.frame)};
    ASSERT_TRUE(maker->request(key, clip.string(), c.frame, BOX_W, BOX_H));
    // Each picture is collected before the next order, so the jobs run in the listed order: 30
    // then 0 forces a seek backwards, and -5 then 26 one forwards.
    const auto got = collect(*maker, 1);
    ASSERT_EQ(got.count(key), 1u) << "frame " << c.frame;
    const auto pic = decode(got.at(key));
    ASSERT_TRUE(pic);
    expect_near(pic->at(pic->width / 2, pic->height / 2), c.want, "frame " + std::to_string(c.frame));
  }
}

TEST(ThumbMaker, DuplicateRequestsGiveOnePicture) {
  const std::string clip = h264_1080().string();
  auto maker = tavlo_thumbs::make_thumb_maker();
  EXPECT_TRUE(maker->poll().empty());  // nothing ordered: answers at once
  const ThumbKey key{"clip", clip};
  EXPECT_TRUE(maker->request(key, clip, 0, BOX_W, BOX_H));
  EXPECT_FALSE(maker->request(key, clip, 0, BOX_W, BOX_H));
  EXPECT_EQ(collect(*maker, 1).size(), 1u);
  EXPECT_FALSE(maker->request(key, clip, 0, BOX_W, BOX_H));  // done stays seen
  // Gives a wrongly queued second job time to deliver; without the pause the empty poll would
  // prove nothing.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(maker->poll().empty());

  // forget clears the mark left by the finished job, so the same key and file are accepted and
  // made again.
  maker->forget(key);
  EXPECT_TRUE(maker->request(key, clip, 0, BOX_W, BOX_H));
  EXPECT_EQ(collect(*maker, 1).size(), 1u);
}

TEST(ThumbMaker, ForgetAllLetsEveryKeyBeOrderedAgain) {
  const std::string clip = h264_1080().string();
  auto maker = tavlo_thumbs::make_thumb_maker();
  // Two keys share the second part "a" and differ in the first, so both parts must count when keys
  // are compared.
  const std::vector<ThumbKey> keys{{"clip", "a"}, {"clip", "b"}, {"ff", "a"}};
  for (const auto& k : keys) ASSERT_TRUE(maker->request(k, clip, 0, BOX_W, BOX_H));
  EXPECT_EQ(collect(*maker, keys.size()).size(), keys.size());
  for (const auto& k : keys) EXPECT_FALSE(maker->request(k, clip, 0, BOX_W, BOX_H));
  maker->forget_all();
  // The second round asks for a smaller box, so the width of 38 checked below shows that these are
  // new pictures and not the first ones delivered again.
  for (const auto& k : keys) EXPECT_TRUE(maker->request(k, clip, 0, 38, 22));
  const auto again = collect(*maker, keys.size());
  ASSERT_EQ(again.size(), keys.size());
  EXPECT_EQ(decode(again.begin()->second)->width, 38);
}

TEST(ThumbMaker, BadFilesGiveNoPictureAndTheirKeysCanBeOrderedAgain) {
  const fs::path dir = vistrel_test::temp_dir("thumbs-bad");
  // An MP4 with its index at the end: cut short, the index is gone.
  const fs::path whole = h264_1080();
  const std::string bytes = read_bytes(whole);
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(rng());

  vistrel_test::write_file(dir / "empty.mov", "");
  vistrel_test::write_file(dir / "truncated.mp4", bytes.substr(0, bytes.size() / 3));
  vistrel_test::write_file(dir / "noise.mxf", noise);
  vistrel_test::write_file(dir / "notes.mov", "not a movie at all\n");
  {
    std::ofstream(dir / "huge.mov").close();
    // Sets the length to 4 GiB without writing data; where the file system supports holes, this
    // takes hardly any disk space. The content reads as zeros.
    fs::resize_file(dir / "huge.mov", 4ull << 30);
  }
  fs::create_directory(dir / "folder.mov");
  // A plain blocking open of a pipe for reading waits until somebody writes. Nobody does here, so
  // a worker that opened it that way would never reach the later files.
  ASSERT_EQ(::mkfifo((dir / "pipe.mov").c_str(), 0600), 0);
  // This file opens and decodes well but has no video stream, so it fails at a later step than the
  // damaged ones.
  const fs::path sound = vistrel_test::make_fixture("thumbs_sound_only.wav", {"-f", "lavfi", "-i", "sine=d=1"});

  const std::vector<fs::path> bad{dir / "empty.mov", dir / "truncated.mp4", dir / "noise.mxf",
                                  dir / "notes.mov", dir / "huge.mov",      dir / "folder.mov",
                                  dir / "pipe.mov",  dir / "missing.mov",   sound};
  auto maker = tavlo_thumbs::make_thumb_maker();
  for (const auto& p : bad) ASSERT_TRUE(maker->request({"clip", p.string()}, p.string(), 0, BOX_W, BOX_H));
  // Waits for each failure in turn. The acceptance that ends a wait also queues that bad file a
  // second time.
  for (const auto& p : bad) EXPECT_TRUE(accepted_again(*maker, {"clip", p.string()}, p.string())) << p;

  // The worker is still there for a good file; no bad file ever gave a picture.
  const ThumbKey good{"clip", whole.string()};
  // At equal priority the good file waits behind the bad ones just ordered again. A picture from
  // one of those would thus arrive first and be seen in `order`.
  ASSERT_TRUE(maker->request(good, whole.string(), 0, BOX_W, BOX_H));
  std::vector<ThumbKey> order;
  collect(*maker, 1, &order);
  ASSERT_FALSE(order.empty());
  for (const auto& k : order) EXPECT_EQ(k, good);
  fs::remove_all(dir);
}

TEST(ThumbMaker, WorkerSurvivesAFileThatMakesTheDecoderFail) {
  const fs::path dir = vistrel_test::temp_dir("thumbs-damaged");
  // Container intact, picture data overwritten with noise.
  std::string bytes =
      read_bytes(vistrel_test::make_fixture("thumbs_testsrc.mp4", {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=2",
                                                                   "-c:v", "libx264", "-pix_fmt", "yuv420p"}));
  const size_t mdat = bytes.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  std::mt19937 rng(3);
  // The noise starts 8 bytes after the start of the word "mdat" and runs for half the length of
  // the file or to its end. No byte is added or removed, so the offsets in the index still point
  // to where the samples were.
  for (size_t i = mdat + 8; i < bytes.size() && i < mdat + 8 + bytes.size() / 2; ++i)
    bytes[i] = static_cast<char>(rng());
  vistrel_test::write_file(dir / "damaged.mp4", bytes);

  auto maker = tavlo_thumbs::make_thumb_maker();
  const std::string good = h264_1080().string();
  // Three depths into the damaged stream, each with its own key. A decoder may still make a
  // picture from broken data or give none, so the test expects neither and waits only for the good
  // file.
  for (int frame : {0, 10, 40}) {
    ASSERT_TRUE(
        maker->request({"damaged", std::to_string(frame)}, (dir / "damaged.mp4").string(), frame, BOX_W, BOX_H));
  }
  ASSERT_TRUE(maker->request({"good", good}, good, 0, BOX_W, BOX_H));
  std::vector<ThumbKey> order;
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < end &&
         std::find(order.begin(), order.end(), ThumbKey{"good", good}) == order.end()) {
    // Called in short rounds of at most a second, because a damaged frame may satisfy a round or
    // none may come. `order` gathers the keys across the rounds.
    collect(*maker, 1, &order, 1s);
  }
  EXPECT_NE(std::find(order.begin(), order.end(), ThumbKey{"good", good}), order.end());
  EXPECT_TRUE(maker->working());
  fs::remove_all(dir);
}

namespace {

// A 1080p long-GOP clip: a deep frame keeps the worker busy for a while per job.
std::string long_gop_clip() {
  // A keyframe distance of 75 lets the whole three seconds be one group, so reaching frame 70 can
  // mean decoding the 70 frames before it.
  return vistrel_test::make_fixture("thumbs_long_gop.mp4", {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=3",
                                                            "-c:v", "libx264", "-g", "75", "-pix_fmt", "yuv420p"})
      .string();
}

}  // namespace

TEST(ThumbMaker, UrgentRequestIsServedBeforeWaitingOnesInOrder) {
  const std::string clip = long_gop_clip();
  auto maker = tavlo_thumbs::make_thumb_maker();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(maker->request({"list", std::to_string(i)}, clip, 25, BOX_W, BOX_H));
  // The last argument is the priority; 0 goes ahead of the default used for the list. Being
  // ordered last, this job can come early only through its priority.
  ASSERT_TRUE(maker->request({"urgent", ""}, clip, 0, BOX_W, BOX_H, 0));
  std::vector<ThumbKey> order;
  collect(*maker, 11, &order);
  ASSERT_EQ(order.size(), 11u);
  const auto urgent = std::find(order.begin(), order.end(), ThumbKey{"urgent", ""});
  // The worker may have taken the first list job before the urgent one came.
  EXPECT_LE(urgent - order.begin(), 1);
  std::vector<std::string> list_order;
  for (const auto& k : order)
    if (k.first == "list") list_order.push_back(k.second);
  // With the urgent key taken out, the list must still come in request order: the job that jumped
  // ahead may not disturb those it passed.
  EXPECT_EQ(list_order, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

TEST(ThumbMaker, ForgottenOrdersAreDroppedAndAnOrderAskedForAgainMoreUrgentlyMovesAhead) {
  // The list withdraws the orders of rows scrolled far away and asks again, more
  // urgently, for rows that came into view.
  const std::string clip = long_gop_clip();
  auto maker = tavlo_thumbs::make_thumb_maker();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(maker->request({"list", std::to_string(i)}, clip, 25, BOX_W, BOX_H));
  // Relies on the worker being no further than the first jobs by now, which the slow clip ensures.
  // An order already delivered could no longer be withdrawn.
  for (int i = 5; i < 10; ++i) maker->forget({"list", std::to_string(i)});
  // The same order, now urgent: not a second one, and asking twice changes nothing.
  EXPECT_FALSE(maker->request({"list", "3"}, clip, 25, BOX_W, BOX_H, 0));
  // The answer is false because the key is already ordered, yet the call still raises its
  // priority. False therefore means "no new job", not "no effect".
  EXPECT_FALSE(maker->request({"list", "3"}, clip, 25, BOX_W, BOX_H, 0));
  // Queued behind every forgotten order: once it is here, they would have been too.
  ASSERT_TRUE(maker->request({"last", ""}, clip, 25, BOX_W, BOX_H));
  std::vector<ThumbKey> order;
  // Six are left: list 0 to 4 and "last". A second job for "3" would not show in the map of keys,
  // but it would make `order` longer than six.
  collect(*maker, 6, &order);
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order.back(), (ThumbKey{"last", ""}));
  const auto three = std::find(order.begin(), order.end(), ThumbKey{"list", "3"});
  ASSERT_NE(three, order.end());
  // The worker may have taken the first job before "3" was asked for again.
  EXPECT_LE(three - order.begin(), 1);
  for (const auto& k : order) EXPECT_TRUE(k.first == "last" || std::stoi(k.second) < 5) << k.second;
  // A forgotten key can be ordered anew.
  EXPECT_TRUE(maker->request({"list", "9"}, clip, 0, BOX_W, BOX_H));
  EXPECT_EQ(collect(*maker, 1).count(ThumbKey{"list", "9"}), 1u);
}

TEST(ThumbMaker, StopDropsWaitingJobsAndEndsTheWorker) {
  const std::string clip = long_gop_clip();
  auto maker = tavlo_thumbs::make_thumb_maker();
  // Frame 70 lies deep in the group, so each job is slow and forty cannot be finished by the time
  // stop is called.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(maker->request({"list", std::to_string(i)}, clip, 70, BOX_W, BOX_H));
  EXPECT_TRUE(maker->working());
  // stop asks the worker to end but need not wait for it, since the job in progress may still be
  // running. That is why working() is polled afterwards.
  maker->stop();
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (maker->working() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(maker->working());
  // Pictures finished before the stop can still be fetched. Asking for up to 100 empties the
  // store, so the poll after the pause would show a picture that arrived late.
  const auto delivered = maker->poll(100).size();
  EXPECT_LT(delivered, 40u);
  // Nothing more arrives, and nothing new is accepted.
  EXPECT_FALSE(maker->request({"list", "late"}, clip, 0, BOX_W, BOX_H));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(maker->poll(100).empty());
  EXPECT_FALSE(maker->working());
}

TEST(ThumbMaker, DestroyingWhileBusyEndsPromptlyWithoutLeaks) {
  const std::string clip = h264_1080().string();
  for (int round = 0; round < 5; ++round) {
    // The maker lives inside the loop body, so its destructor runs at the end of each round, five
    // times in all. The test passes if those destructors return without a hang or a crash.
    auto maker = tavlo_thumbs::make_thumb_maker();
    for (int i = 0; i < 20; ++i) maker->request({"clip", std::to_string(i)}, clip, i, BOX_W, BOX_H);
    // Destroyed with jobs waiting and one in progress.
  }
  SUCCEED();
}

using vistrel_test::ReadyCount;

template <class Pred>
bool wait_for(Pred pred, std::chrono::seconds limit = 120s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  // Asks once more after the loop, so a condition that came true during the last sleep still
  // counts. The predicate must bear being called again after it has answered true.
  return pred();
}

TEST(ThumbMaker, ReadyIsCalledOncePerPictureAndWhatItAnnouncesCanBePolled) {
  const fs::path dir = vistrel_test::temp_dir("thumbs-ready");
  vistrel_test::write_file(dir / "empty.mov", "");
  const std::string bad = (dir / "empty.mov").string();
  const std::string clip = h264_1080().string();
  auto maker = tavlo_thumbs::make_thumb_maker();
  ReadyCount ready;
  // Set before the first order, so no picture can be finished while nobody is listening.
  maker->on_ready(ready.callback());
  // The file without a picture goes first (equal priorities keep request order).
  ASSERT_TRUE(maker->request({"clip", bad}, bad, 0, BOX_W, BOX_H));
  for (const char* k : {"a", "b", "c"}) ASSERT_TRUE(maker->request({"clip", k}, clip, 0, BOX_W, BOX_H));

  // The empty file gives no call, so the first one must belong to a picture of the good clip.
  ASSERT_TRUE(wait_for([&] { return ready.now() >= 1; }));
  // Announced means waiting: the picture is there the moment the call comes.
  std::vector<tavlo_thumbs::Thumb> got = maker->poll(8);
  ASSERT_FALSE(got.empty());
  // If the first poll already brought the three pictures, this asks for none and returns at once.
  const auto rest = collect(*maker, 3 - got.size());
  EXPECT_EQ(got.size() + rest.size(), 3u);
  EXPECT_EQ(ready.now(), 3) << "one call per picture, none for the file that gave none";
  fs::remove_all(dir);
}

TEST(ThumbMaker, AReplacedReadyIsNeverCalledAgain) {
  const std::string clip = h264_1080().string();
  auto maker = tavlo_thumbs::make_thumb_maker();
  ReadyCount first, second;
  maker->on_ready(first.callback());
  ASSERT_TRUE(maker->request({"clip", "1"}, clip, 0, BOX_W, BOX_H));
  ASSERT_EQ(collect(*maker, 1).size(), 1u);
  EXPECT_EQ(first.now(), 1);

  maker->on_ready(second.callback());
  // on_ready must have let go of the old callback by the time it returns; checking right after it,
  // without a wait, tests that.
  EXPECT_EQ(first.holders(), 0) << "the maker still keeps the replaced callback";
  ASSERT_TRUE(maker->request({"clip", "2"}, clip, 0, BOX_W, BOX_H));
  ASSERT_EQ(collect(*maker, 1).size(), 1u);
  EXPECT_EQ(second.now(), 1);

  // Cleared: pictures still arrive, nobody is called.
  maker->on_ready({});
  EXPECT_EQ(second.holders(), 0);
  ASSERT_TRUE(maker->request({"clip", "3"}, clip, 0, BOX_W, BOX_H));
  ASSERT_EQ(collect(*maker, 1).size(), 1u);
  // Both counters keep their value of 1 although two more pictures came after the first callback
  // was replaced and one after the second was cleared.
  EXPECT_EQ(first.now(), 1);
  EXPECT_EQ(second.now(), 1);
}

TEST(ThumbMaker, DestroyedWithReadySetNeverCallsItAfterwards) {
  const std::string clip = h264_1080().string();
  ReadyCount ready;
  auto maker = tavlo_thumbs::make_thumb_maker();
  maker->on_ready(ready.callback());
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(maker->request({"clip", std::to_string(i)}, clip, i, BOX_W, BOX_H));
  ASSERT_TRUE(wait_for([&] { return ready.now() >= 1; }));
  // Destroyed with pictures waiting, jobs queued and one in progress.
  maker.reset();
  EXPECT_EQ(ready.holders(), 0) << "a callback outlived its maker";
}

TEST(ThumbMaker, TkPhotoReadsThePicture) {
  // Must come before Tk_Init, which opens its main window on the display named by DISPLAY.
  vistrel_test::ensure_display();
  auto maker = tavlo_thumbs::make_thumb_maker();
  const std::string clip = h264_1080().string();
  ASSERT_TRUE(maker->request({"clip", clip}, clip, 0, BOX_W, BOX_H));
  const auto got = collect(*maker, 1);
  ASSERT_EQ(got.size(), 1u);

  Tcl_Interp* interp = Tcl_CreateInterp();
  ASSERT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
  ASSERT_EQ(Tk_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
  // Each word becomes a Tcl object of its own and the command is run without parsing a script, so
  // the picture text needs no quoting.
  auto eval = [&](std::vector<std::string> words) {
    std::vector<Tcl_Obj*> objs;
    for (const auto& w : words) {
      objs.push_back(Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
      // The objects need a reference of their own during the evaluation; the matching release
      // after it frees those that Tcl has not kept.
      Tcl_IncrRefCount(objs.back());
    }
    const int rc = Tcl_EvalObjv(interp, static_cast<int>(objs.size()), objs.data(), 0);
    for (Tcl_Obj* o : objs) Tcl_DecrRefCount(o);
    EXPECT_EQ(rc, TCL_OK) << Tcl_GetStringResult(interp);
    // Copied into a string because the next evaluation overwrites the interpreter's result.
    return std::string(Tcl_GetStringResult(interp));
  };
  const std::string name = eval({"image", "create", "photo", "-data", got.begin()->second});
  EXPECT_EQ(eval({"image", "width", name}), "76");
  EXPECT_EQ(eval({"image", "height", name}), "43");
  // (38, 21) is the middle of the 76x43 photo. Tk answers with three decimal numbers separated by
  // spaces, such as "254 0 0", which sscanf splits.
  const std::string pixel = eval({name, "get", "38", "21"});
  int r = 0, g = 0, b = 0;
  ASSERT_EQ(std::sscanf(pixel.c_str(), "%d %d %d", &r, &g, &b), 3) << pixel;
  expect_near({r, g, b}, RED, "Tk pixel");
  Tcl_DeleteInterp(interp);
}

TEST(ThumbsModule, DescriptorListsWhatTheTableCarries) {
  const tavlo::ModuleDescriptor* d = vistrel_module_tavlo_thumbs();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "tavlo_thumbs");
  EXPECT_STREQ(d->version, tavlo_thumbs::THUMBS_VERSION);
  for (const char* name : {"ThumbMaker", "ThumbMaker.request", "ThumbMaker.poll", "ThumbMaker.stop",
                           "ThumbMaker.forget", "ThumbMaker.forget_all", "ThumbMaker.on_ready", "make_thumb_maker"})
    EXPECT_TRUE(tavlo::provides(*d, name)) << name;
  // A made-up name must be refused; otherwise a lookup that said yes to anything would pass the
  // loop above.
  EXPECT_FALSE(tavlo::provides(*d, "ThumbMaker.nonsense"));
  // The descriptor carries its table as an untyped pointer, so the cast is right only for the
  // descriptor of this module.
  const auto* api = static_cast<const tavlo_thumbs::Api*>(d->api);
  ASSERT_NE(api->make_thumb_maker, nullptr);
  auto maker = api->make_thumb_maker();
  // A maker without orders reports that it is not working; the tests that order jobs see it turn
  // true.
  EXPECT_FALSE(maker->working());
  EXPECT_TRUE(maker->poll().empty());
}
