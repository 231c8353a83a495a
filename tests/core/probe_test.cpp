// Probing real media into the probe result and the clip record; ffprobe answers
// read from JSON; the refined codec label; siblings; the module's descriptor.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tavlo_core.h"
#include "tests/core/media.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace tavlo_core;
using nlohmann::json;
using vistrel_test::temp_dir;
using vistrel_test::write_file;

namespace {

// Runs the call and hands back the text of the ProbeError it throws. Another exception type passes
// through and fails the test, so a match also proves the type. A call that succeeds gives "(no
// error)", which equals none of the expected texts.
std::string probe_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const ProbeError& e) {
    return e.what();
  }
  return "(no error)";
}

std::string file_bytes(const fs::path& p) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened yields an empty string,
  // not an error.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Probe, RealFilesGiveRatesTimecodeAudioAndFields) {
  struct Case {
    fs::path file;
    double fps;
    int base;
    bool ntsc, drop;
    // Expected start as a frame count: 01:00:00:00 at base 24 is 3600 * 24 = 86400, and
    // 10:00:00:00 at 25 is 36000 * 25 = 900000. Drop-frame 01:00:00;00 at base 30 is 108000 less 2
    // numbers in 54 of the 60 minutes, so 107892. Zero stands for a file without a timecode,
    // because the tc_in_file check below is derived from it.
    long long start_frame;
    std::string codec, field_order;
    // One entry per audio stream, in stream order, so {2, 8} means two tracks and not ten. An
    // empty list means the file has no sound.
    std::vector<int> channels;
    std::vector<std::string> layouts;
    long long frames;
  };
  const std::vector<Case> cases{
      {core_media::h264_23976(), 24000.0 / 1001, 24, true, false, 86400, "h264", "progressive", {2}, {"stereo"}, 48},
      {core_media::h264_25(), 25, 25, false, false, 900000, "h264", "progressive", {}, {}, 50},
      {core_media::h264_2997_drop(), 30000.0 / 1001, 30, true, true, 107892, "h264", "progressive", {}, {}, 60},
      {core_media::timecode_on_data(), 30000.0 / 1001, 30, true, true, 107892, "h264", "", {}, {}, 60},
      {core_media::interlaced_tff(), 25, 25, false, false, 900000, "mpeg2video", "tt", {}, {}, 100},
      {core_media::two_audio_streams(), 25, 25, false, false, 0, "h264", "progressive", {2, 8}, {"stereo", "7.1"}, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    // A fixture with an empty path stops the test here, before the probe could report a misleading
    // error about a nameless file.
    ASSERT_FALSE(c.file.empty());
    const ProbeResult r = probe_media(c.file.string());
    EXPECT_NEAR(r.real_fps, c.fps, 1e-9);
    EXPECT_EQ(r.base, c.base);
    EXPECT_EQ(r.ntsc, c.ntsc);
    EXPECT_EQ(r.drop, c.drop);
    EXPECT_EQ(r.start_frame, c.start_frame);
    EXPECT_EQ(r.tc_in_file, c.start_frame != 0);
    EXPECT_EQ(r.codec, c.codec);
    EXPECT_EQ(r.field_order, c.field_order);
    EXPECT_EQ(r.audio_channels, c.channels);
    EXPECT_EQ(r.audio_layouts, c.layouts);
    EXPECT_EQ(r.audio_tracks, static_cast<int>(c.channels.size()));
    EXPECT_EQ(r.has_audio, !c.channels.empty());
    // One frame of slack either way, since a total worked out from duration and rate is cut toward
    // zero and can land one short.
    EXPECT_NEAR(static_cast<double>(r.total_frames), static_cast<double>(c.frames), 1.0);
    EXPECT_GT(r.width, 0);

    // The same file goes through the second entry point, which gives both a clip record and a
    // probe result. The two have to agree with each other and with the plain probe above.
    const auto [record, probe] = project_from_media(c.file.string());
    // The record holds an absolute path tidied by text alone; lexically_normal does not resolve
    // symbolic links.
    EXPECT_EQ(record.media_path, fs::absolute(c.file).lexically_normal().string());
    EXPECT_EQ(record.start_frame, r.start_frame);
    EXPECT_EQ(record.total_frames, r.total_frames);
    EXPECT_EQ(record.audio_channels, r.audio_channels);
    EXPECT_EQ(record.codec, r.codec);
    // A record made from media starts without entries and with the default handles, whatever the
    // file contains.
    EXPECT_TRUE(record.entries.empty());
    EXPECT_EQ(record.settings.handles, DEFAULT_HANDLES);
    EXPECT_EQ(probe.start_frame, r.start_frame);
  }
}

TEST(Probe, AvcIntraLabelFromTheFileAndFromItsPathUnderXdroot) {
  const auto file = core_media::avc_intra();
  const ProbeResult r = probe_media(file.string());
  EXPECT_EQ(r.codec_profile, "High 4:2:2 Intra");
  EXPECT_EQ(r.codec_detail, "AVC-Intra 100");
  // The copy below has the same bytes as the first file, so a different label can come from
  // nothing but the XDROOT folder in its path.
  const auto card = temp_dir("probe-xdroot") / "XDROOT" / "Clip";
  // copy_file does not make missing folders, so the whole chain has to exist first.
  fs::create_directories(card);
  fs::copy_file(file, card / "C0001.MOV");
  EXPECT_EQ(probe_media((card / "C0001.MOV").string()).codec_detail, "XAVC-I 100");
  // Long-GOP H.264 gets no refined label. The detail stays empty, and callers fall back on the
  // plain codec name.
  EXPECT_EQ(probe_media(core_media::h264_25().string()).codec_detail, "");
}

TEST(Probe, SpannedP2RecordingTakesEachFilesOwnStartFromTheClipMetadata) {
  const auto card = temp_dir("probe-p2") / "CARD";
  const auto source = core_media::p2_mxf();  // every file carries 10:00:00:00
  struct Clip {
    const char* id;
    const char* start;
    // Length in frames. At 25 fps 6000 frames last 240 s, which is why the starts lie four minutes
    // apart; the last part is a short remainder of 37.
    long long length;
  };
  const Clip clips[] = {
      {"0001AB", "10:00:00:00", 6000}, {"0002AB", "10:04:00:00", 6000}, {"0003AB", "10:08:00:00", 37}};
  // The whole card is written before the first probe, so each file is read with its neighbours
  // already in place. create_directories accepts a folder that exists, so repeating it on later
  // rounds does no harm.
  for (const auto& c : clips) {
    fs::create_directories(card / "contents/video");
    // The three videos are byte-for-byte copies, so differing starts and lengths can come from
    // nothing but the XML files.
    fs::copy_file(source, card / "contents/video" / (std::string(c.id) + ".MXF"));
    write_file(card / "contents/clip" / (std::string(c.id) + ".XML"),
               std::string("<P2Main><ClipContent><Duration>") + std::to_string(c.length) +
                   "</Duration><EssenceList><Video><StartTimecode>" + c.start +
                   "</StartTimecode></Video></EssenceList></ClipContent></P2Main>");
  }
  for (const auto& c : clips) {
    SCOPED_TRACE(c.id);
    const auto path = card / "contents/video" / (std::string(c.id) + ".MXF");
    // probe_media reports the container's own timecode, 36000 * 25 = 900000, for the three files
    // alike. The clip metadata comes into play in project_from_media.
    EXPECT_EQ(probe_media(path.string()).start_frame, 900000);  // what the container says
    const auto [record, probe] = project_from_media(path.string());
    // For 0002AB the expected start is 10:04:00:00, or 36240 s * 25 = 906000, which is 6000 frames
    // after the first file and so continues it without a gap.
    EXPECT_EQ(record.start_frame, tc_to_frames(c.start, 25));
    // The returned probe result carries the corrected start and length too, so a caller may use
    // either half of the pair.
    EXPECT_EQ(probe.start_frame, record.start_frame);
    EXPECT_EQ(record.total_frames, c.length);
    EXPECT_EQ(probe.total_frames, c.length);
    EXPECT_TRUE(probe.tc_in_file);
    EXPECT_FALSE(record.drop);
  }
  // A start timecode the arithmetic rejects fails the probe with its text.
  write_file(card / "contents/clip/0003AB.XML", "<StartTimecode>10:00:00:99</StartTimecode>");
  // At 25 fps the frame group runs from 0 to 24. The bad text is reported instead of quietly
  // falling back on the container's valid timecode, and it arrives as a ProbeError, the one type
  // probe_error catches.
  EXPECT_EQ(probe_error([&] { project_from_media((card / "contents/video/0003AB.MXF").string()); }),
            "frame 99 does not exist at 25 fps");
}

TEST(Probe, BadFilesFailWithTextsThatSayWhatHappenedWhicheverWayTheyAreRead) {
  const auto dir = temp_dir("probe-bad");
  const auto good = file_bytes(core_media::h264_25());
  write_file(dir / "empty.mov", "");
  // The first third of the file ends before the moov atom, the index without which a MOV cannot be
  // read. Should the fixture ever be written with its index in front, this case would no longer
  // test what its message says.
  write_file(dir / "truncated.mov", good.substr(0, good.size() / 3));
  std::string noise(20000, '\0');
  // Filler computed from the position, so the bytes are the same on every run and a failure can be
  // repeated. Position 0 gives 0; position 1 gives 2654435761 >> 7 = 20737779, whose low eight
  // bits are 243.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 7);
  write_file(dir / "damaged.mxf", noise);
  fs::copy_file(core_media::audio_only(), dir / "sound.wav");
  fs::create_directories(dir / "folder.mov");
  // A FIFO without a writer blocks a plain open for reading, so a probe that opened it before
  // checking the file type would hang here.
  ASSERT_EQ(::mkfifo((dir / "pipe.mov").c_str(), 0644), 0);
  // The link itself exists but its target does not. The message has to name the link that was
  // asked for, not gone.mov.
  fs::create_symlink(dir / "gone.mov", dir / "dangling.mov");

  struct Case {
    fs::path file;
    std::string message;
  };
  // The messages carry the bare file name, without the folder: "/dev/null" is reported as "null".
  std::vector<Case> cases{
      {dir / "sound.wav", "no video stream in sound.wav"},
      {dir / "empty.mov", "empty file (0 bytes): empty.mov"},
      {dir / "truncated.mov", "incomplete file (moov atom missing): truncated.mov"},
      {dir / "damaged.mxf", "damaged or not a media format: damaged.mxf"},
      {dir / "missing.mov", "not found: missing.mov"},
      {dir / "dangling.mov", "not found: dangling.mov"},
      {dir / "folder.mov", "not a regular file (folder): folder.mov"},
      {dir / "pipe.mov", "not a regular file (FIFO): pipe.mov"},  // answered at once, never opened blocking
      {"/dev/null", "not a regular file (device): null"},
  };
  // Permission bits do not stop root, so under root the locked file would be read normally and the
  // expected message would not come.
  if (::geteuid() != 0) {  // the super-user reads every file
    write_file(dir / "locked.mov", good);
    fs::permissions(dir / "locked.mov", fs::perms::none);
    cases.push_back({dir / "locked.mov", "no permission to read locked.mov"});
  }
  // Three ways in, one text: through the ffprobe child, through the in-process reader and through
  // the clip record. A changed message has to change for all three.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    EXPECT_EQ(probe_error([&] { probe_media(c.file.string()); }), c.message);
    EXPECT_EQ(probe_error([&] { probe_media_in_process(c.file.string()); }), c.message);
    EXPECT_EQ(probe_error([&] { project_from_media(c.file.string()); }), c.message);
  }
  // None of the failed probes may leave an ffprobe running.
  EXPECT_EQ(running_children(), 0u);
}

TEST(Probe, NeverHangsPastItsLimit) {
  const auto clip = core_media::h264_25();
  // A stand-in ffprobe that never answers.
  const auto bin = temp_dir("probe-slow");
  // exec puts sleep in the shell's place under the same pid, so ending the child ends the sleep
  // too. Thirty seconds is far beyond the half second allowed below.
  write_file(bin / "ffprobe", "#!/bin/sh\nexec sleep 30\n");
  // The execute bit is needed; a lookup along PATH passes over a file that cannot be run and would
  // find the real ffprobe.
  fs::permissions(bin / "ffprobe", fs::perms::owner_all);
  const char* old = std::getenv("PATH");
  // Copied at once, because the pointer from getenv may go stale as soon as setenv changes the
  // variable.
  const std::string saved = old ? old : "";
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  // The message is kept and compared after PATH is restored, so the changed PATH reaches no
  // further than this one call.
  const auto message = probe_error([&] { probe_media(clip.string(), std::chrono::milliseconds(500)); });
  ::setenv("PATH", saved.c_str(), 1);
  // The limit of 500 ms is shown in seconds, as 0.5.
  EXPECT_EQ(message, "ffprobe did not answer within 0.5 s: core_h264_25.mov");
  EXPECT_EQ(running_children(), 0u);
}

TEST(Probe, MissingFfprobeNamesTheInstallCommand) {
  const char* old = std::getenv("PATH");
  // PATH is replaced here, not extended, so no ffprobe can be found in the empty folder. The old
  // value is kept for the tests that follow in this process.
  const std::string saved = old ? old : "";
  ::setenv("PATH", temp_dir("probe-nopath").c_str(), 1);
  // Nothing here creates this clip, so the missing tool has to be reported ahead of a missing
  // file.
  const auto message = probe_error([] { probe_media("/tmp/x.mov"); });
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(message, "ffprobe not found — sudo apt install ffmpeg");
}

TEST(ProbeJson, ValuesFallBackAndBadAnswersFail) {
  const std::string video = R"("codec_type":"video","codec_name":"h264")";
  struct Case {
    std::string json;
    // Checks only the fields its answer is about. The input is text in ffprobe's JSON form, so
    // these cases need neither a media file nor a child process.
    std::function<void(const ProbeResult&)> check;
  };
  const std::vector<Case> cases{
      {"{\"streams\":[{" + video + "}]}",
       [](const ProbeResult& r) {
         // A stream that gives just its type and codec takes 25 fps and 1920x1080 as fallbacks.
         // The length has no such fallback: without a frame count or a duration it stays 0.
         EXPECT_EQ(r.real_fps, 25.0);
         EXPECT_EQ(r.base, 25);
         EXPECT_EQ(r.width, 1920);
         EXPECT_EQ(r.height, 1080);
         EXPECT_EQ(r.total_frames, 0);
         EXPECT_EQ(r.codec_profile, "");
         EXPECT_FALSE(r.tc_in_file);
       }},
      {"{\"streams\":[{" + video + R"(,"r_frame_rate":"30000/1001","nb_frames":"N/A"}],"format":{"duration":"10.0"}})",
       [](const ProbeResult& r) {
         EXPECT_NEAR(r.real_fps, 29.97003, 1e-5);
         EXPECT_EQ(r.base, 30);
         EXPECT_TRUE(r.ntsc);
         EXPECT_EQ(r.total_frames, 299);  // 299.7 cut toward zero
       }},
      {"{\"streams\":[{" + video + R"(,"r_frame_rate":"25","nb_frames":"0","width":0}],"format":{"duration":"10.0"}})",
       [](const ProbeResult& r) {
         // An nb_frames of "0" counts as unknown, like "N/A" above, so the length comes from the
         // duration: 10.0 s * 25 = 250. A width of 0 is replaced in the same way.
         EXPECT_EQ(r.total_frames, 250);
         EXPECT_EQ(r.width, 1920);
       }},
      {R"({"streams":[{"codec_type":"audio","tags":{"timecode":"02:00:00:00"}},{"codec_type":"video"},
          {"codec_type":"audio","channels":0},{"codec_type":"audio","channels":"x","channel_layout":""}],
          "format":{"tags":{"timecode":"01:00:00;00"}}})",
       [](const ProbeResult& r) {
         // The video stream is second in the list, so it has to be found by type and not by
         // position.
         EXPECT_EQ(r.codec, "?");          // no codec_name
         EXPECT_TRUE(r.drop);              // the format's tag wins
         EXPECT_EQ(r.start_frame, 90000);  // at 25 the drop-frame text counts plain
         // The three audio streams have a channel count that is absent, 0 and not a number. Each
         // counts as one channel, so the stream is kept, and an absent or empty layout becomes
         // "?".
         EXPECT_EQ(r.audio_channels, (std::vector<int>{1, 1, 1}));
         EXPECT_EQ(r.audio_layouts, (std::vector<std::string>{"?", "?", "?"}));
       }},
      {"{\"streams\":[{" + video + ",\"tags\":{\"title\":\"caf\xe9\"}}]}",
       [](const ProbeResult& r) {
         EXPECT_EQ(r.codec, "h264");  // bytes that are not UTF-8 do not spoil the answer
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // The path supplies the name used in messages; the media facts come from the JSON text.
    c.check(probe_result_from_json(c.json, "/x/clip.mov"));
  }

  // An empty answer and an empty object both mean that no video was found. Text that is not JSON,
  // or JSON whose top level is not an object, counts as unreadable. A rate that is present but
  // unusable fails, whereas an absent one falls back on 25.
  const std::pair<std::string, std::string> failures[] = {
      {"", "no video stream in clip.mov"},
      {"{}", "no video stream in clip.mov"},
      {"not json", "ffprobe gave no readable answer for clip.mov"},
      {"[1,2]", "ffprobe gave no readable answer for clip.mov"},
      {"{\"streams\":[{" + video + R"(,"r_frame_rate":"0/0"}]})", "unusable frame rate '0/0' in clip.mov"},
      {"{\"streams\":[{" + video + R"(,"r_frame_rate":"abc"}]})", "unusable frame rate 'abc' in clip.mov"},
      {"{\"streams\":[{" + video + R"(,"tags":{"timecode":"1:2:3"}}]})", "a timecode needs four groups: '1:2:3'"},
  };
  for (const auto& [text, message] : failures)
    EXPECT_EQ(probe_error([&] { probe_result_from_json(text, "/x/clip.mov"); }), message) << text;
}

// Real files from ffmpeg's encoders, read the way a clip is loaded: each gets the
// name an editor knows it by, and every window shows that one name.
TEST(CodecLabel, ProfessionalNamesOfRealFiles) {
  using vistrel_test::make_fixture;
  // Arguments for a generated test picture of three frames. The label depends on codec, profile,
  // size and rate, so a longer clip would add encoding time and nothing else.
  auto small = [](const std::string& size, const std::string& rate) {
    return std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate, "-frames:v", "3"};
  };
  // Takes the list by value and extends that copy, so the encoder options can be added inside the
  // table's initialiser.
  auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
    a.insert(a.end(), more);
    return a;
  };
  const struct {
    fs::path file;
    std::string name;
  } cases[] = {
      {make_fixture("name_prores_proxy.mov", with(small("64x64", "25"), {"-c:v", "prores_ks", "-profile:v", "0"})),
       "ProRes 422 Proxy"},
      {make_fixture("name_prores_lt.mov", with(small("64x64", "25"), {"-c:v", "prores_ks", "-profile:v", "1"})),
       "ProRes 422 LT"},
      {make_fixture("name_prores_422.mov", with(small("64x64", "25"), {"-c:v", "prores_ks", "-profile:v", "2"})),
       "ProRes 422"},
      {core_media::prores_mov(), "ProRes 422 HQ"},
      {make_fixture("name_prores_4444.mov", with(small("64x64", "25"), {"-c:v", "prores_ks", "-profile:v", "4"})),
       "ProRes 4444"},
      {make_fixture("name_dnxhd_145.mov",
                    with(small("1920x1080", "30000/1001"), {"-c:v", "dnxhd", "-b:v", "145M", "-pix_fmt", "yuv422p"})),
       "DNxHD 145"},
      {core_media::dnxhd_opatom(), "DNxHD 36"},
      {make_fixture("name_dnxhr_hqx.mov", with(small("256x144", "25"), {"-c:v", "dnxhd", "-profile:v", "dnxhr_hqx",
                                                                        "-pix_fmt", "yuv422p10le"})),
       "DNxHR HQX"},
      {make_fixture("name_xdcam_hd422.mxf",
                    with(small("1280x720", "50"), {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M",
                                                   "-minrate", "50M", "-maxrate", "50M", "-bufsize", "17825792"})),
       "XDCAM HD422 50"},
      {core_media::avc_intra(), "AVC-Intra 100"},
      {core_media::p2_mxf(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    const ProbeResult r = probe_media(c.file.string());
    // The reader that starts ffprobe and the in-process one have to arrive at the same label for
    // the same file.
    EXPECT_EQ(r.codec_detail, c.name);
    EXPECT_EQ(probe_media_in_process(c.file.string()).codec_detail, c.name);
    // The display name is the refined label where there is one. The last case has none, so it
    // shows the short name of the plain codec.
    EXPECT_EQ(codec_display(r.codec, r.codec_detail), c.name.empty() ? codec_short_name(r.codec) : c.name);
  }
  // Blanks around a name are trimmed and known codecs get their usual spelling. For an unknown one
  // the first word is shown in capitals, and a detail of blanks counts as no detail.
  EXPECT_EQ(codec_display(" h264 ", ""), "H.264");
  EXPECT_EQ(codec_display("weird codec", ""), "WEIRD");
  EXPECT_EQ(codec_display("", "  "), "");
}

TEST(CodecLabel, IntraFamiliesAndClasses) {
  const auto dir = temp_dir("probe-label");
  write_file(dir / "sized.mxf", std::string(1000000, 'x'));  // 8 Mbit
  // This stream carries no bit rate, so the cases using it bare have to get the rate from the
  // container, or from file size and duration, or do without.
  const json intra422 = {{"codec_name", "h264"}, {"profile", "High 4:2:2 Intra"}, {"pix_fmt", "yuv422p10le"}};
  // Adds the rate to a copy, as a string, the form in which ffprobe writes bit rates. That also
  // lets the "junk" case through, which must fall back on the container's rate.
  auto with_rate = [&](const char* rate) {
    json s = intra422;
    s["bit_rate"] = rate;
    return s;
  };
  // The codec name is in capitals on purpose: matching must not depend on case. 4:2:0 sampling
  // selects class 50 here although no rate is given.
  const json intra420 = {{"codec_name", "H264"}, {"profile", "High 10 Intra"}, {"pix_fmt", "yuv420p10le"}};
  // The rate fits an intra class, but the profile is not an intra one, so the label stays empty.
  const json high = {{"codec_name", "h264"}, {"profile", "High"}, {"bit_rate", "110000000"}};
  const json sony_format = {{"tags", {{"company_name", "Sony"}, {"product_name", "Camera"}}}};
  const json format_rate = {{"bit_rate", "226000000"}};

  struct Case {
    json stream;
    std::string path;
    double duration;
    // The container's "format" object, or null when there is none. It points at the local objects
    // above, which therefore have to outlive the table.
    const json* fmt;
    // Asks for the form used in lists. The cases that set it expect the full name, so both forms
    // have to stay the same.
    bool short_form;
    std::string label;
  };
  const std::vector<Case> cases{
      {with_rate("110000000"), "", 0, nullptr, false, "AVC-Intra 100"},
      {with_rate("226000000"), "", 0, nullptr, false, "AVC-Intra 200"},
      {with_rate("110000000"), "", 0, nullptr, true, "AVC-Intra 100"},  // the list's name is the same
      {intra420, "", 0, nullptr, true, "AVC-Intra 50"},
      {with_rate("110000000"), "/Volumes/CARD/XDROOT/Clip/C0001.MXF", 0, nullptr, false, "XAVC-I 100"},
      {with_rate("110000000"), "/Volumes/card/xdroot/clip/C0001.MXF", 0, nullptr, false, "XAVC-I 100"},
      {intra422, "", 0, &sony_format, false, "XAVC-I"},
      {intra422, "", 0, &format_rate, false, "AVC-Intra 200"},
      {with_rate("junk"), "", 0, &format_rate, false, "AVC-Intra 200"},
      {intra422, (dir / "sized.mxf").string(), 0.05, nullptr, false, "AVC-Intra 200"},  // 160 Mbit/s from the size
      {intra422, (dir / "sized.mxf").string(), 0.1, nullptr, false, "AVC-Intra 100"},
      {intra422, (dir / "gone.mxf").string(), 1.0, nullptr, false, "AVC-Intra"},
      {high, "", 0, nullptr, false, ""},
      {json::array(), "", 0, nullptr, false, ""},
      {{{"codec_name", "prores"}, {"profile", "XQ"}}, "", 0, nullptr, true, "ProRes 4444 XQ"},
      {{{"codec_name", "prores"}}, "", 0, nullptr, false, "ProRes"},
      {{{"codec_name", "dnxhd"}, {"profile", "DNXHD"}, {"bit_rate", "117964800"}}, "", 0, nullptr, true, "DNxHD 120"},
      {{{"codec_name", "dnxhd"}, {"profile", "DNXHD"}}, "", 0, &format_rate, false, "DNxHD 220"},
      {{{"codec_name", "dnxhd"}, {"profile", "DNXHD"}}, "", 0, nullptr, false, "DNxHD"},
      {{{"codec_name", "dnxhd"}, {"profile", "DNXHR LB"}}, "", 0, nullptr, false, "DNxHR LB"},
      // MPEG-2 4:2:2 at 35 Mbit/s or at SD size is no XDCAM HD422.
      {{{"codec_name", "mpeg2video"}, {"profile", "4:2:2"}, {"height", 1080}, {"bit_rate", "35000000"}},
       "",
       0,
       nullptr,
       false,
       ""},
      {{{"codec_name", "mpeg2video"}, {"profile", "4:2:2"}, {"height", 576}, {"bit_rate", "50000000"}},
       "",
       0,
       nullptr,
       false,
       ""},
      {{{"codec_name", "mpeg2video"}, {"profile", "Main"}, {"height", 1080}, {"bit_rate", "50000000"}},
       "",
       0,
       nullptr,
       false,
       ""},
  };
  // The size estimate divides the file's bits by the duration: 8 Mbit over 0.05 s is 160 Mbit/s
  // and gives class 200, while over 0.1 s it is 80 Mbit/s and gives class 100. If the file cannot
  // be measured, the class number is left off.
  for (const auto& c : cases)
    EXPECT_EQ(codec_label(c.stream, c.path, c.duration, c.fmt, c.short_form), c.label) << c.stream;
}

TEST(Siblings, PlayableSiblingAndDeliveryNotes) {
  const auto dir = temp_dir("probe-sibling");
  // The files hold a single byte, so a sibling is chosen by name and extension, without looking at
  // the content.
  for (const char* n : {"Clip.webm", "Clip.mp4", "Both.mov", "Both.mp4", "Both.webm", "Alone.mov", "Alone.MXF"})
    write_file(dir / n, "x");
  struct Case {
    std::string file, sibling;
  };
  // With both present, .mov is preferred to .mp4, and a file is not its own sibling: Both.mov gets
  // Both.mp4. Clip.mp4 gets nothing, as a .webm is not offered, and neither is the .MXF beside
  // Alone.mov. Missing.webm has no file of its stem at all.
  const std::vector<Case> cases{
      {"Clip.webm", "Clip.mp4"}, {"Clip.mp4", ""},  {"Both.webm", "Both.mov"},
      {"Both.mov", "Both.mp4"},  {"Alone.mov", ""}, {"Missing.webm", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(playable_sibling((dir / c.file).string()), c.sibling.empty() ? "" : (dir / c.sibling).string()) << c.file;
  EXPECT_EQ(playable_sibling(""), "");

  // The lookup ignores case and copes with text after the codec name, as in "av01 (main)". A codec
  // without a note gives an empty string.
  EXPECT_EQ(liefercodec_note("VP9"), "VP9 — YouTube's codec. Premiere needs a plugin to read it.");
  EXPECT_EQ(liefercodec_note("av01 (main)"), "AV1 — new web codec, editing software is still catching up.");
  EXPECT_EQ(liefercodec_note("h264"), "");
  EXPECT_EQ(LIEFERCODECS.size(), 8u);
}

TEST(Module, DescriptorListsTheTableAndEveryRequiredName) {
  const tavlo::ModuleDescriptor* d = vistrel_module_tavlo_core();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "tavlo_core");
  EXPECT_STREQ(d->version, "0.49.0 (2026-09-05a)");
  // Compares addresses: the descriptor has to hand out the same table that api() returns, not a
  // copy.
  EXPECT_EQ(d->api, &api());
  // Names that users of the module look up at run time. Removing or renaming one in the table
  // breaks this test even if the C++ code still builds.
  for (const char* name :
       {"list_media",     "frames_to_tc",     "fmt_dur",          "project_from_media",  "is_p2_video", "p2_clip_name",
        "human_size",     "short_path",       "count_media",      "count_content",       "fmt_fps",     "fmt_fields",
        "display_base",   "is_interlaced",    "measure_fields",   "fmt_fields_measured", "field_page",  "yadif_parity",
        "field_still",    "LIEFERCODECS",     "playable_sibling", "MEDIA_EXT",           "VOLUMES_DIR", "volumes",
        "is_volume_root", "LogProject",       "LogProject.tc",    "ProbeResult",         "probe_media", "tc_to_frames",
        "p2_timings",     "_p2_sibling_folders"})
    EXPECT_TRUE(tavlo::provides(*d, name)) << name;
  // A set drops repeats, so equal sizes prove that no name is listed twice.
  std::set<std::string> unique(d->names, d->names + d->name_count);
  EXPECT_EQ(unique.size(), d->name_count);
  // The table calls the same functions the header declares.
  const Api& a = api();
  // Frame 1800 at 30 is the first of minute one. Drop-frame counting skips the numbers 00 and 01
  // there, so it reads ;02.
  EXPECT_EQ(a.frames_to_tc(1800, 30, true), "00:01:00;02");
  EXPECT_EQ(a.MEDIA_EXT->size(), 11u);
  // The table records the size of LogProject, which must match the struct as this program compiles
  // it.
  EXPECT_EQ(a.sizeof_LogProject, sizeof(LogProject));
  // Calls through a pointer to member. The outer parentheses are required, because a call binds
  // tighter than .* does. An empty project lasts 0.0.
  EXPECT_EQ((LogProject{}.*a.LogProject_duration)(), 0.0);
}

TEST(Probe, OddFileNamesReachFfprobeAsThemselves) {
  const auto dir = temp_dir("probe-odd");
  // In turn: shell syntax, a leading dash like an option, a prefix like an ffmpeg protocol, a line
  // break with brackets, and a byte that is not valid UTF-8.
  const std::vector<std::string> odd{"$(touch pwned);'x'.mov", "-i.mov", "concat:a.mov", "new\nline [1].mov",
                                     std::string("latin\xe9.mov")};
  for (const auto& n : odd) {
    SCOPED_TRACE(n);
    fs::copy_file(core_media::h264_25(), dir / n);
    EXPECT_EQ(probe_media((dir / n).string()).start_frame, 900000);
  }
  // A relative name that looks like an option or a protocol is still this file.
  const auto cwd = fs::current_path();
  // The bare names below resolve against the working folder, so it has to be the test's own. The
  // setting belongs to the whole process and is put back afterwards for later tests.
  fs::current_path(dir);
  EXPECT_EQ(probe_media("-i.mov").start_frame, 900000);
  EXPECT_EQ(probe_media("concat:a.mov").start_frame, 900000);
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(dir / "pwned"));
}
