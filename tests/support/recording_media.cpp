/*
 * Builds recordings laid out as cameras store them: single chapters with a timecode, P2 cards of
 * several clips, and AVCHD stream folders. Chapters and sound channels go through make_fixture and
 * are cached under names that carry their parameters. make_p2_recording joins cached files with
 * metadata and leaves the writing to make_p2_card, whereas make_avchd encodes straight into the
 * caller's folder on every call.
 */
#include "tests/support/recording_media.h"

#include <gtest/gtest.h>

#include "core/process.h"

namespace recording_media {

using vistrel_test::make_fixture;
using vistrel_test::P2Clip;

namespace {

// Makes sizes, rates and timecodes fit for a file name: "320x180_30000/1001" becomes
// "320-180_30000-1001".
std::string tag_of(std::string s) {
  for (char& c : s)
    if (c == '/' || c == ':' || c == ';' || c == 'x') c = '-';
  return s;
}

void ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  tavlo_core::RunOptions options;
  options.limit = std::chrono::minutes(2);
  const auto r = tavlo_core::run(argv, options);
  // A fatal assertion needs a function returning void and leaves only this one: the caller carries
  // on after a failure, so make_avchd still returns its folder.
  ASSERT_TRUE(r.ok()) << r.error << r.err;
}

}  // namespace

fs::path chapter(const std::string& size, const std::string& rate, int frames, const std::string& tc) {
  const std::string name = "chapter_" + tag_of(size + "_" + rate + "_" + std::to_string(frames) + "_" + tc) + ".mp4";
  // Both sources are endless: -frames:v ends the picture, and -shortest then ends the sound.
  return make_fixture(name, {"-f",        "lavfi",
                             "-i",        "testsrc2=size=" + size + ":rate=" + rate,
                             "-f",        "lavfi",
                             "-i",        "sine=f=440:sample_rate=48000",
                             "-frames:v", std::to_string(frames),
                             "-shortest", "-c:v",
                             "libx264",   "-g",
                             "5",         "-pix_fmt",
                             "yuv420p",   "-c:a",
                             "aac",       "-timecode",
                             tc,          "-f",
                             "mp4"});
}

fs::path sounding_chapter(const std::string& size, const std::string& rate, int frames, const std::string& tc,
                          bool silent, int sound_beyond) {
  const std::string name = "sounding_chapter_" + tag_of(size + "_" + rate + "_" + std::to_string(frames) + "_" + tc) +
                           (silent ? "_silent" : "") + (sound_beyond ? "_beyond" + std::to_string(sound_beyond) : "") +
                           ".mp4";
  // The sound as long as the picture (or `sound_beyond` frames longer), as a
  // camera writes it (ffmpeg's -frames:v would end it early).
  const auto slash = rate.find('/');
  // A fraction is divided out, so "30000/1001" gives about 29.97; a plain "25" is read directly.
  const double fps = slash == std::string::npos ? std::stod(rate)
                                                : std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
  const std::string seconds = std::to_string((frames + sound_beyond) / fps);
  // The picture source stops half a frame early, so that it makes exactly `frames`.
  const std::string picture_seconds = std::to_string((frames - 0.5) / fps);
  // For 10 frames at 25 a second the picture source runs 0.38 s: the frame at 0.36 is still made,
  // the one at 0.40 is not. The half frame of margin also absorbs the rounding of std::to_string.
  return make_fixture(
      name, {"-f",        "lavfi",
             "-i",        "testsrc2=size=" + size + ":rate=" + rate + ":duration=" + picture_seconds,
             "-f",        "lavfi",
             "-i",        (silent ? "anullsrc=r=48000:cl=mono:d=" : "sine=f=440:sample_rate=48000:d=") + seconds,
             "-c:v",      "libx264",
             "-g",        "5",
             "-pix_fmt",  "yuv420p",
             "-c:a",      "aac",
             "-timecode", tc,
             "-f",        "mp4"});
}

fs::path p2_channel(int frames) {
  // Dividing by 25.0 keeps the fraction: 10 frames give 0.4 s, where whole numbers would give 0.
  const std::string seconds = std::to_string(frames / 25.0);
  return make_fixture("recording_channel_" + std::to_string(frames) + ".mxf",
                      {"-f", "lavfi", "-i", "sine=f=440:sample_rate=48000:d=" + seconds, "-c:a", "pcm_s16le", "-ac",
                       "1", "-f", "mxf_opatom"});
}

void make_p2_recording(const fs::path& root, const std::vector<std::string>& ids, void (*link)(std::vector<P2Clip>&)) {
  std::vector<P2Clip> clips;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    P2Clip c;
    c.id = ids[i];
    c.name = "interview";
    c.picture = vistrel_test::p2_picture("25", 10, "10:00:00:00");
    c.sound = p2_channel(10);
    c.tracks = 2;
    // Each clip starts where the one before ended: 10:00:00:00, then :10, then :20. Only the
    // metadata advances, since all clips share one picture file with the container timecode
    // 10:00:00:00.
    c.start_tc = "10:00:00:" + std::string(i * 10 < 10 ? "0" : "") + std::to_string(i * 10);
    c.frames = 10;
    // The ids form a chain in the order given; the first clip has no previous and the last no
    // next.
    c.previous = i > 0 ? ids[i - 1] : "";
    c.next = i + 1 < ids.size() ? ids[i + 1] : "";
    clips.push_back(c);
  }
  // The hook sees the finished chain before anything is written, so a test can break or change
  // links, names or lengths. Null keeps the plain chain.
  if (link) link(clips);
  vistrel_test::make_p2_card(root, clips);
}

fs::path make_avchd(const fs::path& dir, int pieces, bool separate_take) {
  const fs::path stream = dir / "BDMV" / "STREAM";
  fs::create_directories(stream);
  const std::string frames = std::to_string(pieces * 10);
  // The segmenter cuts only at keyframes, so the three x264 settings force one exactly every 10
  // frames, which is 0.4 s at 25 a second. Three pieces thus mean 30 frames in 00000.MTS to
  // 00002.MTS, with timestamps running on from file to file.
  ffmpeg({"-f",        "lavfi",
          "-i",        "testsrc2=size=160x90:rate=25",
          "-f",        "lavfi",
          "-i",        "sine=f=440:sample_rate=48000",
          "-frames:v", frames,
          "-shortest", "-c:v",
          "libx264",   "-g",
          "10",        "-keyint_min",
          "10",        "-sc_threshold",
          "0",         "-c:a",
          "ac3",       "-f",
          "segment",   "-segment_time",
          "0.4",       "-segment_format",
          "mpegts",    (stream / "%05d.MTS").string()});
  if (separate_take) {
    char name[16];
    // The separate take gets the next free number, 00003.MTS after three pieces. Coming from its
    // own ffmpeg run, its timestamps start anew instead of continuing the last piece.
    std::snprintf(name, sizeof name, "%05d.MTS", pieces);
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i", "sine=f=440:sample_rate=48000",
            "-frames:v", "10", "-shortest", "-c:v", "libx264", "-c:a", "ac3", "-f", "mpegts",
            (stream / name).string()});
  }
  return stream;
}

void place(const fs::path& source, const fs::path& target) {
  fs::create_directories(target.parent_path());
  std::error_code ec;
  // The old target must go before linking, which fails on an existing name. Where links are
  // impossible, as across file systems, the copy stands in, and its failure throws.
  fs::remove(target, ec);
  fs::create_hard_link(source, target, ec);
  if (ec) fs::copy_file(source, target, fs::copy_options::overwrite_existing);
}

}  // namespace recording_media
