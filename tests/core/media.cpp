/*
 * Describes small synthetic clips as ffmpeg argument lists and hands each list, with a file name,
 * to make_fixture, whose path the caller gets back. Pictures and sound come from lavfi generators,
 * so no recorded media is needed. The H.264 clips share one base list that they extend, and one
 * clip is remuxed from another, which therefore has to be made first. The order of arguments
 * matters throughout, since ffmpeg applies options to the next input or output named after them.
 */
#include "tests/core/media.h"

#include "tests/support/fixtures.h"

namespace core_media {

using vistrel_test::make_fixture;

namespace {
// The first four elements are the complete picture input and what follows are output options.
// h264_23976 inserts at that boundary, so a change to the head of this list has to be matched
// there.
std::vector<std::string> h264(const std::string& rate, double seconds) {
  return {"-f",      "lavfi",
          "-i",      "testsrc2=size=320x240:rate=" + rate,
          "-t",      std::to_string(seconds),
          "-c:v",    "libx264",
          "-preset", "ultrafast",
          "-g",      "48",
          "-bf",     "2"};
}
}  // namespace

fs::path h264_23976() {
  auto args = h264("24000/1001", 2.0);
  // The sound input goes in at index 4, right behind the picture input. Appended at the end, it
  // would stand after -t and -c:v, and ffmpeg would take those as options for reading the sine
  // source.
  args.insert(args.begin() + 4, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
  args.insert(args.end(),
              {"-map", "0:v", "-map", "1:a", "-c:a", "aac", "-ac", "2", "-shortest", "-timecode", "01:00:00:00"});
  return make_fixture("core_h264_23976.mov", args);
}

fs::path h264_25() {
  auto args = h264("25", 2.0);
  args.insert(args.end(), {"-timecode", "10:00:00:00"});
  return make_fixture("core_h264_25.mov", args);
}

fs::path h264_2997_drop() {
  auto args = h264("30000/1001", 2.0);
  // The semicolon before the frame number marks the timecode as drop-frame.
  args.insert(args.end(), {"-timecode", "01:00:00;00"});
  return make_fixture("core_h264_2997df.mov", args);
}

fs::path timecode_on_data() {
  const auto source = h264_2997_drop();
  // NUT keeps the data stream's tag and does not copy it onto the picture stream.
  return make_fixture("core_tc_on_data.nut", {"-i", source.string(), "-map", "0:v", "-map", "0:d", "-c", "copy",
                                              "-metadata:s:v:0", "timecode="});
}

fs::path interlaced_tff() {
  // Four seconds at 50 pictures a second are woven in pairs into 100 frames at 25, the earlier
  // picture of a pair supplying the upper lines. The two fields thus show different moments, which
  // idet can measure; setfield only sets the flag.
  return make_fixture("core_tff.mxf", {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=50", "-t", "4", "-vf",
                                       "tinterlace=mode=interleave_top,setfield=tff", "-c:v", "mpeg2video", "-q:v", "2",
                                       "-flags", "+ilme+ildct", "-top", "1", "-timecode", "10:00:00:00"});
}

fs::path interlaced_bff() {
  return make_fixture("core_bff.mov",
                      {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=50", "-t", "4", "-vf",
                       "tinterlace=mode=interleave_bottom,setfield=bff", "-c:v", "ffv1", "-field_order", "bb"});
}

fs::path psf() {
  // Blurred, so that sharp test-pattern edges do not read as combing.
  return make_fixture("core_psf.mov", {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25,gblur=sigma=3", "-t", "4",
                                       "-vf", "setfield=tff", "-c:v", "ffv1", "-field_order", "tt"});
}

fs::path fields_red_green(bool top_first) {
  // The mode decides which lines the earlier picture of each pair fills. Picture 0 is red and
  // picture 1 green, so interleave_top puts red in the upper lines and interleave_bottom in the
  // lower ones.
  const std::string mode = top_first ? "interleave_top" : "interleave_bottom";
  // 50 pictures a second alternating red and green, woven into 25 frames whose
  // first field is red and second green. 4:4:4 throughout, so that no chroma is
  // shared between the lines of the two fields; finite sources and a frame count,
  // so that the run ends whatever the timestamps say.
  return make_fixture(
      top_first ? "core_fields_rg_tff.mov" : "core_fields_rg_bff.mov",
      {"-f", "lavfi", "-i", "color=c=red:size=64x64:rate=25:duration=2", "-f", "lavfi", "-i",
       "color=c=lime:size=64x64:rate=25:duration=2", "-filter_complex",
       "[0:v]format=yuv444p[a];[1:v]format=yuv444p[b];[a][b]interleave,setpts=N/50/TB,tinterlace=mode=" + mode +
           ",setpts=N/25/TB,setfield=" + (top_first ? "tff" : "bff"),
       "-frames:v", "25", "-r", "25", "-c:v", "ffv1", "-field_order", top_first ? "tt" : "bb"});
}

fs::path two_audio_streams() {
  // The filters address the output audio streams by number: the first becomes stereo and the
  // second 7.1, which gives two tracks with 2 and 8 channels.
  return make_fixture("core_two_audio.mov", {"-f",          "lavfi",
                                             "-i",          "testsrc2=size=160x120:rate=25",
                                             "-f",          "lavfi",
                                             "-i",          "sine=frequency=440:sample_rate=48000",
                                             "-f",          "lavfi",
                                             "-i",          "sine=frequency=880:sample_rate=48000",
                                             "-t",          "1",
                                             "-map",        "0:v",
                                             "-map",        "1:a",
                                             "-map",        "2:a",
                                             "-c:v",        "libx264",
                                             "-preset",     "ultrafast",
                                             "-c:a",        "pcm_s16le",
                                             "-filter:a:0", "aformat=channel_layouts=stereo",
                                             "-filter:a:1", "aformat=channel_layouts=7.1"});
}

fs::path audio_only() {
  return make_fixture("core_audio_only.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "1"});
}

fs::path avc_intra() {
  // With keyint=1 each picture is a keyframe, in 10-bit 4:2:2.
  return make_fixture("core_avc_intra.mov", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "1", "-c:v",
                                             "libx264", "-pix_fmt", "yuv422p10le", "-x264-params", "keyint=1"});
}

fs::path p2_mxf() {
  return make_fixture("core_p2.mxf", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v",
                                      "mpeg2video", "-q:v", "4", "-timecode", "10:00:00:00"});
}

fs::path vp9_webm() {
  return make_fixture("core_vp9.webm", {"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25", "-f", "lavfi", "-i",
                                        "sine=sample_rate=48000", "-t", "1", "-c:v", "libvpx-vp9", "-deadline",
                                        "realtime", "-cpu-used", "8", "-c:a", "libopus"});
}

fs::path av1_webm() {
  return make_fixture("core_av1.webm", {"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25", "-t", "0.5", "-c:v",
                                        "libaom-av1", "-cpu-used", "8", "-row-mt", "1"});
}

fs::path prores_mov() {
  return make_fixture("core_prores.mov", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                          "sine=sample_rate=48000", "-t", "0.5", "-c:v", "prores_ks", "-profile:v", "3",
                                          "-c:a", "pcm_s24le", "-timecode", "01:00:00:00"});
}

fs::path dnxhd_opatom() {
  // The muxer has to be named, because the .mxf ending alone selects ffmpeg's ordinary MXF writer.
  // OP-Atom holds a single stream per file, so sound has its own fixture in pcm_opatom.
  return make_fixture("core_dnxhd_opatom.mxf",
                      {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "0.2", "-c:v", "dnxhd", "-b:v",
                       "36M", "-pix_fmt", "yuv422p", "-timecode", "10:00:00:00", "-f", "mxf_opatom"});
}

fs::path pcm_opatom() {
  return make_fixture("core_pcm_opatom.mxf", {"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "0.2", "-c:a",
                                              "pcm_s16le", "-f", "mxf_opatom"});
}

fs::path mpeg2_ts() {
  // Progressive pictures flagged top field first and coded with the interlaced tools: flag and
  // coding say interlaced, although both fields of a frame share one moment.
  return make_fixture("core_mpeg2.ts", {"-f",   "lavfi",      "-i",     "testsrc2=size=352x288:rate=25",
                                        "-f",   "lavfi",      "-i",     "sine=sample_rate=48000",
                                        "-t",   "1",          "-vf",    "setfield=tff",
                                        "-c:v", "mpeg2video", "-flags", "+ilme+ildct",
                                        "-top", "1",          "-c:a",   "mp2"});
}

}  // namespace core_media
